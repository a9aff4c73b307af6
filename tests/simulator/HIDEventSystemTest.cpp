/*
 * Runs the simulated HID event system inside whole machines and checks its services, clients,
 * property writes and pointer movement. A test adjusts the fixture's settings, starts a machine in
 * a MachineScope, takes the event system from it and looks up a device's service id by name. It
 * then writes service properties or global preferences and reads the effect through
 * pointsPerCount, which gives the factor alone, or pointerMotion, which also moves the cursor. The
 * cursor keeps its place between reports, so tests that compare positions first put it at a known
 * point.
 */
#include "Simulator/HID/HIDEventSystem.hpp"

#include "support/TemporaryHome.hpp"

#include "Simulator/HID/Devices.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using sim::DeviceKind;

// A curve dictionary as the program writes it, from real values.
PropertyListDictionary curve(double index, double tangent, double linear, double parabolic = 0,
                             double cubic = 0, double quartic = 0) {
    // Rounds to the nearest 16.16 value: 0.6875 becomes 45056 and 2.9 becomes 190054, the same
    // numbers that windowsCurve spells out. The parabolic root's speed below is already in that
    // form, 10000 · 65536.
    const auto fixed = [](double x) { return static_cast<std::int64_t>(std::llround(x * 65536)); };
    PropertyListDictionary d{{"HIDAccelIndex", fixed(index)},
                             {"HIDAccelTangentSpeedLinear", fixed(tangent)},
                             {"HIDAccelTangentSpeedParabolicRoot", 655360000},
                             {"HIDAccelGainLinear", fixed(linear)}};
    // The three higher gains are written together or not at all: one that is not 0 brings the
    // other two with it, zeros included. A curve with a linear gain alone has none of these keys.
    if (parabolic != 0 || cubic != 0 || quartic != 0) {
        d.emplace("HIDAccelGainParabolic", fixed(parabolic));
        d.emplace("HIDAccelGainCubic", fixed(cubic));
        d.emplace("HIDAccelGainQuartic", fixed(quartic));
    }
    return d;
}

// Constant speed: 0.25 points per count at slider 0.5, 0.5 at 0.6875 (gains 0.25 / 0.24, 0.5 / 0.24).
const PropertyListArray constantCurves{curve(0.5, 2.9, 0.25 / 0.24), curve(0.6875, 2.9, 0.5 / 0.24)};
// A Windows-like curve for the default slider position, in 16.16 as written.
const PropertyListArray windowsCurve{PropertyListDictionary{{"HIDAccelIndex", 45056},
                                                            {"HIDAccelTangentSpeedLinear", 190054},
                                                            {"HIDAccelTangentSpeedParabolicRoot", 655360000},
                                                            {"HIDAccelGainLinear", 65882},
                                                            {"HIDAccelGainParabolic", 69155},
                                                            {"HIDAccelGainCubic", -46607},
                                                            {"HIDAccelGainQuartic", 34197}}};

// Every machine a test starts gets the same temporary home, so preferences stored there before a
// machine starts are found by it.
class HIDEventSystemTest : public ::testing::Test {
protected:
    // The order of the devices matters, since tests read services by index. "gaming" has four
    // times the resolution of "mouse" (1600 against 400), which the ballistics tests use, and the
    // last value is the device's own click time in nanoseconds, if it has one.
    sim::MachineSettings settings(double slider = 0.6875) {
        sim::MachineSettings s;
        s.userHome = home.path();
        // More than the tests that keep this setting write. With 0 the event system would keep
        // nothing, and asking for its writes would stop the process.
        s.record.propertyWrites = 100;
        s.trackingSpeed = slider;
        s.devices = {
            {"mouse", DeviceKind::wheelMouse, 1000, 400, std::nullopt},
            {"gaming", DeviceKind::wheelMouse, 8000, 1600, std::nullopt},
            {"magic", DeviceKind::magicMouse, 125, 1300, std::nullopt},
            {"trackpad", DeviceKind::trackpad, 125, 400, 400'000'000},
        };
        return s;
    }
    // A missing device fails the test by name and yields 0 instead of reading an empty optional;
    // the test itself goes on.
    std::uint64_t id(sim::HIDEventSystem& hid, std::string_view name) {
        const auto found = hid.serviceNamed(name);
        EXPECT_TRUE(found.has_value()) << name;
        return found.value_or(0);
    }

