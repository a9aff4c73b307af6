// The moments where a utility of this kind breaks: sessions switched, sleep and wake, mice plugged in,
// Accessibility changed while running, the layout switched, and quitting.
#include "support/ProgramTest.hpp"

#include "Simulator/HID/Devices.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/HID/IORegistry.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Input/PointerButtons.hpp"
#include "Simulator/Input/ScrollDevices.hpp"
#include "Simulator/System/Privacy.hpp"
#include "Simulator/System/Workspace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Helpers for the questions these tests keep asking: when something was logged, whether the tap is
// alive, and what happens when another mouse appears.
class Lifecycle : public test::ProgramTest {
protected:
    // The log lines with the time they were logged at, in milliseconds since boot.
    std::vector<std::pair<long, std::string>> timedLogLines() {
        std::vector<std::pair<long, std::string>> out;
        for (const auto& line : machine().transcript().lines()) {
            if (line.kind == sim::LineKind::info) {
                // Nanoseconds are cut down to whole milliseconds, which lets the tests compare
                // times exactly.
                out.emplace_back(static_cast<long>(line.continuousNanoseconds / 1'000'000), line.text);
            }
        }
        return out;
    }
    bool tapLive() {
        bool live = false;
        // The pointer is tested first because there may be no tap at all, for example after
        // quitting or while Accessibility is refused.
        onProgram([&](AppDelegate& app) { live = app.tap.tap && app.tap.tap->isLive(); });
        return live;
    }
    void plugMouse(const std::string& name) {
        machine().part<sim::DeviceRegistry>().plug(
            {name, sim::DeviceKind::wheelMouse, 1000, 800, std::nullopt});
        machine().settle();
    }
};

// Each new mouse restarts a wait of 1.5 seconds. The mice arrive at 0, 0.2 and 0.4 seconds, so the
// reapply is due at 1.9: the first look, at 1.8, must find nothing and the second, at 2.0, must
// find it done.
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
    // Starts at 1 because entry 0 is the write at launch. The other three must carry the same
    // time, 1900 ms, which shows that a single reapply served all the new mice.
    for (std::size_t i = 1; i < curveWrites.size(); ++i) {
        EXPECT_EQ(curveWrites[i].first, 1900) << curveWrites[i].second;
    }
    EXPECT_EQ(curvesOn("m1"), "precision");
    EXPECT_EQ(curvesOn("m3"), "precision");
    // Long enough for a second reapply to show itself, had the earlier arrivals left waits of
    // their own behind.
    advance(5);
    EXPECT_EQ(countLogged("set m1 UserPointerAccelCurvesKey"), 1U);
}

TEST_F(Lifecycle, DevicesPresentAtLaunchCauseNoReapply) {
    sim::MachineSettings settings;
    settings.devices.push_back({"second mouse", sim::DeviceKind::wheelMouse, 500, 1600, std::nullopt});
    launch(settings);
    const auto before = logCount();
    // Well past the 1.5 seconds after which a newly plugged mouse would cause a reapply.
    advance(5);
    EXPECT_EQ(logLinesSince(before), std::vector<std::string>{});
    EXPECT_EQ(curvesOn("second mouse"), "precision") << "launch applied to it already";
}

// Without the port the program still has to start and serve the mice it finds at launch; only
// later arrivals go unnoticed. The wait of 3 seconds is twice the usual delay, so the late mouse
// is not merely pending.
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
    // The one line is from the launch. Leaving the session takes the curves away without counting
    // as a change of the switches.
    EXPECT_EQ(countLogged("switches:"), 1U) << "the mode name does not change";
    EXPECT_TRUE(tapLive()) << "the tap keeps running";
    // The mouse's input goes to the other user's session: nothing of this one receives any of it.
    workspace.activate("com.apple.Safari");
    // A lambda and not a number, because the count is taken again after each step.
    const auto received = [&] { return machine().transcript().texts(sim::LineKind::recv).size(); };
    const auto before = received();
    ASSERT_EQ(machine().part<sim::ScrollDevices>().wheel("mouse", 1, sim::WheelSpeed::slow,
                                                         sim::ScrollAxis::vertical),
              std::nullopt);
    ASSERT_EQ(machine().part<sim::PointerButtons>().click("mouse", 3), std::nullopt);
    advance(1);
    EXPECT_EQ(received(), before);
    // A side button that the tap converts or fails to convert leaves a debug line, so an empty
    // list shows that the click never reached it.
    EXPECT_EQ(machine().transcript().texts(sim::LineKind::debug), std::vector<std::string>{})
        << "the tap saw no side button";
    workspace.activateSession();
    machine().settle();
    EXPECT_EQ(curvesOn("mouse"), "precision");
    ASSERT_EQ(machine().part<sim::PointerButtons>().click("mouse", 3), std::nullopt);
    advance(0.1);
    // Four lines, because the shortcut consists of two keys, each going down and up.
    EXPECT_EQ(received(), before + 4) << "Safari's Back shortcut, once the session is back";
}

