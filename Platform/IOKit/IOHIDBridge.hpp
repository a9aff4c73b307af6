// For the bodies of Platform/IOKit only: what the HID handles hold of the simulated machine. The
// program never includes this file.
#pragma once

#include "Platform/IOKit/IOHIDEventSystemClient.hpp"
#include "Platform/IOKit/IOHIDServiceClient.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"

#include <cstdint>
#include <vector>

// A client of the machine's event system; closed when the last handle goes.
class IOHIDEventSystemClient {
public:
    IOHIDEventSystemClient(sim::HIDEventSystem& eventSystem, std::uint64_t id)
        : system(eventSystem), clientId(id) {}
    ~IOHIDEventSystemClient() { system.closeClient(clientId); }
    IOHIDEventSystemClient(const IOHIDEventSystemClient&) = delete;
    IOHIDEventSystemClient& operator=(const IOHIDEventSystemClient&) = delete;

    sim::HIDEventSystem& system;
    const std::uint64_t clientId;
    // The handles this client gave out, so that a service keeps one handle for the client's life, as
    // it keeps one object on a Mac; by the service's id.
    std::vector<IOHIDServiceClientRef> services;
};

// One service of the machine's event system, by its id.
class IOHIDServiceClient {
public:
    IOHIDServiceClient(sim::HIDEventSystem& eventSystem, std::uint64_t id)
        : system(eventSystem), serviceId(id) {}

    sim::HIDEventSystem& system;
    const std::uint64_t serviceId;
};
