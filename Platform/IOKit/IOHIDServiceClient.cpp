/*
 * Puts questions about one input service, and changes to it, to the simulated event system. A
 * handle carries that system and a service id, and each call passes the id on with its own
 * arguments. Nothing is kept here between calls.
 */
#include "Platform/IOKit/IOHIDServiceClient.hpp"

#include "Platform/IOKit/IOHIDBridge.hpp"

// Usage pages and usages are asked of the event system as they are.
static_assert(kHIDPage_GenericDesktop == sim::mouseUsage.usagePage &&
              kHIDUsage_GD_Mouse == sim::mouseUsage.usage);
static_assert(kHIDPage_Digitizer == sim::touchPadUsage.usagePage &&
              kHIDUsage_Dig_TouchPad == sim::touchPadUsage.usage);

bool IOHIDServiceClientConformsTo(const IOHIDServiceClientRef& service, std::uint32_t usagePage,
                                  std::uint32_t usage) {
    return service && service->system.conformsTo(service->serviceId, usagePage, usage);
}

std::optional<CFPropertyList> IOHIDServiceClientCopyProperty(const IOHIDServiceClientRef& service,
                                                             const CFStringRef& key) {
    if (!service) {
        return std::nullopt;
    }
    return service->system.serviceProperty(service->serviceId, key);
}

bool IOHIDServiceClientSetProperty(const IOHIDServiceClientRef& service, const CFStringRef& key,
                                   const CFPropertyList& property) {
    // The && answers a null handle with false before it is dereferenced, so false means either no
    // service or a value that the system turned down.
    return service && service->system.setServiceProperty(service->serviceId, key, property);
}