TEST_F(Lifecycle, WakeWritesTheCurvesAgainAfterTheSystemResetThem) {
    struct Case {
        const char* description;
        bool enabled;
        const char* curves;
    };
    const Case cases[] = {{"motion on", true, "precision"}, {"motion off", false, "(none)"}};
    for (const auto& c : cases) {
        // Launching anew for each case keeps the setting and the curves of the first from leaking
        // into the second.
        launch();
        // Written before sleeping, so that waking has to respect the switch: with motion off the
        // curves must stay away and not be brought back.
        writeDefault("Enabled", c.enabled);
        auto& workspace = machine().part<sim::Workspace>();
        workspace.sleep();
        advance(600);
        workspace.wake();
        machine().settle();
        EXPECT_EQ(curvesOn("mouse"), c.curves) << c.description;
    }
}

TEST_F(Lifecycle, WithAccessibilityRevokedTheSideButtonsPassUntilItIsGrantedAgain) {
    const std::string safari = "com.apple.Safari";
    const std::vector<std::string> passed = {safari + " otherMouseDown button=3",
                                             safari + " otherMouseUp button=3"};
    // The order matters: key 55 is held around key 33, so it goes down first and comes up last.
    // The flag lasts while it is held and is gone in the final event.
    const std::vector<std::string> back = {
        safari + " keyDown key=55 flags=0x100000", safari + " keyDown key=33 flags=0x100000",
        safari + " keyUp key=33 flags=0x100000", safari + " keyUp key=55 flags=0x0"};
    const std::vector<std::string> notPosted = {
        "back in com.apple.Safari: not posted, no Accessibility access"};
    struct Case {
        const char* description;
        sim::RevokedTapBehaviour behaviour;
        std::vector<std::string> debug; // what the tap says of the press it no longer converts
    };
    // Whatever the system does with a tap that lost its permission, the click has to reach Safari
    // unchanged. The cases differ only in whether the tap still sees the press and says that it
    // could not post.
    const Case cases[] = {
        {"macOS: the tap is still called but holds each event until it times out",
         sim::RevokedTapBehaviour::timesOut, notPosted},
        {"the tap goes on, and only what it posts is lost", sim::RevokedTapBehaviour::keepsRunning,
         notPosted},
        {"the tap gets no more events", sim::RevokedTapBehaviour::stops, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        sim::MachineSettings settings;
        settings.revokedTap = c.behaviour;
        launch(settings);
        ASSERT_TRUE(tapLive());
        machine().part<sim::Workspace>().activate(safari);
        auto& privacy = machine().part<sim::Privacy>();
        auto& buttons = machine().part<sim::PointerButtons>();
        // Cuts off the lines that were there at the mark. The mark must be a count of recv lines;
        // debug lines have a mark of their own.
        const auto recvSince = [&](std::size_t mark) {
            auto lines = machine().transcript().texts(sim::LineKind::recv);
            lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(mark));
            return lines;
        };

        privacy.revoke(sim::Permission::accessibility);
        machine().settle();
        auto mark = machine().transcript().texts(sim::LineKind::recv).size();
        const auto debugMark = machine().transcript().texts(sim::LineKind::debug).size();
        ASSERT_EQ(buttons.click("mouse", 3), std::nullopt);
        machine().settle();
        EXPECT_FALSE(logged("event tap refused (no Accessibility access)")) << "not noticed before 0.5 s";
        // Covers the look at the permissions after half a second as well as the time for which a
        // revoked tap may hold the click back.
        advance(1);
        EXPECT_EQ(recvSince(mark), passed) << "the click reaches Safari as it came";
        auto debug = machine().transcript().texts(sim::LineKind::debug);
        debug.erase(debug.begin(), debug.begin() + static_cast<std::ptrdiff_t>(debugMark));
        EXPECT_EQ(debug, c.debug);
        EXPECT_TRUE(logged("event tap refused (no Accessibility access)"));
        EXPECT_TRUE(logged("permissions: tap=false inputMonitoring=true"));
        EXPECT_FALSE(tapLive()) << "the reapply half a second later stopped the tap";
        // The second click is made with the tap already stopped, so it shows the lasting state and
        // not just the transition.
        mark = machine().transcript().texts(sim::LineKind::recv).size();
        ASSERT_EQ(buttons.click("mouse", 3), std::nullopt);
        advance(0.1);
        EXPECT_EQ(recvSince(mark), passed);

        privacy.grant(sim::Permission::accessibility);
        // The grant is noticed at the next look, half a second later. The looks at 0.4 and 0.5
        // seconds pin that delay from both sides.
        advance(0.4);
        EXPECT_FALSE(tapLive());
        advance(0.1);
        EXPECT_TRUE(tapLive());
        // One from the launch and one after the grant, so the tap was made once more and not
        // several times.
        EXPECT_EQ(countLogged("event tap on"), 2U);
        mark = machine().transcript().texts(sim::LineKind::recv).size();
        ASSERT_EQ(buttons.click("mouse", 3), std::nullopt);
        advance(0.1);
        EXPECT_EQ(recvSince(mark), back);
    }
}

