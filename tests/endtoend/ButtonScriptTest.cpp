// A side button pressed from a `tavrin` script, as a person runs it: the lines the program and the
// applications print, and the button command's errors.
#include "support/Process.hpp"
#include "support/TemporaryHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, and with it a new home folder, so neither
// a script nor saved preferences pass from one test to the next.
class ButtonScript : public ::testing::Test {
protected:
    test::ProcessResult run(const std::string& script) {
        const auto path = home_.path() / "buttons.tavrin";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the program opens it.
        std::ofstream(path) << script;
        test::ProcessOptions options;
        options.environment = {{"HOME", home_.path().string()},
                               {"XDG_DATA_HOME", (home_.path() / "data").string()}};
        return test::runProcess({TAVRIN_BINARY, "--script", path.string()}, options);
    }

    test::TemporaryHome home_;
};

// The lines of the run that are of one kind ("recv", "debug"), with their times.
Strings linesOfKind(const test::ProcessResult& result, const std::string& kind) {
    Strings lines;
    for (const auto& line : result.outLines()) {
        // The blanks on both sides keep a kind from matching inside a longer word; the blank in
        // front is the one that follows the time.
        if (line.find(" " + kind + " ") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Button 3 in Safari becomes four key events, with command pressed before the bracket and released
// after it, so the last keyUp carries flags 0x0. Button 5 goes through as a plain mouse button.
// Each `wait 1` moves the clock on by a second, hence the times 1.000 and 2.000.
TEST_F(ButtonScript, TheBackButtonInSafariArrivesAsCommandAndTheLeftBracket) {
    const auto result = run("wait 1\nactivate com.apple.Safari\nbutton mouse 3\nwait 1\nbutton mouse 5\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(linesOfKind(result, "debug"), Strings{"1.000 debug back in com.apple.Safari"}) << result.out;
    EXPECT_EQ(linesOfKind(result, "recv"),
              (Strings{
                  "1.000 recv com.apple.Safari keyDown key=55 flags=0x100000 (command)",
                  "1.000 recv com.apple.Safari keyDown key=33 flags=0x100000 ([ with command)",
                  "1.000 recv com.apple.Safari keyUp key=33 flags=0x100000 ([ with command)",
                  "1.000 recv com.apple.Safari keyUp key=55 flags=0x0 (command)",
                  "2.000 recv com.apple.Safari otherMouseDown button=5",
                  "2.000 recv com.apple.Safari otherMouseUp button=5",
              }))
        << result.out;
}

TEST_F(ButtonScript, BadButtonCommandsSayWhatWasExpected) {
    struct Case {
        const char* description;
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"unknown device", "button pen 3\n",
         "line 1: no device named \"pen\" (the devices are mouse, trackpad) (expected: button DEVICE N "
         "[down|up])"},
        {"the right button", "button mouse 1\n", "line 1: button 1 is not one of the buttons 2 to 31"},
        {"a trackpad", "button trackpad 4 down\n", "line 1: \"trackpad\" is a trackpad and has no button 4"},
        {"not a number", "button mouse back\n", "line 1: \"back\" is not a whole number"},
        {"neither down nor up", "button mouse 3 sideways\n", "line 1: \"sideways\" is not down or up"},
        {"missing number", "button mouse\n", "line 1: too few arguments"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.script);
        EXPECT_EQ(result.status, 2) << c.description;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.description << ": " << result.err;
        // A refused command must not have sent part of its press first. Each script here is a
        // single line, so no event at all may reach an application.
        EXPECT_TRUE(linesOfKind(result, "recv").empty()) << c.description;
    }
}

} // namespace