    test::TemporaryHome home;
};

TEST_F(HIDEventSystemTest, ServicesCarryTheirDevicesProperties) {
    sim::MachineScope scope(settings());
    auto& hid = scope->part<sim::HIDEventSystem>();
    const auto services = hid.services();
    ASSERT_EQ(services.size(), 4U);
    EXPECT_EQ(services[0].properties.at("Product"), PropertyList("mouse"));
    EXPECT_EQ(services[1].properties.at("HIDPointerResolution"), PropertyList(1600 * 65536));
    // The linear flag exists on the mouse from the start, as 0, and is absent from the trackpad.
    // User curves are absent until somebody writes them.
    EXPECT_EQ(services[0].properties.at("HIDUseLinearScalingMouseAcceleration"), PropertyList(0));
    EXPECT_FALSE(services[0].properties.contains("UserPointerAccelCurvesKey"));
    // A device without a click time of its own lacks the property altogether; it does not repeat
    // the system's value.
    EXPECT_FALSE(services[0].properties.contains("HIDClickTime"));
    EXPECT_EQ(services[3].properties.at("HIDClickTime"), PropertyList(400'000'000));
    EXPECT_FALSE(services[3].properties.contains("HIDUseLinearScalingMouseAcceleration"));

    // The pairs asked for below are HID usage page and usage: 0x01, 0x02 is a mouse and 0x0D, 0x05
    // a touch pad. The trackpad conforms to both, so conforming to a mouse does not rule out a
    // trackpad.
    const struct {
        const char* name;
        bool mouse;
        bool touchPad;
    } usages[] = {{"mouse", true, false}, {"magic", true, false}, {"trackpad", true, true}};
    for (const auto& u : usages) {
        EXPECT_EQ(hid.conformsTo(id(hid, u.name), 0x01, 0x02), u.mouse) << u.name;
        EXPECT_EQ(hid.conformsTo(id(hid, u.name), 0x0D, 0x05), u.touchPad) << u.name;
    }
    // With no preference stored the system's click time is half a second.
    EXPECT_EQ(hid.systemProperty("HIDClickTime"), PropertyList(500'000'000));
}

TEST_F(HIDEventSystemTest, FollowsPluggedAndUnpluggedDevicesAndResetsToMacOSDefaults) {
    sim::MachineScope scope(settings());
    auto& hid = scope->part<sim::HIDEventSystem>();
    auto& registry = scope->part<sim::DeviceRegistry>();
    // The event system is already in use when the device arrives: its service must appear at the
    // end of the list without a restart of the machine.
    const auto plugged = registry.plug({"travel", DeviceKind::wheelMouse, 125, 800, 300'000'000});
    EXPECT_EQ(hid.serviceIds().back(), plugged.id);
    EXPECT_EQ(hid.serviceProperty(plugged.id, "HIDPointerResolution"), PropertyList(800 * 65536));
    EXPECT_EQ(hid.serviceProperty(plugged.id, "HIDClickTime"), PropertyList(300'000'000));
    EXPECT_TRUE(registry.unplug("gaming"));
    EXPECT_FALSE(hid.serviceNamed("gaming").has_value());
    EXPECT_EQ(hid.serviceIds().size(), 4U);

    const auto mouse = id(hid, "mouse");
    ASSERT_TRUE(hid.setServiceProperty(mouse, "UserPointerAccelCurvesKey", constantCurves));
    ASSERT_TRUE(hid.setServiceProperty(mouse, "HIDUseLinearScalingMouseAcceleration", 1));
    // User curves are removed, while the linear flag goes back to 0 and stays present.
    hid.resetToDefaults();
    EXPECT_FALSE(hid.serviceProperty(mouse, "UserPointerAccelCurvesKey").has_value());
    EXPECT_EQ(hid.serviceProperty(mouse, "HIDUseLinearScalingMouseAcceleration"), PropertyList(0));
    // At 400 dpi, 4 counts move 1.551552 points on the default curve, and 1.551552 / 4 = 0.387888.
    EXPECT_NEAR(hid.pointsPerCount(mouse, 4), 0.387888, 1e-6) << "back on macOS' default curve";
}

