/*
 * Runs the program's pointer settings against a simulated machine and checks what reaches the
 * mice, the trackpads and the event system. A test sets preferences or user defaults, calls apply
 * on the main thread, and then compares three views of the result: the properties the services
 * hold, the writes the simulator recorded, and the log lines added since the last look. One
 * PointerAcceleration lives through a whole test, so each apply starts from what the previous one
 * left in place. The derived fixtures add macOS' global preferences and then curves for each
 * mouse's own resolution, and the tests at the end of each group check the conversions by table.
 */
#include "support/ExpectedCurves.hpp"
#include "support/MachineTest.hpp"

#include "Platform/Foundation/NSUserDefaults.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Tavrin/PointerAcceleration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using expected_curves::constantDefault;
using expected_curves::constantLong;
using expected_curves::curveOf;
using expected_curves::enhancedDefault;
using expected_curves::enhancedLong;
using expected_curves::propertyListOf;

using sim::DeviceKind;

// The log's description of a curve set, sampled at four report sizes. The gain rises from 0.28 to
// 1.18, which is what tells acceleration from constant speed in the expected lines.
const std::string windowsAt0_6875 =
    "(points per count at 1/4/16/64 counts a report, at the slider's position: 0.28 0.39 0.68 1.18)";
// The same description without acceleration: one gain of 0.50 at all four report sizes.
const std::string constantAt0_6875 =
    "(points per count at 1/4/16/64 counts a report, at the slider's position: 0.50 0.50 0.50 0.50)";

// Boots a machine with five devices and keeps the log position between checks. The derived
// fixtures reuse its devices, so a change to them shifts the expected log lines of many tests.
class PointerApplyTest : public test::MachineTest {
protected:
    // Tests that need other devices or a refusing system boot a second time with a changed copy of
    // settings().
    void SetUp() override { boot(settings()); }

    // The fourth field is the resolution in dpi and the last one the click time in nanoseconds,
    // where nullopt leaves the device without that property. The mix is deliberate for the tests
    // below: Trackpad starts at 0.4 s and needs a write to reach 0.5 s, Mouse B is already there,
    // and the other three have nothing to update.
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

    // The result is captured by reference and returned right after, so this relies on onMain
    // having finished the call when it returns.
    bool apply(PointerMode mode) {
        bool result = false;
        onMain([&] { result = pointer.apply(mode); });
        return result;
    }

    // An unknown product is reported as a failure and the lookup goes on with id 0, so the empty
    // optional is not dereferenced and the test can continue.
    std::optional<CFPropertyList> property(std::string_view product, std::string_view key) {
        const auto id = hid().serviceNamed(product);
        EXPECT_TRUE(id.has_value()) << product;
        return hid().serviceProperty(id.value_or(0), key);
    }

    // The log lines since the last call.
    std::vector<std::string> newLog() {
        // Calling this and ignoring the result moves the mark past everything logged so far. The
        // offset needs a transcript that has not become shorter since the last call, or the start
        // would lie beyond its end.
        const auto lines = machine().transcript().texts(sim::LineKind::info);
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(seen_), lines.end());
        seen_ = lines.size();
        return fresh;
    }

    // Kept for the whole test, because it remembers the click time it last wrote to the event
    // system and later applies depend on that.
    PointerAcceleration pointer;

private:
    // How many info lines newLog has already handed out.
    std::size_t seen_ = 0;
};

