/*
 * Tracks which applications run, which one is in front and how their windows lie, and turns
 * changes of front, sleep and session into report lines and posted notifications. The lists are
 * built from the machine's settings and then changed by activation, under one lock. Reports,
 * observers and notifications are run after that lock is released, so they may call back into the
 * workspace. Sleep itself is kept by the scheduler, not here. A change counter lets a frequent
 * reader skip both lock and copy while nothing has changed.
 */
#include "Simulator/System/Workspace.hpp"

#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Notifications.hpp"

#include <algorithm>

namespace sim {

Workspace::Workspace(Machine& machine)
    : machine_(machine), applications_(machine.settings().applications),
      frontmost_(machine.settings().frontmostApplication) {
    // The frontmost application has to be in the list even if the settings name it only as
    // frontmost. No lock is taken here, since no other thread can have the object yet.
    if (frontmost_ && !runs(*frontmost_)) {
        applications_.push_back(*frontmost_);
    }
    const auto& settings = machine.settings();
    if (settings.windows) {
        // Each opened window goes in front of those before it, so walking backwards keeps the
        // order of the settings: for A, B the loop opens B, then A, and A ends in front.
        for (auto window = settings.windows->rbegin(); window != settings.windows->rend(); ++window) {
            if (!runs(window->application)) {
                applications_.push_back(window->application);
            }
            windows_.open(*window);
        }
    } else {
        // Without configured windows each application gets one the size of the screen, and the
        // first application listed ends in front.
        for (auto application = applications_.rbegin(); application != applications_.rend(); ++application) {
            windows_.open(screenWindow(*application));
        }
    }
    // This comes last because it overrides the order above: the frontmost application's windows go
    // to the front wherever the settings had them.
    if (frontmost_) {
        windows_.raise(*frontmost_);
    }
}

WindowDescription Workspace::screenWindow(const std::string& bundleIdentifier) const {
    const auto& settings = machine_.settings();
    return WindowDescription{bundleIdentifier, 0, 0, settings.screenWidth, settings.screenHeight};
}

std::vector<std::string> Workspace::applications() const {
    const ScopedLock guard(mutex_);
    return applications_;
}

bool Workspace::isRunning(const std::string& bundleIdentifier) const {
    const ScopedLock guard(mutex_);
    return runs(bundleIdentifier);
}

bool Workspace::runs(const std::string& bundleIdentifier) const {
    return std::find(applications_.begin(), applications_.end(), bundleIdentifier) != applications_.end();
}

std::optional<std::string> Workspace::frontmost() const {
    const ScopedLock guard(mutex_);
    return frontmost_;
}

// With no identifier only the frontmost name is cleared; the windows keep their order. Activating
// the application already in front still counts as a change and is reported, observed and posted
// again.
void Workspace::activate(const std::optional<std::string>& bundleIdentifier) {
    // Observers are called from a copy made under the lock. One that calls back into the workspace
    // does not meet a held lock, and one added meanwhile is first called at the next activation.
    std::vector<FrontmostObserver> observers;
    {
        const ScopedLock guard(mutex_);
        if (bundleIdentifier && !runs(*bundleIdentifier)) {
            applications_.push_back(*bundleIdentifier);
            windows_.open(screenWindow(*bundleIdentifier));
        }
        if (bundleIdentifier) {
            windows_.raise(*bundleIdentifier);
        }
        frontmost_ = bundleIdentifier;
        // Raised inside the lock, after the windows and the name are set, so that a reader who
        // sees the new count and then takes the lock copies the new state.
        frontChanges_.fetch_add(1, std::memory_order_release);
        observers = observers_;
    }
    machine_.report(LineKind::system,
                    "frontmost application: " + bundleIdentifier.value_or("none (the desktop)"));
    for (const auto& observer : observers) {
        observer(bundleIdentifier);
    }
    // Clicking the desktop activates no application the program can name: the notification then
    // carries none.
    PostedNotification notification{"NSWorkspaceDidActivateApplicationNotification",
                                    bundleIdentifier.has_value(), bundleIdentifier};
    machine_.part<NotificationBus>().post(NotificationChannel::workspace, notification);
}

void Workspace::reopenProgram() {
    machine_.report(LineKind::system, "the user opens the program again");
    machine_.part<NotificationBus>().post(NotificationChannel::application, PostedNotification("reopen"));
}

void Workspace::sleep() {
    if (machine_.scheduler().asleep()) {
        return;
    }
    // Posted before the scheduler sleeps, so that the notification goes out while the machine is
    // still awake.
    machine_.part<NotificationBus>().post(NotificationChannel::workspace,
                                          PostedNotification("NSWorkspaceWillSleepNotification"));
    machine_.report(LineKind::system, "the machine sleeps");
    machine_.scheduler().sleepMachine();
}

void Workspace::wake() {
    if (!machine_.scheduler().asleep()) {
        return;
    }
    // The order matters: the scheduler wakes first, then the HID defaults come back, and the
    // notification goes last. Settings a program reapplies on hearing it would be wiped if the
    // reset came after.
    machine_.scheduler().wakeMachine();
    machine_.report(LineKind::system, "the machine wakes");
    // The HID event system comes back with macOS' defaults on every service: the program reapplies.
    machine_.part<HIDEventSystem>().resetToDefaults();
    machine_.part<NotificationBus>().post(NotificationChannel::workspace,
                                          PostedNotification("NSWorkspaceDidWakeNotification"));
}

bool Workspace::isAsleep() const {
    return machine_.scheduler().asleep();
}

void Workspace::resignSession() {
    {
        // The flag is tested and changed under one lock, so of two calls at once only one goes on
        // to report and post.
        const ScopedLock guard(mutex_);
        if (!sessionActive_) {
            return;
        }
        sessionActive_ = false;
    }
    machine_.report(LineKind::system, "the user's session is switched away");
    machine_.part<NotificationBus>().post(
        NotificationChannel::workspace, PostedNotification("NSWorkspaceSessionDidResignActiveNotification"));
}

void Workspace::activateSession() {
    {
        const ScopedLock guard(mutex_);
        if (sessionActive_) {
            return;
        }
        sessionActive_ = true;
    }
    machine_.report(LineKind::system, "the user's session is back");
    machine_.part<NotificationBus>().post(
        NotificationChannel::workspace, PostedNotification("NSWorkspaceSessionDidBecomeActiveNotification"));
}

bool Workspace::isSessionActive() const {
    return sessionActive_.load(std::memory_order_acquire);
}

void Workspace::frontSince(std::uint64_t& changes, WorkspaceFront& front) const {
    // The counter starts at 1, so a reader that begins with 0 gets its first copy even if nothing
    // has changed yet.
    if (frontChanges_.load(std::memory_order_acquire) == changes) {
        return;
    }
    const ScopedLock guard(mutex_);
    front.windows = windows_;
    front.frontmost = frontmost_;
    // Relaxed is enough, as the counter is raised only under this lock. Reading it here, not
    // reusing the value tested above, makes the count match the state just copied.
    changes = frontChanges_.load(std::memory_order_relaxed);
}

std::string Workspace::applicationAt(double x, double y) const {
    const ScopedLock guard(mutex_);
    return windows_.ownerAt(x, y).value_or("com.apple.finder");
}

std::vector<WindowDescription> Workspace::windows() const {
    const ScopedLock guard(mutex_);
    return windows_.frontToBack();
}

void Workspace::addFrontmostObserver(FrontmostObserver observer) {
    const ScopedLock guard(mutex_);
    observers_.push_back(std::move(observer));
}

} // namespace sim
