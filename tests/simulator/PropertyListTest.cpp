/*
 * Pins down how PropertyList values compare, copy, print and convert to numbers. Values are built
 * straight from literals, arrays, dictionaries, data and dates, then put through ==, the two
 * description calls and numberValue. Copies share their elements yet must compare as values, so
 * the equality rules and the sharing rules are tested against each other, above all for reals that
 * are not a number. Printed text is compared character for character, which makes quoting,
 * indentation and escaping part of the contract.
 */
#include "Support/PropertyList.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One pair and the answer expected of ==, whichever of the two stands on the left.
struct EqualityCase {
    const char* description;
    PropertyList a;
    PropertyList b;
    bool equal;
};

TEST(PropertyList, EqualityComparesNumbersByValueAndContainersElementByElement) {
    // A and B differ only in 45056 being an integer or a real, so they must be equal; C changes
    // one gain from 1.5 to 1.25.
    const PropertyListDictionary curveA{{"HIDAccelIndex", 45056}, {"HIDAccelGainLinear", 1.5}};
    const PropertyListDictionary curveB{{"HIDAccelIndex", 45056.0}, {"HIDAccelGainLinear", 1.5}};
    const PropertyListDictionary curveC{{"HIDAccelIndex", 45056}, {"HIDAccelGainLinear", 1.25}};
    // Integers must be compared with reals exactly, not by converting to double: 9007199254740993
    // is 2^53 + 1 and would round to 9007199254740992.0, making two different numbers equal.
    // Likewise 2^63 unsigned and the smallest signed integer have the same 64 bits, so the sign
    // has to count.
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
        {"empty arrays", PropertyListArray{}, PropertyListArray{}, true},
        {"arrays element by element", PropertyListArray{1, 2.0}, PropertyListArray{1.0, 2}, true},
        {"arrays of different length", PropertyListArray{1}, PropertyListArray{1, 1}, false},
        {"arrays in another order", PropertyListArray{1, 2}, PropertyListArray{2, 1}, false},
        {"dictionaries key by key", curveA, curveB, true},
        {"dictionaries with one value changed", curveA, curveC, false},
        {"dictionaries with a key missing", curveA, PropertyListDictionary{{"HIDAccelIndex", 45056}}, false},
        {"array of dictionaries", PropertyListArray{curveA}, PropertyListArray{curveB}, true},
        {"empty array and empty dictionary", PropertyListArray{}, PropertyListDictionary{}, false},
        {"data by content", PropertyListData{1, 2}, PropertyListData{1, 2}, true},
        {"data and string", PropertyListData{65}, "A", false},
        {"not a number is equal to nothing", std::numeric_limits<double>::quiet_NaN(),
         std::numeric_limits<double>::quiet_NaN(), false},
        {"the largest unsigned integer and itself", std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint64_t>::max(), true},
        {"2^63 and the real 2^63", std::uint64_t{1} << 63, 9223372036854775808.0, true},
        {"2^63 and the smallest signed integer of the same bits", std::uint64_t{1} << 63,
         std::numeric_limits<std::int64_t>::min(), false},
        {"an unsigned integer that fits 63 bits and the signed one", std::uint64_t{5}, 5, true},
        {"dates of one moment", PropertyListDate{-3e9}, PropertyListDate{-3e9}, true},
        {"dates a second apart", PropertyListDate{0}, PropertyListDate{1}, false},
        {"date and its number of seconds", PropertyListDate{1}, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.description << ": " << c.a << " vs " << c.b;
        // Pairs of mixed types can take another path when swapped, so symmetry is checked for each
        // row.
        EXPECT_EQ(c.b == c.a, c.equal) << c.description << " (reversed)";
    }
}

TEST(PropertyList, CopiesShareTheirElementsAndStillCompareAsValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PropertyList list = PropertyListArray{1, PropertyListDictionary{{"k", 2.5}}};
    const PropertyList copy = list;
    EXPECT_EQ(copy.array(), list.array()) << "a copy reads the same elements, not copies of them";
    EXPECT_EQ(copy, list);

    // A value holding a real that is not a number equals nothing, not even a copy of itself.
    const PropertyList withNan = PropertyListArray{1, nan};
    // Puts the NaN two levels down, inside an array inside a dictionary.
    const PropertyList nested = PropertyListDictionary{{"curves", withNan}};
    for (const PropertyList* value : {&withNan, &nested}) {
        // The copy shares its elements with the original, so a shortcut that calls shared storage
        // equal would give the wrong answer here.
        const PropertyList same = *value;
        EXPECT_FALSE(same == *value) << *value;
    }

    // A value moved from still reads as it did: values never change.
    PropertyList from = PropertyListDictionary{{"Enabled", true}};
    const PropertyList to = std::move(from);
    ASSERT_NE(from.dictionary(), nullptr); // NOLINT(bugprone-use-after-move): reading it is the point
    EXPECT_EQ(from, to);
}

