/*
 * Keeps the list of plugged-in devices under one mutex and tells observers of each change. A plug
 * or unplug edits the list and copies the observers while locked, then calls them with the lock
 * released, so an observer can call back into the registry. Ids come from one counter starting at
 * 1, so a device plugged in again gets a new id.
 */
#include "Simulator/HID/Devices.hpp"

#include "Simulator/Runtime/Machine.hpp"

#include <algorithm>

namespace sim {

DeviceRegistry::DeviceRegistry(Machine& machine) {
    for (const auto& description : machine.settings().devices) {
        devices_.push_back(Device{nextId_++, description});
    }
}

Device DeviceRegistry::plug(DeviceDescription description) {
    Device device;
    std::vector<Observer> observers;
    {
        const ScopedLock guard(mutex_);
        device = Device{nextId_++, std::move(description)};
        devices_.push_back(device);
        observers = observers_;
    }
    // The loop runs over the copy, so an observer added after the lock was released does not hear
    // of this change.
    for (const auto& observer : observers) {
        observer(DeviceChange::plugged, device);
    }
    return device;
}

bool DeviceRegistry::unplug(const std::string& name) {
    Device device;
    std::vector<Observer> observers;
    {
        const ScopedLock guard(mutex_);
        // Names need not be unique, since `plug` does not check them; among equal names the one
        // plugged in first goes.
        const auto found = std::find_if(devices_.begin(), devices_.end(),
                                        [&](const Device& d) { return d.description.name == name; });
        if (found == devices_.end()) {
            return false;
        }
        device = *found;
        devices_.erase(found);
        observers = observers_;
    }
    for (const auto& observer : observers) {
        observer(DeviceChange::unplugged, device);
    }
    return true;
}

std::vector<Device> DeviceRegistry::devices() const {
    const ScopedLock guard(mutex_);
    return devices_;
}

std::string noDeviceNamed(const DeviceRegistry& registry, const std::string& name) {
    std::string names;
    // `devices` returns a copy made under the lock, so the loop itself needs no lock.
    for (const auto& device : registry.devices()) {
        names += (names.empty() ? "" : ", ") + device.description.name;
    }
    return "no device named \"" + name + "\" (" +
           (names.empty() ? std::string("no devices are plugged in") : "the devices are " + names) + ")";
}

std::optional<Device> DeviceRegistry::find(const std::string& name) const {
    const ScopedLock guard(mutex_);
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const Device& d) { return d.description.name == name; });
    if (found == devices_.end()) {
        return std::nullopt;
    }
    return *found;
}

void DeviceRegistry::addObserver(Observer observer) {
    const ScopedLock guard(mutex_);
    observers_.push_back(std::move(observer));
}

} // namespace sim
