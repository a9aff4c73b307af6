// Clients of the HID event system: the services it lists and the event system's own properties.
// Any thread; one client is used by one thread at a time.
#pragma once

#include "Platform/CoreFoundation/CFBase.hpp"
#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/IOKit/IOHIDServiceClient.hpp"

#include <memory>
#include <optional>
#include <vector>

class IOHIDEventSystemClient;
// One owner per client in practice; the client is released when the last handle goes.
using IOHIDEventSystemClientRef = std::shared_ptr<IOHIDEventSystemClient>;

enum IOHIDEventSystemClientType : int {
    // Sees every service and may read and write their properties; the system may refuse one.
    kIOHIDEventSystemClientTypeMonitor = 1,
};

// A client of `type` (only monitor clients are modelled; `properties` must be none); none when the
// system refuses it.
IOHIDEventSystemClientRef IOHIDEventSystemClientCreateWithType(CFAllocatorRef allocator,
                                                               IOHIDEventSystemClientType type,
                                                               const std::optional<CFDictionary>& properties);
// A simple client, which the system does not refuse.
IOHIDEventSystemClientRef IOHIDEventSystemClientCreateSimpleClient(CFAllocatorRef allocator);

// The services the event system lists, in its order; none for no client.
std::optional<std::vector<IOHIDServiceClientRef>>
IOHIDEventSystemClientCopyServices(const IOHIDEventSystemClientRef& client);

// The event system's own property `key`; none when it has no such property.
std::optional<CFPropertyList> IOHIDEventSystemClientCopyProperty(const IOHIDEventSystemClientRef& client,
                                                                 const CFStringRef& key);
// Writes the event system's property `key`; true when the system accepted the value.
bool IOHIDEventSystemClientSetProperty(const IOHIDEventSystemClientRef& client, const CFStringRef& key,
                                       const CFPropertyList& property);
