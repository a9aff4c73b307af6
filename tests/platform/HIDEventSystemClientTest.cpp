/*
 * Opens a client of the HID event system on a simulated machine and checks each step from both
 * sides: through the IOKit calls and in the simulator's own record. One client lists the services,
 * whose properties are then read, written, refused and finally lost with an unplugged device. The
 * client and its services live in an inner block, because the count of open clients can return to
 * zero only when the last handle is gone. Refusal of monitor clients is switched on after that.
 */
#include "support/TemporaryHome.hpp"

#include "Platform/IOKit/IOHIDEventSystemClient.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HIDEventSystemClient, ListsTheServicesAndReadsAndWritesTheirProperties) {
    test::TemporaryHome home;
    sim::MachineSettings settings;
    settings.userHome = home.path();
    // The settings are complete before the scope is built from them. The scope is declared after
    // the temporary home and so destroyed before it.
    sim::MachineScope scope(settings);
    auto& hid = scope->part<sim::HIDEventSystem>();
    {
        const auto client = IOHIDEventSystemClientCreateWithType(
            kCFAllocatorDefault, kIOHIDEventSystemClientTypeMonitor, std::nullopt);
        ASSERT_TRUE(client);
        EXPECT_EQ(hid.openClientCount(), 1U);
        const auto services = IOHIDEventSystemClientCopyServices(client);
        ASSERT_TRUE(services.has_value());
        ASSERT_EQ(services->size(), 2U);
        // These are references into the list, so services has to outlive them. The tests below
        // rely on the order, mouse first and trackpad second.
        const auto& mouse = services->at(0);
        const auto& trackpad = services->at(1);
        EXPECT_EQ(IOHIDServiceClientCopyProperty(mouse, "Product"), CFPropertyList("mouse"));
        EXPECT_TRUE(IOHIDServiceClientConformsTo(trackpad, kHIDPage_Digitizer, kHIDUsage_Dig_TouchPad));
        EXPECT_FALSE(IOHIDServiceClientConformsTo(mouse, kHIDPage_Digitizer, kHIDUsage_Dig_TouchPad));
        // A property the service does not have reads as an empty optional, not as an error.
        EXPECT_FALSE(IOHIDServiceClientCopyProperty(mouse, "UserPointerAccelCurvesKey").has_value());

        EXPECT_TRUE(IOHIDServiceClientSetProperty(mouse, "HIDUseLinearScalingMouseAcceleration", 1));
        // Read from the simulator and not through the client, to show that the write arrived at
        // the device.
        EXPECT_EQ(hid.serviceProperty(hid.serviceIds()[0], "HIDUseLinearScalingMouseAcceleration"),
                  CFPropertyList(1));
        hid.refuseWrites("mouse");
        EXPECT_FALSE(IOHIDServiceClientSetProperty(mouse, "HIDUseLinearScalingMouseAcceleration", 0));

        // These calls take the client, not a service, and reach the properties of the whole
        // system.
        EXPECT_EQ(IOHIDEventSystemClientCopyProperty(client, "HIDClickTime"), CFPropertyList(500'000'000));
        EXPECT_TRUE(IOHIDEventSystemClientSetProperty(client, "HIDClickTime", 200'000'000));
        EXPECT_EQ(hid.systemProperty("HIDClickTime"), CFPropertyList(200'000'000));

        // A service that went away reads as nothing and takes no writes.
        scope->part<sim::DeviceRegistry>().unplug("trackpad");
        EXPECT_FALSE(IOHIDServiceClientCopyProperty(trackpad, "Product").has_value());
        EXPECT_FALSE(IOHIDServiceClientSetProperty(trackpad, "HIDClickTime", 1));
    }
    EXPECT_EQ(hid.openClientCount(), 0U) << "the client is released with its last handle";

    hid.refuseMonitorClients(true);
    EXPECT_FALSE(IOHIDEventSystemClientCreateWithType(kCFAllocatorDefault, kIOHIDEventSystemClientTypeMonitor,
                                                      std::nullopt));
    // The refusal applies to the monitor type: a simple client is still created while it is on.
    EXPECT_TRUE(IOHIDEventSystemClientCreateSimpleClient(kCFAllocatorDefault));
}

} // namespace