TEST_F(HIDEventSystemTest, RefusesWhatATestTellsItToAndRecordsEveryWrite) {
    sim::MachineSettings s = settings();
    s.refuseMonitorClient = true;
    sim::MachineScope scope(s);
    auto& hid = scope->part<sim::HIDEventSystem>();
    EXPECT_FALSE(hid.openClient(sim::HIDClientType::monitor).has_value());
    const auto simple = hid.openClient(sim::HIDClientType::simple);
    ASSERT_TRUE(simple.has_value());
    // The count is 1, not 2: the refused monitor client was not counted as open.
    EXPECT_EQ(hid.openClientCount(), 1U);
    hid.closeClient(*simple);
    EXPECT_EQ(hid.openClientCount(), 0U);
    hid.refuseMonitorClients(false);
    EXPECT_TRUE(hid.openClient(sim::HIDClientType::monitor).has_value());

    const auto mouse = id(hid, "mouse");
    // A refusal can name one key, which leaves the device's other keys writable, or, as for
    // "magic" below, the device alone, which refuses the linear flag too.
    hid.refuseWrites("mouse", "UserPointerAccelCurvesKey");
    EXPECT_FALSE(hid.setServiceProperty(mouse, "UserPointerAccelCurvesKey", constantCurves));
    EXPECT_FALSE(hid.serviceProperty(mouse, "UserPointerAccelCurvesKey").has_value());
    EXPECT_TRUE(hid.setServiceProperty(mouse, "HIDUseLinearScalingMouseAcceleration", 1));
    hid.refuseWrites("magic");
    EXPECT_FALSE(hid.setServiceProperty(id(hid, "magic"), "HIDUseLinearScalingMouseAcceleration", 1));
    hid.acceptWrites("mouse");
    EXPECT_TRUE(hid.setServiceProperty(mouse, "UserPointerAccelCurvesKey", constantCurves));
    hid.refuseSystemWrites(true);
    EXPECT_FALSE(hid.setSystemProperty("HIDClickTime", 200'000'000));
    EXPECT_EQ(hid.systemProperty("HIDClickTime"), PropertyList(500'000'000));
    // Removing is not held back by the refusal of system writes, and it is not recorded: the list
    // below ends with the refused write of the click time.
    hid.removeSystemProperty("HIDClickTime");
    EXPECT_FALSE(hid.systemProperty("HIDClickTime").has_value());

    // Refused writes are kept too, in the order they were tried and marked as not accepted.
    const auto writes = hid.writes();
    ASSERT_EQ(writes.size(), 5U);
    const struct {
        const char* target;
        const char* key;
        bool accepted;
    } expected[] = {
        {"mouse", "UserPointerAccelCurvesKey", false},
        {"mouse", "HIDUseLinearScalingMouseAcceleration", true},
        {"magic", "HIDUseLinearScalingMouseAcceleration", false},
        {"mouse", "UserPointerAccelCurvesKey", true},
        {"event system", "HIDClickTime", false},
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].target, expected[i].target) << i;
        EXPECT_EQ(writes[i].key, expected[i].key) << i;
        EXPECT_EQ(writes[i].accepted, expected[i].accepted) << i;
    }
    EXPECT_EQ(writes[3].value, PropertyList(constantCurves));
}

