// The privacy permissions of the program (Accessibility and Input Monitoring): what the user granted,
// the system's request shown at most once per permission, and changes made in System Settings while
// the program runs. Any thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Runtime/MachineSettings.hpp"

#include <functional>
#include <vector>

namespace sim {

class Machine;

enum class Permission { accessibility, inputMonitoring };

class Privacy {
public:
    using Observer = std::function<void(Permission, bool granted)>;

    explicit Privacy(Machine& machine);

    PermissionState state(Permission permission) const;
    bool isGranted(Permission permission) const { return state(permission) == PermissionState::granted; }

    // The program asks for the permission. While the user was never asked, the system shows its
    // request (recorded as a `system` line) and the user answers as `setAnswer` says; afterwards
    // asking shows nothing. Returns whether the permission is granted now.
    bool request(Permission permission);
    // How the user answers the next request: allow or deny.
    void setAnswer(bool allow);

    // The user changes the permission in System Settings; for Accessibility the system then posts the
    // distributed notification "com.apple.accessibility.api".
    void grant(Permission permission);
    void revoke(Permission permission);

    // Called after every change of a permission's grant, on the thread that made it.
    void addObserver(Observer observer);

private:
    void change(Permission permission, PermissionState state, bool notify);

    Machine& machine_;
    mutable Mutex mutex_;
    PermissionState accessibility_ GUARDED_BY(mutex_);
    PermissionState inputMonitoring_ GUARDED_BY(mutex_);
    bool allow_;
    std::vector<Observer> observers_ GUARDED_BY(mutex_);
};

} // namespace sim