TEST_F(PointerApplyTest, WritesCurvesToMiceAndOnlyAChangedClickTimeToTrackpads) {
    EXPECT_TRUE(apply(PointerMode::precision));
    const CFPropertyList windows = propertyListOf(enhancedDefault, true);
    for (const auto* mouse : {"Mouse A", "Magic", "Mouse B"}) {
        EXPECT_EQ(property(mouse, "UserPointerAccelCurvesKey"), windows) << mouse;
        // The flag is 0 here although no log line for it is expected below: it already had that
        // value before the apply.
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
    // The comparison is exact and fixes the order too: the curves of all mice come first, then the
    // click times. Mouse B already holds 500000000 and the event system needs no change either, so
    // neither has a line.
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
    // The log and the simulator's record of writes are cleared separately, so the second apply has
    // to be silent in both.
    hid().clearWrites();
    EXPECT_TRUE(apply(PointerMode::constantSpeed));
    EXPECT_TRUE(newLog().empty());
    EXPECT_TRUE(hid().writes().empty());

    // Switching modes writes the curves only.
    EXPECT_TRUE(apply(PointerMode::precision));
    // One line for each mouse. Both modes map the click time to the same 0.5 s, so no click time
    // is written again.
    EXPECT_EQ(newLog().size(), 3U);
}

TEST_F(PointerApplyTest, CurvesEqualByValueAreInPlaceWhoeverWroteThem) {
    ASSERT_TRUE(apply(PointerMode::precision));
    // Another writer leaves "Mouse B" the same curves with every number a real, and "Magic" curves
    // with one gain changed.
    const CFArray& written = *property("Mouse A", "UserPointerAccelCurvesKey")->array();
    CFArray asReals;
    CFArray oneChanged;
    for (const auto& curve : written) {
        CFDictionary reals;
        for (const auto& [key, value] : *curve.dictionary()) {
            // Every value in a written curve has to be an integer, since the result of integer()
            // is dereferenced unchecked. The numbers stay equal and only their type changes.
            reals.emplace(key, static_cast<double>(*value.integer()));
        }
        asReals.emplace_back(reals);
        oneChanged.emplace_back(curve);
    }
    // The entry is copied, changed and stored back, so the other curves in the list stay as they
    // were written.
    CFDictionary changed = *oneChanged[9].dictionary();
    // insert_or_assign replaces a gain that is already there, where emplace would leave it alone
    // and the curves would stay equal.
    changed.insert_or_assign("HIDAccelGainQuartic", 1);
    oneChanged[9] = changed;
    ASSERT_TRUE(
        hid().setServiceProperty(*hid().serviceNamed("Mouse B"), "UserPointerAccelCurvesKey", asReals));
    ASSERT_TRUE(
        hid().setServiceProperty(*hid().serviceNamed("Magic"), "UserPointerAccelCurvesKey", oneChanged));
    // Drops the two writes the test made itself, so that what is counted below comes from apply.
    hid().clearWrites();
    newLog();

    EXPECT_TRUE(apply(PointerMode::precision));
    const auto writes = hid().writes();
    // Mouse B's reals compare equal to the program's integers and are left alone, while one
    // differing gain in one curve is enough to have Magic written.
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0].target, "Magic");
    EXPECT_EQ(writes[0].key, "UserPointerAccelCurvesKey");
    EXPECT_EQ(newLog(), std::vector<std::string>{"set Magic UserPointerAccelCurvesKey " + windowsAt0_6875 +
                                                 " accepted=true inPlace=true"});
    // The whole list is written again, not just the curve that differed.
    EXPECT_EQ(property("Magic", "UserPointerAccelCurvesKey"), propertyListOf(enhancedDefault, true));
}

