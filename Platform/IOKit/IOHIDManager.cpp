/*
 * Lets a program listen to mouse input through the machine's HID managers. IOHIDManager is a
 * handle on a manager id, and the calls here pass matching, scheduling and opening on under that
 * id. Input comes back through the registered callback: an IOHIDValueDelivery turns each simulated
 * value into an IOHIDValue handle and calls the program. Requests outside what is modelled fail
 * loudly, while opening without permission or with no manager returns an error code.
 */
#include "Platform/IOKit/IOHIDManager.hpp"

#include "Platform/CoreFoundation/CFBridge.hpp"
#include "Platform/IOKit/IOHIDManagerBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/HID/HIDManagers.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Privacy.hpp"

#include <limits>
#include <vector>

namespace {

// One element handle per element of a mouse report, made once: every value of an element hands out
// the same handle.
const std::vector<IOHIDElementRef>& elementHandles() {
    // Kept in the order of sim::mouseReportElements, because handleOf finds a handle by position.
    static const std::vector<IOHIDElementRef> handles = [] {
        std::vector<IOHIDElementRef> made;
        for (const auto& element : sim::mouseReportElements()) {
            made.push_back(std::make_shared<IOHIDElement>(element.usagePage, element.usage));
        }
        return made;
    }();
    return handles;
}

// `element` must point into the array that sim::mouseReportElements gives, as its index is the
// distance from the start: a pointer to the third element gives 2. An index past the end makes
// `at` throw.
IOHIDElementRef handleOf(const sim::HIDElement* element) {
    const auto elements = sim::mouseReportElements();
    const auto index = static_cast<std::size_t>(element - elements.data());
    return elementHandles().at(index);
}

} // namespace

// What the program registered, and the value handle reused from value to value. Used on the thread of
// the manager's run loop only.
struct IOHIDValueDelivery {
    IOHIDValueCallback callback = nullptr;
    void* context = nullptr;
    void* sender = nullptr;
    IOHIDValueRef handle = std::make_shared<IOHIDValue>();

    void deliver(const sim::HIDInputValue& value) {
        // A count of 1 means that only this delivery holds the handle, so it can be overwritten
        // without the program noticing. If the callback stored a copy, the count is 2 or more.
        if (handle.use_count() != 1) {
            // The program kept the last value: it keeps it as it was, and this one gets a handle of its own.
            handle = std::make_shared<IOHIDValue>();
        }
        handle->element = handleOf(value.element);
        handle->integerValue = static_cast<CFIndex>(value.integerValue);
        handle->timestamp = value.timestamp;
        callback(context, kIOReturnSuccess, sender, handle);
    }
};

class IOHIDManager {
public:
    IOHIDManager(sim::HIDManagers& hidManagers, std::uint64_t managerId)
        : managers(hidManagers), id(managerId) {}
    ~IOHIDManager() { managers.destroy(id); }
    IOHIDManager(const IOHIDManager&) = delete;
    IOHIDManager& operator=(const IOHIDManager&) = delete;

    sim::HIDManagers& managers;
    const std::uint64_t id;
};

namespace {

// For the calls that return nothing and so cannot report a missing manager; IOHIDManagerOpen and
// IOHIDManagerClose return kIOReturnBadArgument instead.
IOHIDManager& managerOf(const IOHIDManagerRef& manager, const char* call) {
    if (!manager) {
        failLoudly(std::string(call) + " called with no manager");
    }
    return *manager;
}

[[noreturn]] void matchingNotModelled() {
    failLoudly("IOHIDManagerSetDeviceMatching models dictionaries of an integer \"DeviceUsagePage\" and "
               "\"DeviceUsage\" only");
}

std::uint32_t usageNumber(const CFDictionary& matching, const CFStringRef& key) {
    const auto found = matching.find(key);
    // A missing key and a value that is not an integer both end as null here. The range check then
    // makes the cast below lossless: 65535 passes, 65536 and -1 do not.
    const std::int64_t* number = found == matching.end() ? nullptr : found->second.integer();
    if (number == nullptr || *number < 0 || *number > std::numeric_limits<std::uint16_t>::max()) {
        matchingNotModelled();
    }
    return static_cast<std::uint32_t>(*number);
}

} // namespace

IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef /*allocator*/, IOOptionBits options) {
    if (options != kIOHIDOptionsTypeNone) {
        failLoudly("IOHIDManagerCreate models kIOHIDOptionsTypeNone only");
    }
    auto& managers = sim::Machine::current().part<sim::HIDManagers>();
    return std::make_shared<IOHIDManager>(managers, managers.create());
}

void IOHIDManagerSetDeviceMatching(const IOHIDManagerRef& manager,
                                   const std::optional<CFDictionary>& matching) {
    auto& state = managerOf(manager, "IOHIDManagerSetDeviceMatching");
    if (!matching) {
        state.managers.setMatching(state.id, std::nullopt);
        return;
    }
    // With exactly two entries, and both keys required below, no unknown key can go unnoticed.
    if (matching->size() != 2) {
        matchingNotModelled();
    }
    state.managers.setMatching(
        state.id, std::vector<sim::HIDUsagePair>{{usageNumber(*matching, kIOHIDDeviceUsagePageKey),
                                                  usageNumber(*matching, kIOHIDDeviceUsageKey)}});
}

void IOHIDManagerRegisterInputValueCallback(const IOHIDManagerRef& manager, IOHIDValueCallback callback,
                                            void* context) {
    auto& state = managerOf(manager, "IOHIDManagerRegisterInputValueCallback");
    if (callback == nullptr) {
        state.managers.setValueCallback(state.id, nullptr);
        return;
    }
    auto delivery = std::make_shared<IOHIDValueDelivery>();
    delivery->callback = callback;
    delivery->context = context;
    // A plain pointer, because a shared handle held by the callback would keep the manager alive,
    // and its destructor, which destroys the id, would not run while the callback is registered.
    delivery->sender = manager.get();
    state.managers.setValueCallback(
        state.id, [delivery](const sim::HIDInputValue& value) { delivery->deliver(value); });
}

IOReturn IOHIDManagerOpen(const IOHIDManagerRef& manager, IOOptionBits options) {
    if (!manager) {
        return kIOReturnBadArgument;
    }
    if (options != kIOHIDOptionsTypeNone) {
        failLoudly("IOHIDManagerOpen models kIOHIDOptionsTypeNone only");
    }
    // Hearing a device's input needs the user's Input Monitoring permission.
    if (!sim::Machine::current().part<sim::Privacy>().isGranted(sim::Permission::inputMonitoring)) {
        // Nothing has been opened, so the caller can try again once the user has granted the
        // permission.
        return kIOReturnNotPermitted;
    }
    manager->managers.open(manager->id);
    return kIOReturnSuccess;
}

IOReturn IOHIDManagerClose(const IOHIDManagerRef& manager, IOOptionBits /*options*/) {
    if (!manager) {
        return kIOReturnBadArgument;
    }
    manager->managers.close(manager->id);
    return kIOReturnSuccess;
}

void IOHIDManagerScheduleWithRunLoop(const IOHIDManagerRef& manager, const CFRunLoopRef& runLoop,
                                     CFRunLoopMode mode) {
    auto& state = managerOf(manager, "IOHIDManagerScheduleWithRunLoop");
    if (!runLoop) {
        failLoudly("IOHIDManagerScheduleWithRunLoop called with no run loop");
    }
    state.managers.schedule(state.id, runLoop->runLoop, mode);
}

void IOHIDManagerUnscheduleFromRunLoop(const IOHIDManagerRef& manager, const CFRunLoopRef& runLoop,
                                       CFRunLoopMode mode) {
    auto& state = managerOf(manager, "IOHIDManagerUnscheduleFromRunLoop");
    // Unscheduling from no run loop does nothing, whereas scheduling on none fails loudly.
    if (runLoop) {
        state.managers.unschedule(state.id, runLoop->runLoop, mode);
    }
}
