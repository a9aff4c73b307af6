// A pointer measurement from a `tavrin` script, as a person runs one: the panel followed by a hand, the
// files in the simulated user's Downloads folder, the plot, and the commands' errors.
#include "support/Process.hpp"
#include "support/TemporaryHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes a script, and in one test a machine description, into a temporary home, runs the `tavrin`
// binary on it, and checks the exit status, the output and the files left behind. `run` does the
// writing and the running; the tests then search the captured text for fragments. The paths hang
// together: `run` points `XDG_DATA_HOME` at `data` in the home, and `downloads` rebuilds the
// simulated folder from there. The first test goes on to give the saved JSON to the plotting
// script, so it needs the run to have succeeded.
class MeasurementScript : public ::testing::Test {
protected:
    test::ProcessResult run(const std::string& script, const std::string& machine = "") {
        const auto path = home_.path() / "measure.tavrin";
        // The unnamed stream is destroyed at the end of the statement, which closes the file, so
        // the text is on disk before the process starts.
        std::ofstream(path) << script;
        std::vector<std::string> arguments{TAVRIN_BINARY, "--script", path.string()};
        // An empty description passes no `--machine` at all, which leaves the choice of machine to
        // the program.
        if (!machine.empty()) {
            const auto file = home_.path() / "machine.json";
            std::ofstream(file) << machine;
            arguments.insert(arguments.end(), {"--machine", file.string()});
        }
        test::ProcessOptions options;
        options.environment = {{"HOME", home_.path().string()},
                               {"XDG_DATA_HOME", (home_.path() / "data").string()}};
        return test::runProcess(arguments, options);
    }
    // A script's own home, started afresh for each run.
    std::filesystem::path downloads() {
        // `measure` is the script's file name without its extension, so renaming the script in
        // `run` means changing this path too.
        return home_.path() / "data" / "tavrin" / "runs" / "measure" / "Downloads";
    }
    static bool has(const test::ProcessResult& result, const std::string& text) {
        return result.out.find(text) != std::string::npos;
    }

    test::TemporaryHome home_;
};

TEST_F(MeasurementScript, AHandFollowsThePanelAndTheCurveIsSavedAndPlotted) {
    // The three `show measurement` lines catch three states: the panel just shown, the slow phase
    // after 5 s, and no panel once the hand has followed it to the end.
    const auto result = run("measure\nshow measurement\nwait 5\nshow measurement\nhand mouse follow\n"
                            "show measurement\n");
    ASSERT_EQ(result.status, 0) << result.err << result.out;
    EXPECT_TRUE(has(result, "system panel shown: Tavrin: measuring the pointer (Precision on)"))
        << result.out;
    EXPECT_TRUE(has(result, "  Tavrin: measuring the pointer (Precision on)\n    Get ready\n")) << result.out;
    // The countdown may read either 12 or 11 here, so the check does not hang on how the seconds
    // left are rounded.
    EXPECT_TRUE(
        has(result, "    SLOW: move the mouse slowly, in wide circles\n    12 s left     samples so far: ") ||
        has(result, "    SLOW: move the mouse slowly, in wide circles\n    11 s left     samples so far: "))
        << result.out;
    EXPECT_TRUE(has(result, "system a hand moved mouse in quick flicks for 12.0 s, until the panel showed "
                            "\"Done. Saved.\": "))
        << result.out;
    EXPECT_TRUE(has(result, "info measurement Precision on: ")) << result.out;
    EXPECT_TRUE(has(result, "saved=true")) << result.out;
    EXPECT_TRUE(
        has(result, "system file written: ~/Downloads/mouse-curve-mac/mac-precision-on-1000hz.json ("))
        << result.out;
    EXPECT_TRUE(has(result, "system panel closed: Tavrin: measuring the pointer (Precision on)"))
        << result.out;
    EXPECT_TRUE(has(result, "  no measurement panel is on the screen\n")) << result.out;

    const auto json = downloads() / "mouse-curve-mac" / "mac-precision-on-1000hz.json";
    // Stops the test when the file is missing, since the plotting below reads it.
    ASSERT_TRUE(std::filesystem::is_regular_file(json));
    EXPECT_TRUE(std::filesystem::is_regular_file(downloads() / "mouse-curve-mac" /
                                                 "mac-precision-on-1000hz-windows.csv"));
    const auto picture = home_.path() / "curve.png";
    const auto plot = test::runProcess({std::string(TAVRIN_SOURCE_DIR) + "/scripts/plot-measurement",
                                        json.string(), "--windows", "-o", picture.string()});
    EXPECT_EQ(plot.status, 0) << plot.err;
    std::ifstream png(picture, std::ios::binary);
    // Starts as eight zero bytes, so a missing or empty picture leaves them in place and the
    // comparison with the PNG signature fails.
    std::string signature(8, '\0');
    png.read(signature.data(), 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
}

TEST_F(MeasurementScript, AnUnwritableDownloadsFolderIsShownOnThePanel) {
    // No hand moves the mouse here: waiting alone takes the measurement to its end, where saving
    // fails. The run still has status 0, because a failed save is shown on the panel and is not a
    // bad command.
    const auto result = run("measure\nwait 40.5\nshow measurement\n", R"({"downloadsWritable": false})");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(has(result, "info measurement not saved: You don’t have permission to save the file "
                            "“mouse-curve-mac” in the folder “Downloads”."))
        << result.out;
    EXPECT_TRUE(has(result, "    Done, but the files could not be saved.\n")) << result.out;
}

TEST_F(MeasurementScript, BadHandCommandsSayWhatWasExpected) {
    struct Case {
        const char* script;
        const char* message;
    };
    // The messages are fragments of the error text. Most cases break the command's form or range,
    // as 700 does against 0 to 600, while `hand mouse follow` is well formed and fails for want of
    // a panel.
    const Case cases[] = {
        {"hand mouse jog 3\n", "line 1: \"jog\" is not slow, normal, fast or follow"},
        {"hand mouse slow\n", "line 1: too few arguments (expected: hand DEVICE slow|normal|fast SECONDS"},
        {"hand mouse slow 700\n", "line 1: SECONDS must be between 0 and 600"},
        {"hand trackpad fast 1\n", "line 1: \"trackpad\" is a trackpad, which a hand moves by gestures"},
        {"hand mouse follow\n", "line 1: no measurement panel is on the screen (`measure` asks for one)"},
        {"measure now\n", "line 1: too many arguments"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.script);
        // Status 2 is how the program ends on a bad command, against 0 for the scripts above.
        EXPECT_EQ(result.status, 2) << c.script;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.script << result.err;
    }
}

} // namespace
