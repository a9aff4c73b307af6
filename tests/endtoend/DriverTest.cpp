// The `tavrin` program run from the outside, as a person runs it: scripts, machine files, errors and
// the output format.
#include "support/DamagedPlists.hpp"
#include "support/Process.hpp"
#include "support/TemporaryHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
        std::string script;
        std::string message;
    };
    const Case cases[] = {
        {"unknown command", "wait 1\nfly away\nwait 1\n", "line 2: unknown command \"fly\""},
        {"missing argument", "wait\n", "line 1: too few arguments (expected: wait SECONDS)"},
        {"not a number", "\n\nwait soon\n", "line 3: \"soon\" is not a number"},
        {"negative time", "wait -1\n", "line 1: SECONDS must be between 0 and 86400"},
        {"too many arguments", "wait 1 2\n", "line 1: too many arguments"},
        {"unknown signal", "signal KILL\n", "line 1: \"KILL\" is not TERM, INT or HUP"},
        {"unclosed quote", "show \"apps\n", "line 1: a quoted text is not closed"},
        {"notches beyond 64 bits", "wheel mouse -9223372036854775808\n",
         "line 1: NOTCHES must be between -1000 and 1000, not \"-9223372036854775808\""},
        {"counts beyond 32 bits", "move mouse -2147483648 0\n",
         "line 1: DX must be between -4096 and 4096 counts a report, not \"-2147483648\""},
        {"counts that 32 bits would wrap", "move mouse 1 4294967297\n",
         "line 1: DY must be between -4096 and 4096 counts a report, not \"4294967297\""},
        {"reports that 32 bits would wrap", "move mouse 1 1 x4294967297\n",
         "line 1: COUNT must be between 1 and 100000, not \"4294967297\""},
        {"a real beyond doubles", "wait 1e400\n",
         "line 1: SECONDS must be between 0 and 86400, not \"1e400\""},
        {"two kinds of device", "plug m trackpad magic-mouse\n",
         "line 1: the kind (trackpad or magic-mouse) is given twice"},
        {"a missing device", "unplug pen\n", "line 1: no device named \"pen\""},
        {"a NUL byte in a word", std::string("wait 1\0\n", 8), "line 1: \"1\\0\" is not a number (SECONDS)"},
        {"a word too long", "activate " + std::string(5000, 'w') + "\n",
         "line 1: a word is longer than the 4096 bytes a word may have: \"" + std::string(64, 'w') +
             "...\" (5000 bytes)"},
        {"a line too long", "wait 1\n" + std::string(100'000, 'x') + "\nwait 1\n",
         "line 2: the line is longer than the 65536 bytes a line may have: \"" + std::string(64, 'x') +
             "...\" (100000 bytes)"},
        {"defaults with a value missing", "defaults write org.tavrin.Tavrin Scroll -bool\n",
         "line 1: defaults: the value type -bool needs a value"},
    };
    for (const auto& c : cases) {
        const auto result = tavrin({"--script", file("bad.tavrin", c.script)});
        EXPECT_EQ(result.status, 2) << c.description;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.description << ": " << result.err;
        // One message, never the whole of a bad line, and nothing said of what did not happen.
        EXPECT_LT(result.err.size(), 400u) << c.description;
        EXPECT_EQ(result.out.find("(from another terminal)"), std::string::npos) << c.description;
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
         "broken.json: line 1, column 3: this is not JSON"},
        {"machine file of a list",
         {"--script", script, "--machine", file("list.json", "[]")},
         "list.json: the machine must be a JSON object"},
        {"machine file with a number beyond any range",
         {"--script", script, "--machine", file("huge.json", R"({"trackingSpeed": 1e400})")},
         "huge.json: line 1, column 23: the number 1e400 is out of the range of numbers"},
        {"machine file that is a folder",
         {"--script", script, "--machine", home_.path().string()},
         "(it is not a file)"},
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
         "rate.json: devices[0].rate must be a whole number between 125 and 8000 reports a second, not 9000"},
        {"unknown keyboard layout",
         {"--script", script, "--machine", file("layout.json", R"({"layout": "klingon"})")},
         "layout must be a keyboard layout of this machine"},
        {"unknown behaviour of a revoked tap",
         {"--script", script, "--machine", file("revoked.json", R"({"revokedTap": "explodes"})")},
         "revoked.json: revokedTap must be \"times-out\", \"keeps-running\" or \"stops\""},
        {"window without a size",
         {"--script", script, "--machine",
          file("window.json", R"({"windows": [{"application": "com.apple.Safari", "width": 0}]})")},
         "window.json: windows[0].width must be above 0 points"},
        {"unknown kind of keyboard",
         {"--script", script, "--machine", file("keyboard.json", R"({"keyboard": "dvorak"})")},
         "keyboard.json: keyboard must be \"ansi\", \"iso\" or \"jis\""},
        {"negative uptime",
         {"--script", script, "--machine", file("uptime.json", R"({"uptime": -5})")},
         "uptime.json: uptime must be a number between 0 and 8640000 seconds since the machine booted"},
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

