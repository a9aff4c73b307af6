// The HID manager as the program sees it: one value per element of every report of a matching mouse,
// the report's time stamp on all of them, on the run loop the manager is scheduled on, and the refusal
// without Input Monitoring.
#include "support/MachineTest.hpp"

#include "Platform/CoreFoundation/CFRunLoop.hpp"
#include "Platform/IOKit/IOHIDManager.hpp"
#include "Platform/IOKit/IOHIDUsageTables.hpp"
#include "Simulator/Input/MouseMotion.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// One value as the callback got it, together with when and on which thread it came.
struct Seen {
    std::uint32_t page = 0;
    std::uint32_t usage = 0;
    CFIndex value = 0;
    // In ticks of mach absolute time, unlike deliveredAt. The two are the same number only while
    // one tick is one nanosecond.
    std::uint64_t stamp = 0;
    std::int64_t deliveredAt = 0; // uptime nanoseconds
    bool onMain = false;

    // Lets a test compare whole reports as vectors, so a wrong order or an extra value fails as
    // well.
    friend bool operator==(const Seen&, const Seen&) = default;
};

struct Listener {
    // Guards seen, which the callback fills and the test's own thread empties.
    std::mutex mutex;
    std::vector<Seen> seen;

    // Static, because the manager takes a plain function and hands the listener back as the
    // context pointer. The listener must therefore stay in place for as long as a manager can call
    // it.
    static void callback(void* context, IOReturn result, void* /*sender*/, IOHIDValueRef value) {
        auto& self = *static_cast<Listener*>(context);
        auto& machine = sim::Machine::current();
        const auto element = IOHIDValueGetElement(value);
        const std::lock_guard guard(self.mutex);
        EXPECT_EQ(result, kIOReturnSuccess);
        self.seen.push_back(Seen{IOHIDElementGetUsagePage(element), IOHIDElementGetUsage(element),
                                 IOHIDValueGetIntegerValue(value), IOHIDValueGetTimeStamp(value),
                                 machine.scheduler().uptimeNow(), machine.isMainThread()});
    }
    std::vector<Seen> take() {
        const std::lock_guard guard(mutex);
        // Leaves the list empty, so each call returns only what has arrived since the one before.
        return std::exchange(seen, {});
    }
};

class HIDManagerTest : public test::MachineTest {
protected:
    void TearDown() override {
        manager.reset(); // before the machine it belongs to
        MachineTest::TearDown();
    }
    void reboot(const sim::MachineSettings& settings) {
        // The old manager goes before boot() sets up a machine with the new settings, for the same
        // reason as in TearDown().
        manager.reset();
        boot(settings);
    }
    // A manager of mice, scheduled on the main run loop; the result of opening it.
    IOReturn openManager(std::int64_t usagePage = kHIDPage_GenericDesktop,
                         std::int64_t usage = kHIDUsage_GD_Mouse) {
        // Written by the block below through a reference, so it holds the outcome only once
        // onMain() has run that block.
        IOReturn result = kIOReturnError;
        onMain([&] {
            // The assignment drops the handle of an earlier manager, so a test may call this twice
            // and hear only the newer one.
            manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
            IOHIDManagerSetDeviceMatching(
                manager, CFDictionary{{kIOHIDDeviceUsagePageKey, usagePage}, {kIOHIDDeviceUsageKey, usage}});
            IOHIDManagerRegisterInputValueCallback(manager, Listener::callback, &listener);
            result = IOHIDManagerOpen(manager, kIOHIDOptionsTypeNone);
            // Scheduled even when opening was refused. A test that then hears nothing can put it
            // down to the refusal and not to a missing run loop.
            IOHIDManagerScheduleWithRunLoop(manager, CFRunLoopGetMain(), kCFRunLoopDefaultMode);
        });
        return result;
    }
    void move(int dx, int dy, int count) {
        // No value means that the motion was accepted. Being an assertion in a helper, a failure
        // here leaves move() but not the test that called it.
        ASSERT_EQ(machine().part<sim::MouseMotion>().move("mouse", dx, dy, count), std::nullopt);
        // Delivers what is due now. Later reports of the same motion wait until the test advances
        // the time.
        machine().settle();
    }

    IOHIDManagerRef manager;
    Listener listener;
};

