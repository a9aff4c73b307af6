// The input devices plugged into the machine. Any thread. Each part of the machine that models a side
// of a device (its HID service, the events it makes) keeps its own state per device and learns of
// arrivals and departures through `addObserver`.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Runtime/MachineSettings.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

struct Device {
    std::uint64_t id = 0; // unique for the life of the machine
    DeviceDescription description;
};

enum class DeviceChange { plugged, unplugged };

class DeviceRegistry;

// What every part says when a command names a device the machine does not have, with the names of
// those it has: "no device named "mosue" (the devices are mouse, trackpad)".
std::string noDeviceNamed(const DeviceRegistry& registry, const std::string& name);

class DeviceRegistry {
public:
    using Observer = std::function<void(DeviceChange, const Device&)>;

    // Starts with the devices of the machine's settings (no observer hears of those).
    explicit DeviceRegistry(Machine& machine);

    Device plug(DeviceDescription description);
    // False when no device has that name.
    bool unplug(const std::string& name);
    std::vector<Device> devices() const;
    std::optional<Device> find(const std::string& name) const;

    // Called after each plug or unplug, on the thread that made it, in the order observers were added.
    void addObserver(Observer observer);

private:
    mutable Mutex mutex_;
    std::vector<Device> devices_ GUARDED_BY(mutex_);
    std::vector<Observer> observers_ GUARDED_BY(mutex_);
    std::uint64_t nextId_ GUARDED_BY(mutex_) = 1;
};

} // namespace sim
