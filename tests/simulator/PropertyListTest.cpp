#include "Platform/CoreFoundation/CFPropertyList.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct EqualityCase {
    const char* description;
    CFPropertyList a;
    CFPropertyList b;
    bool equal;
};

TEST(PropertyList, EqualityComparesNumbersByValueAndContainersElementByElement) {
    const CFDictionary curveA{{"HIDAccelIndex", 45056}, {"HIDAccelGainLinear", 1.5}};
    const CFDictionary curveB{{"HIDAccelIndex", 45056.0}, {"HIDAccelGainLinear", 1.5}};
    const CFDictionary curveC{{"HIDAccelIndex", 45056}, {"HIDAccelGainLinear", 1.25}};
    const EqualityCase cases[] = {
        {"integer and real of one value", 1, 1.0, true},
        {"integer and real that differ", 1, 1.5, false},
        {"boolean true and number 1", true, 1, true},
        {"boolean false and number 0", false, 0.0, true},
        {"boolean true and number 2", true, 2, false},
        {"large integers that one double cannot tell apart", std::int64_t{9007199254740993},
         9007199254740992.0, false},
        {"strings of one text", "Tavrin", std::string("Tavrin"), true},
        {"string and number", "1", 1, false},
        {"empty arrays", CFArray{}, CFArray{}, true},
        {"arrays element by element", CFArray{1, 2.0}, CFArray{1.0, 2}, true},
        {"arrays of different length", CFArray{1}, CFArray{1, 1}, false},
        {"arrays in another order", CFArray{1, 2}, CFArray{2, 1}, false},
        {"dictionaries key by key", curveA, curveB, true},
        {"dictionaries with one value changed", curveA, curveC, false},
        {"dictionaries with a key missing", curveA, CFDictionary{{"HIDAccelIndex", 45056}}, false},
        {"array of dictionaries", CFArray{curveA}, CFArray{curveB}, true},
        {"empty array and empty dictionary", CFArray{}, CFDictionary{}, false},
        {"data by content", CFData{1, 2}, CFData{1, 2}, true},
        {"data and string", CFData{65}, "A", false},
        {"not a number is equal to nothing", std::numeric_limits<double>::quiet_NaN(),
         std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.description << ": " << c.a << " vs " << c.b;
        EXPECT_EQ(c.b == c.a, c.equal) << c.description << " (reversed)";
    }
}

TEST(PropertyList, PrintsAsTheDefaultsCommandDoes) {
    EXPECT_EQ(CFPropertyList(true).description(), "1");
    EXPECT_EQ(CFPropertyList(false).description(), "0");
    EXPECT_EQ(CFPropertyList(0.6875).description(), "0.6875");
    EXPECT_EQ(CFPropertyList(0.1).description(), "0.1");
    EXPECT_EQ(CFPropertyList(3.0).description(), "3");
    EXPECT_EQ(CFPropertyList(-12).description(), "-12");
    EXPECT_EQ(CFPropertyList("plain").description(), "plain");
    EXPECT_EQ(CFPropertyList("two words").description(), "\"two words\"");
    EXPECT_EQ(CFPropertyList("say \"hi\"").description(), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(CFPropertyList(CFArray{}).description(), "()");
    EXPECT_EQ(CFPropertyList(CFDictionary{{"Enabled", true}, {"Name", "a b"}}).description(),
              "{\n    Enabled = 1;\n    Name = \"a b\";\n}");
    EXPECT_EQ(CFPropertyList(CFArray{CFDictionary{{"k", 1}}}).compactDescription(), "( { k = 1; } )");
}

TEST(PropertyList, NumberValueCoversBooleansAndNumbersOnly) {
    EXPECT_EQ(CFPropertyList(true).numberValue(), 1.0);
    EXPECT_EQ(CFPropertyList(7).numberValue(), 7.0);
    EXPECT_EQ(CFPropertyList(0.5).numberValue(), 0.5);
    EXPECT_FALSE(CFPropertyList("7").numberValue().has_value());
    EXPECT_FALSE(CFPropertyList(CFArray{}).numberValue().has_value());
}

} // namespace
