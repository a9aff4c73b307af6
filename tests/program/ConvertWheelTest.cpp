// The wheel conversion: three lines a notch in the direction Windows scrolls, continuous scrolling
// untouched.
#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Tavrin/MouseTap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace sim::eventField;

// The extremes are here because the smallest 64-bit integer has no positive counterpart. A
// conversion that negated the delta itself, and not just its direction, would overflow on it.
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr double infinite = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// One axis of a wheel event: line delta, fixed-point delta, point delta.
struct Axis {
    std::int64_t lines = 0;
    double fixed = 0;
    std::int64_t points = 0;
};

// One event before and after conversion. An axis left as {} is all zeros, which means it did not
// move and must still be zero afterwards.
struct ConversionCase {
    const char* description;
    bool naturalScrolling;
    Axis vertical;
    Axis horizontal;
    // A nonzero value in this field, the phase or the momentum marks the event as continuous
    // scrolling, and then neither axis may change.
    std::int64_t continuous;
    std::int64_t phase;
    std::int64_t momentum;
    Axis verticalAfter;
    Axis horizontalAfter;
};

sim::Event wheelEvent(const ConversionCase& c) {
    sim::Event event(sim::eventType::scrollWheel);
    event.setIntegerField(scrollDeltaAxis1, c.vertical.lines);
    event.setDoubleField(scrollFixedPtDeltaAxis1, c.vertical.fixed);
    event.setIntegerField(scrollPointDeltaAxis1, c.vertical.points);
    event.setIntegerField(scrollDeltaAxis2, c.horizontal.lines);
    event.setDoubleField(scrollFixedPtDeltaAxis2, c.horizontal.fixed);
    event.setIntegerField(scrollPointDeltaAxis2, c.horizontal.points);
    event.setIntegerField(scrollIsContinuous, c.continuous);
    event.setIntegerField(scrollPhase, c.phase);
    event.setIntegerField(scrollMomentumPhase, c.momentum);
    // These two fields, the timestamp and the flags get values other than zero, so that a
    // conversion that cleared or rebuilt the event would be noticed.
    event.setIntegerField(13, 7);  // the third axis
    event.setIntegerField(100, 2); // the scroll count
    event.timestampNanoseconds = 5'000'000;
    event.flags = 0x100000;
    return event;
}

// The field numbers are parameters so that one check serves both axes.
void expectAxis(const sim::Event& event, std::uint32_t lines, std::uint32_t fixed, std::uint32_t points,
                const Axis& expected) {
    EXPECT_EQ(event.integerField(lines), expected.lines);
    const double fixedRead = event.doubleField(fixed);
    // Not a number is unequal even to itself, so EXPECT_EQ would fail on a value that was
    // correctly left alone.
    if (std::isnan(expected.fixed)) {
        EXPECT_TRUE(std::isnan(fixedRead));
    } else {
        EXPECT_EQ(fixedRead, expected.fixed);
    }
    EXPECT_EQ(event.integerField(points), expected.points);
}