// A long run writes thousands of times: the event system keeps only the writes its machine's record
// asks for, and reading more than it kept stops the process rather than answer with a part.
TEST_F(HIDEventSystemTest, KeepsTheWritesTheRecordAsksForAndNoMore) {
    // In this style the child process of a death test starts the test program anew instead of
    // going on from a fork, which matters in a program that may have several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sim::MachineSettings s = settings();
    s.record.propertyWrites = 2;
    {
        sim::MachineScope scope(s);
        auto& hid = scope->part<sim::HIDEventSystem>();
        const auto mouse = id(hid, "mouse");
        // The values written are 1, 0, 1. The third is beyond the two that are kept, and because
        // it differs from the second, reading 1 afterwards proves that it took effect.
        for (int i = 1; i <= 3; ++i) {
            EXPECT_TRUE(hid.setServiceProperty(mouse, "HIDUseLinearScalingMouseAcceleration", i % 2));
        }
        EXPECT_EQ(hid.serviceProperty(mouse, "HIDUseLinearScalingMouseAcceleration"), PropertyList(1))
            << "the write is made whether it is kept or not";
        EXPECT_DEATH(hid.writes(), "the HID event system kept its first 2 property writes and missed 1 more");
        // Clearing also forgets the missed write; otherwise the next call of writes() would still
        // stop the process.
        hid.clearWrites();
        EXPECT_TRUE(hid.setSystemProperty("HIDClickTime", 200'000'000));
        ASSERT_EQ(hid.writes().size(), 1U);
        EXPECT_EQ(hid.writes()[0].target, "event system");
    }

    // Keeping nothing is a case of its own, with another message than a record that ran over.
    s.record.propertyWrites = 0;
    sim::MachineScope unrecorded(s);
    EXPECT_DEATH(unrecorded->part<sim::HIDEventSystem>().writes(),
                 "the HID event system keeps no property writes");
}

// The ballistics: points = counts · (96 / dpi) · f(x) / x with x = counts · 67 / dpi. Expected values
// were worked out by hand from the curves above and from the documented default curves.
TEST_F(HIDEventSystemTest, AConstantSpeedCurveMovesByItsMultiplierAtEverySpeed) {
    sim::MachineScope scope(settings());
    auto& hid = scope->part<sim::HIDEventSystem>();
    const auto mouse = id(hid, "mouse");
    ASSERT_TRUE(hid.setServiceProperty(mouse, "UserPointerAccelCurvesKey", constantCurves));
    // For 400 dpi the factor 96 / dpi is 0.24, and a curve with only a linear gain has f(x) / x
    // equal to that gain, so each count gives 0.24 · 0.5 / 0.24 = 0.5 points. At 300 counts x is
    // 50.25, far beyond the tangent speed of 2.9, but the tangent of a straight line through the
    // origin is the line itself.
    for (const int counts : {1, 4, 16, 64, 300}) {
        // From the corner the new position equals the motion, which is what the last check
        // compares. Without this the reports would add up.
        hid.moveCursorTo(0, 0);
        const auto motion = hid.pointerMotion(mouse, counts, 0);
        // The allowance grows with the counts because the error does: the gain was rounded to
        // 16.16 and is multiplied by them.
        EXPECT_NEAR(motion.deltaX, 0.5 * counts, 1e-5 * counts) << counts << " counts a report";
        EXPECT_DOUBLE_EQ(motion.deltaY, 0);
        EXPECT_DOUBLE_EQ(motion.x, motion.deltaX);
    }
}

TEST_F(HIDEventSystemTest, BetweenTwoCurvesTheParametersAreInterpolated) {
    // Halfway between 0.5 and 0.6875: 0.375 points per count.
    sim::MachineScope scope(settings(0.59375));
    auto& hid = scope->part<sim::HIDEventSystem>();
    const auto mouse = id(hid, "mouse");
    ASSERT_TRUE(hid.setServiceProperty(mouse, "UserPointerAccelCurvesKey", constantCurves));
    // 1 and 100 counts are x 0.1675 and 16.75, one on each side of the tangent speed, so the
    // interpolation is checked on both parts of the curve.
    EXPECT_NEAR(hid.pointsPerCount(mouse, 1), 0.375, 1e-6);
    EXPECT_NEAR(hid.pointsPerCount(mouse, 100), 0.375, 1e-6);
}

