// Quartz events as the taps read and write them: fields, flags, location, type and time stamps.
#include "Platform/CoreGraphics/CGEvent.hpp"

#include "support/TemporaryHome.hpp"

#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr double infinity = std::numeric_limits<double>::infinity();
// NaN is unequal to itself, so a value expected to be NaN can't be checked with EXPECT_EQ and
// needs std::isnan.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// One value written and the two ways of reading it back. The setAsDouble flag picks which of
// integer and real is written, and the other is ignored.
struct FieldCase {
    const char* description;
    bool setAsDouble;
    std::int64_t integer; // the value set, when set as an integer
    double real;          // the value set, when set as a double
    std::int64_t readInteger;
    double readDouble; // NaN: reads as not a number
};

// Each case writes one field through one setter and reads it through both getters. The value keeps
// the form in which it was set, and conversion happens on reading, so 0.1 reads as integer 0 but
// is still 0.1 as a double.
TEST(CGEvent, FieldsKeepWhatWasSetAndConvertWhenReadTheOtherWay) {
    // Casting a double beyond the range of int64 is undefined in C++, so such values have to be
    // clamped first. The largest integer is 2^63 - 1, which a double can't hold: the literal
    // 9223372036854775807.0 rounds to 2^63, the same double as in the last case.
    const FieldCase cases[] = {
        {"an integer", false, 5, 0, 5, 5.0},
        {"a negative integer", false, -3, 0, -3, -3.0},
        {"the smallest integer", false, int64Min, 0, int64Min, -9223372036854775808.0},
        {"the largest integer", false, int64Max, 0, int64Max, 9223372036854775807.0},
        {"a fraction reads as 0 lines", true, 0, 0.1, 0, 0.1},
        {"a negative double is cut towards zero", true, 0, -2.7, -2, -2.7},
        {"not a number reads as integer 0", true, 0, notANumber, 0, notANumber},
        {"infinity saturates", true, 0, infinity, int64Max, infinity},
        {"minus infinity saturates", true, 0, -infinity, int64Min, -infinity},
        {"a double beyond the integers saturates", true, 0, 1e30, int64Max, 1e30},
        {"2^63 is just beyond the integers", true, 0, 9223372036854775808.0, int64Max, 9223372036854775808.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // A new event for each case keeps a value from leaking into the next.
        const auto event = makeEvent(sim::Event(sim::eventType::scrollWheel));
        if (c.setAsDouble) {
            CGEventSetDoubleValueField(event, kCGScrollWheelEventFixedPtDeltaAxis1, c.real);
        } else {
            CGEventSetIntegerValueField(event, kCGScrollWheelEventFixedPtDeltaAxis1, c.integer);
        }
        EXPECT_EQ(CGEventGetIntegerValueField(event, kCGScrollWheelEventFixedPtDeltaAxis1), c.readInteger);
        const double read = CGEventGetDoubleValueField(event, kCGScrollWheelEventFixedPtDeltaAxis1);
        if (std::isnan(c.readDouble)) {
            EXPECT_TRUE(std::isnan(read));
        } else {
            EXPECT_EQ(read, c.readDouble);
        }
    }
}

// The fields get the distinct values 1 to 10, so a write that landed in the wrong field would show
// up as a wrong number.
TEST(CGEvent, SettingOneScrollFieldChangesNoOther) {
    const CGEventField fields[] = {
        kCGScrollWheelEventDeltaAxis1,        kCGScrollWheelEventDeltaAxis2,
        kCGScrollWheelEventIsContinuous,      kCGScrollWheelEventFixedPtDeltaAxis1,
        kCGScrollWheelEventFixedPtDeltaAxis2, kCGScrollWheelEventPointDeltaAxis1,
        kCGScrollWheelEventPointDeltaAxis2,   kCGScrollWheelEventScrollPhase,
        kCGScrollWheelEventMomentumPhase,     kCGMouseEventButtonNumber,
    };
    const auto event = makeEvent(sim::Event(sim::eventType::scrollWheel));
    for (const auto field : fields) {
        EXPECT_EQ(CGEventGetIntegerValueField(event, field), 0) << "a field never set reads 0: " << field;
    }
    std::int64_t value = 1;
    for (const auto field : fields) {
        CGEventSetIntegerValueField(event, field, value++);
    }
    // This field is fourth in the list and held 4. The double replaces that integer, so its
    // integer reading becomes 0 while its neighbours keep 3 and 5.
    CGEventSetDoubleValueField(event, kCGScrollWheelEventFixedPtDeltaAxis1, 0.25);
    value = 1;
    for (const auto field : fields) {
        const std::int64_t expected = field == kCGScrollWheelEventFixedPtDeltaAxis1 ? 0 : value;
        EXPECT_EQ(CGEventGetIntegerValueField(event, field), expected) << "field " << field;
        // The count goes up for the overwritten field too, which keeps the later fields in step
        // with the values they were given.
        ++value;
    }
    EXPECT_EQ(CGEventGetDoubleValueField(event, kCGScrollWheelEventFixedPtDeltaAxis1), 0.25);
}

// Each statement runs in a child process, so the test goes on after it dies, and the text is a
// pattern matched against what the child wrote to standard error.
TEST(CGEvent, FieldCallsWithoutAnEventOrBeyondTheModelledFieldsStopTheProcess) {
    // In this style the child starts the test program afresh instead of going on from a bare fork,
    // which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const CGEventRef none;
    EXPECT_DEATH(CGEventGetIntegerValueField(none, kCGScrollWheelEventDeltaAxis1),
                 "simulated machine: CGEventGetIntegerValueField called with no event");
    EXPECT_DEATH(CGEventSetIntegerValueField(none, kCGScrollWheelEventDeltaAxis1, 3),
                 "CGEventSetIntegerValueField called with no event");
    EXPECT_DEATH(CGEventGetDoubleValueField(none, kCGScrollWheelEventFixedPtDeltaAxis1),
                 "CGEventGetDoubleValueField called with no event");
    EXPECT_DEATH(CGEventSetDoubleValueField(none, kCGScrollWheelEventFixedPtDeltaAxis1, 3.0),
                 "CGEventSetDoubleValueField called with no event");
    const auto event = makeEvent(sim::Event(sim::eventType::scrollWheel));
    // 256 is the first number past the last field, 255. The parentheses are escaped because the
    // expected text is a regular expression.
    EXPECT_DEATH(CGEventGetIntegerValueField(event, static_cast<CGEventField>(256)),
                 "event field 256 is not modelled \\(fields go up to 255\\)");
}

TEST(CGEvent, TypeLocationAndFlags) {
    sim::Event values(sim::eventType::otherMouseDown);
    values.x = 120.5;
    values.y = 44;
    const auto event = makeEvent(values);
    EXPECT_EQ(CGEventGetType(event), kCGEventOtherMouseDown);
    EXPECT_EQ(CGEventGetLocation(event).x, 120.5);
    EXPECT_EQ(CGEventGetLocation(event).y, 44);
    EXPECT_EQ(CGEventGetFlags(event), 0U);
    const CGEventFlags xcode = kCGEventFlagMaskControl | kCGEventFlagMaskCommand |
                               kCGEventFlagMaskNumericPad | kCGEventFlagMaskSecondaryFn;
    CGEventSetFlags(event, xcode);
    // The four masks are 0x40000, 0x100000, 0x200000 and 0x800000, which add up to 0xB40000.
    EXPECT_EQ(CGEventGetFlags(event), 0xB40000U);
    // A mask has one bit for each event type, and a scroll wheel event is type 22.
    EXPECT_EQ(CGEventMaskBit(kCGEventScrollWheel), CGEventMask{1} << 22);
    EXPECT_EQ(CGEventMaskBit(kCGEventTapDisabledByTimeout), 0U) << "notifications are in no mask";
}

// One event is read under two machines. Its stored time stays in nanoseconds, and the machine in
// scope at the time of the read decides the unit returned.
TEST(CGEvent, TimestampIsUptimeInNanosecondsOrInMachTicks) {
    sim::Event values(sim::eventType::scrollWheel);
    values.timestampNanoseconds = 1'250'000'000;
    const auto event = makeEvent(values);
    const test::TemporaryHome home;
    {
        sim::MachineSettings intel;
        intel.userHome = home.path();
        // The inner block ends this machine before the second one is started.
        const sim::MachineScope scope(intel);
        EXPECT_EQ(CGEventGetTimestamp(event), 1'250'000'000U);
    }
    sim::MachineSettings appleSilicon;
    appleSilicon.userHome = home.path();
    // A tick lasts numer / denom = 125 / 3 nanoseconds, so 1,250,000,000 ns * 3 / 125 = 30,000,000
    // ticks.
    appleSilicon.timebaseNumer = 125;
    appleSilicon.timebaseDenom = 3;
    appleSilicon.timestampsInMachTicks = true;
    const sim::MachineScope scope(appleSilicon);
    EXPECT_EQ(CGEventGetTimestamp(event), 30'000'000U) << "24 MHz ticks";
}

} // namespace
