/*
 * Holds a state for each of the two permissions and puts both the user's answer to a request and
 * the changes from System Settings through `change`. There the state is stored under the mutex
 * first, then the observers are called, and last comes the distributed notification, so the change
 * is in place before anyone hears of it.
 */
#include "Simulator/System/Privacy.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Notifications.hpp"

namespace sim {

namespace {

const char* nameOf(Permission permission) {
    return permission == Permission::accessibility ? "Accessibility" : "Input Monitoring";
}

} // namespace

Privacy::Privacy(Machine& machine)
    : machine_(machine), accessibility_(machine.settings().accessibility),
      inputMonitoring_(machine.settings().inputMonitoring), allow_(machine.settings().allowWhenAsked) {}

PermissionState Privacy::state(Permission permission) const {
    const ScopedLock guard(mutex_);
    return permission == Permission::accessibility ? accessibility_ : inputMonitoring_;
}

bool Privacy::request(Permission permission) {
    bool allow = false;
    {
        const ScopedLock guard(mutex_);
        ++(permission == Permission::accessibility ? accessibilityRequests_ : inputMonitoringRequests_);
        const auto current = permission == Permission::accessibility ? accessibility_ : inputMonitoring_;
        // A settled state is the answer by itself: a denied permission gives false without a new
        // request, even after `setAnswer(true)`, until `grant` changes it.
        if (current != PermissionState::notAsked) {
            return current == PermissionState::granted;
        }
        allow = allow_;
    }
    // Reported ahead of the change, so this line precedes whatever the observers report in turn.
    machine_.report(LineKind::system, std::string("system request shown: ") + nameOf(permission) +
                                          " for the program (the user answers " + (allow ? "allow" : "deny") +
                                          ")");
    change(permission, allow ? PermissionState::granted : PermissionState::denied, true);
    return allow;
}

std::size_t Privacy::requests(Permission permission) const {
    const ScopedLock guard(mutex_);
    return permission == Permission::accessibility ? accessibilityRequests_ : inputMonitoringRequests_;
}

void Privacy::setAnswer(bool allow) {
    const ScopedLock guard(mutex_);
    allow_ = allow;
}

void Privacy::grant(Permission permission) {
    machine_.report(LineKind::system, std::string(nameOf(permission)) + " granted in System Settings");
    change(permission, PermissionState::granted, true);
}

void Privacy::revoke(Permission permission) {
    machine_.report(LineKind::system, std::string(nameOf(permission)) + " revoked in System Settings");
    // Leaves the state denied, not `notAsked`, so a later request shows nothing.
    change(permission, PermissionState::denied, true);
}

void Privacy::change(Permission permission, PermissionState state, bool notify) {
    std::vector<Observer> observers;
    {
        const ScopedLock guard(mutex_);
        (permission == Permission::accessibility ? accessibility_ : inputMonitoring_) = state;
        // Copied so that observers run without the mutex, which `state` and `addObserver` lock.
        // One added during the calls hears only of later changes.
        observers = observers_;
    }
    for (const auto& observer : observers) {
        observer(permission, state == PermissionState::granted);
    }
    if (notify && permission == Permission::accessibility) {
        machine_.part<NotificationBus>().post(NotificationChannel::distributed,
                                              PostedNotification("com.apple.accessibility.api"));
    }
}

void Privacy::addObserver(Observer observer) {
    const ScopedLock guard(mutex_);
    observers_.push_back(std::move(observer));
}

} // namespace sim
