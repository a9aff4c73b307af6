// The I/O registry as far as the program watches it: the HID event services of the devices, and
// notifications of services that match after a registration. Any thread; a notification's callback
// runs on the run loop it was given.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Runtime/RunLoop.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace sim {

class Machine;
struct Device;

class IORegistry {
public:
    using Arrived = std::function<void(std::uint32_t iterator)>;

    explicit IORegistry(Machine& machine);

    // Registers for first matches of `serviceClass` ("IOHIDEventService"): returns an iterator that
    // holds the services present now; each later arrival adds its service to it and runs `arrived` on
    // `target` (nothing runs when `target` is none).
    std::uint32_t addFirstMatchNotification(const std::string& serviceClass,
                                            const std::shared_ptr<RunLoop>& target, Arrived arrived);
    // The next service of an iterator (an object the caller releases), or 0 when it holds none.
    std::uint32_t next(std::uint32_t iterator);
    // False for an object that does not exist (or was released already).
    bool release(std::uint32_t object);

private:
    struct Notification {
        std::string serviceClass;
        std::weak_ptr<RunLoop> target;
        Arrived arrived;
        std::deque<std::uint64_t> pending; // device ids not yet taken
    };
    void plugged(const Device& device);

    Machine& machine_;
    mutable Mutex mutex_;
    std::map<std::uint32_t, Notification> notifications_ GUARDED_BY(mutex_); // by iterator
    std::map<std::uint32_t, std::uint64_t> services_ GUARDED_BY(mutex_);     // object -> device id
    std::uint32_t nextObject_ GUARDED_BY(mutex_) = 0x1000;
};

} // namespace sim