TEST_F(HIDManagerTest, EachReportArrivesAtItsTimeAsOneValuePerElementAllWithTheReportsTimeStamp) {
    advance(2);
    ASSERT_EQ(openManager(), kIOReturnSuccess);
    move(3, -2, 2);
    // The uptime clock does not start at 0: the machine has been up for a while when the run begins.
    const std::int64_t first = machine().scheduler().startNanoseconds() + 2'000'000'000;
    const auto report = [](std::int64_t at, CFIndex x, CFIndex y) {
        const auto stamp = static_cast<std::uint64_t>(at);
        std::vector<Seen> values;
        // A report yields eight values: five buttons, X, Y and the wheel. Those that did not
        // change are included with the value 0.
        for (std::uint32_t button = 1; button <= 5; ++button) {
            values.push_back(Seen{kHIDPage_Button, button, 0, stamp, at, true});
        }
        values.push_back(Seen{kHIDPage_GenericDesktop, kHIDUsage_GD_X, x, stamp, at, true});
        values.push_back(Seen{kHIDPage_GenericDesktop, kHIDUsage_GD_Y, y, stamp, at, true});
        values.push_back(Seen{kHIDPage_GenericDesktop, kHIDUsage_GD_Wheel, 0, stamp, at, true});
        return values;
    };
    EXPECT_EQ(listener.take(), report(first, 3, -2))
        << "the report of now arrives at once, on the main run loop";
    advance(0.0005);
    EXPECT_TRUE(listener.take().empty()) << "the second report is a millisecond later";
    // The two halves add up to the millisecond between reports, so the second one is due exactly
    // now and its stamp is 1,000,000 ns after the first.
    advance(0.0005);
    EXPECT_EQ(listener.take(), report(first + 1'000'000, 3, -2));
}

TEST_F(HIDManagerTest, TimeStampsAreMachAbsoluteTime) {
    sim::MachineSettings appleSilicon;
    // One tick lasts 125/3 ns, so stamps and nanoseconds differ here and a stamp left in
    // nanoseconds would be noticed.
    appleSilicon.timebaseNumer = 125;
    appleSilicon.timebaseDenom = 3;
    reboot(appleSilicon);
    advance(1);
    ASSERT_EQ(openManager(), kIOReturnSuccess);
    move(1, 0, 1);
    const auto seen = listener.take();
    ASSERT_FALSE(seen.empty());
    const auto uptime = static_cast<std::uint64_t>(machine().scheduler().startNanoseconds()) + 1'000'000'000U;
    // Nanoseconds become ticks by the inverse of the timebase: one second gives 1,000,000,000 * 3
    // / 125 = 24,000,000. Multiplying first keeps the integer division from losing ticks.
    EXPECT_EQ(seen.front().stamp, uptime * 3 / 125) << "the uptime in 24 MHz ticks";
}

TEST_F(HIDManagerTest, WithoutInputMonitoringTheManagerDoesNotOpen) {
    // A permission never asked for counts as refused, just like one that was denied.
    for (const auto state : {sim::PermissionState::denied, sim::PermissionState::notAsked}) {
        sim::MachineSettings settings;
        settings.inputMonitoring = state;
        reboot(settings);
        EXPECT_EQ(openManager(), kIOReturnNotPermitted);
        move(5, 5, 3);
        // Three reports a millisecond apart are over well within these 10 ms, so none could still
        // be waiting.
        advance(0.01);
        EXPECT_TRUE(listener.take().empty());
    }
}

TEST_F(HIDManagerTest, OnlyMatchingDevicesAreHeardAndAClosedManagerHearsNothingMore) {
    ASSERT_EQ(openManager(kHIDPage_Digitizer, kHIDUsage_Dig_TouchPad), kIOReturnSuccess);
    move(5, 5, 1);
    EXPECT_TRUE(listener.take().empty()) << "the mouse is no touch pad";

    ASSERT_EQ(openManager(), kIOReturnSuccess);
    move(5, 5, 10);
    // Eight values are one report, the first of ten. The other nine are still to come, a
    // millisecond apart, when the manager is closed.
    EXPECT_EQ(listener.take().size(), 8U);
    onMain([&] { EXPECT_EQ(IOHIDManagerClose(manager, kIOHIDOptionsTypeNone), kIOReturnSuccess); });
    // Far longer than the nine milliseconds the remaining reports would have needed.
    advance(0.1);
    EXPECT_TRUE(listener.take().empty()) << "the reports still on their way are not handed over";
}

} // namespace
