/*
 * These tests check the functions that turn two speed settings and a mode into pointer curves,
 * without launching the program. accelerationCurves builds a set of ten curves, propertyList turns
 * the set into the value to be stored, and isPropertyListOf and describeValue read such a value
 * back. Underneath lie the numeric helpers for rounding, table lookup, polynomial gain and points
 * per count, each tested alone. Expected curves come from expected_curves, made comparable by
 * curveOf. The tests share no changing state, so they can run in any order.
 */
#include "support/ExpectedCurves.hpp"

#include "Tavrin/PointerAcceleration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace expected_curves;

// NaN compares unequal even to itself, so it serves only as an input here; a NaN result has to be
// checked with std::isnan.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// One pair of settings with the sets expected in both modes. The sets are held by reference, so
// they must outlive the table.
struct CurveSetCase {
    const char* description;
    double speedScale;
    double pointerSpeed;
    const Set& enhanced;
    const Set& constant;
};

TEST(CurveModel, CurveSetsForEverySliderPositionInBothModes) {
    // The rows pin down two separate rules: a setting that is zero, negative or not finite counts
    // as 1, while a finite positive one is clamped to the range 0.1 to 10. So -0.5 becomes 1 and
    // not 0.1, and infinity becomes 1 and not 10.
    const CurveSetCase cases[] = {
        {"both keys missing (they read as 0)", 0, 0, enhancedDefault, constantDefault},
        {"both 1", 1, 1, enhancedDefault, constantDefault},
        {"negative values count as 1", -3, -0.5, enhancedDefault, constantDefault},
        {"values that are not numbers count as 1", nan, nan, enhancedDefault, constantDefault},
        {"infinite values count as 1", infinity, infinity, enhancedDefault, constantDefault},
        {"minus infinity counts as 1", -infinity, -infinity, enhancedDefault, constantDefault},
        {"scale 0.05 counts as 0.1, speed 50 as 10", 0.05, 50, enhancedShortFast, constantShortFast},
        {"scale 0.1 and speed 10, the clamps themselves", 0.1, 10, enhancedShortFast, constantShortFast},
        {"scale 50 counts as 10, speed 0.05 as 0.1", 50, 0.05, enhancedLongSlow, constantLongSlow},
    };
    for (const auto& c : cases) {
        for (const bool enhance : {true, false}) {
            const Set& expected = enhance ? c.enhanced : c.constant;
            const CurveSet curves = accelerationCurves(enhance, c.speedScale, c.pointerSpeed);
            // This has to be an ASSERT: the loop below uses positions in curves to index expected,
            // so a set of another size must end the test first.
            ASSERT_EQ(curves.size(), 10U) << c.description;
            for (std::size_t i = 0; i < curves.size(); ++i) {
                EXPECT_EQ(curves[i], curveOf(expected[i], enhance))
                    << c.description << (enhance ? ", Windows acceleration" : ", constant speed")
                    << ", curve " << i;
            }
        }
    }
}

TEST(CurveModel, PropertyListHoldsEveryParameterOfTheCurveAsAnInteger) {
    const CFPropertyList windows = propertyList(accelerationCurves(true, 0, 0));
    // A reference into windows, which therefore has to stay alive as long as curve is used.
    // Position 3 is the curve for slider 0.6875, as 0.6875 × 65536 = 45056.
    const CFDictionary& curve = *windows.array()->at(3).dictionary();
    // Every number is a count of 65536ths: 2.9 × 65536 = 190054.4 is stored as 190054, and 10000
    // becomes 655360000.
    EXPECT_EQ(CFPropertyList(curve),
              CFPropertyList(CFDictionary{{"HIDAccelIndex", 45056},
                                          {"HIDAccelTangentSpeedLinear", 190054},
                                          {"HIDAccelTangentSpeedParabolicRoot", 655360000},
                                          {"HIDAccelGainLinear", 65882},
                                          {"HIDAccelGainParabolic", 69155},
                                          {"HIDAccelGainCubic", -46607},
                                          {"HIDAccelGainQuartic", 34197}}));
    // Property lists compare numbers by value, so the comparison above would also pass with reals.
    // Only a non-null integer() shows the kind.
    EXPECT_NE(curve.at("HIDAccelGainCubic").integer(), nullptr) << "integer numbers, not reals";
    const CFPropertyList constant = propertyList(accelerationCurves(false, 0, 0));
    // A constant-speed curve carries no parabolic, cubic or quartic key at all. A linear gain of 1
    // gives 0.24 points per count, so the lowest multiplier, 0.03125, needs 0.03125 / 0.24 × 65536
    // = 8533.3, stored as 8533.
    EXPECT_EQ(CFPropertyList(*constant.array()->at(0).dictionary()),
              CFPropertyList(CFDictionary{{"HIDAccelIndex", 0},
                                          {"HIDAccelTangentSpeedLinear", 190054},
                                          {"HIDAccelTangentSpeedParabolicRoot", 655360000},
                                          {"HIDAccelGainLinear", 8533}}));
}