TEST_F(PointerApplyTest, ARefusedWriteFailsTheApplyButEveryOtherServiceIsWritten) {
    // Refuses a single key of a single service that lies between two others in the write order, so
    // the test sees that the loop goes on after a failure.
    hid().refuseWrites("Magic", "UserPointerAccelCurvesKey");
    EXPECT_FALSE(apply(PointerMode::constantSpeed));
    EXPECT_EQ(newLog(),
              (std::vector<std::string>{
                  "set Mouse A UserPointerAccelCurvesKey " + constantAt0_6875 + " accepted=true inPlace=true",
                  "set Magic UserPointerAccelCurvesKey " + constantAt0_6875 + " accepted=false inPlace=false",
                  "set Mouse B UserPointerAccelCurvesKey " + constantAt0_6875 + " accepted=true inPlace=true",
                  "set Trackpad HIDClickTime = 500000000 accepted=true inPlace=true",
              }));
    // The refused write leaves the property absent, which agrees with inPlace=false in the log.
    EXPECT_FALSE(property("Magic", "UserPointerAccelCurvesKey").has_value());

    // A refused click time on a service fails the apply too, and the services after it are still written.
    hid().acceptWrites("Magic");
    // Both click times are moved away from 0.5 s so that both need a write. Trackpad comes before
    // Mouse B, which makes the second write the proof that a refusal does not end the loop.
    ASSERT_TRUE(hid().setServiceProperty(*hid().serviceNamed("Trackpad"), "HIDClickTime", 400'000'000));
    ASSERT_TRUE(hid().setServiceProperty(*hid().serviceNamed("Mouse B"), "HIDClickTime", 400'000'000));
    hid().refuseWrites("Trackpad");
    EXPECT_FALSE(apply(PointerMode::constantSpeed));
    // Magic's curves, refused the first time, are written now. The curves of Mouse A and Mouse B
    // are in place and give no line.
    EXPECT_EQ(newLog(),
              (std::vector<std::string>{
                  "set Magic UserPointerAccelCurvesKey " + constantAt0_6875 + " accepted=true inPlace=true",
                  "set Trackpad HIDClickTime = 500000000 accepted=false inPlace=false",
                  "set Mouse B HIDClickTime = 500000000 accepted=true inPlace=true",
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
    // Stops the test before front() is called on an empty vector.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "monitor HID client refused, using a simple one");
    // The fallback client is good enough for writing: the curves arrive as they do with the
    // monitor client.
    EXPECT_EQ(property("Mouse A", "UserPointerAccelCurvesKey"), propertyListOf(enhancedDefault, true));
}

TEST_F(PointerApplyTest, AServiceWithoutAProductStringIsLoggedWithAQuestionMark) {
    // An integer in place of the product string, so the property exists but has the wrong type.
    ASSERT_TRUE(hid().setServiceProperty(*hid().serviceNamed("Mouse B"), "Product", 7));
    apply(PointerMode::constantSpeed);
    const auto log = newLog();
    // The line is searched for because the other mice log their own curve lines under their names.
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "set ? UserPointerAccelCurvesKey " + constantAt0_6875 + " accepted=true inPlace=true"),
        log.end());
}

// The global preferences of macOS that the pointer settings follow.
class PointerPreferencesTest : public PointerApplyTest {
protected:
    // A nullopt value stands for a missing preference in the tables below. The ASSERT ends this
    // helper and not the calling test, which goes on after the failure is recorded.
    void setGlobal(std::string_view key, std::optional<CFPropertyList> value) {
        ASSERT_TRUE(
            machine().part<sim::PreferencesStore>().setValue(sim::globalDomain, key, std::move(value)));
    }
    // The click time of the event system as a whole, which is separate from the HIDClickTime a
    // single service may carry.
    std::optional<CFPropertyList> eventSystemClickTime() { return hid().systemProperty("HIDClickTime"); }
};

TEST_F(PointerPreferencesTest, MacOSModeAfterPrecisionPutsBackMacOSOwnSettings) {
    setGlobal("com.apple.mouse.linear", true);
    setGlobal("com.apple.mouse.doubleClickThreshold", 0.3);
    ASSERT_TRUE(apply(PointerMode::precision));
    // 0.3 s lies between 0.15 s (0.2 s) and 0.5 s (0.5 s) of the table.
    EXPECT_EQ(eventSystemClickTime(), CFPropertyList(328'571'429));
    // On the line between the two table points, 0.2 + (0.3 - 0.15) / (0.5 - 0.15) * (0.5 - 0.2) =
    // 0.328571429 s, rounded to whole nanoseconds.
    EXPECT_EQ(property("Trackpad", "HIDClickTime"), CFPropertyList(328'571'429));
    newLog();

    EXPECT_TRUE(apply(PointerMode::macOS));
    // For each mouse the flag is written before the curves, and the click times follow with the
    // event system first. Mouse B appears among them because precision mode had moved its click
    // time from 0.5 s to 0.3286 s. In this mode the 0.3 s is used without the table.
    EXPECT_EQ(newLog(), (std::vector<std::string>{
                            "set Mouse A HIDUseLinearScalingMouseAcceleration = 1 accepted=true inPlace=true",
                            "set Mouse A UserPointerAccelCurvesKey (none) accepted=true inPlace=true",
                            "set Magic HIDUseLinearScalingMouseAcceleration = 1 accepted=true inPlace=true",
                            "set Magic UserPointerAccelCurvesKey (none) accepted=true inPlace=true",
                            "set Mouse B HIDUseLinearScalingMouseAcceleration = 1 accepted=true inPlace=true",
                            "set Mouse B UserPointerAccelCurvesKey (none) accepted=true inPlace=true",
                            "set event system HIDClickTime = 300000000 accepted=true",
                            "set Trackpad HIDClickTime = 300000000 accepted=true inPlace=true",
                            "set Mouse B HIDClickTime = 300000000 accepted=true inPlace=true",
                        }));
    // Curves are taken back by writing an empty array, which the log shows as (none); the key
    // itself stays on the service.
    EXPECT_EQ(property("Mouse A", "UserPointerAccelCurvesKey"), CFPropertyList(CFArray{}));
    EXPECT_EQ(property("Mouse A", "HIDUseLinearScalingMouseAcceleration"), CFPropertyList(1));
    EXPECT_EQ(eventSystemClickTime(), CFPropertyList(300'000'000));
}

TEST_F(PointerPreferencesTest, ThePointerMovesAsTheAppliedModeSaysUnderMacOSBallistics) {
    const auto mouse = hid().serviceNamed("Mouse A").value_or(0);
    // Windows acceleration at the default position: a diagonal report of 3 and 4 counts is read at its
    // magnitude, 5 counts, on the program's own curve for that position.
    ASSERT_TRUE(apply(PointerMode::precision));
    const AccelerationCurve atDefault = curveOf(enhancedDefault[3], true); // index 0.6875
    auto motion = hid().pointerMotion(mouse, 3, 4);
    // Both axes are multiplied by the gain for the magnitude of 5, so the direction of the motion
    // is kept. Looking up 3 and 4 separately would give each axis a gain of its own.
    EXPECT_NEAR(motion.deltaX, 3 * pointsPerCount(atDefault, 5), 1e-4);
    EXPECT_NEAR(motion.deltaY, 4 * pointsPerCount(atDefault, 5), 1e-4);

    // macOS' settings back with linear scaling and the slider at its slowest: slow, not stuck.
    setGlobal("com.apple.mouse.linear", true);
    setGlobal("com.apple.mouse.scaling", 0.0);
    ASSERT_TRUE(apply(PointerMode::macOS));
    // Sixteen counts move the pointer 0.24 points, or 0.015 points a count: very little, but more
    // than zero.
    EXPECT_DOUBLE_EQ(hid().pointerMotion(mouse, 16, 0).deltaX, 16 * 0.24 / 16);

    // With macOS' acceleration turned off (a negative slider) no curve of the program has any effect.
    setGlobal("com.apple.mouse.scaling", -1.0);
    // The apply still succeeds, since the curves are accepted and in place even though they have
    // no effect on the motion.
    ASSERT_TRUE(apply(PointerMode::precision));
    // Thirty counts give thirty points, a gain of exactly 1.
    EXPECT_DOUBLE_EQ(hid().pointerMotion(mouse, 30, 0).deltaX, 30);
}

TEST_F(PointerPreferencesTest, MacOSModeOnMiceThatNeverGotCurvesWritesOnlyAChangedFlag) {
    // Only the trackpad's click time differs from macOS' own.
    EXPECT_TRUE(apply(PointerMode::macOS));
    EXPECT_EQ(newLog(),
              std::vector<std::string>{"set Trackpad HIDClickTime = 500000000 accepted=true inPlace=true"});
    EXPECT_EQ(hid().writes().size(), 1U);
    // The key stays absent here. The empty array is for mice that hold curves to take back.
    EXPECT_FALSE(property("Mouse A", "UserPointerAccelCurvesKey").has_value());

    setGlobal("com.apple.mouse.linear", true);
    EXPECT_TRUE(apply(PointerMode::macOS));
    EXPECT_EQ(newLog(), (std::vector<std::string>{
                            "set Mouse A HIDUseLinearScalingMouseAcceleration = 1 accepted=true inPlace=true",
                            "set Magic HIDUseLinearScalingMouseAcceleration = 1 accepted=true inPlace=true",
                            "set Mouse B HIDUseLinearScalingMouseAcceleration = 1 accepted=true inPlace=true",
                        }));
    // A preference of another type counts as missing: false.
    setGlobal("com.apple.mouse.linear", "yes");
    EXPECT_TRUE(apply(PointerMode::macOS));
    // The flag was 1 from the step before, so the text has to bring it back to 0 and not merely
    // leave it alone.
    EXPECT_EQ(property("Mouse A", "HIDUseLinearScalingMouseAcceleration"), CFPropertyList(0));
}

TEST_F(PointerPreferencesTest, TheDoubleClickTimeFollowsTheTableWithinItsClamps) {
    // The threshold is first clamped to 0.05 to 10 s. macOS mode uses that value directly; the
    // other modes map it on two lines through (0.15, 0.2), (0.5, 0.5) and (5, 0.9), with the end
    // values holding outside. For 1 s this gives 0.5 + 0.5 / 4.5 * 0.4 = 0.544444444 s.
    const struct {
        const char* description;
        std::optional<CFPropertyList> threshold;
        PointerMode mode;
        std::int64_t expected;
    } cases[] = {
        {"missing: 0.5 s", std::nullopt, PointerMode::precision, 500'000'000},
        {"0.01 s counts as 0.05 s, mapped to 0.2 s", 0.01, PointerMode::precision, 200'000'000},
        {"0.01 s counts as 0.05 s in macOS' mode", 0.01, PointerMode::macOS, 50'000'000},
        {"0.15 s gives 0.2 s", 0.15, PointerMode::constantSpeed, 200'000'000},
        {"0.325 s, halfway on the first line", 0.325, PointerMode::precision, 350'000'000},
        {"0.5 s stays", 0.5, PointerMode::precision, 500'000'000},
        {"1 s on the second line", 1.0, PointerMode::precision, 544'444'444},
        {"1 s in macOS' mode", 1.0, PointerMode::macOS, 1'000'000'000},
        {"5 s gives 0.9 s", 5.0, PointerMode::constantSpeed, 900'000'000},
        {"60 s counts as 10 s", 60.0, PointerMode::macOS, 10'000'000'000},
        {"60 s mapped", 60.0, PointerMode::precision, 900'000'000},
        {"an integer number of seconds", 2, PointerMode::macOS, 2'000'000'000},
        {"a text counts as missing", "fast", PointerMode::macOS, 500'000'000},
    };
    // All cases share one machine and one PointerAcceleration. Each expected time differs from the
    // one before it, so from the second case on there is always a change to write.
    for (const auto& c : cases) {
        setGlobal("com.apple.mouse.doubleClickThreshold", c.threshold);
        EXPECT_TRUE(apply(c.mode)) << c.description;
        EXPECT_EQ(eventSystemClickTime(), CFPropertyList(c.expected)) << c.description;
        EXPECT_EQ(property("Trackpad", "HIDClickTime"), CFPropertyList(c.expected)) << c.description;
        // In the first case the event system already holds 0.5 s, so nothing has been written and
        // nothing is remembered; value_or covers that one case.
        EXPECT_EQ(pointer.lastGlobalClickTime().value_or(500'000'000), c.expected) << c.description;
    }
}

TEST_F(PointerPreferencesTest, AnUnreadableOrRefusingEventSystemClickTime) {
    setGlobal("com.apple.mouse.doubleClickThreshold", 1.0);
    hid().removeSystemProperty("HIDClickTime");
    // Nothing to read and nothing written yet: macOS' own threshold is taken to be in place.
    EXPECT_TRUE(apply(PointerMode::macOS));
    // Still absent, which shows that the apply did not write to the event system.
    EXPECT_FALSE(eventSystemClickTime().has_value());
    newLog();

    EXPECT_TRUE(apply(PointerMode::precision));
    EXPECT_EQ(eventSystemClickTime(), CFPropertyList(544'444'444));
    EXPECT_EQ(pointer.lastGlobalClickTime(), 544'444'444);
    const auto written = newLog();
    EXPECT_NE(
        std::find(written.begin(), written.end(), "set event system HIDClickTime = 544444444 accepted=true"),
        written.end());

    // The value written last stands for one that cannot be read.
    hid().removeSystemProperty("HIDClickTime");
    hid().clearWrites();
    EXPECT_TRUE(apply(PointerMode::precision));
    // The wanted 544444444 equals the remembered value, so the missing property does not lead to a
    // new write at every apply.
    EXPECT_TRUE(hid().writes().empty());

    // A refusal is logged, does not fail the apply, and is not remembered.
    hid().refuseSystemWrites(true);
    EXPECT_TRUE(apply(PointerMode::macOS));
    const auto log = newLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "set event system HIDClickTime = 1000000000 accepted=false"),
              log.end());
    // Still the last accepted value. Remembering the refused one would make a later apply take 1 s
    // to be in place while the property cannot be read.
    EXPECT_EQ(pointer.lastGlobalClickTime(), 544'444'444);
}

TEST_F(PointerPreferencesTest, WithoutPointerServicesOnlyTheEventSystemIsWritten) {
    auto s = settings();
    s.devices.clear();
    boot(s);
    setGlobal("com.apple.mouse.doubleClickThreshold", 1.0);
    // Having no service to write to does not count as a failure.
    EXPECT_TRUE(apply(PointerMode::precision));
    EXPECT_EQ(newLog(), std::vector<std::string>{"set event system HIDClickTime = 544444444 accepted=true"});
    hid().refuseSystemWrites(true);
    // The refusal appears in the log alone; the result of apply stays true, unlike with a refused
    // write to a service.
    EXPECT_TRUE(apply(PointerMode::macOS));
    EXPECT_EQ(newLog(),
              std::vector<std::string>{"set event system HIDClickTime = 1000000000 accepted=false"});
}

TEST_F(PointerPreferencesTest, TheLogDescribesTheCurveAtTheSlidersPosition) {
    // The curve described is the one whose position lies nearest to the slider. 0.59375 is exactly
    // (0.5 + 0.6875) / 2 and has an exact binary value, so that case is a true tie.
    const struct {
        const char* description;
        std::optional<CFPropertyList> slider;
        const char* numbers;
    } cases[] = {
        {"missing: 0.6875", std::nullopt, "0.50 0.50 0.50 0.50"},
        {"a text counts as missing", "fast", "0.50 0.50 0.50 0.50"},
        {"0.6 is nearer 0.6875 than 0.5", 0.6, "0.50 0.50 0.50 0.50"},
        {"halfway between 0.5 and 0.6875 keeps the lower", 0.59375, "0.25 0.25 0.25 0.25"},
        {"an integer position", 2, "2.00 2.00 2.00 2.00"},
    };
    for (const auto& c : cases) {
        setGlobal("com.apple.mouse.scaling", c.slider);
        // Constant-speed curves do not depend on the slider, so applying them twice in a row would
        // log nothing. Going through precision first makes every mouse need a write again.
        ASSERT_TRUE(apply(PointerMode::precision));
        newLog();
        ASSERT_TRUE(apply(PointerMode::constantSpeed));
        // Mouse A is the first mouse to be written, so its curve line is at the front.
        EXPECT_EQ(newLog().front(), std::string("set Mouse A UserPointerAccelCurvesKey (points per count at "
                                                "1/4/16/64 counts a report, at the slider's position: ") +
                                        c.numbers + ") accepted=true inPlace=true")
            << c.description;
    }
    setGlobal("com.apple.mouse.scaling", std::nullopt);
    double position = 0;
    onMain([&] { position = trackingSpeed(); });
    // A missing preference gives the same default position that the log description uses.
    EXPECT_EQ(position, 0.6875);
    setGlobal("com.apple.mouse.scaling", 1.5);
    onMain([&] { position = trackingSpeed(); });
    EXPECT_EQ(position, 1.5);
}

TEST_F(PointerPreferencesTest, EveryApplyWritesTheCurvesOfTheTuningKeysAtThatTime) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Neighbouring steps expect different curves, so each apply has to write all three mice. A
    // step that repeated the curves before it would break the count of 3 below.
    const struct {
        const char* description;
        PointerMode mode;
        double speedScale; // 0: removed
        CFPropertyList expected;
    } steps[] = {
        {"Windows-like", PointerMode::precision, 0, propertyListOf(enhancedDefault, true)},
        {"constant speed", PointerMode::constantSpeed, 0, propertyListOf(constantDefault, false)},
        {"Windows-like again", PointerMode::precision, 0, propertyListOf(enhancedDefault, true)},
        {"a longer curve", PointerMode::precision, 2, propertyListOf(enhancedLong, true)},
        {"constant speed at that scale", PointerMode::constantSpeed, 2, propertyListOf(constantLong, false)},
        {"back to the default scale", PointerMode::precision, 0, propertyListOf(enhancedDefault, true)},
        {"constant speed at the default scale", PointerMode::constantSpeed, 0,
         propertyListOf(constantDefault, false)},
    };
    for (const auto& step : steps) {
        if (step.speedScale != 0) {
            defaults.setDouble(step.speedScale, "SpeedScale");
        } else {
            // Removing the key brings back the default scale, so a 2 from an earlier step does not
            // carry over.
            defaults.removeObjectForKey("SpeedScale");
        }
        newLog();
        EXPECT_TRUE(apply(step.mode)) << step.description;
        for (const auto* mouse : {"Mouse A", "Magic", "Mouse B"}) {
            EXPECT_EQ(property(mouse, "UserPointerAccelCurvesKey"), step.expected)
                << step.description << ", " << mouse;
        }
        const auto lines = newLog();
        // Counts the curve lines alone, because the first step also logs Trackpad's click time.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.find(" UserPointerAccelCurvesKey (points per count") !=
                                           std::string::npos;
                                }),
                  3)
            << step.description << ": every mouse is written and logged";
    }
}

