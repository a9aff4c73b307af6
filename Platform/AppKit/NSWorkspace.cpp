/*
 * Connects the shared workspace to the simulated one of the current machine. Notifications flow in
 * through a centre whose bridge listens on the workspace channel and converts each posted
 * notification. Questions about the front application and requests to open addresses go out to the
 * machine's Workspace part.
 */
#include "Platform/AppKit/NSWorkspace.hpp"

#include "Platform/Foundation/NSURL.hpp"
#include "Platform/Foundation/NotificationBridge.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Workspace.hpp"

namespace {

// The workspace's centre delivers the simulated workspace's notifications.
class WorkspaceNotificationCenter : public NSNotificationCenter {
public:
    explicit WorkspaceNotificationCenter(sim::Machine& machine) {
        attach(std::make_unique<Bridge>(machine, *this, sim::NotificationChannel::workspace, convert));
    }

private:
    static NSNotification convert(const sim::PostedNotification& posted) {
        // Notifications without an application carry no user info, so an observer must not count
        // on NSWorkspaceApplicationKey being there.
        if (!posted.hasApplication) {
            return NSNotification(posted.name);
        }
        NSNotificationUserInfo info;
        // A new object is made for each notification, as in frontmostApplication(), so tell
        // applications apart by bundle identifier and not by pointer.
        info.emplace(NSWorkspaceApplicationKey, std::make_shared<NSRunningApplication>(posted.application));
        return NSNotification(posted.name, std::move(info));
    }
};

} // namespace

NSWorkspace& NSWorkspace::sharedWorkspace() {
    auto& machine = sim::Machine::current();
    // The instance is attached to the machine, because its notification centre is bound to that
    // same machine.
    return machine.attachment<NSWorkspace>([&machine] {
        return std::make_shared<NSWorkspace>(std::make_unique<WorkspaceNotificationCenter>(machine));
    });
}

std::shared_ptr<NSRunningApplication> NSWorkspace::frontmostApplication() const {
    const auto front = sim::Machine::current().part<sim::Workspace>().frontmost();
    if (!front) {
        return nullptr;
    }
    return std::make_shared<NSRunningApplication>(front);
}

bool NSWorkspace::openURL(const NSURL& url) {
    // System Settings handles its own addresses, a browser the web's, Finder files; anything else has
    // no application to open it.
    const auto scheme = url.scheme();
    const bool handled = scheme == "x-apple.systempreferences" || scheme == "http" || scheme == "https" ||
                         scheme == "file" || scheme == "mailto";
    // Both outcomes are reported, but an address nobody handles does not reach the Workspace part
    // below.
    sim::Machine::current().report(sim::LineKind::system,
                                   (handled ? "opened URL " : "no application opens URL ") +
                                       url.absoluteString());
    if (handled) {
        sim::Machine::current().part<sim::Workspace>().urlOpened(url.absoluteString());
    }
    return handled;
}
