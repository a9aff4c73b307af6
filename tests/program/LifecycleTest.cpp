// The moments where a utility of this kind breaks: sessions switched, sleep and wake, mice plugged in,
// Accessibility changed while running, the layout switched, and quitting.
#include "support/ProgramTest.hpp"

#include "Simulator/HID/Devices.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/HID/IORegistry.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Input/PointerButtons.hpp"
#include "Simulator/System/Privacy.hpp"
#include "Simulator/System/Workspace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

class Lifecycle : public test::ProgramTest {
protected:
    // The log lines with the time they were logged at, in milliseconds since boot.
    std::vector<std::pair<long, std::string>> timedLogLines() {
        std::vector<std::pair<long, std::string>> out;
        for (const auto& line : machine().transcript().lines()) {
            if (line.kind == sim::LineKind::info) {
                out.emplace_back(static_cast<long>(line.continuousNanoseconds / 1'000'000), line.text);
            }
        }
        return out;
    }
    bool tapLive() {
        bool live = false;
        onProgram([&](AppDelegate& app) { live = app.tap.tap && app.tap.tap->isLive(); });
        return live;
    }
    void plugMouse(const std::string& name) {
        machine().part<sim::DeviceRegistry>().plug(
            {name, sim::DeviceKind::wheelMouse, 1000, 800, std::nullopt});
        machine().settle();
    }
};

TEST_F(Lifecycle, ABurstOfNewMiceEndsInOneForcedReapplyAfterTheLast) {
    launch();
    const auto before = logCount();
    plugMouse("m1");
    advance(0.2);
    plugMouse("m2");
    advance(0.2);
    plugMouse("m3");
    advance(1.4);
    EXPECT_EQ(logLinesSince(before), std::vector<std::string>{}) << "nothing before 1.5 s after the last";
    advance(0.2);
    // The one forced reapply writes the curves to each new mouse (they start from macOS' defaults).
    const auto lines = timedLogLines();
    std::vector<std::pair<long, std::string>> curveWrites;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(curveWrites), [](const auto& line) {
        return line.second.find("UserPointerAccelCurvesKey") != std::string::npos;
    });
    ASSERT_EQ(curveWrites.size(), 4U) << "the mouse at launch, then m1, m2, m3 once each";
    for (std::size_t i = 1; i < curveWrites.size(); ++i) {
        EXPECT_EQ(curveWrites[i].first, 1900) << curveWrites[i].second;
    }
    EXPECT_EQ(curvesOn("m1"), "precision");
    EXPECT_EQ(curvesOn("m3"), "precision");
    advance(5);
    EXPECT_EQ(countLogged("set m1 UserPointerAccelCurvesKey"), 1U);
}

TEST_F(Lifecycle, DevicesPresentAtLaunchCauseNoReapply) {
    sim::MachineSettings settings;
    settings.devices.push_back({"second mouse", sim::DeviceKind::wheelMouse, 500, 1600, std::nullopt});
    launch(settings);
    const auto before = logCount();
    advance(5);
    EXPECT_EQ(logLinesSince(before), std::vector<std::string>{});
    EXPECT_EQ(curvesOn("second mouse"), "precision") << "launch applied to it already";
}

TEST_F(Lifecycle, NoNotificationPortMeansNewDevicesAreNotWatched) {
    sim::MachineSettings settings;
    settings.refuseNotificationPort = true;
    launch(settings);
    plugMouse("late");
    advance(3);
    EXPECT_EQ(curvesOn("late"), "(none)");
    EXPECT_EQ(curvesOn("mouse"), "precision");
}

TEST_F(Lifecycle, SessionSwitchedAwayPutsBackMacOSAndTheWindowsCurvesReturn) {
    launch();
    ASSERT_EQ(curvesOn("mouse"), "precision");
    auto& workspace = machine().part<sim::Workspace>();
    workspace.resignSession();
    machine().settle();
    EXPECT_EQ(curvesOn("mouse"), "(none)");
    EXPECT_EQ(countLogged("switches:"), 1U) << "the mode name does not change";
    EXPECT_TRUE(tapLive()) << "the tap keeps running";
    workspace.activateSession();
    machine().settle();
    EXPECT_EQ(curvesOn("mouse"), "precision");
}

