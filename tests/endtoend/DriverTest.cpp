// The `tavrin` program run from the outside, as a person runs it: scripts, machine files, errors and
// the output format.
#include "support/DamagedPlists.hpp"
#include "support/Process.hpp"
#include "support/TemporaryHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the built program as a child process and judges it by its status, its standard output and
// its standard error. `file` makes the scripts and machine files, `tavrin` runs the program to its
// end, and `terminalOptions` prepares a run at a pseudo-terminal. All three work in `home_`, so
// what one run leaves in the data folder is there for the next run of the same test.
class Driver : public ::testing::Test {
protected:
    // Writes a file into the test's home and gives its path. Using a name again replaces the
    // earlier text, as the loop over bad commands does with bad.tavrin. A script's name matters
    // beyond that: its run gets a home named after it, so leftover.tavrin runs in
    // data/tavrin/runs/leftover.
    std::string file(const std::string& name, const std::string& text) {
        const auto path = home_.path() / name;
        std::ofstream(path) << text;
        return path.string();
    }

    test::ProcessResult tavrin(std::vector<std::string> arguments,
                               std::optional<std::string> input = std::nullopt) {
        // The program's own path goes in front, so callers pass only the options. `arguments` is
        // taken by value, so this insertion does not change the caller's table of cases.
        arguments.insert(arguments.begin(), TAVRIN_BINARY);
        test::ProcessOptions options;
        options.input = std::move(input);
        // Both variables point into the temporary home, so the program keeps its files under
        // data/tavrin there, where the tests look for them, and not in the data folder of the
        // person who runs the tests.
        options.environment = {{"HOME", home_.path().string()},
                               {"XDG_DATA_HOME", (home_.path() / "data").string()}};
        return test::runProcess(arguments, options);
    }

    // A pseudo-terminal of `columns` columns, with this test's home and data folder.
    test::ProcessOptions terminalOptions(unsigned short columns = 200) const {
        test::ProcessOptions options;
        // At a terminal the program shows a prompt, edits lines and wraps its text, none of which
        // it does on a pipe. The default of 200 columns leaves room for the long lines that tests
        // wait for; a test that wants early wrapping passes less, such as 60.
        options.terminal = true;
        options.columns = columns;
        options.environment = {{"HOME", home_.path().string()},
                               {"XDG_DATA_HOME", (home_.path() / "data").string()},
                               {"TERM", "xterm"}};
        return options;
    }

    // Shared by all runs within one test, and new for the next test. Tests that start several runs
    // rely on this to find preferences, history or a lock that an earlier run left.
    test::TemporaryHome home_;
};

TEST_F(Driver, ScriptRunsUnderVirtualTimeAndEndsWithStatusZero) {
    const auto script =
        file("demo.tavrin",
             "# a comment\n#: First heading\nwait 2.5\n\n#: Second heading\nshow apps\nwait 0.25\n");
    const auto result = tavrin({"--script", script});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = result.outLines();
    // A `#:` line comes out as a heading with `==`, while a plain `#` comment is left out. The
    // whole line is compared here; the second heading is searched for with its newlines, because
    // the blank line before it is part of what is checked.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "== First heading"), lines.end()) << result.out;
    EXPECT_NE(result.out.find("\n\n== Second heading\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  com.apple.finder  (frontmost)"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("a comment"), std::string::npos);
}

TEST_F(Driver, EveryHappeningLineHasSecondsKindAndText) {
    // 1.2345 s is 1234.5 ms, and the time expected below is 1.234: the half millisecond is not
    // rounded up.
    const auto script = file("lines.tavrin", "wait 1.2345\nsignal HUP\n");
    const auto result = tavrin({"--script", script});
    const std::regex happening(R"(^\d+\.\d{3} (info|debug|recv|system) .+$)");
    int happenings = 0;
    for (const auto& line : result.outLines()) {
        // Blank lines, headings and the indented output of commands such as `show` are not
        // happenings and carry no time, so the pattern does not apply to them.
        if (line.empty() || line.starts_with("== ") || line.starts_with("  ")) {
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, happening)) << line;
        ++happenings;
    }
    // Without this the loop would also pass for a run that printed no happening at all.
    EXPECT_GE(happenings, 1);
    EXPECT_NE(result.out.find("1.234 system signal HUP sent to the program"), std::string::npos)
        << result.out;
}