// Accessibility taken away and given back before the program looked again: the tap it made before is
// of no use (macOS holds each event until the tap times out, and takes none of its answers), so the
// look half a second later makes a new one and the wheel is converted again.
TEST_F(Lifecycle, AccessibilityRevokedAndGrantedAgainAtOnceGivesANewTap) {
    launch();
    ASSERT_TRUE(tapLive());
    auto& privacy = machine().part<sim::Privacy>();
    privacy.revoke(sim::Permission::accessibility);
    // Nothing runs between the two calls, so the program cannot see the permission missing; it
    // finds it granted at its next look.
    privacy.grant(sim::Permission::accessibility);
    advance(1);
    ASSERT_TRUE(tapLive());
    const auto before = machine().transcript().texts(sim::LineKind::recv).size();
    // A live tap alone does not prove that it works, so one wheel step is sent through it. It has
    // to arrive as a single event of three lines, the converted form.
    ASSERT_EQ(machine().part<sim::ScrollDevices>().wheel("mouse", 1, sim::WheelSpeed::slow,
                                                         sim::ScrollAxis::vertical),
              std::nullopt);
    advance(0.1);
    const auto received = machine().transcript().texts(sim::LineKind::recv);
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_NE(received.back().find("lines=3,0"), std::string::npos) << received.back();
}

TEST_F(Lifecycle, QuitStopsTheTapAndPutsMacOSSettingsBack) {
    struct Case {
        const char* description;
        bool switchesOn;
    };
    const Case cases[] = {{"tap running", true}, {"tap never started", false}};
    for (const auto& c : cases) {
        launch();
        // Only with both switches off does the program need no tap. The second launch then starts
        // with them off, so the tap is not merely stopped but never made.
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
        // Both have to be reset: the tap itself and the mask of events it was made for. The flag
        // starts as false, so a lambda that never ran fails the test.
        onProgram([&](AppDelegate& app) { cleared = !app.tap.tap && app.tap.tapMask == 0; });
        EXPECT_TRUE(cleared) << c.description;
    }
}

// The shortcut takes four key events. At 0.1 seconds each it is done after 400 ms, and quitting
// follows at once. At 0.5 seconds each it would need 2000 ms, so quitting stops waiting after 1000
// and the shortcut ends later.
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
        // Brought to the scale of the transcript, milliseconds since boot, so that the times below
        // can be measured from the press.
        const long pressed =
            static_cast<long>((clocks.continuousNow() - clocks.startNanoseconds()) / 1'000'000);
        // Only a press, since that alone starts the shortcut. Settling then lets the posting begin
        // before quit() is called.
        ASSERT_EQ(machine().part<sim::PointerButtons>().press("mouse", 3), std::nullopt);
        machine().settle();
        quit();
        // Without this the second case would be read too early: its shortcut is logged a full
        // second after the quit line.
        advance(3);
        // Stays at -1 if the line never appears, which matches no expected time and so fails the
        // test.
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
    // Refused only after the launch, so the curves are already on the mouse and it is the
    // restoring that fails. Quitting must still finish and report it.
    machine().part<sim::HIDEventSystem>().refuseWrites("mouse");
    quit();
    EXPECT_TRUE(logged("quit: macOS' own pointer settings back=false"));
}

} // namespace
