#include "Platform/AppKit/NSApplication.hpp"

#include "Platform/AppKit/NSAppleEventManager.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Platform/Simulation/ProgramHook.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Notifications.hpp"
#include "Simulator/System/Workspace.hpp"

namespace {

void requireMainThread(const char* what) {
    if (!sim::Machine::current().isMainThread()) {
        failLoudly(std::string("NSApplication ") + what + " called off the main thread");
    }
}

} // namespace

NSApplication& NSApplication::sharedApplication() {
    if (const auto* program = programHook(); program != nullptr && sim::Machine::currentOrNull() == nullptr) {
        // Run as the `tavrin` program: the first use of the application object boots the simulated
        // Mac that the command line describes.
        program->boot();
    }
    auto& machine = sim::Machine::current();
    return machine.attachment<NSApplication>([&machine] {
        auto application = std::make_shared<NSApplication>();
        // The system asks the running program to reopen; the application handles it on its main thread.
        machine.part<sim::NotificationBus>().subscribe(
            sim::NotificationChannel::application,
            [&machine, self = application.get()](const sim::PostedNotification& notification) {
                if (notification.name == "reopen") {
                    machine.mainRunLoop()->perform([self] { self->reopen(); });
                }
            });
        return application;
    });
}

void NSApplication::setDelegate(std::shared_ptr<NSApplicationDelegate> delegate) {
    delegate_ = std::move(delegate);
}

bool NSApplication::setActivationPolicy(NSApplicationActivationPolicy policy) {
    policy_ = policy;
    return true;
}

void NSApplication::run() {
    requireMainThread("run");
    auto& machine = sim::Machine::current();
    if (running_) {
        return;
    }
    running_ = true;
    // Launching finishes while the open-application event is handled; a launch as a login item says so
    // in the event's 'prdt' parameter.
    std::map<AEKeyword, OSType> parameters;
    if (machine.settings().launchedAsLoginItem) {
        parameters.emplace(keyAEPropData, keyAELaunchedAsLogInItem);
    }
    auto& events = NSAppleEventManager::sharedAppleEventManager();
    events.setCurrentAppleEvent(NSAppleEventDescriptor(kAEOpenApplication, std::move(parameters)));
    if (delegate_) {
        delegate_->applicationDidFinishLaunching(NSNotification(NSApplicationDidFinishLaunchingNotification));
    }
    events.setCurrentAppleEvent(std::nullopt);
    if (const auto* program = programHook()) {
        program->launched([this] { terminate(nullptr); });
    }
    while (!terminating_ && !machine.scheduler().isShutDown()) {
        machine.mainRunLoop()->run(sim::defaultMode);
    }
}

void NSApplication::terminate(const void* /*sender*/) {
    requireMainThread("terminate");
    if (terminating_) {
        return;
    }
    terminating_ = true;
    if (delegate_) {
        delegate_->applicationWillTerminate(NSNotification(NSApplicationWillTerminateNotification));
    }
    if (const auto* program = programHook()) {
        program->terminated();
    }
    // Outside the `tavrin` program (a test) the process goes on: the main loop of `run` ends instead.
    sim::Machine::current().mainRunLoop()->stop();
}

void NSApplication::activate() {
    requireMainThread("activate");
    auto& machine = sim::Machine::current();
    machine.part<sim::Workspace>().activate(machine.settings().applicationIdentifier);
}

void NSApplication::reopen() {
    requireMainThread("reopen");
    if (delegate_) {
        delegate_->applicationShouldHandleReopen(*this, false);
    }
}