TEST_F(Driver, TheProbeReadsMachTicksAsTicksOnAMachineUpForHours) {
    // A fresh process: the program reads the mach timebase once. On Apple silicon (24 MHz ticks) a
    // tick count read as nanoseconds of an uptime of hours is far in the past, never a plausible
    // delivery, so only the converted reading counts.
    const auto machine = file("silicon.json", R"({"timebase": "125/3", "timestamps": "ticks"})");
    // Both runs name the same home. The first writes MeasurePointer into its preferences and the
    // second finds it there, which turns the probe on. Without `--home` each script would start in
    // a fresh home and the setting would be lost.
    const auto home = (home_.path() / "probing").string();
    tavrin({"--home", home, "--script",
            file("measure.tavrin", "defaults write org.tavrin.Tavrin MeasurePointer -bool true\n")});
    const auto result = tavrin(
        {"--home", home, "--machine", machine, "--script", file("move.tavrin", "move mouse 2 0 x1000\n")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("info pointer probe on"), std::string::npos) << result.out;
    // `x1000` gives the 1000 events. With a tick of 125/3 ns, an hour of uptime is 86'400'000'000
    // ticks; taken as nanoseconds that would be 86.4 s, almost an hour in the past. An average of
    // 0.000 ms therefore needs the converted reading.
    EXPECT_NE(result.out.find("info pointer: 1000 events, delivery avg 0.000 ms max 0.000 ms"),
              std::string::npos)
        << result.out;
}

TEST_F(Driver, BadCommandsEndTheRunWithTheirLineNumberAndStatusTwo) {
    struct Case {
        const char* description;
        // A `std::string` and not a `const char*`, because some scripts hold a NUL byte. Those
        // give their length: "wait 1\0\n" is 8 bytes, and without the 8 the string would end after
        // the 6 bytes before the NUL.
        std::string script;
        std::string message;
    };
    // Several numbers are chosen to be caught before they are narrowed. 4294967297 is 2^32 + 1,
    // which cut to 32 bits would be 1 and pass as a valid count; the message must quote the number
    // as written. 1e400 is too large for a double, and is refused by the range of SECONDS. The
    // long word and the long line show that only their first 64 bytes are quoted, followed by the
    // full length.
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
        {"a missing device", "unplug pen\n",
         "line 1: no device named \"pen\" (the devices are mouse, trackpad)"},
        {"a misspelt device", "wheel mosue 1\n",
         "line 1: no device named \"mosue\" (the devices are mouse, trackpad)"},
        {"a misspelt command", "wheeel mouse 1\n",
         "line 1: unknown command \"wheeel\"; did you mean wheel? (`help` lists the commands)\n"},
        {"a NUL byte in a word", std::string("wait 1\0\n", 8), "line 1: \"1\\0\" is not a number (SECONDS)"},
        {"a word too long", "activate " + std::string(5000, 'w') + "\n",
         "line 1: a word is longer than the 4096 bytes a word may have: \"" + std::string(64, 'w') +
             "...\" (5000 bytes)"},
        {"a line too long", "wait 1\n" + std::string(100'000, 'x') + "\nwait 1\n",
         "line 2: the line is longer than the 65536 bytes a line may have: \"" + std::string(64, 'x') +
             "...\" (100000 bytes)"},
        {"defaults with a value missing", "defaults write org.tavrin.Tavrin Scroll -bool\n",
         "line 1: defaults: the value type -bool needs a value"},
        {"a wheel option twice", "wheel mouse 1 fast fast\n",
         "line 1: fast is given twice (expected: wheel DEVICE NOTCHES [fast] [horizontal])"},
        {"a device name with a slash", "plug usb/mouse\n",
         "line 1: NAME must be a name without blanks, \"/\" or control characters, not \"usb/mouse\""},
        {"a device name with a blank", "plug \"my mouse\"\n",
         "line 1: NAME must be a name without blanks, \"/\" or control characters, not \"my mouse\""},
        {"a device name with a NUL byte", std::string("plug m\0x\n", 9),
         "line 1: NAME must be a name without blanks, \"/\" or control characters, not \"m\\0x\""},
        {"help for no command", "help nonsense\n",
         "line 1: there is no command \"nonsense\" (`help` lists the commands)\n"},
        {"help for a misspelt command", "help screnshot\n",
         "line 1: there is no command \"screnshot\"; did you mean screenshot? (`help` lists the commands)\n"},
        {"nothing of that name to show", "show everything\n",
         "line 1: cannot show \"everything\" (known: apps, devices, hid, windows, measurement, defaults, "
         "menu)"},
    };
    for (const auto& c : cases) {
        const auto result = tavrin({"--script", file("bad.tavrin", c.script)});
        EXPECT_EQ(result.status, 2) << c.description;
        // The message is looked for as a part of standard error. A case whose text ends in a
        // newline also checks that nothing more follows on that line, and the line number in front
        // shows that empty lines and earlier good lines are counted.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.description << ": " << result.err;
        // One message, never the whole of a bad line, and nothing said of what did not happen.
        EXPECT_LT(result.err.size(), 400u) << c.description;
        // This is the mark of the line that announces a `defaults` command. The case with a
        // missing value must fail before that line is printed, or the output would claim a write
        // that was not made.
        EXPECT_EQ(result.out.find("(from another terminal)"), std::string::npos) << c.description;
    }
}

TEST_F(Driver, MissingFilesAndBadMachineFilesAreClearMessagesWithStatusTwo) {
    struct Case {
        const char* description;
        std::vector<std::string> arguments;
        std::string message;
    };
    // A script that is good by itself, so that in the cases that pass it to `--script` the fault
    // lies in the other arguments. It is made before the table because several cases use its path,
    // one of them inside the expected message.
    const auto script = file("ok.tavrin", "wait 1\n");
    // The calls of `file` run while this table is built, so all machine files exist before the
    // first run. Columns count from 1: in `{ devices: ` the letter d is column 3. For
    // `{"trackingSpeed": 1e400}` the number covers columns 19 to 23, and the reported column is
    // that of its last digit. Faults within a list name the element from 0, as in
    // `devices[0].rate`.
    const Case cases[] = {
        {"missing script",
         {"--script", "/nonexistent/script.tavrin"},
         "cannot read the script /nonexistent/script.tavrin (there is no such file)"},
        {"a folder for a script", {"--script", "/tmp"}, "cannot read the script /tmp (it is a folder)"},
        {"a script without --script",
         {script},
         "tavrin: " + script + " is not an option; to run it as a script: tavrin --script " + script + "\n"},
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
        {"home that is a file",
         {"--home", script, "--script", script},
         "cannot make the simulated user's home"},
        {"home without a folder", {"--script", script, "--home"}, "--home needs a folder"},
    };
    for (const auto& c : cases) {
        const auto result = tavrin(c.arguments);
        EXPECT_EQ(result.status, 2) << c.description;
        // Only a part of the message is compared, so a case may leave out the path in front of a
        // file's name, which differs from one temporary home to the next.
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
    // The list in the machine file replaces the default applications and is not added to them:
    // finder, which is frontmost on a machine without a file, must be gone.
    EXPECT_EQ(result.out.find("com.apple.finder"), std::string::npos) << result.out;
}

// The faults of the preferences and the login item, from a script, on a machine whose program runs from
// an application bundle beside the machine file and whose notification ports IOKit refuses.
TEST_F(Driver, PreferencesLoginItemAndNotificationPortFaults) {
    // An empty folder serves as the bundle. It lies in the same folder as machine.json, whose
    // `bundle` names it by a relative path.
    std::filesystem::create_directories(home_.path() / "Tavrin.app");
    const auto machine = file("machine.json", R"({"bundle": "Tavrin.app", "refuseNotificationPort": true})");
    const auto script = file("faults.tavrin", R"(fault preferences refuse
menu
click "Scroll Wheel"
menu close
show defaults
fault preferences accept
fault preferences damage
show defaults
fault login-item refuse
menu
click "Open at Login"
fault login-item accept
click "Open at Login"
menu close
plug desk-mouse
wait 2
)");
    const auto result = tavrin({"--script", script, "--machine", machine});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto has = [&](const std::string& text) { return result.out.find(text) != std::string::npos; };
    EXPECT_TRUE(has("0.000 system preferences: a write to domain org.tavrin.Tavrin was refused: the disk is "
                    "full (No space left on device)"))
        << result.out;
    // The switch is on when the program starts, so a single click gives `Scroll = 0`. The first
    // line names the key as not yet on disk, because the write behind it was refused.
    EXPECT_TRUE(has("  org.tavrin.Tavrin (not yet on disk: Scroll)\n  {\n      Scroll = 0;\n  }\n"))
        << "the switch flips for the session, not yet on disk:\n"
        << result.out;
    EXPECT_TRUE(
        has("0.000 system fault: another process leaves org.tavrin.Tavrin's preferences file damaged\n"
            "0.000 system preferences: "))
        << result.out;
    EXPECT_TRUE(has("org.tavrin.Tavrin.plist is damaged")) << result.out;
    // Both lines have the time 0.000, since the script's only `wait` comes after the two clicks.
    // One run thus shows the refusal and the later success in the same menu.
    EXPECT_TRUE(has("0.000 system login item registration refused\n")) << result.out;
    EXPECT_TRUE(has("0.000 system login item registered\n")) << result.out;
    // The absence says something only because the script waits 2 seconds after plugging in the
    // mouse: where the program does notice a new mouse, its curves follow a second and a half
    // later.
    EXPECT_FALSE(has("set desk-mouse")) << "without a notification port the new mouse goes unnoticed";
}

TEST_F(Driver, WhileTheMachineSleepsItsDevicesSendNothing) {
    const auto result =
        tavrin({"--script", file("asleep.tavrin", "sleep\nwheel mouse 1\nmove mouse 5 0 x3\n"
                                                  "button mouse 3\nhold shift\nwake\nwait 1\n")});
    EXPECT_EQ(result.status, 0) << result.err;
    // The script wakes the machine and waits another second, so this also shows that what was done
    // during the sleep is dropped and not delivered late.
    EXPECT_EQ(result.out.find(" recv "), std::string::npos) << result.out;
    // Each command given during the sleep is answered by a line that repeats it as typed, so the
    // person sees which ones had no effect. `wake` and `wait` are not among them.
    for (const char* line : {"wheel mouse 1", "move mouse 5 0 x3", "button mouse 3", "hold shift"}) {
        EXPECT_NE(result.out.find(std::string("system the machine sleeps: its devices send nothing (") +
                                  line + ")"),
                  std::string::npos)
            << result.out;
    }
}

TEST_F(Driver, TapFaultsFromAScriptAreSurvivedByEnablingTheTapAtOnce) {
    const auto script = file("faults.tavrin", "tap timeout\nwheel mouse 1\nwheel mouse 1\ntap user-input\n"
                                              "wheel mouse 1\nrevoke accessibility\nwait 1\ntap timeout\n");
    const auto result = tavrin({"--script", script});
    // The faults themselves do not end the run. Status 2 comes from the script's last line, a
    // second `tap timeout` given after the accessibility permission was revoked, when no enabled
    // tap is left to slow down.
    EXPECT_EQ(result.status, 2);
    // One notch as the program turns it out: 3 lines and 30 points. The unconverted notch in the
    // list below has 0 lines, -0.100 and -1 point, so the two cannot be mistaken for each other.
    // Each `wheel` takes a tenth of a second, which puts the three notches at 0.000, 0.100 and
    // 0.200.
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
    // Keeps the lines of the system and of the applications, and drops the one that names the
    // home, since its path changes with each run.
    std::erase_if(lines, [](const std::string& line) {
        return (line.find(" system ") == std::string::npos && line.find(" recv ") == std::string::npos) ||
               line.find("the simulated user's home is") != std::string::npos;
    });
    // The run prints more after the eight expected lines, for the revoked permission, and that is
    // cut off here. `min` matters when the run printed fewer: a plain resize to eight would fill
    // up with empty strings and blur the difference shown.
    lines.resize(std::min(lines.size(), expected.size()));
    // Sorting both sides takes out the order within one moment. The times come first on each line
    // and have the same width, so lines of different moments still stand in the order of time.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << result.out;
    EXPECT_NE(result.err.find("line 8: the program has no enabled event tap to slow down"), std::string::npos)
        << result.err;
}

TEST_F(Driver, CommandsFromStandardInputRunUntilItEndsItsLastLineWithoutANewlineToo) {
    // The last command has no newline after it and must run all the same when the input ends; its
    // output is what shows that it did.
    const auto result = tavrin({}, "help\nwait 0.01\nshow apps");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("wait SECONDS"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  com.apple.finder  (frontmost)"), std::string::npos) << result.out;
    const auto bad = tavrin({}, "wait 0.01\nwait soon");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("line 2: \"soon\" is not a number"), std::string::npos) << bad.err;
}

TEST_F(Driver, ADamagedPreferencesFileAtLaunchIsReportedOnceAndTheRunGoesOn) {
    // This is the kept home, used when neither `--home` nor `--script` is given. The folders are
    // made and the file is put there before the program's first start, so it meets the damage at
    // launch.
    const auto preferences = home_.path() / "data" / "tavrin" / "home" / "Library" / "Preferences";
    std::filesystem::create_directories(preferences);
    std::ofstream(preferences / "org.tavrin.Tavrin.plist", std::ios::binary) << test::binaryPlistWithNulKey();
    const auto result = tavrin({}, "show defaults\nwait 0.1\n");
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = result.outLines();
    // Exactly one report is wanted: `show defaults` asks for the same preferences again after the
    // launch, and must not repeat it.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("is damaged") != std::string::npos; }),
        1)
        << result.out;
    // The quit line shows that the run went on to its normal end, past the damaged file and with
    // the pointer settings given back.
    EXPECT_NE(result.out.find("info quit: macOS' own pointer settings back=true"), std::string::npos)
        << result.out;
}

TEST_F(Driver, DefaultsCommandsSayWhatTheyWriteOnceTheirArgumentsAreAccepted) {
    const auto result =
        tavrin({"--script", file("defaults.tavrin", "defaults write org.tavrin.Tavrin Scroll -bool false\n"
                                                    "defaults read org.tavrin.Tavrin Scroll\n")});
    EXPECT_EQ(result.status, 0) << result.err;
    // The command is announced with all its arguments as another terminal would have typed them.
    // What `defaults read` prints is indented by two blanks, and the boolean false that was
    // written is read back as 0.
    EXPECT_NE(
        result.out.find("system defaults write org.tavrin.Tavrin Scroll -bool false (from another terminal)"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\n  0\n"), std::string::npos) << result.out;
}

// A defaults command that fails (its tool would exit 1) ends a script or a pipe as a bad line does:
// what it said is printed, the lines after it do not run, and the status is not 0.
TEST_F(Driver, AFailedDefaultsCommandEndsTheRunAsABadLineDoes) {
    // The kept home of the terminal, with a folder where a domain's file goes: no write can replace it.
    const auto preferences = home_.path() / "data" / "tavrin" / "home" / "Library" / "Preferences";
    // A folder takes the place of the domain's file, which makes the write fail without relying on
    // permissions; those would not stop a test run by the superuser.
    std::filesystem::create_directories(preferences / "com.example.blocked.plist");
    struct Case {
        const char* description;
        std::vector<std::string> arguments;
        std::optional<std::string> input;
        const char* said; // what the defaults command printed
    };
    const Case cases[] = {
        {"a write refused, from a pipe",
         {},
         "defaults write com.example.blocked Key -int 1\nfly away\n",
         "defaults: could not write Key in com.example.blocked"},
        {"a delete in a domain that is not there, in a script",
         {"--script", file("delete.tavrin", "defaults delete org.tavrin.Tavrin Nothing\nfly away\n")},
         std::nullopt,
         "Domain (org.tavrin.Tavrin) not found."},
    };
    for (const auto& c : cases) {
        const auto result = tavrin(c.arguments, c.input);
        EXPECT_EQ(result.status, 2) << c.description;
        // The two texts come by different ways: what the `defaults` command said is on standard
        // output with the rest of the run, while the reason for ending is on standard error with
        // its line number.
        EXPECT_NE(result.out.find(c.said), std::string::npos) << c.description << ": " << result.out;
        EXPECT_NE(result.err.find("line 1: the defaults command failed (exit status 1)\n"), std::string::npos)
            << c.description << ": " << result.err;
        EXPECT_EQ(result.err.find("line 2"), std::string::npos) << c.description << ": " << result.err;
        EXPECT_NE(result.out.find("info quit: macOS' own pointer settings back=true"), std::string::npos)
            << c.description << ": the program still quits through its quit path";
    }
}

// The launch line that says which switches the program read from the preferences.
std::string switchesAtLaunch(const test::ProcessResult& result) {
    // The time 0.000 is part of the prefix, so a switches line printed later in the run is not
    // taken for the one at launch. Only the text after the prefix is returned.
    for (const auto& line : result.outLines()) {
        if (line.starts_with("0.000 info switches: ")) {
            return line.substr(std::string("0.000 info switches: ").size());
        }
    }
    // A text that no launch prints, so that a comparison with the expected switches fails and
    // shows that the line was missing.
    return "(none)";
}

TEST_F(Driver, AScriptStartsAfreshEveryRunAndAHomeOfOnesOwnKeepsItsPreferences) {
    const auto script =
        file("leftover.tavrin", "defaults write org.tavrin.Tavrin NoAcceleration -bool true\n");
    // The script's file name without its extension names the folder: leftover.tavrin gives
    // runs/leftover.
    const auto scriptHome = home_.path() / "data" / "tavrin" / "runs" / "leftover";
    // The script turns acceleration off after its launch. If the second run found that setting,
    // its launch line would say `Precision off`; seeing `Precision on` both times shows that the
    // home was emptied in between.
    for (int run = 1; run <= 2; ++run) {
        const auto result = tavrin({"--script", script});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.outLines().front(), "0.000 system the simulated user's home is " +
                                                 scriptHome.string() + ", started afresh for this script")
            << result.out;
        EXPECT_EQ(switchesAtLaunch(result), "Precision on, Scroll Wheel on, Buttons on")
            << "run " << run << " starts with nothing the run before left";
    }
    const auto own = home_.path() / "mine";
    // The same script in a home given by `--home`. Its own launch still says `Precision on`,
    // because the write comes after the launch. The second run uses another script that writes
    // nothing, so the `Precision off` it reports can come only from what the first one left.
    const auto first = tavrin({"--home", own.string(), "--script", script});
    const auto second = tavrin({"--home", own.string(), "--script", file("look.tavrin", "wait 1\n")});
    EXPECT_EQ(second.outLines().front(),
              "0.000 system the simulated user's home is " + own.string() + ", kept from run to run");
    EXPECT_EQ(switchesAtLaunch(first), "Precision on, Scroll Wheel on, Buttons on");
    EXPECT_EQ(switchesAtLaunch(second), "Precision off, Scroll Wheel on, Buttons on");

    // A folder in a script home's place that holds what no script left is never emptied.
    const auto foreign = home_.path() / "data" / "tavrin" / "runs" / "foreign";
    // The folder has the name that foreign.tavrin's home would get, but is filled by hand. The run
    // must refuse it and leave the file, since starting afresh would otherwise delete it.
    std::filesystem::create_directories(foreign);
    std::ofstream(foreign / "thesis.txt") << "years of work\n";
    const auto refused = tavrin({"--script", file("foreign.tavrin", "wait 1\n")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("holds files that are not a script's home"), std::string::npos) << refused.err;
    EXPECT_TRUE(std::filesystem::exists(foreign / "thesis.txt"));
}

// `defaults --home DIR` works from outside on a running copy's home, a home of one's choosing or a
// script's, and the copy hears of it as of a write from another terminal.
TEST_F(Driver, TheDefaultsProgramWithHomeReachesARunningCopyOnAnyHome) {
    const auto own = home_.path() / "mine";
    struct Case {
        const char* description;
        std::vector<std::string> arguments;
        std::filesystem::path home;
    };
    // The first copy takes its commands from standard input and stays up while that is open. The
    // second needs `--realtime`: under virtual time `wait 60` would be over at once, and no copy
    // would be left to hear of the write.
    const Case cases[] = {
        {"a home of one's choosing", {"--home", own.string()}, own},
        {"a script's home",
         {"--realtime", "--script", file("listen.tavrin", "wait 60\n")},
         home_.path() / "data" / "tavrin" / "runs" / "listen"},
    };
    test::ProcessOptions options;
    options.environment = {{"HOME", home_.path().string()},
                           {"XDG_DATA_HOME", (home_.path() / "data").string()}};
    // Runs the separate `defaults` program on the given home, outside the running copy. Only
    // `--home` ties the two together; the environment is the same as the copy's.
    const auto defaults = [&](const std::filesystem::path& home, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {DEFAULTS_BINARY, "--home", home.string()});
        return test::runProcess(arguments, options);
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{TAVRIN_BINARY};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        test::RunningProcess running(command, options);
        // The copy must have finished its launch before the write, or it would simply read the new
        // speed at its start and the test would not show that a running copy hears of it.
        ASSERT_TRUE(running.waitForOutput("info permissions:")) << c.description;
        // `PointerSpeed` 2 doubles the default pointer of 0.28 0.39 0.68 1.18 points a count. The
        // last two give exactly 1.36 and 2.36; the first two come out as 0.57 and 0.77, one
        // hundredth off, because the printed figures are rounded.
        const auto written = defaults(c.home, {"write", "org.tavrin.Tavrin", "PointerSpeed", "-float", "2"});
        EXPECT_EQ(written.status, 0) << c.description << ": " << written.err;
        // Twice as fast: the curves of the default slider, doubled.
        EXPECT_TRUE(running.waitForOutput("at the slider's position: 0.57 0.77 1.36 2.36) accepted=true"))
            << c.description << ": " << running.finish(5).out;
        EXPECT_EQ(defaults(c.home, {"read", "org.tavrin.Tavrin", "PointerSpeed"}).out, "2\n")
            << c.description;
    }
    // The terminal's home is still the one without --home, and holds nothing of the others.
    EXPECT_EQ(
        test::runProcess({DEFAULTS_BINARY, "read", "org.tavrin.Tavrin", "PointerSpeed"}, options).status, 1);
}

// As a Mac runs a program once, a second copy on a home in use is refused and names the process that
// holds it; a copy that was killed leaves at most the lock's file, which blocks nothing.
TEST_F(Driver, ASecondCopyOnAHomeInUseIsRefusedUntilTheFirstIsGoneEvenByAKill) {
    const auto data = home_.path() / "data" / "tavrin";
    const auto own = home_.path() / "mine";
    const auto script = file("slow.tavrin", "defaults write org.tavrin.Tavrin Scroll -bool false\nwait 60\n");
    struct Case {
        const char* description;
        std::vector<std::string> arguments; // the first copy's, which runs until it is killed
        std::vector<std::string> again;     // the copies' after it
        std::filesystem::path home;
    };
    // Each case gives the first copy's arguments, those of the later copies, and the home they all
    // share. For the script, the later copies leave out `--realtime`, so that the third run passes
    // `wait 60` in virtual time and ends by itself. The other two end by the `quit` on their
    // input.
    const Case cases[] = {
        {"the terminal's kept home", {}, {}, data / "home"},
        {"a home of one's choosing", {"--home", own.string()}, {"--home", own.string()}, own},
        {"a script's home", {"--realtime", "--script", script}, {"--script", script}, data / "runs" / "slow"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{TAVRIN_BINARY};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        test::ProcessOptions options;
        options.environment = {{"HOME", home_.path().string()},
                               {"XDG_DATA_HOME", (home_.path() / "data").string()}};
        test::RunningProcess first(command, options); // its input stays open: it runs on
        ASSERT_TRUE(first.waitForOutput("info permissions:")) << c.description;
        const auto preferences = c.home / "Library" / "Preferences" / "org.tavrin.Tavrin.plist";
        // Only the script writes a preference, so only there is a file to wait for. Asking whether
        // the list is empty has to come first, since the case of the kept home has no
        // `arguments[0]`.
        if (!c.arguments.empty() && c.arguments[0] == "--realtime") {
            // The line is said before the write is made: the file is waited for, so that what the
            // refused run must leave alone is there first.
            ASSERT_TRUE(first.waitForOutput("(from another terminal)")) << c.description;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // The deadline keeps a write that does not come from holding the test for ever; the
            // assertion after the loop then tells the two ways out apart.
            while (!std::filesystem::exists(preferences) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(std::filesystem::exists(preferences)) << c.description;
        }

        const auto second = tavrin(c.again, "quit\n");
        EXPECT_EQ(second.status, 2) << c.description << ": " << second.out;
        // The process number in the message is compared with the first copy's own, so a message
        // that named some other process, or the refused one itself, would not pass.
        EXPECT_NE(second.err.find("tavrin: the simulated user's home " + c.home.string() +
                                  " is in use by tavrin process " + std::to_string(first.pid()) + ";"),
                  std::string::npos)
            << c.description << ": " << second.err;
        EXPECT_EQ(second.out, "") << c.description << ": nothing of a machine started";
        // A script's home is normally emptied at the start. The refusal must come before that, or
        // the second copy would delete the preferences of the one still running.
        if (c.again.size() == 2 && c.again[0] == "--script") {
            EXPECT_TRUE(std::filesystem::exists(preferences))
                << "the refused run left the running script's home as it was";
        }

        // SIGKILL cannot be caught, so the first copy has no chance to remove its lock file or to
        // quit in order.
        kill(first.pid(), SIGKILL);
        // A process ended by a signal is reported as 128 plus the signal's number, here 128 + 9 =
        // 137. Waiting for its end also makes sure that the third copy does not start while the
        // first still holds the home.
        EXPECT_EQ(first.finish(30).status, 128 + SIGKILL) << c.description;
        // The file is still there when the third copy starts, and that copy must run. The file's
        // mere presence is therefore not what marks a home as in use.
        EXPECT_TRUE(std::filesystem::exists(c.home / ".tavrin-lock")) << c.description;
        const auto third = tavrin(c.again, "quit\n");
        EXPECT_EQ(third.status, 0) << c.description << ": " << third.err;
        EXPECT_NE(third.out.find("info quit: macOS' own pointer settings back=true"), std::string::npos)
            << c.description << ": " << third.out;
    }
}

TEST_F(Driver, TheDemoPrintsTheSameOnEveryRun) {
    // Runs at once, each with a data folder of its own: every byte is the same but the folder's name.
    constexpr int runs = 3;
    std::vector<std::filesystem::path> folders;
    std::vector<std::unique_ptr<test::RunningProcess>> started;
    for (int run = 0; run < runs; ++run) {
        folders.push_back(home_.path() / ("run" + std::to_string(run)));
        std::filesystem::create_directories(folders.back());
        test::ProcessOptions options;
        options.environment = {{"HOME", folders.back().string()},
                               {"XDG_DATA_HOME", (folders.back() / "data").string()}};
        // Each run also works in its own folder, so a file written by a relative path could not be
        // shared between runs or hide a difference.
        options.workingDirectory = folders.back().string();
        started.push_back(std::make_unique<test::RunningProcess>(
            std::vector<std::string>{TAVRIN_BINARY, "--script",
                                     std::string(TAVRIN_SOURCE_DIR) + "/examples/demo.tavrin"},
            options));
    }
    std::vector<std::string> outputs;
    for (int run = 0; run < runs; ++run) {
        // The runs were all started before the first is waited for, so they overlap. A result that
        // depended on the load of the machine or on the order of threads has a better chance to
        // show.
        const auto result = started[static_cast<std::size_t>(run)]->finish(120);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        std::string out = result.out;
        const auto folder = folders[static_cast<std::size_t>(run)].string();
        // Replaces each mention of the run's folder by one fixed word, so that the outputs can be
        // compared byte by byte. The search goes on from the place of the last replacement; FOLDER
        // is not itself a match, so the loop moves on.
        for (auto at = out.find(folder); at != std::string::npos; at = out.find(folder, at)) {
            out.replace(at, folder.size(), "FOLDER");
        }
        outputs.push_back(std::move(out));
    }
    for (int run = 1; run < runs; ++run) {
        std::istringstream first(outputs[0]);
        std::istringstream other(outputs[static_cast<std::size_t>(run)]);
        std::string a;
        std::string b;
        // Comparing line by line first names the first line that differs. The loop ends with the
        // shorter output, so the comparison of the whole texts after it is needed to catch lines
        // that only one run has.
        for (int line = 1; std::getline(first, a) && std::getline(other, b); ++line) {
            ASSERT_EQ(b, a) << "run " << run << " differs at line " << line;
        }
        EXPECT_EQ(outputs[static_cast<std::size_t>(run)], outputs[0]);
    }
    EXPECT_TRUE(outputs[0].starts_with("0.000 system the simulated user's home is "
                                       "FOLDER/data/tavrin/runs/demo, started afresh for this script"))
        << outputs[0];
    // Each run asks for its measurements anew, and keeps its files in its own home.
    EXPECT_NE(
        outputs[0].find("system defaults write org.tavrin.Tavrin Measure -int 1 (from another terminal)"),
        std::string::npos);
    const auto demoHome = folders[0] / "data" / "tavrin" / "runs" / "demo";
    EXPECT_TRUE(std::filesystem::is_regular_file(demoHome / "Desktop" / "tavrin-menu.png"));
    EXPECT_TRUE(std::filesystem::is_regular_file(demoHome / "Downloads" / "mouse-curve-mac" /
                                                 "mac-precision-off-1000hz.json"));

    // Every file the runs wrote is the same to the byte, the picture with its menu-bar clock and the
    // measurements with their dates included: the machine's own wall clock under virtual time.
    const auto filesOf = [](const std::filesystem::path& home) {
        // Files are listed by their path relative to the home, since the absolute paths differ
        // from run to run. The map keeps them sorted, whatever order the folder is walked in.
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                files[std::filesystem::relative(entry.path(), home).string()] =
                    std::string(std::istreambuf_iterator<char>(in), {});
            }
        }
        return files;
    };
    const auto first = filesOf(demoHome);
    for (int run = 1; run < runs; ++run) {
        const auto other =
            filesOf(folders[static_cast<std::size_t>(run)] / "data" / "tavrin" / "runs" / "demo");
        // With equal counts, finding each name of the first run in the other means that the two
        // sets of names are the same; a file that only the other run wrote would change the count.
        ASSERT_EQ(other.size(), first.size()) << "run " << run;
        for (const auto& [name, bytes] : first) {
            ASSERT_TRUE(other.contains(name)) << "run " << run << " lacks " << name;
            // Compared inside EXPECT_TRUE so that a difference prints the file's name and not the
            // bytes of a picture.
            EXPECT_TRUE(other.at(name) == bytes) << "run " << run << " wrote another " << name;
        }
    }
    // `at` throws when the file is missing, which fails the test, where `[]` on a map that is not
    // const would add an empty entry. The expected time stops after `09:4` because the measurement
    // falls some virtual minutes into the demo.
    const std::string measurement = first.at("Downloads/mouse-curve-mac/mac-precision-on-1000hz.json");
    EXPECT_NE(measurement.find("\"measuredAt\": \"2024-05-14T09:4"), std::string::npos) << measurement;
    // The files carry the machine's date too: within the demo's virtual minutes after 9:41 that day.
    const auto stamp = std::filesystem::last_write_time(demoHome / "Desktop" / "tavrin-menu.png");
    // The file clock's starting point is left to the library, so the time is converted to the
    // system clock, whose seconds count from 1970 in UTC.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::file_clock::to_sys(stamp).time_since_epoch())
                             .count();
    // 1'715'679'660 is 09:41:00 UTC on 14 May 2024, and 300 seconds more reach 09:46:00. A file
    // stamped by the real clock would lie far outside.
    EXPECT_GE(seconds, 1'715'679'660);
    EXPECT_LE(seconds, 1'715'679'660 + 300);
}

TEST_F(Driver, HelpAndShowSayWhatThereIs) {
    const auto result = tavrin({}, "help\nhelp show\nhelp wheel\nshow\nshow devices\nshow hid\n");
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = result.outLines();
    // Compares whole lines, so the indentation and the exact wording count. The checks that use
    // `find` on the output are for texts whose line holds more than is quoted.
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Every command has its synopsis and its help.
    EXPECT_TRUE(has("  `help COMMAND` shows one command; `show` lists what it shows.")) << result.out;
    EXPECT_NE(result.out.find("\n  quit    "), std::string::npos) << result.out;
    EXPECT_TRUE(has("  wheel DEVICE NOTCHES [fast] [horizontal]")) << result.out;
    EXPECT_TRUE(has("    the wheel turns (positive: away from the user); fast: a spin")) << result.out;
    // `help show` and `show` alone list the topics, each once.
    const auto topic = "  show devices      the devices plugged in: kind, polling rate, resolution";
    // One of the two comes from `help show` and the other from `show` alone. A third would mean
    // that a list holds the topic twice, or that plain `help` prints the topics as well.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), topic), 2) << result.out;
    EXPECT_TRUE(has("  mouse     mouse, 1000 Hz, 400 dpi")) << result.out;
    EXPECT_TRUE(has("  trackpad  trackpad, 125 Hz")) << result.out;
    // The HID properties with their units, and the pointer of this device.
    EXPECT_TRUE(has("    HIDPointerResolution = 26214400 (400 dpi)")) << result.out;
    // The property before this one is a 16.16 fixed-point number: 400 * 65536 = 26214400. The
    // click time below is in nanoseconds, and 500000000 of them are 500 ms.
    EXPECT_TRUE(has("    HIDUseLinearScalingMouseAcceleration = 0 (off: curves)")) << result.out;
    EXPECT_TRUE(has("  event system: HIDClickTime = 500000000 (500 ms)")) << result.out;
    EXPECT_TRUE(
        has("    pointer: 0.28 0.39 0.68 1.18 points for each count of this device when a report holds "
            "1/4/16/64 counts"))
        << result.out;
}

TEST_F(Driver, AtATerminalLinesAreEditedRecalledAndCompletedAndControlCOrDEndsTheProgram) {
    const test::ProcessOptions options = terminalOptions();
    test::RunningProcess terminal({TAVRIN_BINARY}, options);
    ASSERT_TRUE(terminal.waitForOutput("Type `help` for the commands")) << terminal.finish(5).out;
    // Keys are sent only once the prompt is there, so that the program has set up its line editing
    // and does not get them as plain input.
    ASSERT_TRUE(terminal.waitForOutput("tavrin> "));
    // A bad command is reported without a line number, and the next one is typed.
    terminal.write("fly away\r");
    // A terminal sends a carriage return for Return, hence the `\r` in what is typed. The message
    // has no line number here, and the run goes on where a script would end.
    ASSERT_TRUE(terminal.waitForOutput("unknown command \"fly\" (`help` lists the commands)"));
    // Tab completes a command and a device; Up brings the last line back, Return runs it again.
    terminal.write("whe\tmo\t1\r");
    ASSERT_TRUE(terminal.waitForOutput("recv com.apple.finder scrollWheel lines=3,0"));
    // These bytes are what an xterm sends for the Up key. The recalled line is the completed
    // `wheel mouse 1`, not the keys `whe`, Tab, `mo`, Tab, 1 that made it.
    terminal.write("\x1b[A\r");
    // The same text is already in the output from the first notch, so the wait asks for its second
    // appearance; otherwise it would succeed before the recalled line had run.
    ASSERT_TRUE(terminal.waitForOutput("recv com.apple.finder scrollWheel lines=3,0", 30, 2));
    // A line that arrives while a command is being typed goes above the prompt, and what was typed
    // stays below it: the new mouse's curves come a second and a half after it is plugged in.
    terminal.write("plug desk\r");
    ASSERT_TRUE(terminal.waitForOutput("system device desk plugged in"));
    // No Return follows: the line is left unfinished so that the mouse's curves arrive in the
    // middle of typing.
    terminal.write("show dev");
    ASSERT_TRUE(terminal.waitForOutput("info set desk UserPointerAccelCurvesKey"));
    // The prompt and the unfinished `show dev` must come directly after the arriving line. The
    // `\r\n` is how a terminal's output ends a line.
    ASSERT_TRUE(terminal.waitForOutput("accepted=true inPlace=true\r\ntavrin> show dev"));
    // Control-C ends the program through its quit path.
    terminal.write("\x03");
    const auto result = terminal.finish(30);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out.find("line 1:"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("info quit: macOS' own pointer settings back=true"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("^C"), std::string::npos) << "nothing is printed onto the prompt line";
    // What was typed is kept for the next run.
    std::ifstream history(home_.path() / "data" / "tavrin" / "history");
    const std::string kept((std::istreambuf_iterator<char>(history)), std::istreambuf_iterator<char>());
    // `wheel mouse 1` ran twice but is kept once, and in its completed form. The bad command is
    // kept too, so that it can be recalled and mended. `show dev` is missing because it was not
    // entered before Control-C.
    EXPECT_EQ(kept, "fly away\nwheel mouse 1\nplug desk\n");

    // Control-D on an empty line ends the input, and the program through its quit path as well.
    test::RunningProcess again({TAVRIN_BINARY}, options);
    ASSERT_TRUE(again.waitForOutput("tavrin> "));
    // Control-D arrives as the byte 4. It is typed at an empty prompt, where it stands for the end
    // of the input.
    again.write("\x04");
    const auto ended = again.finish(30);
    EXPECT_EQ(ended.status, 0) << ended.out;
    EXPECT_NE(ended.out.find("info quit: macOS' own pointer settings back=true"), std::string::npos)
        << ended.out;
}

TEST_F(Driver, AtATerminalALongCommandShowsItsProgressKeepsWhatIsTypedAndStopsAtControlC) {
    const test::ProcessOptions options = terminalOptions();
    test::RunningProcess terminal({TAVRIN_BINARY}, options);
    ASSERT_TRUE(terminal.waitForOutput("tavrin> ")) << terminal.finish(5).out;
    // The movement would last 30 seconds. The test needs it to be still under way while it types
    // the next command and then stops it.
    terminal.write("hand mouse slow 30\r");
    ASSERT_TRUE(terminal.waitForOutput(" s left, ")) << terminal.finish(5).out;
    // The escape is the middle dot that the progress line shows between its parts, written this
    // way so that the source stays plain ASCII.
    ASSERT_TRUE(terminal.waitForOutput("reports \u00b7 Control-C stops it"));
    // What is typed meanwhile is edited and completed, and runs once the movement has ended.
    terminal.write("show ap\t");
    ASSERT_TRUE(terminal.waitForOutput("tavrin> show apps"));
    // Return enters `show apps` while the hand still moves, and Control-C follows at once. It must
    // end the movement only: the waiting command then runs, and the program still takes `quit`.
    terminal.write("\r\x03");
    ASSERT_TRUE(terminal.waitForOutput("until it was stopped: ")) << terminal.finish(5).out;
    ASSERT_TRUE(terminal.waitForOutput("com.apple.finder  (frontmost)"));
    terminal.write("quit\r");
    const auto result = terminal.finish(30);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("info quit: macOS' own pointer settings back=true"), std::string::npos)
        << result.out;
    const auto stopped = result.out.find("until it was stopped");
    // The stop is reported before the list of applications, which shows that the typed command
    // waited for the movement to end and did not run beside it.
    EXPECT_LT(stopped, result.out.find("com.apple.finder  (frontmost)")) << result.out;
    // The movement ended where it was, long before its 30 seconds.
    const std::regex moved(
        R"(a hand moved mouse slowly, in wide circles for ([0-9.]+) s, until it was stopped)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.out, match, moved)) << result.out;
    // The limit of 20 seconds leaves room for a slow test machine and is still clearly below the
    // 30 that an unstopped movement would report.
    EXPECT_LT(std::stod(match[1]), 20.0);
}

TEST_F(Driver, HelpAtATerminalWrapsAtBlanksToItsWidth) {
    const test::ProcessOptions options = terminalOptions(); // 200 columns
    test::RunningProcess terminal({TAVRIN_BINARY}, options);
    ASSERT_TRUE(terminal.waitForOutput("tavrin> "));
    terminal.write("help screenshot\r");
    // The long line breaks at the last blank within the terminal, and goes on indented below it.
    ASSERT_TRUE(terminal.waitForOutput("its folder must exist")) << terminal.finish(5).out;
    terminal.write("\x04");
    const auto result = terminal.finish(30);
    std::istringstream lines(result.out);
    std::vector<std::string> help;
    // `getline` splits at `\n` only, so each line from the terminal still ends in `\r`, which is
    // taken off when the line is kept.
    for (std::string line; std::getline(lines, line);) {
        // Each line is written over the prompt's line, which it clears first.
        if (const auto cleared = line.rfind("\x1b[K\r"); cleared != std::string::npos) {
            // The sequence is 4 bytes long: escape, `[`, `K` and the carriage return. `rfind`
            // takes the last one, so all that was drawn before the final clearing goes with it.
            line.erase(0, cleared + 4);
        }
        // The help's text is indented by at least four blanks, while the prompt and the synopsis
        // are not, so this picks out the three lines to be checked.
        if (line.starts_with("    ")) {
            help.push_back(line.substr(0, line.find_last_not_of('\r') + 1));
        }
    }
    ASSERT_EQ(help.size(), 3U) << result.out;
    EXPECT_EQ(help[0], "    the screen is saved as a PNG picture");
    EXPECT_LT(help[1].size(), 200U);
    // The upper bound shows that the line fits, and this lower one that it was not broken too
    // early. At the end of the line there must be no blank left over from the break.
    EXPECT_GT(help[1].size(), 180U) << "filled to the terminal's width";
    EXPECT_NE(help[1].back(), ' ');
    // The continuation is indented by six blanks, two more than the text it continues, and exactly
    // six: the next character is not a blank.
    EXPECT_TRUE(help[2].starts_with("      ") && help[2][6] != ' ') << help[2];
    EXPECT_TRUE(help[2].ends_with("its folder must exist")) << help[2];

    // Piped, the same help is one line each, whatever it holds.
    const auto piped = tavrin({}, "help screenshot\n");
    EXPECT_NE(piped.out.find(
                  "\n    a FILE without a folder goes to the simulated user's Desktop (screenshot menu.png); "
                  "one with a folder"),
              std::string::npos)
        << piped.out;
}

TEST_F(Driver, ErrorLinesAtANarrowTerminalWrapAtBlanksAndPipedOnesStayWhole) {
    const test::ProcessOptions options = terminalOptions(60);
    // The lines of a terminal's output, without the sequences that clear the prompt's line first.
    const auto screenLines = [](const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (const auto cleared = line.rfind("\x1b[K\r"); cleared != std::string::npos) {
                line.erase(0, cleared + 4);
            }
            // An empty line is handled too: `find_last_not_of` gives `npos`, adding 1 wraps it to
            // 0, and `substr` returns an empty string.
            lines.push_back(line.substr(0, line.find_last_not_of('\r') + 1));
        }
        return lines;
    };
    // Counts bytes, which are columns here as long as the lines are plain ASCII.
    const auto widest = [](const std::vector<std::string>& lines) {
        std::size_t width = 0;
        for (const auto& line : lines) {
            width = std::max(width, line.size());
        }
        return width;
    };

    test::RunningProcess terminal({TAVRIN_BINARY}, options);
    ASSERT_TRUE(terminal.waitForOutput("tavrin> ")) << terminal.finish(5).out;
    terminal.write("wheel trackpad 1\r");
    ASSERT_TRUE(terminal.waitForOutput("[horizontal])")) << terminal.finish(5).out;
    terminal.write("\x04");
    const auto typed = screenLines(terminal.finish(30).out);
    // The expected first part is 58 characters long. The next word, DEVICE, would need a blank and
    // 6 more, 65 in all, so the break at 60 columns comes before it.
    const auto error =
        std::find(typed.begin(), typed.end(), "\"trackpad\" is a trackpad and has no wheel (expected: wheel");
    ASSERT_NE(error, typed.end()) << ::testing::PrintToString(typed);
    ASSERT_NE(std::next(error), typed.end());
    EXPECT_EQ(*std::next(error), "  DEVICE NOTCHES [fast] [horizontal])");

    // A refused command line, and the usage after it, as wrapped: no line reaches the last column.
    const auto refused = test::runProcess({TAVRIN_BINARY, "examples/demo.tavrin"}, options);
    EXPECT_EQ(refused.status, 2);
    const auto lines = screenLines(refused.out);
    ASSERT_GE(lines.size(), 3U) << refused.out;
    // This line has 59 characters, the most that a terminal of 60 columns gets, since the last
    // column stays free. The next line is indented by 8 blanks, the length of `tavrin: `, so it
    // lines up with the text above.
    EXPECT_EQ(lines[0], "tavrin: examples/demo.tavrin is not an option; to run it as");
    EXPECT_EQ(lines[1], "        a script: tavrin --script examples/demo.tavrin");
    EXPECT_EQ(lines[2], "usage: tavrin [--script FILE [--realtime]] [--machine FILE]");
    EXPECT_EQ(lines[3], "              [--home DIR] [--login-item]");
    EXPECT_LT(widest(lines), 60U) << refused.out;

    // Piped, each stays one line, whatever the terminal the person has.
    const auto piped = tavrin({}, "wheel trackpad 1\n");
    EXPECT_NE(
        piped.err.find(
            "line 1: \"trackpad\" is a trackpad and has no wheel (expected: wheel DEVICE NOTCHES [fast] "
            "[horizontal])\n"),
        std::string::npos)
        << piped.err;
    // The same refusal without a terminal: the message and the usage are one line each, compared
    // from the very start of standard error.
    const auto pipedRefusal = tavrin({"examples/demo.tavrin"});
    EXPECT_TRUE(pipedRefusal.err.starts_with(
        "tavrin: examples/demo.tavrin is not an option; to run it as a script: tavrin --script "
        "examples/demo.tavrin\nusage: tavrin [--script FILE [--realtime]] [--machine FILE] [--home DIR] "
        "[--login-item]\n"))
        << pipedRefusal.err;
}

TEST_F(Driver, AHistoryThatIsALinkIsNeitherWrittenThroughNorChanged) {
    const auto outside = home_.path() / "outside";
    std::ofstream(outside) << "kept\n";
    // The permissions are set outright, so the comparison at the end does not depend on the umask
    // under which the test runs.
    std::filesystem::permissions(outside, std::filesystem::perms(0644));
    std::filesystem::create_directories(home_.path() / "data" / "tavrin");
    // The link stands where the program keeps its history. A plain save there would write `fly
    // away` into the file outside, or change its permissions.
    std::filesystem::create_symlink(outside, home_.path() / "data" / "tavrin" / "history");
    const test::ProcessOptions options = terminalOptions();
    test::RunningProcess terminal({TAVRIN_BINARY}, options);
    ASSERT_TRUE(terminal.waitForOutput("tavrin> ")) << terminal.finish(5).out;
    terminal.write("fly away\r");
    ASSERT_TRUE(terminal.waitForOutput("unknown command"));
    terminal.write("\x04");
    const auto result = terminal.finish(30);
    EXPECT_EQ(result.status, 0) << result.out;
    // Not being able to save is told to the person but is no failure of the run, which still ends
    // with status 0.
    EXPECT_NE(result.out.find("the history is not saved"), std::string::npos) << result.out;
    std::ifstream kept(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "kept\n");
    EXPECT_EQ(std::filesystem::status(outside).permissions(), std::filesystem::perms(0644));
}

} // namespace
