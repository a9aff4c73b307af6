/*
 * Opens clients of the current machine's HID event system and passes their service and property
 * calls on to it. A client handle owns the opened id and closes it when the last handle goes.
 * Calls made with no client change nothing and give none or false.
 */
#include "Platform/IOKit/IOHIDEventSystemClient.hpp"

#include "Platform/IOKit/IOHIDBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <algorithm>

namespace {

IOHIDEventSystemClientRef open(sim::HIDClientType type) {
    auto& system = sim::Machine::current().part<sim::HIDEventSystem>();
    const auto id = system.openClient(type);
    // A refused client has no id to close, so no object is made and the caller gets a null handle.
    if (!id) {
        return nullptr;
    }
    return std::make_shared<IOHIDEventSystemClient>(system, *id);
}

} // namespace

IOHIDEventSystemClientRef
IOHIDEventSystemClientCreateWithType(CFAllocatorRef /*allocator*/, IOHIDEventSystemClientType type,
                                     const std::optional<CFDictionary>& properties) {
    // No dictionary and an empty one are both accepted.
    if (type != kIOHIDEventSystemClientTypeMonitor || (properties && !properties->empty())) {
        failLoudly("IOHIDEventSystemClientCreateWithType models monitor clients without properties only");
    }
    return open(sim::HIDClientType::monitor);
}

IOHIDEventSystemClientRef IOHIDEventSystemClientCreateSimpleClient(CFAllocatorRef /*allocator*/) {
    return open(sim::HIDClientType::simple);
}

std::optional<std::vector<IOHIDServiceClientRef>>
IOHIDEventSystemClientCopyServices(const IOHIDEventSystemClientRef& client) {
    if (!client) {
        return std::nullopt;
    }
    const auto ids = client->system.serviceIds();
    std::vector<IOHIDServiceClientRef> services;
    services.reserve(ids.size());
    auto& known = client->services;
    if (known.empty()) {
        known.reserve(ids.size());
    }
    // The result follows the system's order, while `known` only grows, in order of first sight. If
    // the system lists 7 and 9, and later 9 and 12, the second call returns the same handle for 9
    // and a new one for 12, and `known` still holds 7.
    for (const auto id : ids) {
        const auto found = std::find_if(known.begin(), known.end(),
                                        [id](const IOHIDServiceClientRef& s) { return s->serviceId == id; });
        if (found != known.end()) {
            services.push_back(*found);
        } else {
            services.push_back(known.emplace_back(std::make_shared<IOHIDServiceClient>(client->system, id)));
        }
    }
    return services;
}

std::optional<CFPropertyList> IOHIDEventSystemClientCopyProperty(const IOHIDEventSystemClientRef& client,
                                                                 const CFStringRef& key) {
    if (!client) {
        return std::nullopt;
    }
    return client->system.systemProperty(key);
}

bool IOHIDEventSystemClientSetProperty(const IOHIDEventSystemClientRef& client, const CFStringRef& key,
                                       const CFPropertyList& property) {
    return client && client->system.setSystemProperty(key, property);
}