// A copy of `list` with curve `index` changed by `change`.
CFPropertyList withCurve(const CFPropertyList& list, std::size_t index,
                         const std::function<void(CFDictionary&)>& change) {
    // Both the array and the dictionary are changed as local copies, so the changed curve must be
    // put back into the array before it is returned. The list must hold a dictionary at the given
    // index, since neither pointer is checked.
    CFArray curves = *list.array();
    CFDictionary curve = *curves[index].dictionary();
    change(curve);
    curves[index] = curve;
    return curves;
}

TEST(CurveModel, IsPropertyListOfComparesAsPropertyListsDo) {
    const CurveSet set = accelerationCurves(true, 0, 0);
    const CFPropertyList list = propertyList(set);
    CFArray reals;
    for (const auto& curve : *list.array()) {
        CFDictionary entries;
        for (const auto& [key, value] : *curve.dictionary()) {
            // The pointer from integer() is dereferenced unchecked, which relies on propertyList
            // writing integers only. These fit in 32 bits, so a double holds them exactly.
            entries.emplace(key, static_cast<double>(*value.integer()));
        }
        reals.emplace_back(entries);
    }
    // The nine that remain are all correct, so only a check of the length can tell this list from
    // the full one.
    CFArray nine = *list.array();
    nine.pop_back();
    CFArray notDictionaries = *list.array();
    notDictionaries[4] = 45056;
    // Each row is judged twice below, by isPropertyListOf and by the equality operator, so the two
    // cannot drift apart unnoticed.
    const struct {
        const char* description;
        CFPropertyList value;
        bool holds;
    } cases[] = {
        {"the set's own property list", list, true},
        {"a list built again", propertyList(accelerationCurves(true, 0, 0)), true},
        {"every number a real of the same value", reals, true},
        {"the constant-speed set", propertyList(accelerationCurves(false, 0, 0)), false},
        {"another speed scale", propertyList(accelerationCurves(true, 2, 0)), false},
        {"one gain changed",
         withCurve(list, 9, [](CFDictionary& c) { c.insert_or_assign("HIDAccelGainQuartic", 1); }), false},
        {"one gain a real that is not a whole number",
         withCurve(list, 0, [](CFDictionary& c) { c.insert_or_assign("HIDAccelGainLinear", 4118.5); }),
         false},
        {"a key missing", withCurve(list, 2, [](CFDictionary& c) { c.erase("HIDAccelGainCubic"); }), false},
        {"a key more", withCurve(list, 2, [](CFDictionary& c) { c.emplace("HIDAccelGainQuintic", 0); }),
         false},
        {"a key renamed",
         withCurve(list, 5,
                   [](CFDictionary& c) {
                       // The copy must come before the erase, because at() reads the entry that
                       // erase removes. The number of keys and the values stay the same, so only
                       // comparing key names finds the difference.
                       c.emplace("HIDAccelGainCubiX", c.at("HIDAccelGainCubic"));
                       c.erase("HIDAccelGainCubic");
                   }),
         false},
        {"a value of another kind",
         withCurve(list, 1, [](CFDictionary& c) { c.insert_or_assign("HIDAccelIndex", "8192"); }), false},
        {"nine curves", nine, false},
        {"a curve that is not a dictionary", notDictionaries, false},
        {"an empty list", CFArray{}, false},
        {"not a list", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPropertyListOf(c.value, set), c.holds) << c.description;
        EXPECT_EQ(c.value == list, c.holds) << c.description << ": the equality of property lists agrees";
    }
    // The constant-speed set has dictionaries of four keys instead of seven, so the comparison
    // must not count on a fixed number of keys.
    EXPECT_TRUE(
        isPropertyListOf(propertyList(accelerationCurves(false, 0, 0)), accelerationCurves(false, 0, 0)));
    EXPECT_FALSE(isPropertyListOf(list, accelerationCurves(false, 0, 0)));
}