// A report finds its curve again only when the slider or the curves changed since the last one.
TEST_F(HIDEventSystemTest, AReportFollowsTheSliderAndTheCurvesWrittenSinceTheLastReport) {
    sim::MachineScope scope(settings(0.5));
    auto& hid = scope->part<sim::HIDEventSystem>();
    auto& preferences = scope->part<sim::PreferencesStore>();
    const auto mouse = id(hid, "mouse");
    ASSERT_TRUE(hid.setServiceProperty(mouse, "UserPointerAccelCurvesKey", constantCurves));
    // Goes through pointerMotion, the path of a real report, because that is where a curve found
    // earlier could be used again after it has changed.
    const auto movedBy = [&](int counts) {
        hid.moveCursorTo(0, 0);
        return hid.pointerMotion(mouse, counts, 0).deltaX;
    };
    EXPECT_NEAR(movedBy(8), 0.25 * 8, 1e-5);
    ASSERT_TRUE(preferences.setValue(sim::globalDomain, "com.apple.mouse.scaling", 0.59375));
    EXPECT_NEAR(movedBy(8), 0.375 * 8, 1e-5);
    // A change made by another process has to reach the next report just as one made by this
    // process does.
    ASSERT_TRUE(preferences.setValueAsOtherProcess(sim::globalDomain, "com.apple.mouse.scaling", 0.6875));
    EXPECT_NEAR(movedBy(8), 0.5 * 8, 1e-5);
    // The slider stays at 0.6875 while the curves are replaced, so here the new property alone
    // must make the report find its curve again.
    ASSERT_TRUE(hid.setServiceProperty(mouse, "UserPointerAccelCurvesKey",
                                       PropertyListArray{curve(0.6875, 2.9, 0.75 / 0.24)}));
    EXPECT_NEAR(movedBy(8), 0.75 * 8, 1e-5);
    // pointsPerCount and pointerMotion must agree exactly, also just after the changes above.
    for (const int counts : {1, 8, 300}) {
        EXPECT_DOUBLE_EQ(movedBy(counts), counts * hid.pointsPerCount(mouse, counts)) << counts;
    }
}

TEST_F(HIDEventSystemTest, WithoutUserCurvesThePointerFollowsMacOSDefaultCurve) {
    // The speeds x for 1, 4 and 40 counts at 400 dpi are 0.1675, 0.67 and 6.7; the last one is
    // past 4, where the curve goes on as its tangent. At slider 0 only 4 · 96 / 400 = 0.96 is
    // left.
    const struct {
        const char* description;
        double slider;
        int counts;
        double points;
    } cases[] = {
        {"slow, at the default position", 0.6875, 1, 0.344472},
        {"moderate", 0.6875, 4, 1.551552},
        {"fast, on the tangent line beyond speed 4", 0.6875, 40, 32.594866},
        {"between the default curves for 0.5 and 0.6875", 0.6, 4, 1.460934},
        {"slider 0: one point per 1/96 inch", 0.0, 4, 0.96},
    };
    for (const auto& c : cases) {
        sim::MachineScope scope(settings(c.slider));
        auto& hid = scope->part<sim::HIDEventSystem>();
        const auto mouse = id(hid, "mouse");
        EXPECT_NEAR(hid.pointerMotion(mouse, c.counts, 0).deltaX, c.points, 1e-6) << c.description;
        hid.moveCursorTo(0, 0);
        // The same counts on the other axis and with the other sign must give the same distance.
        // The cursor cannot go above the top edge, but deltaY still holds the whole motion.
        EXPECT_NEAR(hid.pointerMotion(mouse, 0, -c.counts).deltaY, -c.points, 1e-6) << c.description;
    }
}

