#include "support/MachineTest.hpp"

#include "Simulator/HIDEventSystem.hpp"
#include "Tavrin/PointerAcceleration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using sim::DeviceKind;

const std::string windowsAt0_6875 =
    "(points per count at 1/4/16/64 counts a report, at the slider's position: 0.28 0.39 0.68 1.18)";
const std::string constantAt0_6875 =
    "(points per count at 1/4/16/64 counts a report, at the slider's position: 0.50 0.50 0.50 0.50)";

class PointerApplyTest : public test::MachineTest {
protected:
    void SetUp() override { boot(settings()); }

    sim::MachineSettings settings() const {
        sim::MachineSettings s;
        s.devices = {
            {"Mouse A", DeviceKind::wheelMouse, 1000, 400, std::nullopt},
            {"Trackpad", DeviceKind::trackpad, 125, 400, 400'000'000},
            {"Magic", DeviceKind::magicMouse, 125, 1300, std::nullopt},
            {"Trackpad 2", DeviceKind::trackpad, 125, 400, std::nullopt},
            {"Mouse B", DeviceKind::wheelMouse, 8000, 1600, 500'000'000},
        };
        return s;
    }

    sim::HIDEventSystem& hid() { return machine().part<sim::HIDEventSystem>(); }

    bool apply(PointerMode mode) {
        bool result = false;
        onMain([&] { result = pointer.apply(mode); });
        return result;
    }

    std::optional<CFPropertyList> property(std::string_view product, std::string_view key) {
        const auto id = hid().serviceNamed(product);
        EXPECT_TRUE(id.has_value()) << product;
        return hid().serviceProperty(id.value_or(0), key);
    }

    // The log lines since the last call.
    std::vector<std::string> newLog() {
        const auto lines = machine().transcript().texts(sim::LineKind::info);
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(seen_), lines.end());
        seen_ = lines.size();
        return fresh;
    }

    PointerAcceleration pointer;

private:
    std::size_t seen_ = 0;
};

TEST_F(PointerApplyTest, WritesCurvesToMiceAndOnlyAChangedClickTimeToTrackpads) {
    EXPECT_TRUE(apply(PointerMode::precision));
    const CFPropertyList windows = propertyList(accelerationCurves(true, 0, 0));
    for (const auto* mouse : {"Mouse A", "Magic", "Mouse B"}) {
        EXPECT_EQ(property(mouse, "UserPointerAccelCurvesKey"), windows) << mouse;
        EXPECT_EQ(property(mouse, "HIDUseLinearScalingMouseAcceleration"), CFPropertyList(0)) << mouse;
    }
    for (const auto* trackpad : {"Trackpad", "Trackpad 2"}) {
        EXPECT_FALSE(property(trackpad, "UserPointerAccelCurvesKey").has_value()) << trackpad;
        EXPECT_FALSE(property(trackpad, "HIDUseLinearScalingMouseAcceleration").has_value()) << trackpad;
    }
    // The one trackpad that carries a click time gets the Windows-like one (0.5 s for macOS' 0.5 s);
    // the other gets none; the flags already at 0 are not written again.
    EXPECT_EQ(property("Trackpad", "HIDClickTime"), CFPropertyList(500'000'000));
    EXPECT_FALSE(property("Trackpad 2", "HIDClickTime").has_value());
    EXPECT_EQ(newLog(),
              (std::vector<std::string>{
                  "set Mouse A UserPointerAccelCurvesKey " + windowsAt0_6875 + " accepted=true inPlace=true",
                  "set Magic UserPointerAccelCurvesKey " + windowsAt0_6875 + " accepted=true inPlace=true",
                  "set Mouse B UserPointerAccelCurvesKey " + windowsAt0_6875 + " accepted=true inPlace=true",
                  "set Trackpad HIDClickTime = 500000000 accepted=true inPlace=true",
              }));
    EXPECT_EQ(hid().openClientCount(), 0U) << "each apply releases its client";
}

TEST_F(PointerApplyTest, ValuesAlreadyInPlaceAreNeitherWrittenNorLogged) {
    ASSERT_TRUE(apply(PointerMode::constantSpeed));
    newLog();
    hid().clearWrites();
    EXPECT_TRUE(apply(PointerMode::constantSpeed));
    EXPECT_TRUE(newLog().empty());
    EXPECT_TRUE(hid().writes().empty());

    // Switching modes writes the curves only.
    EXPECT_TRUE(apply(PointerMode::precision));
    EXPECT_EQ(newLog().size(), 3U);
}

TEST_F(PointerApplyTest, ARefusedWriteFailsTheApplyButEveryOtherServiceIsWritten) {
    hid().refuseWrites("Magic", "UserPointerAccelCurvesKey");
    EXPECT_FALSE(apply(PointerMode::constantSpeed));
    EXPECT_EQ(newLog(),
              (std::vector<std::string>{
                  "set Mouse A UserPointerAccelCurvesKey " + constantAt0_6875 + " accepted=true inPlace=true",
                  "set Magic UserPointerAccelCurvesKey " + constantAt0_6875 + " accepted=false inPlace=false",
                  "set Mouse B UserPointerAccelCurvesKey " + constantAt0_6875 + " accepted=true inPlace=true",
                  "set Trackpad HIDClickTime = 500000000 accepted=true inPlace=true",
              }));
    EXPECT_FALSE(property("Magic", "UserPointerAccelCurvesKey").has_value());

    // A refused click time on a service fails the apply too.
    hid().acceptWrites("Magic");
    ASSERT_TRUE(hid().setServiceProperty(*hid().serviceNamed("Trackpad"), "HIDClickTime", 400'000'000));
    hid().refuseWrites("Trackpad");
    EXPECT_FALSE(apply(PointerMode::constantSpeed));
    EXPECT_EQ(newLog(),
              (std::vector<std::string>{
                  "set Magic UserPointerAccelCurvesKey " + constantAt0_6875 + " accepted=true inPlace=true",
                  "set Trackpad HIDClickTime = 500000000 accepted=false inPlace=false",
              }));
    hid().acceptWrites("Trackpad");
    EXPECT_TRUE(apply(PointerMode::constantSpeed)) << "the next apply catches up";
}

TEST_F(PointerApplyTest, ARefusedMonitorClientFallsBackToASimpleOne) {
    auto s = settings();
    s.refuseMonitorClient = true;
    boot(s);
    EXPECT_TRUE(apply(PointerMode::precision));
    const auto log = newLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "monitor HID client refused, using a simple one");
    EXPECT_EQ(property("Mouse A", "UserPointerAccelCurvesKey"), propertyList(accelerationCurves(true, 0, 0)));
}

TEST_F(PointerApplyTest, AServiceWithoutAProductStringIsLoggedWithAQuestionMark) {
    ASSERT_TRUE(hid().setServiceProperty(*hid().serviceNamed("Mouse B"), "Product", 7));
    apply(PointerMode::constantSpeed);
    const auto log = newLog();
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "set ? UserPointerAccelCurvesKey " + constantAt0_6875 + " accepted=true inPlace=true"),
        log.end());
}

} // namespace