TEST(ConvertWheel, EveryNotchBecomesThreeLinesOnEachAxisThatMoved) {
    const ConversionCase cases[] = {
        {"natural scrolling on reverses the sign", true, {5, 5.0, 50}, {}, 0, 0, 0, {-3, -3.0, -30}, {}},
        {"natural scrolling off keeps it", false, {5, 5.0, 50}, {}, 0, 0, 0, {3, 3.0, 30}, {}},
        {"toward the user, natural scrolling off", false, {-1, -0.1, -1}, {}, 0, 0, 0, {-3, -3.0, -30}, {}},
        {"the fixed-point delta decides against the line delta",
         false,
         {2, -0.3, 4},
         {},
         0,
         0,
         0,
         {-3, -3.0, -30},
         {}},
        {"a slow notch: fixed point 0.2, no line", false, {0, 0.2, 1}, {}, 0, 0, 0, {3, 3.0, 30}, {}},
        {"fixed point 0: the line delta decides", true, {-2, 0.0, 0}, {}, 0, 0, 0, {3, 3.0, 30}, {}},
        {"only the horizontal axis moved",
         false,
         {0, 0.0, 7},
         {0, -0.1, -1},
         0,
         0,
         0,
         {0, 0.0, 7},
         {-3, -3.0, -30}},
        {"both axes moved, each on its own",
         true,
         {1, 0.1, 1},
         {-4, -0.4, -4},
         0,
         0,
         0,
         {-3, -3.0, -30},
         {3, 3.0, 30}},
        {"continuous: untouched", false, {5, 5.0, 50}, {}, 1, 0, 0, {5, 5.0, 50}, {}},
        {"a scroll phase: untouched", false, {5, 5.0, 50}, {}, 0, 2, 0, {5, 5.0, 50}, {}},
        {"a momentum phase: untouched", false, {5, 5.0, 50}, {}, 0, 0, 1, {5, 5.0, 50}, {}},
        {"fixed point not a number: the line delta decides",
         false,
         {-1, notANumber, 9},
         {},
         0,
         0,
         0,
         {-3, -3.0, -30},
         {}},
        {"fixed point not a number and no line: untouched",
         false,
         {0, notANumber, 9},
         {},
         0,
         0,
         0,
         {0, notANumber, 9},
         {}},
        {"fixed point infinite", false, {0, infinite, 0}, {}, 0, 0, 0, {3, 3.0, 30}, {}},
        {"fixed point minus infinity", true, {0, -infinite, 0}, {}, 0, 0, 0, {3, 3.0, 30}, {}},
        {"the smallest line delta", false, {int64Min, 0.0, int64Min}, {}, 0, 0, 0, {-3, -3.0, -30}, {}},
        {"the largest line delta",
         true,
         {int64Max, 0.0, int64Max},
         {int64Min, 0.0, 0},
         0,
         0,
         0,
         {-3, -3.0, -30},
         {3, 3.0, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Kept apart from the event being converted, which is changed in place, so the timestamp
        // and flags can be compared with it below.
        const sim::Event before = wheelEvent(c);
        const auto event = makeEvent(before);
        convertWheel(event, c.naturalScrolling);
        const auto& after = dataOf(event);
        // Both axes are checked in every case, so a conversion that spills from the moved axis to
        // the other one fails.
        expectAxis(after, scrollDeltaAxis1, scrollFixedPtDeltaAxis1, scrollPointDeltaAxis1, c.verticalAfter);
        expectAxis(after, scrollDeltaAxis2, scrollFixedPtDeltaAxis2, scrollPointDeltaAxis2,
                   c.horizontalAfter);
        // Nothing else is written.
        EXPECT_EQ(after.integerField(13), 7);
        EXPECT_EQ(after.integerField(100), 2);
        EXPECT_EQ(after.integerField(scrollIsContinuous), c.continuous);
        EXPECT_EQ(after.integerField(scrollPhase), c.phase);
        EXPECT_EQ(after.integerField(scrollMomentumPhase), c.momentum);
        EXPECT_EQ(after.timestampNanoseconds, before.timestampNanoseconds);
        EXPECT_EQ(after.flags, before.flags);
    }
}

TEST(ConvertWheel, ALineDeltaStoredAsADoubleIsReadSafely) {
    // A line delta that arrives as a double (not a number, or beyond the integers) reads as an integer
    // without overflow: not a number is no line, an infinite one is the largest.
    sim::Event values(sim::eventType::scrollWheel);
    // The fixed-point deltas are left unset, so the line deltas alone have to supply a direction.
    values.setDoubleField(scrollDeltaAxis1, notANumber);
    values.setDoubleField(scrollDeltaAxis2, -infinite);
    const auto event = makeEvent(values);
    convertWheel(event, false);
    // Read as a double on purpose: as an integer the value would read 0, which could not be told
    // from a field that had been overwritten with zero.
    EXPECT_TRUE(std::isnan(dataOf(event).doubleField(scrollDeltaAxis1))) << "no direction: untouched";
    // Minus infinity still has a sign, so it counts as one notch in the negative direction: -3
    // lines and -30 points, with natural scrolling off.
    EXPECT_EQ(dataOf(event).integerField(scrollDeltaAxis2), -3);
    EXPECT_EQ(dataOf(event).integerField(scrollPointDeltaAxis2), -30);
}

} // namespace
