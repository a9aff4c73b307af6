/*
 * Turns IOKit's notification calls into calls on the simulated machine's registry. A port holds
 * just the run loop of its queue, and a matching dictionary made here just a class name; adding a
 * notification hands both to the registry and gives back an iterator number for IOIteratorNext and
 * IOObjectRelease. Set the queue before adding the notification, because the port's run loop is
 * passed on in that call.
 */
#include "Platform/IOKit/IOKitLib.hpp"

#include "Platform/Dispatch/DispatchBridge.hpp"
#include "Simulator/HID/IORegistry.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <cstring>

class IONotificationPort {
public:
    std::shared_ptr<sim::RunLoop> queue; // where callbacks run; none until a queue is set
};

IONotificationPortRef IONotificationPortCreate(mach_port_t /*mainPort*/) {
    if (sim::Machine::current().settings().refuseNotificationPort) {
        return nullptr;
    }
    return std::make_shared<IONotificationPort>();
}

void IONotificationPortSetDispatchQueue(const IONotificationPortRef& port, const dispatch_queue_t& queue) {
    if (port && queue) {
        port->queue = queue->runLoop;
    }
}

std::optional<CFDictionary> IOServiceMatching(const char* name) {
    if (name == nullptr || *name == '\0') {
        return std::nullopt;
    }
    return CFDictionary{{"IOProviderClass", std::string(name)}};
}

kern_return_t IOServiceAddMatchingNotification(const IONotificationPortRef& port,
                                               const char* notificationType,
                                               std::optional<CFDictionary> matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification) {
    // The checks come before the write, so after kIOReturnBadArgument the caller's *notification
    // is unchanged. The type is compared by its text, not by its address.
    if (!port || notificationType == nullptr ||
        std::strcmp(notificationType, kIOFirstMatchNotification) != 0 || !matching ||
        notification == nullptr) {
        return kIOReturnBadArgument;
    }
    const auto found = matching->find("IOProviderClass");
    // A dictionary without the class key ends as a null serviceClass and is refused like a missing
    // dictionary.
    const auto* serviceClass = found == matching->end() ? nullptr : found->second.string();
    if (serviceClass == nullptr) {
        return kIOReturnBadArgument;
    }
    *notification = sim::Machine::current().part<sim::IORegistry>().addFirstMatchNotification(
        *serviceClass, port->queue, [callback, refCon](std::uint32_t iterator) {
            // The callback is tested when the notification fires, so a null one still registers
            // and still yields an iterator.
            if (callback != nullptr) {
                callback(refCon, iterator);
            }
        });
    return kIOReturnSuccess;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    return sim::Machine::current().part<sim::IORegistry>().next(iterator);
}

kern_return_t IOObjectRelease(io_object_t object) {
    return sim::Machine::current().part<sim::IORegistry>().release(object) ? kIOReturnSuccess
                                                                           : kIOReturnBadArgument;
}