// toFixed16 multiplies by 65536, rounds, and clamps to the signed 32-bit range. Dividing by 65536
// is exact in binary, so 2.5 / 65536 comes back as exactly 2.5 units and really tests the half. A
// huge finite value is clamped, but an infinite one gives 0.
TEST(CurveModel, ToFixed16RoundsHalvesAwayFromZeroAndKeepsTo32Bits) {
    const struct {
        const char* description;
        double x;
        std::int64_t expected;
    } cases[] = {
        {"the default slider position", 0.6875, 45056},
        {"one", 1.0, 65536},
        {"minus one", -1.0, -65536},
        {"half a unit rounds up", 0.5 / 65536, 1},
        {"minus half a unit rounds down", -0.5 / 65536, -1},
        {"just below half a unit", 0.49 / 65536, 0},
        {"two and a half units round up", 2.5 / 65536, 3},
        {"minus two and a half units round down", -2.5 / 65536, -3},
        {"half a unit below the largest value rounds up to it", 2147483646.5 / 65536, 2147483647},
        {"half a unit above the smallest value rounds down to it", -2147483647.5 / 65536, -2147483648LL},
        {"the largest value that fits", 2147483647.0 / 65536, 2147483647},
        {"2^31 over 65536 is one too many", 32768.0, 2147483647},
        {"far above the range", 1e300, 2147483647},
        {"the smallest value that fits", -32768.0, -2147483648LL},
        {"far below the range", -1e300, -2147483648LL},
        {"not a number", nan, 0},
        {"infinite", infinity, 0},
        {"minus infinite", -infinity, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toFixed16(c.x), c.expected) << c.description;
    }
}

TEST(CurveModel, InterpolateFollowsTheTableAndKeepsToItsEnds) {
    // A named array, because the span in the table below only points at the data and does not keep
    // it alive.
    const std::array<TablePoint, 1> single{{{2.0, 7.0}}};
    // The inner rows lie midway between two points, so the result is the mean of their values:
    // 0.325 lies midway between 0.15 and 0.5, which gives (0.2 + 0.5) / 2 = 0.35. Outside the
    // table the end value holds; nothing is extrapolated.
    const struct {
        const char* description;
        std::span<const TablePoint> table;
        double x;
        double expected;
    } cases[] = {
        {"an empty table gives the argument back", {}, 3.7, 3.7},
        {"a single point, below it", single, 1.0, 7.0},
        {"a single point, above it", single, 9.0, 7.0},
        {"below the first x", clickTimeTable, 0.01, 0.2},
        {"at the first x", clickTimeTable, 0.15, 0.2},
        {"between the first two points", clickTimeTable, 0.325, 0.35},
        {"at an inner point", clickTimeTable, 0.5, 0.5},
        {"between the last two points", clickTimeTable, 2.75, 0.7},
        {"at the last x", clickTimeTable, 5.0, 0.9},
        {"above the last x", clickTimeTable, 60.0, 0.9},
        {"between two Windows speeds", windowsSpeedMultipliers, 10.5, 1.125},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(interpolate(c.table, c.x), c.expected, 1e-12) << c.description;
    }
    // Every whole Windows speed gives exactly its multiplier.
    const double multipliers[] = {0.03125, 0.0625, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0,
                                  1.25,    1.5,    1.75,  2.0,  2.25,  2.5, 2.75,  3.0,  3.25,  3.5};
    // Speeds start at 1 and the array at 0, hence the shift by one. The comparison is exact: at a
    // table point no rounding error may creep in.
    for (int speed = 1; speed <= 20; ++speed) {
        EXPECT_EQ(interpolate(windowsSpeedMultipliers, speed), multipliers[speed - 1]) << "speed " << speed;
    }
    // A value that is not a number lies nowhere in the table; it comes back rather than reading past it.
    EXPECT_TRUE(std::isnan(interpolate(clickTimeTable, nan)));
}