TEST_F(Lifecycle, WakeWritesTheCurvesAgainAfterTheSystemResetThem) {
    struct Case {
        const char* description;
        bool enabled;
        const char* curves;
    };
    const Case cases[] = {{"motion on", true, "precision"}, {"motion off", false, "(none)"}};
    for (const auto& c : cases) {
        launch();
        writeDefault("Enabled", c.enabled);
        auto& workspace = machine().part<sim::Workspace>();
        workspace.sleep();
        advance(600);
        workspace.wake();
        machine().settle();
        EXPECT_EQ(curvesOn("mouse"), c.curves) << c.description;
    }
}

TEST_F(Lifecycle, AccessibilityRevokedStopsTheTapAndGrantedAgainBringsItBackHalfASecondLater) {
    launch();
    ASSERT_TRUE(tapLive());
    auto& privacy = machine().part<sim::Privacy>();
    privacy.revoke(sim::Permission::accessibility);
    machine().settle();
    EXPECT_FALSE(tapLive());
    EXPECT_FALSE(logged("event tap refused (no Accessibility access)"));
    advance(0.5);
    EXPECT_TRUE(logged("event tap refused (no Accessibility access)"));
    EXPECT_TRUE(logged("permissions: tap=false inputMonitoring=true"));

    privacy.grant(sim::Permission::accessibility);
    advance(0.4);
    EXPECT_FALSE(tapLive());
    advance(0.1);
    EXPECT_TRUE(tapLive());
    EXPECT_EQ(countLogged("event tap on"), 2U);
}

TEST_F(Lifecycle, QuitStopsTheTapAndPutsMacOSSettingsBack) {
    struct Case {
        const char* description;
        bool switchesOn;
    };
    const Case cases[] = {{"tap running", true}, {"tap never started", false}};
    for (const auto& c : cases) {
        launch();
        if (!c.switchesOn) {
            writeDefault("Scroll", false);
            writeDefault("Buttons", false);
            launch();
        }
        EXPECT_EQ(tapLive(), c.switchesOn) << c.description;
        quit();
        EXPECT_TRUE(logged("quit: macOS' own pointer settings back=true")) << c.description;
        EXPECT_EQ(curvesOn("mouse"), "(none)") << c.description;
        bool cleared = false;
        onProgram([&](AppDelegate& app) { cleared = !app.tap.tap && app.tap.tapMask == 0; });
        EXPECT_TRUE(cleared) << c.description;
    }
}

TEST_F(Lifecycle, QuitLetsAShortcutBeingPostedFinishButWaitsNoLongerThanASecond) {
    struct Case {
        const char* description;
        double eventSeconds; // how long each of the shortcut's four key events takes to make
        long quitMilliseconds;
        long shortcutMilliseconds;
    };
    const Case cases[] = {
        {"the shortcut is posted whole before macOS' settings are put back", 0.1, 400, 400},
        {"a callback that takes longer is not waited for", 0.5, 1000, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        launch();
        machine().part<sim::Workspace>().activate("com.apple.Safari");
        machine().settle();
        machine().part<sim::Keyboard>().delayKeyEvents(std::llround(c.eventSeconds * 1e9));
        auto& clocks = machine().scheduler();
        const long pressed =
            static_cast<long>((clocks.continuousNow() - clocks.startNanoseconds()) / 1'000'000);
        ASSERT_EQ(machine().part<sim::PointerButtons>().press("mouse", 3), std::nullopt);
        machine().settle();
        quit();
        advance(3);
        long quitAt = -1;
        long shortcutAt = -1;
        for (const auto& line : machine().transcript().lines()) {
            const long at = static_cast<long>(line.continuousNanoseconds / 1'000'000) - pressed;
            if (line.text == "quit: macOS' own pointer settings back=true") {
                quitAt = at;
            } else if (line.text == "back in com.apple.Safari") {
                shortcutAt = at;
            }
        }
        EXPECT_EQ(quitAt, c.quitMilliseconds);
        EXPECT_EQ(shortcutAt, c.shortcutMilliseconds);
    }
}

TEST_F(Lifecycle, RefusedRestoreAtQuitSaysSoInTheQuitLine) {
    launch();
    machine().part<sim::HIDEventSystem>().refuseWrites("mouse");
    quit();
    EXPECT_TRUE(logged("quit: macOS' own pointer settings back=false"));
}

} // namespace