TEST(PropertyList, PrintsAsTheDefaultsCommandDoes) {
    EXPECT_EQ(PropertyList(true).description(), "1");
    EXPECT_EQ(PropertyList(false).description(), "0");
    EXPECT_EQ(PropertyList(0.6875).description(), "0.6875");
    // 0.1 has no exact binary form; the short digits are expected, not the long expansion of the
    // stored double.
    EXPECT_EQ(PropertyList(0.1).description(), "0.1");
    // A whole real prints without a fraction, just as the equal integer does.
    EXPECT_EQ(PropertyList(3.0).description(), "3");
    EXPECT_EQ(PropertyList(-12).description(), "-12");
    EXPECT_EQ(PropertyList("plain").description(), "plain");
    EXPECT_EQ(PropertyList("two words").description(), "\"two words\"");
    // Quotes inside the text get a backslash, and their presence forces quotes around the whole.
    EXPECT_EQ(PropertyList("say \"hi\"").description(), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(PropertyList(PropertyListArray{}).description(), "()");
    EXPECT_EQ(PropertyList(PropertyListDictionary{{"Enabled", true}, {"Name", "a b"}}).description(),
              "{\n    Enabled = 1;\n    Name = \"a b\";\n}");
    // The compact form keeps the same punctuation but puts everything on one line.
    EXPECT_EQ(PropertyList(PropertyListArray{PropertyListDictionary{{"k", 1}}}).compactDescription(),
              "( { k = 1; } )");
    // This is 2^64 - 1, which would print as -1 if it passed through a signed integer.
    EXPECT_EQ(PropertyList(std::numeric_limits<std::uint64_t>::max()).description(), "18446744073709551615");
    // Dates in UTC, before 1970 and far after it alike.
    EXPECT_EQ(PropertyList(PropertyListDate{0}).description(), "\"2001-01-01 00:00:00 +0000\"");
    // 69 years with 17 leap days are 25202 days, or 2177452800 seconds; the half second is
    // dropped.
    EXPECT_EQ(PropertyList(PropertyListDate{2177452800.5}).description(), "\"2070-01-01 00:00:00 +0000\"");
    EXPECT_EQ(PropertyList(PropertyListDate{-63113904000}).description(), "\"0001-01-01 00:00:00 +0000\"");
    // Fractions round down, not toward zero: -0.5 belongs to the second that began at -1.
    EXPECT_EQ(PropertyList(PropertyListDate{-0.5}).description(), "\"2000-12-31 23:59:59 +0000\"");
}

TEST(PropertyList, PrintsControlCharactersEscapedNeverRaw) {
    // What a terminal would obey rather than show: C0 and C1 controls, DEL, bytes that are not UTF-8.
    EXPECT_EQ(PropertyList("a\x1b[2J").description(), "\"a\\033[2J\"");
    // The C1 control is the two bytes C2 9B in UTF-8 and prints as one code point, while
    // single-byte controls print in octal.
    EXPECT_EQ(PropertyList("bell\x07 del\x7f csi\xc2\x9b").description(),
              "\"bell\\007 del\\177 csi\\U009B\"");
    // Keys are escaped and quoted like values; a byte that is not UTF-8 prints in hexadecimal.
    EXPECT_EQ(PropertyList(PropertyListDictionary{{"k\x1b", "\xff"}}).compactDescription(),
              "{ \"k\\033\" = \"\\xff\"; }");
    // Text printed alone keeps its lines, tabs and other characters.
    EXPECT_EQ(printableText("a\x1b[2Jb\xff\n\tc \xc3\xa9"), "a\\033[2Jb\\xff\n\tc \xc3\xa9");
}

// The result is optional: text such as "7" is not parsed, and a container gives no value rather
// than zero.
TEST(PropertyList, NumberValueCoversBooleansAndNumbersOnly) {
    EXPECT_EQ(PropertyList(true).numberValue(), 1.0);
    EXPECT_EQ(PropertyList(7).numberValue(), 7.0);
    EXPECT_EQ(PropertyList(0.5).numberValue(), 0.5);
    EXPECT_FALSE(PropertyList("7").numberValue().has_value());
    EXPECT_FALSE(PropertyList(PropertyListArray{}).numberValue().has_value());
}

} // namespace
