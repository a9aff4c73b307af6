/*
 * Keeps a list of registrations and hands each posted notification to those registered under its
 * name, in the order they were added. Posting copies the matching calls under the lock and runs
 * them after it is released. The distributed centre adds a bridge to the machine's distributed
 * channel, attached once the centre exists.
 */
#include "Platform/Foundation/NSNotificationCenter.hpp"

#include "Platform/Foundation/NotificationBridge.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <algorithm>

NSNotificationCenter::NSNotificationCenter() = default;

NSNotificationCenter::NSNotificationCenter(std::unique_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}

// Defined here, where Bridge is a complete type, because destroying the unique_ptr needs its
// destructor.
NSNotificationCenter::~NSNotificationCenter() = default;

void NSNotificationCenter::attach(std::unique_ptr<Bridge> bridge) {
    bridge_ = std::move(bridge);
}

void NSNotificationCenter::add(const void* observer, const std::string& name, const void* /*object*/,
                               std::function<void(const NSNotification&)> call) {
    const ScopedLock guard(mutex_);
    registrations_.push_back(Registration{observer, name, std::move(call)});
}

void NSNotificationCenter::removeObserver(const void* observer) {
    const ScopedLock guard(mutex_);
    // Drops every registration of the observer, whatever the name.
    std::erase_if(registrations_, [observer](const Registration& r) { return r.observer == observer; });
}

void NSNotificationCenter::postNotification(const NSNotification& notification) {
    std::vector<std::function<void(const NSNotification&)>> calls;
    {
        const ScopedLock guard(mutex_);
        for (const auto& registration : registrations_) {
            if (registration.name == notification.name()) {
                calls.push_back(registration.call);
            }
        }
    }
    // The lock is free here, so a call may add or remove observers without deadlock.
    for (const auto& call : calls) {
        call(notification);
    }
}

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
    return sim::Machine::current().attachment<NSNotificationCenter>(
        [] { return std::make_shared<NSNotificationCenter>(); });
}

NSDistributedNotificationCenter& NSDistributedNotificationCenter::defaultCenter() {
    auto& machine = sim::Machine::current();
    return machine.attachment<NSDistributedNotificationCenter>([&machine] {
        auto center = std::make_shared<NSDistributedNotificationCenter>();
        // The bridge takes a reference to the centre, so the centre is made first. Notifications
        // built here carry a name and no user info.
        center->attach(std::make_unique<Bridge>(
            machine, *center, sim::NotificationChannel::distributed,
            [](const sim::PostedNotification& posted) { return NSNotification(posted.name); }));
        return center;
    });
}
