// The `tavrin` program run from the outside, as a person runs it: scripts, machine files, errors and
// the output format.
#include "support/Process.hpp"
#include "support/TemporaryHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace {

class Driver : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& text) {
        const auto path = home_.path() / name;
        std::ofstream(path) << text;
        return path.string();
    }

    test::ProcessResult tavrin(std::vector<std::string> arguments,
                               std::optional<std::string> input = std::nullopt) {
        arguments.insert(arguments.begin(), TAVRIN_BINARY);
        test::ProcessOptions options;
        options.input = std::move(input);
        options.environment = {{"HOME", home_.path().string()},
                               {"XDG_DATA_HOME", (home_.path() / "data").string()}};
        return test::runProcess(arguments, options);
    }

    test::TemporaryHome home_;
};

TEST_F(Driver, ScriptRunsUnderVirtualTimeAndEndsWithStatusZero) {
    const auto script =
        file("demo.tavrin",
             "# a comment\n#: First heading\nwait 2.5\n\n#: Second heading\nshow apps\nwait 0.25\n");
    const auto result = tavrin({"--script", script});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = result.outLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "== First heading"), lines.end()) << result.out;
    EXPECT_NE(result.out.find("\n\n== Second heading\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  com.apple.finder  (frontmost)"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("a comment"), std::string::npos);
}

TEST_F(Driver, EveryHappeningLineHasSecondsKindAndText) {
    const auto script = file("lines.tavrin", "wait 1.2345\nsignal HUP\n");
    const auto result = tavrin({"--script", script});
    const std::regex happening(R"(^\d+\.\d{3} (info|debug|recv|system) .+$)");
    int happenings = 0;
    for (const auto& line : result.outLines()) {
        if (line.empty() || line.starts_with("== ") || line.starts_with("  ")) {
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, happening)) << line;
        ++happenings;
    }
    EXPECT_GE(happenings, 1);
    EXPECT_NE(result.out.find("1.234 system signal HUP sent to the program"), std::string::npos)
        << result.out;
}