TEST_F(HIDEventSystemTest, AHigherResolutionGetsLessGainPerCountUnderTheSameCurve) {
    sim::MachineScope scope(settings());
    auto& hid = scope->part<sim::HIDEventSystem>();
    const auto mouse = id(hid, "mouse");
    const auto gaming = id(hid, "gaming");
    ASSERT_TRUE(hid.setServiceProperty(mouse, "UserPointerAccelCurvesKey", windowsCurve));
    ASSERT_TRUE(hid.setServiceProperty(gaming, "UserPointerAccelCurvesKey", windowsCurve));
    // As x holds counts · 67 / dpi, the formula shortens to f(x) · 96 / 67. Here x is 0.67 and
    // f(x) about 1.08015, which gives 1.5477 points. The gaming mouse reaches the same x, and so
    // the same distance, with 16 counts.
    EXPECT_NEAR(hid.pointsPerCount(mouse, 4) * 4, 1.547671, 1e-6);
    EXPECT_NEAR(hid.pointsPerCount(gaming, 4) * 4, 0.283691, 1e-6);
    // The same hand movement (four times the counts) moves the pointer as far.
    EXPECT_NEAR(hid.pointsPerCount(gaming, 16) * 16, 1.547671, 1e-6);
    // Here x is 10.72, beyond the tangent speed of 2.9, so f follows the tangent line: about
    // 52.71, times 96 / 67 is about 75.52.
    EXPECT_NEAR(hid.pointsPerCount(gaming, 256) * 256, 75.524441, 1e-5);
}

TEST_F(HIDEventSystemTest, TheLinearFlagScalesByTheSliderAlone) {
    const struct {
        const char* description;
        double slider;
        double multiplier;
    } cases[] = {
        {"the default position", 0.6875, 0.6875},
        {"the fastest position", 3.0, 3.0},
        {"the slowest position slows the pointer down to the least, it does not stop it", 0.0, 1.0 / 16},
    };
    for (const auto& c : cases) {
        sim::MachineScope scope(settings(c.slider));
        auto& hid = scope->part<sim::HIDEventSystem>();
        const auto mouse = id(hid, "mouse");
        // The curves are written although the flag is on, to show that they have no effect then:
        // the factor is the same for 1, 10 and 100 counts.
        ASSERT_TRUE(hid.setServiceProperty(mouse, "UserPointerAccelCurvesKey", windowsCurve));
        ASSERT_TRUE(hid.setServiceProperty(mouse, "HIDUseLinearScalingMouseAcceleration", 1));
        for (const double counts : {1.0, 10.0, 100.0}) {
            // 0.24 is 96 / 400. The multiplier has a floor of 1/16, so slider 0 still gives 0.015
            // points per count.
            EXPECT_NEAR(hid.pointsPerCount(mouse, counts), 0.24 * c.multiplier, 1e-12) << c.description;
        }
    }
}

TEST_F(HIDEventSystemTest, TheCurveIsReadAtTheReportsMagnitudeInWholeCounts) {
    sim::MachineScope scope(settings());
    auto& hid = scope->part<sim::HIDEventSystem>();
    const auto mouse = id(hid, "mouse");
    const double atOne = hid.pointerMotion(mouse, 1, 0).deltaX;
    const auto diagonal = hid.pointerMotion(mouse, 1, 1);
    EXPECT_DOUBLE_EQ(diagonal.deltaX, atOne) << "floor(sqrt(2)) is 1 count";
    EXPECT_DOUBLE_EQ(diagonal.deltaY, atOne);
    // The magnitude of 3 and −4 is 5. Both axes are scaled by the one factor for 5 counts and keep
    // their signs, so the direction of the movement is kept.
    const auto pythagorean = hid.pointerMotion(mouse, 3, -4);
    EXPECT_DOUBLE_EQ(pythagorean.deltaX, 3 * hid.pointsPerCount(mouse, 5));
    EXPECT_DOUBLE_EQ(pythagorean.deltaY, -4 * hid.pointsPerCount(mouse, 5));
    EXPECT_DOUBLE_EQ(hid.pointerMotion(mouse, 4, 4).deltaX, 4 * hid.pointsPerCount(mouse, 5))
        << "floor(5.66) is 5 counts";
}