TEST_F(Driver, CommandsFromStandardInputRunUntilItEndsItsLastLineWithoutANewlineToo) {
    const auto result = tavrin({}, "help\nwait 0.01\nshow apps");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("wait SECONDS"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  com.apple.finder  (frontmost)"), std::string::npos) << result.out;
    const auto bad = tavrin({}, "wait 0.01\nwait soon");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("line 2: \"soon\" is not a number"), std::string::npos) << bad.err;
}

TEST_F(Driver, ADamagedPreferencesFileAtLaunchIsReportedOnceAndTheRunGoesOn) {
    const auto preferences = home_.path() / "data" / "tavrin" / "home" / "Library" / "Preferences";
    std::filesystem::create_directories(preferences);
    std::ofstream(preferences / "org.tavrin.Tavrin.plist", std::ios::binary) << test::binaryPlistWithNulKey();
    const auto result = tavrin({}, "show defaults\nwait 0.1\n");
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = result.outLines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("is damaged") != std::string::npos; }),
        1)
        << result.out;
    EXPECT_NE(result.out.find("info quit: macOS' own pointer settings back=true"), std::string::npos)
        << result.out;
}

TEST_F(Driver, DefaultsCommandsSayWhatTheyWriteOnceTheirArgumentsAreAccepted) {
    const auto result =
        tavrin({"--script", file("defaults.tavrin", "defaults write org.tavrin.Tavrin Scroll -bool false\n"
                                                    "defaults read org.tavrin.Tavrin Scroll\n")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(
        result.out.find("system defaults write org.tavrin.Tavrin Scroll -bool false (from another terminal)"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\n  0\n"), std::string::npos) << result.out;
}

TEST_F(Driver, TheDemoPrintsTheSameOnEveryRun) {
    // Runs at once, each with a simulated user and a working folder (where the screenshot goes) of
    // its own. Only the Measure key, which holds the wall clock when it was written, may differ.
    constexpr int runs = 3;
    std::vector<std::unique_ptr<test::RunningProcess>> started;
    for (int run = 0; run < runs; ++run) {
        const auto folder = home_.path() / ("run" + std::to_string(run));
        std::filesystem::create_directories(folder);
        test::ProcessOptions options;
        options.environment = {{"HOME", folder.string()}, {"XDG_DATA_HOME", (folder / "data").string()}};
        options.workingDirectory = folder.string();
        started.push_back(std::make_unique<test::RunningProcess>(
            std::vector<std::string>{TAVRIN_BINARY, "--script",
                                     std::string(TAVRIN_SOURCE_DIR) + "/examples/demo.tavrin"},
            options));
    }
    const std::regex wallClock("Measure -int [0-9]+");
    std::vector<std::string> outputs;
    for (auto& process : started) {
        const auto result = process->finish(120);
        ASSERT_EQ(result.status, 0) << result.err;
        outputs.push_back(std::regex_replace(result.out, wallClock, "Measure -int N"));
    }
    for (int run = 1; run < runs; ++run) {
        std::istringstream first(outputs[0]);
        std::istringstream other(outputs[static_cast<std::size_t>(run)]);
        std::string a;
        std::string b;
        for (int line = 1; std::getline(first, a) && std::getline(other, b); ++line) {
            ASSERT_EQ(b, a) << "run " << run << " differs at line " << line;
        }
        EXPECT_EQ(outputs[static_cast<std::size_t>(run)], outputs[0]);
    }
}

} // namespace
