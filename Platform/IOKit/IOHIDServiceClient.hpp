// A service of the HID event system as a client sees it (a mouse, a trackpad): its usages and its
// properties. Any thread.
#pragma once

#include "Platform/CoreFoundation/CFBase.hpp"
#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/IOKit/IOHIDUsageTables.hpp"

#include <cstdint>
#include <memory>
#include <optional>

class IOHIDServiceClient;
// A shared handle; the service stays listed by the event system whether or not a handle is kept.
using IOHIDServiceClientRef = std::shared_ptr<IOHIDServiceClient>;

// Whether the service has the usage `usage` of page `usagePage`; false for none.
bool IOHIDServiceClientConformsTo(const IOHIDServiceClientRef& service, std::uint32_t usagePage,
                                  std::uint32_t usage);
// The service's current value of the property `key`; none when it has no such property or is gone.
std::optional<CFPropertyList> IOHIDServiceClientCopyProperty(const IOHIDServiceClientRef& service,
                                                             const CFStringRef& key);
// Writes the property `key`; true when the service accepted the value.
bool IOHIDServiceClientSetProperty(const IOHIDServiceClientRef& service, const CFStringRef& key,
                                   const CFPropertyList& property);
