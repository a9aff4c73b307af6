/*
 * Keeps, for each registered notification, a queue of device ids that the caller drains through
 * next, and turns each id taken into a service object. Devices present at registration fill the
 * queue at once; later ones are appended by the device observer, which also schedules the callback
 * on the target run loop. Iterators and service objects draw their numbers from one counter, so
 * release can tell them apart by number alone.
 */
#include "Simulator/HID/IORegistry.hpp"

#include "Simulator/HID/Devices.hpp"
#include "Simulator/Runtime/Machine.hpp"

namespace sim {

IORegistry::IORegistry(Machine& machine) : machine_(machine) {
    machine.part<DeviceRegistry>().addObserver([this](DeviceChange change, const Device& device) {
        if (change == DeviceChange::plugged) {
            plugged(device);
        }
    });
}

std::uint32_t IORegistry::addFirstMatchNotification(const std::string& serviceClass,
                                                    const std::shared_ptr<RunLoop>& target, Arrived arrived) {
    // The run loop is held weakly, so a notification does not keep it alive. Another service class
    // still gets a valid iterator, but it stays empty.
    Notification notification{serviceClass, target, std::move(arrived), {}};
    // Every device of the machine publishes one HID event service.
    if (serviceClass == "IOHIDEventService") {
        for (const auto& device : machine_.part<DeviceRegistry>().devices()) {
            notification.pending.push_back(device.id);
        }
    }
    const ScopedLock guard(mutex_);
    const auto iterator = nextObject_++;
    notifications_.emplace(iterator, std::move(notification));
    return iterator;
}

void IORegistry::plugged(const Device& device) {
    std::vector<std::pair<std::shared_ptr<RunLoop>, std::function<void()>>> deliveries;
    {
        // Callbacks are only collected under the lock and passed to their run loops after it is
        // released.
        const ScopedLock guard(mutex_);
        for (auto& [iterator, notification] : notifications_) {
            if (notification.serviceClass != "IOHIDEventService") {
                continue;
            }
            // Queued even when the target is gone or was never given, so next still finds the
            // device.
            notification.pending.push_back(device.id);
            if (auto target = notification.target.lock()) {
                // The callback is copied, so the delivery does not depend on the notification
                // still existing when it runs.
                deliveries.emplace_back(std::move(target), [arrived = notification.arrived,
                                                            handle = iterator] { arrived(handle); });
            }
        }
    }
    for (auto& [target, delivery] : deliveries) {
        target->perform(std::move(delivery));
    }
}

std::uint32_t IORegistry::next(std::uint32_t iterator) {
    const ScopedLock guard(mutex_);
    const auto found = notifications_.find(iterator);
    if (found == notifications_.end() || found->second.pending.empty()) {
        // Numbers start at 0x1000, which leaves 0 free to mean that the iterator is unknown or
        // drained.
        return 0;
    }
    const auto device = found->second.pending.front();
    found->second.pending.pop_front();
    const auto object = nextObject_++;
    services_.emplace(object, device);
    return object;
}

bool IORegistry::release(std::uint32_t object) {
    const ScopedLock guard(mutex_);
    // Releasing an iterator discards the ids left in its queue, but service objects already taken
    // from it stay until they are released themselves.
    if (services_.erase(object) > 0) {
        return true;
    }
    return notifications_.erase(object) > 0;
}

} // namespace sim
