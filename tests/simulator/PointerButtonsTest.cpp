// The buttons of the machine's mice beyond the left and right ones, and the devices and numbers they
// refuse.
#include "Simulator/Input/PointerButtons.hpp"

#include "support/MachineTest.hpp"

#include "Simulator/Events/WindowServer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Both helpers look their part up through the machine on every call instead of storing it, so a
// test can choose its settings and boot first. Each test here boots before it uses either of them.
class PointerButtonsTest : public test::MachineTest {
protected:
    sim::PointerButtons& buttons() { return machine().part<sim::PointerButtons>(); }
    sim::WindowServer& server() { return machine().part<sim::WindowServer>(); }
};

TEST_F(PointerButtonsTest, PressReleaseAndClickMakeOtherMouseEventsWhereThePointerIs) {
    sim::MachineSettings settings;
    // The list already holds a mouse and a trackpad, as the refusal message in the next test
    // shows. This device is added to them, which is why "mouse" can be used below without being
    // declared.
    settings.devices.push_back({"five-button", sim::DeviceKind::wheelMouse, 125, 1600, std::nullopt});
    boot(settings);
    server().setPointerLocation(100, 200);
    // Moving the clock on by one second gives the events a time that differs from the machine's
    // start, so the timestamp check below can tell the two apart.
    machine().advanceSeconds(1);
    EXPECT_EQ(buttons().press("mouse", 3), std::nullopt);
    // Button 31 was never pressed, and its release is still accepted and delivered. An empty
    // result means success; a refusal returns its text.
    EXPECT_EQ(buttons().release("five-button", 31), std::nullopt);
    EXPECT_EQ(buttons().click("mouse", 2), std::nullopt);
    machine().settle();

    const auto received = server().received("com.apple.finder");
    // One event for the press, one for the release and two for the click. The loop indexes the
    // expected arrays by the received count, so any other count must stop the test.
    ASSERT_EQ(received.size(), 4U);
    const std::uint32_t types[] = {sim::eventType::otherMouseDown, sim::eventType::otherMouseUp,
                                   sim::eventType::otherMouseDown, sim::eventType::otherMouseUp};
    const std::int64_t numbers[] = {3, 31, 2, 2};
    for (std::size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(received[i]);
        EXPECT_EQ(received[i].type, types[i]);
        EXPECT_EQ(received[i].integerField(sim::eventField::mouseButtonNumber), numbers[i]);
        EXPECT_EQ(received[i].x, 100);
        EXPECT_EQ(received[i].y, 200);
        EXPECT_EQ(received[i].timestampNanoseconds, machine().scheduler().startNanoseconds() + 1'000'000'000)
            << "nanoseconds of uptime: since the machine booted, not since the run began";
    }
    EXPECT_EQ(machine().transcript().texts(sim::LineKind::recv).front(),
              "com.apple.finder otherMouseDown button=3");
}

TEST_F(PointerButtonsTest, UnknownDevicesDevicesWithoutButtonsAndOtherNumbersAreRefused) {
    sim::MachineSettings settings;
    settings.devices.push_back({"magic", sim::DeviceKind::magicMouse, 90, 1300, std::nullopt});
    boot(settings);
    struct Case {
        const char* description;
        const char* device;
        std::int64_t button;
        const char* error;
    };
    // Buttons 1 and 32 lie just outside the accepted 2 to 31. The first three rows use numbers
    // within that range, so there it is the device that is refused.
    const Case cases[] = {
        {"no such device", "pen", 3, "no device named \"pen\" (the devices are mouse, trackpad, magic)"},
        {"a trackpad", "trackpad", 3, "\"trackpad\" is a trackpad and has no button 3"},
        {"a touch-surface mouse", "magic", 4, "\"magic\" is a touch-surface mouse and has no button 4"},
        {"the right button", "mouse", 1,
         "button 1 is not one of the buttons 2 to 31 (2 the middle one, 3 and 4 the side buttons)"},
        {"beyond the last button", "mouse", 32,
         "button 32 is not one of the buttons 2 to 31 (2 the middle one, 3 and 4 the side buttons)"},
        {"a negative number", "mouse", -3,
         "button -3 is not one of the buttons 2 to 31 (2 the middle one, 3 and 4 the side buttons)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(buttons().press(c.device, c.button), c.error);
        EXPECT_EQ(buttons().release(c.device, c.button), c.error);
        EXPECT_EQ(buttons().click(c.device, c.button), c.error);
    }
    machine().settle();
    // Settling first lets any event still on its way arrive, so an empty list shows that the
    // refused calls made none.
    EXPECT_TRUE(server().receipts().empty());
}

} // namespace