TEST_F(PointerPreferencesTest, SpeedScaleAndPointerSpeedComeFromTheUserDefaults) {
    // Both keys are clamped to 0.1 to 10 and act on separate numbers: SpeedScale on the tangent
    // speed, PointerSpeed on the gain. With both at 1 the tangent is 190054, so 0.05 counts as 0.1
    // and gives 19005, and 50 counts as 10 and gives 1900544. A PointerSpeed of 2 turns 136533
    // into 273067, the double taken before rounding.
    const struct {
        const char* description;
        std::optional<CFPropertyList> speedScale;
        std::optional<CFPropertyList> pointerSpeed;
        std::int64_t tangent;        // of every curve
        std::int64_t linearAt0_6875; // constant speed
    } cases[] = {
        {"both missing", std::nullopt, std::nullopt, 190054, 136533},
        {"0.05 and 50 are clamped", 0.05, 50, 19005, 1365333},
        {"50 and 0.05 are clamped", 50, 0.05, 1900544, 13653},
        {"texts that are not numbers read as 0", "wide", "fast", 190054, 136533},
        {"PointerSpeed 2 doubles the multiplier", std::nullopt, 2.0, 190054, 273067},
        {"negative values count as 1", -1.0, -2, 190054, 136533},
    };
    auto& defaults = NSUserDefaults::standardUserDefaults();
    for (const auto& c : cases) {
        for (const auto& [key, value] :
             {std::pair{"SpeedScale", c.speedScale}, {"PointerSpeed", c.pointerSpeed}}) {
            // A missing value removes the key, or the setting of the row before would still apply.
            if (value) {
                defaults.setObject(*value, key);
            } else {
                defaults.removeObjectForKey(key);
            }
        }
        CurveSet curves;
        // Without scale arguments the curves take both factors from the user defaults, which is
        // the path under test here.
        onMain([&] { curves = accelerationCurves(false); });
        // Ends the test before curves[3] could be read from a shorter set.
        ASSERT_EQ(curves.size(), 10U);
        for (const auto& curve : curves) {
            EXPECT_EQ(curve.tangentSpeedLinear, c.tangent) << c.description;
        }
        // Index 3 is the curve for position 0.6875.
        EXPECT_EQ(curves[3].gainLinear, c.linearAt0_6875) << c.description;
    }
}

