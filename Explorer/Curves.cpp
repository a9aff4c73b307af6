/*
 * Builds the set of pointer curves a mouse is expected to hold and reads the two tuning numbers
 * that scale it. `tuning` turns a stored value into a factor from 0.1 to 10, and `expectedCurves`
 * takes two such factors and emits one dictionary for each slider position, its numbers turned to
 * 16.16 integers by `fixed16`. Both tables are constant and there is no shared state, so calls may
 * come in any order.
 */
#include "Explorer/Curves.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace explore {

namespace {

// Multiplies by 65536 and rounds, so 0.6875 becomes 45056; what would leave the signed 32-bit
// range stops at its ends.
std::int64_t fixed16(double value) {
    const double scaled = std::round(value * 65536.0);
    // Casting a NaN or an infinity to an integer is undefined, so these give 0 first.
    if (!std::isfinite(scaled)) {
        return 0;
    }
    if (scaled >= 2147483647.0) {
        return 2147483647;
    }
    if (scaled <= -2147483648.0) {
        return -2147483648LL;
    }
    return static_cast<std::int64_t>(scaled);
}

// Slider positions and the Windows pointer speed paired with each.
constexpr std::array<std::pair<double, int>, 10> positions = {{
    {0, 1},
    {0.125, 2},
    {0.5, 4},
    {0.6875, 6},
    {0.875, 8},
    {1.0, 10},
    {1.5, 12},
    {2.0, 14},
    {2.5, 17},
    {3.0, 20},
}};

// The multiplier of each Windows pointer speed, 1 to 20.
constexpr std::array<double, 20> multipliers = {0.03125, 0.0625, 0.125, 0.25, 0.375, 0.5,  0.625,
                                                0.75,    0.875,  1.0,   1.25, 1.5,   1.75, 2.0,
                                                2.25,    2.5,    2.75,  3.0,  3.25,  3.5};

} // namespace

std::optional<double> tuning(const std::optional<::PropertyList>& stored) {
    if (!stored) {
        return 1.0;
    }
    double value = 0;
    if (const auto* real = stored->real()) {
        value = *real;
    } else if (const auto* integer = stored->integer()) {
        value = static_cast<double>(*integer);
    } else {
        return std::nullopt;
    }
    // Zero and negative numbers fall back to 1 here, before the clamp could lift them to 0.1.
    if (!std::isfinite(value) || value <= 0) {
        return 1.0;
    }
    return std::clamp(value, 0.1, 10.0);
}

::PropertyList expectedCurves(bool precision, double scale, double speed) {
    ::PropertyListArray curves;
    const std::int64_t tangent = fixed16(2.9 * scale);
    for (const auto& [position, windowsSpeed] : positions) {
        ::PropertyListDictionary curve;
        curve.insert_or_assign("HIDAccelIndex", ::PropertyList(fixed16(position)));
        curve.insert_or_assign("HIDAccelTangentSpeedLinear", ::PropertyList(tangent));
        curve.insert_or_assign("HIDAccelTangentSpeedParabolicRoot", ::PropertyList(std::int64_t{655360000}));
        // Speeds count from 1, the table from 0: speed 10 reads element 9, which is 1.0.
        const double m = multipliers[static_cast<std::size_t>(windowsSpeed - 1)] * speed;
        if (precision) {
            const double m1 = m * 0.78125;
            curve.insert_or_assign("HIDAccelGainLinear", ::PropertyList(fixed16(m1 * 2.5735)));
            curve.insert_or_assign("HIDAccelGainParabolic",
                                   ::PropertyList(fixed16(std::sqrt(m1 * 2.8505 / scale))));
            // The cube root keeps the negative sign, which `std::pow` with a fraction could not
            // give.
            curve.insert_or_assign("HIDAccelGainCubic",
                                   ::PropertyList(fixed16(std::cbrt(m1 * -0.9208 / (scale * scale)))));
            curve.insert_or_assign(
                "HIDAccelGainQuartic",
                ::PropertyList(fixed16(std::pow(m1 * 0.1898 / (scale * scale * scale), 0.25))));
        } else {
            curve.insert_or_assign("HIDAccelGainLinear", ::PropertyList(fixed16(m / 0.24)));
        }
        curves.emplace_back(std::move(curve));
    }
    return curves;
}

} // namespace explore
