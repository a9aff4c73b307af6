// The driver's reading of command lines and their numbers, below the commands.
#include "Simulator/Driver/ScriptLines.hpp"

#include "Simulator/Driver/Numbers.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using sim::driver::NumberReading;

// Each text goes through both readers, since a text can be fine for one and refused by the other:
// "2.5" is a real but no whole number. Out of range is kept apart from not a number, so
// 9223372036854775808, one past the largest, is still recognised as a number.
TEST(ScriptLines, NumbersReadWholeOrAreRefusedBeforeTheyAreNarrowed) {
    struct Case {
        const char* text;
        NumberReading whole;
        std::int64_t wholeValue;
        NumberReading real;
        double realValue;
    };
    constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    // The real column relies on rounding: 9223372036854775807.0 becomes 2^63 as a double, in the
    // literal and in the reading alike. Both 1e400 and -1e-400 are out of range as reals, one too
    // large and one too close to zero.
    const Case cases[] = {
        {"42", NumberReading::number, 42, NumberReading::number, 42},
        {"+7", NumberReading::number, 7, NumberReading::number, 7},
        {"-9223372036854775808", NumberReading::number, smallest, NumberReading::number,
         -9223372036854775808.0},
        {"9223372036854775807", NumberReading::number, largest, NumberReading::number, 9223372036854775807.0},
        {"9223372036854775808", NumberReading::outOfRange, 0, NumberReading::number, 9223372036854775808.0},
        {"-9223372036854775809", NumberReading::outOfRange, 0, NumberReading::number, -9223372036854775809.0},
        {"2.5", NumberReading::notANumber, 0, NumberReading::number, 2.5},
        {"-.5e-3", NumberReading::notANumber, 0, NumberReading::number, -0.0005},
        {"1e400", NumberReading::notANumber, 0, NumberReading::outOfRange, 0},
        {"-1e-400", NumberReading::notANumber, 0, NumberReading::outOfRange, 0},
        {"inf", NumberReading::notANumber, 0, NumberReading::notANumber, 0},
        {"nan", NumberReading::notANumber, 0, NumberReading::notANumber, 0},
        {"0x10", NumberReading::notANumber, 0, NumberReading::notANumber, 0},
        {"+-1", NumberReading::notANumber, 0, NumberReading::notANumber, 0},
        {"-", NumberReading::notANumber, 0, NumberReading::notANumber, 0},
        {"", NumberReading::notANumber, 0, NumberReading::notANumber, 0},
        {"1 ", NumberReading::notANumber, 0, NumberReading::notANumber, 0},
    };
    for (const auto& c : cases) {
        std::int64_t whole = 0;
        double real = 0;
        EXPECT_EQ(sim::driver::readWholeNumber(c.text, whole), c.whole) << c.text;
        EXPECT_EQ(sim::driver::readReal(c.text, real), c.real) << c.text;
        // Values are compared only after a successful reading; the zeros in refused rows are not
        // looked at.
        if (c.whole == NumberReading::number) {
            EXPECT_EQ(whole, c.wholeValue) << c.text;
        }
        if (c.real == NumberReading::number) {
            EXPECT_EQ(real, c.realValue) << c.text;
        }
    }
}

TEST(ScriptLines, LinesAreWholeHoweverTheInputArrivesAndTheLastNeedsNoNewline) {
    sim::driver::LineReader reader;
    // The pieces break inside lines and one holds two newlines, so the reader has to join text
    // across calls and split within one.
    for (const auto* part : {"wait", " 1\nmove mouse", " 1 1\n\nshow ", "apps"}) {
        reader.add(part);
    }
    std::vector<std::string> texts;
    // Stops while "show apps" is still held back, because no newline has ended it yet.
    while (auto line = reader.next()) {
        texts.push_back(line->text);
    }
    // The empty line is returned too, which is why the unfinished line after it has number 4.
    EXPECT_EQ(texts, (std::vector<std::string>{"wait 1", "move mouse 1 1", ""}));
    const auto last = reader.end();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->number, 4);
    EXPECT_EQ(last->text, "show apps");
    // The unfinished line is handed out once; asking again gives nothing.
    EXPECT_FALSE(reader.end().has_value());

    // A line too long to keep, arriving in pieces, is one problem that says its whole length.
    sim::driver::LineReader longLines;
    // 100 pieces of 1000 bytes make 100000, well past the limit of 65536, though no single piece
    // is too long.
    for (int i = 0; i < 100; ++i) {
        longLines.add(std::string(1000, 'x'));
    }
    longLines.add("\nwait 1\n");
    const auto tooLong = longLines.next();
    ASSERT_TRUE(tooLong && tooLong->problem);
    // The message quotes the first 64 bytes only, but the length counts everything that arrived.
    EXPECT_EQ(*tooLong->problem, "the line is longer than the 65536 bytes a line may have: \"" +
                                     std::string(64, 'x') + "...\" (100000 bytes)");
    const auto after = longLines.next();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->number, 2);
    EXPECT_EQ(after->text, "wait 1");
}

TEST(ScriptLines, MessagesShowControlCharactersAndCutLongWords) {
    // The length 9 is given because the text holds a zero byte, at which a plain C string would
    // end.
    EXPECT_EQ(sim::driver::visibleText(std::string("a\0b\tc\x1b[2J", 9)), "a\\0b\\tc\\x1b[2J");
    EXPECT_EQ(sim::driver::quotedWord("short"), "\"short\"");
    // Cut at the start of a character: "é" is two bytes, and the 64th byte is the first of one.
    const std::string accented = std::string(63, 'a') + "\xC3\xA9" + std::string(10, 'b');
    // Cutting at 64 bytes would split the "é", so only 63 are kept; the count is of the uncut
    // word, 63 + 2 + 10 = 75.
    EXPECT_EQ(sim::driver::quotedWord(accented), "\"" + std::string(63, 'a') + "...\" (75 bytes)");
}

} // namespace
