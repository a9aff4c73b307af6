// The curve sets the program must write, as numbers worked out apart from it, for tests that check
// curves without taking their expectations from the code under test.
#pragma once

#include "Tavrin/PointerAcceleration.hpp"

#include <array>
#include <cstdint>

// The expected numbers here were worked out apart from the program, at 50 significant digits, from
// the formulas of the curve model: gains of m1 = multiplier × PointerSpeed × 0.78125 (2.5735·m1,
// √(2.8505·m1/scale), −∛(0.9208·m1/scale²), ⁴√(0.1898·m1/scale³)) or multiplier × PointerSpeed / 0.24,
// in 16.16 rounded half away from zero.

namespace expected_curves {

// One expected curve: index, tangent speed, and the gains (0 where the mode has none).
struct Curve {
    std::int64_t index;
    std::int64_t tangent;
    std::int64_t linear;
    std::int64_t parabolic;
    std::int64_t cubic;
    std::int64_t quartic;
};
using Set = std::array<Curve, 10>;

// Windows acceleration.
constexpr Set enhancedDefault{{
    {0, 190054, 4118, 17289, -18496, 17099},
    {8192, 190054, 8235, 24450, -23304, 20334},
    {32768, 190054, 32941, 48900, -36992, 28757},
    {45056, 190054, 65882, 69155, -46607, 34197},
    {57344, 190054, 98822, 84697, -53352, 37846},
    {65536, 190054, 131763, 97799, -58722, 40668},
    {98304, 190054, 197645, 119779, -67220, 45006},
    {131072, 190054, 263526, 138309, -73985, 48363},
    {163840, 190054, 362349, 162182, -82270, 52370},
    {196608, 190054, 461171, 182966, -89157, 55625},
}};
// Scale 0.1 and speed 10.
constexpr Set enhancedShortFast{{
    {0, 19005, 41176, 172886, -184962, 170987},
    {8192, 19005, 82352, 244498, -233037, 203339},
    {32768, 19005, 329408, 488996, -369923, 287565},
    {45056, 19005, 658816, 691545, -466074, 341975},
    {57344, 19005, 988224, 846966, -533522, 378457},
    {65536, 19005, 1317632, 977992, -587217, 406679},
    {98304, 19005, 1976448, 1197791, -672195, 450064},
    {131072, 19005, 2635264, 1383090, -739847, 483625},
    {163840, 19005, 3623488, 1621817, -822702, 523703},
    {196608, 19005, 4611712, 1829656, -891568, 556248},
}};
// Scale 10 and speed 0.1.
constexpr Set enhancedLongSlow{{
    {0, 1900544, 412, 1729, -1850, 1710},
    {8192, 1900544, 824, 2445, -2330, 2033},
    {32768, 1900544, 3294, 4890, -3699, 2876},
    {45056, 1900544, 6588, 6915, -4661, 3420},
    {57344, 1900544, 9882, 8470, -5335, 3785},
    {65536, 1900544, 13176, 9780, -5872, 4067},
    {98304, 1900544, 19764, 11978, -6722, 4501},
    {131072, 1900544, 26353, 13831, -7398, 4836},
    {163840, 1900544, 36235, 16218, -8227, 5237},
    {196608, 1900544, 46117, 18297, -8916, 5562},
}};
// Constant speed.
constexpr Set constantDefault{{
    {0, 190054, 8533, 0, 0, 0},
    {8192, 190054, 17067, 0, 0, 0},
    {32768, 190054, 68267, 0, 0, 0},
    {45056, 190054, 136533, 0, 0, 0},
    {57344, 190054, 204800, 0, 0, 0},
    {65536, 190054, 273067, 0, 0, 0},
    {98304, 190054, 409600, 0, 0, 0},
    {131072, 190054, 546133, 0, 0, 0},
    {163840, 190054, 750933, 0, 0, 0},
    {196608, 190054, 955733, 0, 0, 0},
}};
constexpr Set constantShortFast{{
    {0, 19005, 85333, 0, 0, 0},
    {8192, 19005, 170667, 0, 0, 0},
    {32768, 19005, 682667, 0, 0, 0},
    {45056, 19005, 1365333, 0, 0, 0},
    {57344, 19005, 2048000, 0, 0, 0},
    {65536, 19005, 2730667, 0, 0, 0},
    {98304, 19005, 4096000, 0, 0, 0},
    {131072, 19005, 5461333, 0, 0, 0},
    {163840, 19005, 7509333, 0, 0, 0},
    {196608, 19005, 9557333, 0, 0, 0},
}};
constexpr Set constantLongSlow{{
    {0, 1900544, 853, 0, 0, 0},
    {8192, 1900544, 1707, 0, 0, 0},
    {32768, 1900544, 6827, 0, 0, 0},
    {45056, 1900544, 13653, 0, 0, 0},
    {57344, 1900544, 20480, 0, 0, 0},
    {65536, 1900544, 27307, 0, 0, 0},
    {98304, 1900544, 40960, 0, 0, 0},
    {131072, 1900544, 54613, 0, 0, 0},
    {163840, 1900544, 75093, 0, 0, 0},
    {196608, 1900544, 95573, 0, 0, 0},
}};

// Scale 2 (a longer curve) and speed 1.
constexpr Set enhancedLong{{
    {0, 380109, 4118, 12225, -11652, 10167},
    {8192, 380109, 8235, 17289, -14680, 12091},
    {32768, 380109, 32941, 34577, -23304, 17099},
    {45056, 380109, 65882, 48900, -29361, 20334},
    {57344, 380109, 98822, 59890, -33610, 22503},
    {65536, 380109, 131763, 69155, -36992, 24181},
    {98304, 380109, 197645, 84697, -42346, 26761},
    {131072, 380109, 263526, 97799, -46607, 28757},
    {163840, 380109, 362349, 114680, -51827, 31140},
    {196608, 380109, 461171, 129376, -56165, 33075},
}};
constexpr Set constantLong{{
    {0, 380109, 8533, 0, 0, 0},
    {8192, 380109, 17067, 0, 0, 0},
    {32768, 380109, 68267, 0, 0, 0},
    {45056, 380109, 136533, 0, 0, 0},
    {57344, 380109, 204800, 0, 0, 0},
    {65536, 380109, 273067, 0, 0, 0},
    {98304, 380109, 409600, 0, 0, 0},
    {131072, 380109, 546133, 0, 0, 0},
    {163840, 380109, 750933, 0, 0, 0},
    {196608, 380109, 955733, 0, 0, 0},
}};

inline AccelerationCurve curveOf(const Curve& c, bool enhance) {
    if (enhance) {
        return {c.index, c.tangent, 655360000, c.linear, c.parabolic, c.cubic, c.quartic, true};
    }
    return {c.index, c.tangent, 655360000, c.linear, 0, 0, 0, false};
}

// The curve set as the property list the mouse services hold: an array of dictionaries of integers,
// under the names the HID event system reads, built here key by key.
inline CFPropertyList propertyListOf(const Set& set, bool enhance) {
    CFArray curves;
    for (const Curve& c : set) {
        CFDictionary curve{{"HIDAccelIndex", c.index},
                           {"HIDAccelTangentSpeedLinear", c.tangent},
                           {"HIDAccelTangentSpeedParabolicRoot", 655360000},
                           {"HIDAccelGainLinear", c.linear}};
        if (enhance) {
            curve.emplace("HIDAccelGainParabolic", c.parabolic);
            curve.emplace("HIDAccelGainCubic", c.cubic);
            curve.emplace("HIDAccelGainQuartic", c.quartic);
        }
        curves.push_back(CFPropertyList(std::move(curve)));
    }
    return CFPropertyList(std::move(curves));
}

} // namespace expected_curves
