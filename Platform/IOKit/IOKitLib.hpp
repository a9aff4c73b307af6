// IOKit's registry notifications: a notification port, service matching and the iterators that hand
// over matched services. Main thread (the port delivers on the dispatch queue it is given).
#pragma once

#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/Dispatch/Dispatch.hpp"

#include <cstdint>
#include <memory>
#include <optional>

using kern_return_t = int;
using mach_port_t = std::uint32_t;
using io_object_t = std::uint32_t;
using io_iterator_t = io_object_t;
using io_service_t = io_object_t;

inline constexpr kern_return_t kIOReturnSuccess = 0;
inline constexpr kern_return_t kIOReturnError = static_cast<kern_return_t>(0xe00002bc);
inline constexpr kern_return_t kIOReturnBadArgument = static_cast<kern_return_t>(0xe00002c2);
inline constexpr mach_port_t kIOMainPortDefault = 0;
inline constexpr const char* kIOFirstMatchNotification = "IOServiceFirstMatch";

class IONotificationPort;
// Destroyed (IONotificationPortDestroy) with the last handle.
using IONotificationPortRef = std::shared_ptr<IONotificationPort>;

using IOServiceMatchingCallback = void (*)(void* refcon, io_iterator_t iterator);

// None when IOKit refuses.
IONotificationPortRef IONotificationPortCreate(mach_port_t mainPort);
void IONotificationPortSetDispatchQueue(const IONotificationPortRef& port, const dispatch_queue_t& queue);
// The matching dictionary for services of a class; none for an empty name.
std::optional<CFDictionary> IOServiceMatching(const char* name);
// Registers `callback` for services that match after this call; `notification` receives the iterator
// of the services that match now, which must be drained (IOIteratorNext) to arm the notification.
kern_return_t IOServiceAddMatchingNotification(const IONotificationPortRef& port,
                                               const char* notificationType,
                                               std::optional<CFDictionary> matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification);
// The next object of an iterator, or 0 when none is left.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);