TEST(CurveModel, GainIsThePolynomialAndGainSlopeItsDerivative) {
    // 1·0.5 + (2·0.5)² + (3·0.5)³ + (4·0.5)⁴ and 1 + 2·2²·0.5 + 3·3³·0.5² + 4·4⁴·0.5³.
    EXPECT_DOUBLE_EQ(gain(1, 2, 3, 4, 0.5), 20.875);
    EXPECT_DOUBLE_EQ(gainSlope(1, 2, 3, 4, 0.5), 153.25);
    // The sign is raised to the power together with the coefficient, so a negative cubic one
    // subtracts: (-3·0.5)³ = -3.375 in place of 3.375, which takes 6.75 from 20.875. The slope
    // loses 2 · 20.25 in the same way.
    EXPECT_DOUBLE_EQ(gain(1, 2, -3, 4, 0.5), 14.125);
    EXPECT_DOUBLE_EQ(gainSlope(1, 2, -3, 4, 0.5), 112.75);
}

TEST(CurveModel, PointsPerCountFollowsTheCurveAndItsTangent) {
    const AccelerationCurve windows = curveOf(enhancedDefault[3], true); // slider 0.6875
    // The first three rows lie below the tangent speed, where the polynomial applies, and the last
    // above it, where the straight line takes over.
    const struct {
        const char* description;
        double counts;
        double expected;
    } cases[] = {
        {"one count a report, low on the curve", 1, 0.283691},
        {"four counts", 4, 0.386918},
        {"sixteen counts, just below the tangent speed", 16, 0.679952},
        {"sixty-four counts, on the tangent line", 64, 1.180069},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(pointsPerCount(windows, c.counts), c.expected, 1e-6) << c.description;
    }
    // A constant-speed curve gives its multiplier at every speed; missing keys count as 0 (no tangent
    // speed: the tangent line at 0 is the linear gain).
    for (const double counts : {1.0, 4.0, 16.0, 64.0, 500.0}) {
        // The wider tolerance leaves room for a gain held in whole 65536ths: 1 / 0.24 × 65536 =
        // 273066.67, and rounding that to 273067 shifts the result by about 0.000001.
        EXPECT_NEAR(pointsPerCount(curveOf(constantDefault[5], false), counts), 1.0, 1e-5) << counts;
        EXPECT_DOUBLE_EQ(pointsPerCount(CurveDictionary{{"HIDAccelGainLinear", 65536}}, counts), 0.24)
            << counts;
    }
}

TEST(CurveModel, DescribeValueShowsTheCurveNearestTheSlider) {
    const CFPropertyList constant = propertyList(accelerationCurves(false, 0, 0));
    const CFPropertyList windows = propertyList(accelerationCurves(true, 0, 0));
    const std::string prefix = "(points per count at 1/4/16/64 counts a report, at the slider's position: ";
    // The slider picks the nearest curve; nothing is blended. From 0.6 it is 0.0875 to 0.6875 but
    // 0.1 to 0.5. From 0.59375 both distances are exactly 0.09375, also in binary, so that row is
    // a true tie.
    const struct {
        const char* description;
        const CFPropertyList& value;
        double slider;
        std::string expected;
    } cases[] = {
        {"constant speed at the default position", constant, 0.6875, prefix + "0.50 0.50 0.50 0.50)"},
        {"0.6 is nearer 0.6875 than 0.5", constant, 0.6, prefix + "0.50 0.50 0.50 0.50)"},
        {"halfway between 0.5 and 0.6875 keeps the lower", constant, 0.59375,
         prefix + "0.25 0.25 0.25 0.25)"},
        {"below every position", constant, -1, prefix + "0.03 0.03 0.03 0.03)"},
        {"above every position", constant, 7, prefix + "3.50 3.50 3.50 3.50)"},
        {"Windows acceleration at the default position", windows, 0.6875, prefix + "0.28 0.39 0.68 1.18)"},
    };
    for (const auto& c : cases) {
        // The Windows row is the result of the points-per-count test at two decimals: 0.283691
        // shows as 0.28 and 1.180069 as 1.18.
        EXPECT_EQ(describeValue(c.value, c.slider), c.expected) << c.description;
    }
    // "PointerSpeed" 2 doubles every multiplier.
    EXPECT_EQ(describeValue(propertyList(accelerationCurves(false, 0, 2)), 1.0),
              prefix + "2.00 2.00 2.00 2.00)");

    // Values that hold no curves are still described: an empty array as absent, a number or a
    // plain array by its content.
    EXPECT_EQ(describeValue(CFArray{}), "(none)");
    EXPECT_EQ(describeValue(500000000), "= 500000000");
    EXPECT_EQ(describeValue(0), "= 0");
    EXPECT_EQ(describeValue(1), "= 1");
    EXPECT_EQ(describeValue(CFArray{1, 2}), "= ( 1, 2 )");
}

} // namespace
