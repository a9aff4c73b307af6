#include "Platform/IOKit/IOHIDEventSystemClient.hpp"

#include "Platform/IOKit/IOHIDBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Runtime/Machine.hpp"

namespace {

IOHIDEventSystemClientRef open(sim::HIDClientType type) {
    auto& system = sim::Machine::current().part<sim::HIDEventSystem>();
    const auto id = system.openClient(type);
    if (!id) {
        return nullptr;
    }
    return std::make_shared<IOHIDEventSystemClient>(system, *id);
}

} // namespace

IOHIDEventSystemClientRef
IOHIDEventSystemClientCreateWithType(CFAllocatorRef /*allocator*/, IOHIDEventSystemClientType type,
                                     const std::optional<CFDictionary>& properties) {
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
    std::vector<IOHIDServiceClientRef> services;
    for (const auto id : client->system.serviceIds()) {
        services.push_back(std::make_shared<IOHIDServiceClient>(client->system, id));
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