// Resolutions ignored: every mouse its own curves, so that its counts go as far as a 400-dpi mouse's.
class PerResolutionTest : public PointerPreferencesTest {
protected:
    void SetUp() override {
        PointerPreferencesTest::SetUp();
        // Set before the first apply, so no test here starts with the shared curves in place.
        pointer.setIgnoresResolution(true);
    }
};

TEST_F(PerResolutionTest, EachMouseGetsTheCurvesOfItsOwnResolutionAndMovesAsA400DpiMouse) {
    for (const PointerMode mode : {PointerMode::precision, PointerMode::constantSpeed}) {
        const bool enhance = mode == PointerMode::precision;
        ASSERT_TRUE(apply(mode));
        // Mouse A has 400 dpi: the shared set, bit for bit; the others their own.
        EXPECT_EQ(property("Mouse A", "UserPointerAccelCurvesKey"),
                  propertyList(accelerationCurves(enhance, 0, 0)));
        // The last argument is the resolution of the mouse; leaving it out, as for Mouse A, gives
        // the same curves as 400 dpi.
        EXPECT_EQ(property("Magic", "UserPointerAccelCurvesKey"),
                  propertyList(accelerationCurves(enhance, 0, 0, 1300)));
        EXPECT_EQ(property("Mouse B", "UserPointerAccelCurvesKey"),
                  propertyList(accelerationCurves(enhance, 0, 0, 1600)));
        // The same counts a report move the pointer as far for each count on every mouse, at every
        // speed, within the 16.16 rounding of the curves.
        const auto a = hid().serviceNamed("Mouse A").value_or(0);
        for (const auto* other : {"Magic", "Mouse B"}) {
            const auto b = hid().serviceNamed(other).value_or(0);
            // From single counts to very large reports, so that the slow end, the curved part and
            // the far end of each curve are all compared.
            for (const int counts : {1, 2, 5, 17, 40, 64, 200, 1000}) {
                const double expected = hid().pointerMotion(a, counts, 0).deltaX;
                // The tolerance is relative: an expected 10 points allows a difference of 0.002,
                // and half a point allows 0.0001.
                EXPECT_NEAR(hid().pointerMotion(b, counts, 0).deltaX, expected, expected * 2e-4)
                    << other << " at " << counts << " counts, mode " << static_cast<int>(mode);
            }
        }
    }
}

