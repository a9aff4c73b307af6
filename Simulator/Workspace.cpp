/*
 * Keeps the list of running applications and the frontmost one, both taken from the machine's
 * settings and guarded by one mutex. Activation adds an application that does not run yet, puts it
 * in front and then tells the observers.
 */
#include "Simulator/Workspace.hpp"

#include "Simulator/Machine.hpp"

#include <algorithm>

namespace sim {

Workspace::Workspace(Machine& machine)
    : applications_(machine.settings().applications), frontmost_(machine.settings().frontmostApplication) {
    if (frontmost_ && !runs(*frontmost_)) {
        applications_.push_back(*frontmost_);
    }
}

std::vector<std::string> Workspace::applications() const {
    const std::lock_guard guard(mutex_);
    return applications_;
}

bool Workspace::isRunning(const std::string& bundleIdentifier) const {
    const std::lock_guard guard(mutex_);
    return runs(bundleIdentifier);
}

// Takes no lock itself: callers hold the mutex already, and locking a standard mutex twice on one
// thread is undefined.
bool Workspace::runs(const std::string& bundleIdentifier) const {
    return std::find(applications_.begin(), applications_.end(), bundleIdentifier) != applications_.end();
}

std::optional<std::string> Workspace::frontmost() const {
    const std::lock_guard guard(mutex_);
    return frontmost_;
}

void Workspace::activate(const std::optional<std::string>& bundleIdentifier) {
    // The copy lets observers run after the mutex is released, so that one asking for the
    // frontmost application does not lock it a second time.
    std::vector<FrontmostObserver> observers;
    {
        const std::lock_guard guard(mutex_);
        if (bundleIdentifier && !runs(*bundleIdentifier)) {
            applications_.push_back(*bundleIdentifier);
        }
        frontmost_ = bundleIdentifier;
        observers = observers_;
    }
    for (const auto& observer : observers) {
        observer(bundleIdentifier);
    }
}

std::string Workspace::applicationUnderPointer() const {
    const std::lock_guard guard(mutex_);
    // No positions are kept here, so the frontmost application stands for the one under the
    // pointer, and Finder when none is in front.
    return frontmost_.value_or("com.apple.finder");
}

void Workspace::addFrontmostObserver(FrontmostObserver observer) {
    const std::lock_guard guard(mutex_);
    observers_.push_back(std::move(observer));
}

} // namespace sim
