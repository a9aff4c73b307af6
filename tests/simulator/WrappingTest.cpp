// The driver's wrapping of what a person reads at a terminal: help, error lines and the usage.
#include "Simulator/Driver/Wrapping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(Wrapping, BreaksAtTheLastBlankThatFitsAndLeavesEveryLineWholeElsewhere) {
    // The first output line starts with `lead`; `indent` applies from the second line on. Zero
    // `columns` stands for output that is not a terminal and turns wrapping off.
    struct Case {
        const char* description;
        std::string lead;
        std::string text;
        std::size_t indent;
        std::size_t columns;
        Lines lines;
    };
    // These words take 62 columns. One column stays free, so a width of 63 holds them on one line
    // and a width of 62 pushes "twelve" to a second.
    const std::string words = "one two three four five six seven eight nine ten eleven twelve";
    // At 30 columns an indent of 10 leaves the text whole, while an indent of 8 still wraps it. In
    // the row of accented words, four of them take 19 columns but 23 bytes; the limit is 21, so
    // counting bytes would break the line too early.
    const Case cases[] = {
        {"not at a terminal", "lead: ", words, 2, 0, {"lead: " + words}},
        {"too narrow for the indent and 20 more", "", words, 10, 30, {words}},
        {"fits: a line narrower than the terminal", "", words, 2, 63, {words}},
        {"the last column stays free",
         "",
         words,
         2,
         62,
         {"one two three four five six seven eight nine ten eleven", "  twelve"}},
        {"after a lead, indented below it",
         "tavrin: ",
         words,
         8,
         30,
         {"tavrin: one two three four", "        five six seven eight", "        nine ten eleven",
          "        twelve"}},
        {"a word too long for a line stays whole on its own",
         "",
         "see /a/very/long/path/that/fits/on/no/line/at/all/of/this/terminal now",
         2,
         30,
         {"see", "  /a/very/long/path/that/fits/on/no/line/at/all/of/this/terminal", "  now"}},
        {"the first word goes on the lead's line, however long",
         "tavrin: ",
         "/a/very/long/path/that/fits/on/no/line and more",
         8,
         30,
         {"tavrin: /a/very/long/path/that/fits/on/no/line", "        and more"}},
        {"a character of several bytes takes one column",
         "",
         "caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9",
         0,
         22,
         {"caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9", "caf\xC3\xA9 caf\xC3\xA9"}},
        {"an empty text is the lead", "  help  ", "", 4, 80, {"  help  "}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::driver::wrapAtBlanks(c.lead, c.text, c.indent, c.columns), c.lines) << c.description;
    }
    // Several lines each wrapped, each ended.
    EXPECT_EQ(sim::driver::wrapLines(words + "\n\nshort", 2, 40),
              "one two three four five six seven eight\n  nine ten eleven twelve\n\nshort\n");
    // Text without a final newline gets one, even when nothing is wrapped.
    EXPECT_EQ(sim::driver::wrapLines(words, 2, 0), words + "\n");
    // Empty text counts as one empty line, so it yields a single newline.
    EXPECT_EQ(sim::driver::wrapLines("", 2, 40), "\n");
}

} // namespace