TEST_F(PerResolutionTest, TheLogNamesTheResolutionAndTheTuningKeysStillApply) {
    newLog();
    ASSERT_TRUE(apply(PointerMode::precision));
    const auto log = newLog();
    // Described at each mouse's own resolution, the curves read as the 400-dpi ones.
    const std::string windows1600 = "(points per count at 1/4/16/64 counts a report, at the slider's "
                                    "position, 1600 dpi: 0.28 0.39 0.68 1.18)";
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "set Mouse B UserPointerAccelCurvesKey " + windows1600 + " accepted=true inPlace=true"),
        log.end())
        << testing::PrintToString(log);
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "set Mouse A UserPointerAccelCurvesKey (points per count at 1/4/16/64 counts a report, "
                  "at the slider's position, 400 dpi: 0.28 0.39 0.68 1.18) accepted=true inPlace=true"),
        log.end());

    // PointerSpeed keeps doubling every mouse's speed, on top of its resolution.
    NSUserDefaults::standardUserDefaults().setDouble(2, "PointerSpeed");
    ASSERT_TRUE(apply(PointerMode::constantSpeed));
    // The arguments after the mode are SpeedScale, PointerSpeed and the resolution. The 0 leaves
    // SpeedScale at its default, and the 2 matches the key set above.
    EXPECT_EQ(property("Mouse B", "UserPointerAccelCurvesKey"),
              propertyList(accelerationCurves(false, 0, 2, 1600)));
    const auto doubled = newLog();
    // The constant 0.50 becomes 1.00 at all four report sizes, with the resolution already
    // accounted for.
    EXPECT_NE(
        std::find(doubled.begin(), doubled.end(),
                  "set Mouse B UserPointerAccelCurvesKey (points per count at 1/4/16/64 counts a report, "
                  "at the slider's position, 1600 dpi: 1.00 1.00 1.00 1.00) accepted=true inPlace=true"),
        doubled.end());
}

