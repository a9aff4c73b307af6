/*
 * Runs a table of byte strings through decodeUtf8 at index 0 and through isUtf8, so both are held
 * to one notion of well-formed text. Each row gives the scalar and byte count expected, or nullopt
 * where decoding must refuse.
 */
#include "Support/Utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace {

TEST(Utf8, DecodesWellFormedScalarsAndRefusesEveryMalformedForm) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the literal's length, so the NUL row is one byte long; read as a C
    // string it would be empty.
    const struct {
        const char* description;
        std::string_view text;
        std::optional<std::pair<std::uint32_t, std::size_t>> expected;
    } cases[] = {
        {"ASCII", "a"sv, std::pair{0x61U, 1UL}},
        {"NUL is a scalar", "\0"sv, std::pair{0U, 1UL}},
        {"two bytes", "\xC3\xA9"sv, std::pair{0xE9U, 2UL}},
        {"three bytes", "\xE2\x80\xA6"sv, std::pair{0x2026U, 3UL}},
        {"four bytes, the last scalar", "\xF4\x8F\xBF\xBF"sv, std::pair{0x10FFFFU, 4UL}},
        {"a stray continuation byte", "\x80"sv, std::nullopt},
        {"overlong two bytes", "\xC0\xAF"sv, std::nullopt},
        {"overlong three bytes", "\xE0\x80\xAF"sv, std::nullopt},
        {"overlong four bytes", "\xF0\x80\x80\xAF"sv, std::nullopt},
        {"a surrogate", "\xED\xA0\x80"sv, std::nullopt},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"sv, std::nullopt},
        {"a lead byte that starts nothing", "\xFF"sv, std::nullopt},
        {"cut short", "\xE2\x80"sv, std::nullopt},
        {"a continuation replaced by ASCII", "\xC3("sv, std::nullopt},
        {"nothing left", ""sv, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeUtf8(c.text, 0), c.expected) << c.description;
        // Empty text is the one row where the two differ: there is no scalar to decode, yet
        // nothing in it is malformed.
        EXPECT_EQ(isUtf8(c.text), c.expected.has_value() || c.text.empty()) << c.description;
    }
    EXPECT_FALSE(isUtf8("caf\xC3\xA9 \xFF"sv)) << "one bad byte anywhere";
    EXPECT_EQ(decodeUtf8("ab", 5), std::nullopt) << "an index past the end";
}

} // namespace