TEST_F(HIDEventSystemTest, ANegativeSliderTurnsAccelerationOff) {
    // A negative slider wins over both the curves and the linear flag. Even the factor 96 / dpi is
    // dropped: 7 counts are 7 points, not 1.68.
    for (const int linear : {0, 1}) {
        sim::MachineScope scope(settings(-1));
        auto& hid = scope->part<sim::HIDEventSystem>();
        const auto mouse = id(hid, "mouse");
        ASSERT_TRUE(hid.setServiceProperty(mouse, "UserPointerAccelCurvesKey", windowsCurve));
        ASSERT_TRUE(hid.setServiceProperty(mouse, "HIDUseLinearScalingMouseAcceleration", linear));
        const auto motion = hid.pointerMotion(mouse, 7, -40);
        EXPECT_DOUBLE_EQ(motion.deltaX, 7) << "linear " << linear << ": the counts pass unscaled";
        EXPECT_DOUBLE_EQ(motion.deltaY, -40) << "linear " << linear;
    }
}

TEST_F(HIDEventSystemTest, TheCursorStaysOnTheMainScreen) {
    sim::MachineScope scope(settings());
    auto& hid = scope->part<sim::HIDEventSystem>();
    const auto mouse = id(hid, "mouse");
    // The cursor starts in the middle of a screen of 1512 × 982 points.
    EXPECT_EQ(hid.cursorLocation(), std::make_pair(756.0, 491.0));
    auto motion = hid.pointerMotion(mouse, 30000, 30000);
    // The furthest position is one point less than the screen's size on each axis, since positions
    // start at 0.
    EXPECT_DOUBLE_EQ(motion.x, 1511);
    EXPECT_DOUBLE_EQ(motion.y, 981);
    motion = hid.pointerMotion(mouse, -30000, -30000);
    EXPECT_DOUBLE_EQ(motion.x, 0);
    EXPECT_DOUBLE_EQ(motion.y, 0);
    // Only the position is held to the screen; the deltas keep what the device did, so they must
    // not be worked out from two positions.
    EXPECT_LT(motion.deltaX, -1511) << "the motion itself is reported whole";
    motion = hid.pointerMotion(12345, 10, 10);
    EXPECT_DOUBLE_EQ(motion.deltaX, 0) << "an unknown device does not move the pointer";
}

TEST_F(HIDEventSystemTest, TheSliderAndTheClickTimeComeFromTheGlobalPreferences) {
    // A separate store writes to the home folder before the machine exists, so the machine has to
    // read the stored value when it starts. The preference is in seconds and the property in
    // nanoseconds: 0.8 becomes 800,000,000.
    sim::PreferencesStore(home.path())
        .setValue(sim::globalDomain, "com.apple.mouse.doubleClickThreshold", 0.8);
    sim::MachineScope scope(settings());
    auto& hid = scope->part<sim::HIDEventSystem>();
    auto& preferences = scope->part<sim::PreferencesStore>();
    EXPECT_EQ(hid.systemProperty("HIDClickTime"), PropertyList(800'000'000));

    const auto mouse = id(hid, "mouse");
    EXPECT_NEAR(hid.pointsPerCount(mouse, 4), 0.387888, 1e-6);
    // The slider moved by this process, then by another one (System Settings, `defaults`).
    ASSERT_TRUE(preferences.setValue(sim::globalDomain, "com.apple.mouse.scaling", 0.0));
    // At slider 0 the factor is 96 / 400 = 0.24 at any speed, as in the case of 0.96 points for 4
    // counts above.
    EXPECT_NEAR(hid.pointsPerCount(mouse, 4), 0.24, 1e-12);
    ASSERT_TRUE(preferences.setValueAsOtherProcess(sim::globalDomain, "com.apple.mouse.scaling", 3.0));
    EXPECT_NEAR(hid.pointsPerCount(mouse, 4), 1.039752, 1e-6);
    // A slider value that is not a number leaves the pointer at the default position.
    ASSERT_TRUE(preferences.setValue(sim::globalDomain, "com.apple.mouse.scaling", "fast"));
    // The same factor as at the start of the test, not the one for the slider value of 3.0 that
    // was valid just before.
    EXPECT_NEAR(hid.pointsPerCount(mouse, 4), 0.387888, 1e-6);
}

} // namespace