TEST_F(PerResolutionTest, OffGivesEveryMouseTheOneSetAndMacOSModeTakesAllBack) {
    ASSERT_TRUE(apply(PointerMode::precision));
    pointer.setIgnoresResolution(false);
    ASSERT_TRUE(apply(PointerMode::precision));
    // Built without a resolution, so Magic and Mouse B have to lose the curves of their own that
    // the first apply gave them.
    const CFPropertyList shared = propertyList(accelerationCurves(true, 0, 0));
    for (const auto* mouse : {"Mouse A", "Magic", "Mouse B"}) {
        EXPECT_EQ(property(mouse, "UserPointerAccelCurvesKey"), shared) << mouse;
    }
    // Turned on again so that macOS mode has separate sets to take back and not the shared one.
    pointer.setIgnoresResolution(true);
    ASSERT_TRUE(apply(PointerMode::precision));
    ASSERT_TRUE(apply(PointerMode::macOS));
    for (const auto* mouse : {"Mouse A", "Magic", "Mouse B"}) {
        EXPECT_EQ(property(mouse, "UserPointerAccelCurvesKey"), CFPropertyList(CFArray{})) << mouse;
    }
}

TEST(ResolutionOfAService, ReadsAs16Dot16CountsAnInchWithin50To32000) {
    // A missing, zero, negative or text value falls back to 400 dpi, while a positive one is
    // divided by 65536 and clamped: 10 becomes 50 and 64000 becomes 32000. Zero is therefore not
    // raised to 50. The 64000 is widened to 64 bits because its product, 4194304000, does not fit
    // a 32-bit int. The last row shows that a real number is accepted and keeps its fraction.
    const struct {
        std::optional<CFPropertyList> property;
        double dpi;
    } cases[] = {
        {std::nullopt, 400},
        {CFPropertyList(800 * 65536), 800},
        {CFPropertyList(0), 400},
        {CFPropertyList(-65536), 400},
        {CFPropertyList("1600"), 400},
        {CFPropertyList(10 * 65536), 50},
        {CFPropertyList(std::int64_t{64000} * 65536), 32000},
        {CFPropertyList(1200.5 * 65536), 1200.5},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(resolutionDpiOf(c.property), c.dpi)
            << (c.property ? c.property->compactDescription() : std::string("none"));
    }
}

} // namespace