TEST_F(Driver, TheProbeReadsMachTicksAsTicksOnAMachineUpForHours) {
    // A fresh process: the program reads the mach timebase once. On Apple silicon (24 MHz ticks) a
    // tick count read as nanoseconds of an uptime of hours is far in the past, never a plausible
    // delivery, so only the converted reading counts.
    const auto machine = file("silicon.json", R"({"timebase": "125/3", "timestamps": "ticks"})");
    tavrin(
        {"--script", file("measure.tavrin", "defaults write org.tavrin.Tavrin MeasurePointer -bool true\n")});
    const auto result =
        tavrin({"--machine", machine, "--script", file("move.tavrin", "move mouse 2 0 x1000\n")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("info pointer probe on"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("info pointer: 1000 events, delivery avg 0.000 ms max 0.000 ms"),
              std::string::npos)
        << result.out;
}

TEST_F(Driver, BadCommandsEndTheRunWithTheirLineNumberAndStatusTwo) {
    struct Case {
        const char* description;
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"unknown command", "wait 1\nfly away\nwait 1\n", "line 2: unknown command \"fly\""},
        {"missing argument", "wait\n", "line 1: too few arguments (expected: wait SECONDS)"},
        {"not a number", "\n\nwait soon\n", "line 3: \"soon\" is not a number"},
        {"negative time", "wait -1\n", "line 1: SECONDS must be between 0 and 86400"},
        {"too many arguments", "wait 1 2\n", "line 1: too many arguments"},
        {"unknown signal", "signal KILL\n", "line 1: \"KILL\" is not TERM, INT or HUP"},
        {"unclosed quote", "show \"apps\n", "line 1: a quoted text is not closed"},
    };
    for (const auto& c : cases) {
        const auto result = tavrin({"--script", file("bad.tavrin", c.script)});
        EXPECT_EQ(result.status, 2) << c.description;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.description << ": " << result.err;
    }
}

TEST_F(Driver, MissingFilesAndBadMachineFilesAreClearMessagesWithStatusTwo) {
    struct Case {
        const char* description;
        std::vector<std::string> arguments;
        const char* message;
    };
    const auto script = file("ok.tavrin", "wait 1\n");
    const Case cases[] = {
        {"missing script",
         {"--script", "/nonexistent/script.tavrin"},
         "cannot read the script /nonexistent/script.tavrin"},
        {"missing machine file",
         {"--script", script, "--machine", "/nonexistent/machine.json"},
         "cannot read the machine file /nonexistent/machine.json"},
        {"machine file that is not JSON",
         {"--script", script, "--machine", file("broken.json", "{ devices: ")},
         "not valid JSON"},
        {"misspelt field",
         {"--script", script, "--machine", file("typo.json", R"({"devcies": []})")},
         "unknown field \"devcies\""},
        {"device of an unknown kind",
         {"--script", script, "--machine",
          file("kind.json", R"({"devices": [{"name": "m", "kind": "pen"}]})")},
         "devices[0].kind must be"},
        {"polling rate out of range",
         {"--script", script, "--machine",
          file("rate.json", R"({"devices": [{"name": "m", "rate": 9000}]})")},
         "devices[0].rate must be between 125 and 8000"},
        {"unknown keyboard layout",
         {"--script", script, "--machine", file("layout.json", R"({"layout": "klingon"})")},
         "layout \"klingon\" is not a keyboard layout"},
        {"unknown behaviour of a revoked tap",
         {"--script", script, "--machine", file("revoked.json", R"({"revokedTap": "explodes"})")},
         "revokedTap must be \"times-out\", \"keeps-running\" or \"stops\""},
        {"window without a size",
         {"--script", script, "--machine",
          file("window.json", R"({"windows": [{"application": "com.apple.Safari", "width": 0}]})")},
         "windows[0] needs a width and height above 0"},
        {"unknown kind of keyboard",
         {"--script", script, "--machine", file("keyboard.json", R"({"keyboard": "dvorak"})")},
         "keyboard must be \"ansi\", \"iso\" or \"jis\""},
        {"negative uptime",
         {"--script", script, "--machine", file("uptime.json", R"({"uptime": -5})")},
         "uptime must be between 0 and 8640000"},
        {"unknown option", {"--scrip", script}, "unknown option --scrip"},
    };
    for (const auto& c : cases) {
        const auto result = tavrin(c.arguments);
        EXPECT_EQ(result.status, 2) << c.description;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.description << ": " << result.err;
    }
}

TEST_F(Driver, MachineFileDescribesTheMachine) {
    const auto machine = file("machine.json", R"({
        "applications": ["com.apple.Safari", "com.apple.Music"],
        "frontmost": "com.apple.Music"
    })");
    const auto result = tavrin({"--script", file("apps.tavrin", "show apps\n"), "--machine", machine});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("  com.apple.Music  (frontmost)"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("com.apple.finder"), std::string::npos) << result.out;
}

TEST_F(Driver, TapFaultsFromAScriptAreSurvivedByEnablingTheTapAtOnce) {
    const auto script = file("faults.tavrin", "tap timeout\nwheel mouse 1\nwheel mouse 1\ntap user-input\n"
                                              "wheel mouse 1\nrevoke accessibility\nwait 1\ntap timeout\n");
    const auto result = tavrin({"--script", script});
    EXPECT_EQ(result.status, 2);
    const auto converted = "com.apple.finder scrollWheel lines=3,0 fixed=3.000,0.000 points=30,0";
    // The tap's thread enables the tap again while the window server delivers the notch: the two
    // lines of one moment come in either order.
    std::vector<std::string> expected = {
        "0.000 system the event tap's next callback will take longer than the tap timeout",
        "0.000 system event tap disabled: its callback took longer than the tap timeout",
        "0.000 system event tap enabled again by the program",
        // The slow callback's answer is not used: the notch goes on as macOS made it.
        "0.000 recv com.apple.finder scrollWheel lines=0,0 fixed=-0.100,0.000 points=-1,0 continuous=0",
        std::string("0.100 recv ") + converted + " continuous=0",
        "0.200 system event tap disabled by the user's input",
        "0.200 system event tap enabled again by the program",
        std::string("0.200 recv ") + converted + " continuous=0",
    };
    auto lines = result.outLines();
    std::erase_if(lines, [](const std::string& line) {
        return line.find(" system ") == std::string::npos && line.find(" recv ") == std::string::npos;
    });
    lines.resize(std::min(lines.size(), expected.size()));
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << result.out;
    EXPECT_NE(result.err.find("line 8: the program has no enabled event tap to slow down"), std::string::npos)
        << result.err;
}

TEST_F(Driver, CommandsFromStandardInputRunUntilItEnds) {
    const auto result = tavrin({}, "help\nwait 0.01\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("wait SECONDS"), std::string::npos) << result.out;
}

} // namespace
