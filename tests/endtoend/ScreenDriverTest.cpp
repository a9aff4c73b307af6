// The screen and the status menu driven from `tavrin`, as a person does: pictures of the screen, the
// menu opened and its rows clicked, and Quit chosen in it.
#include "support/Process.hpp"
#include "support/TemporaryHome.hpp"

#include "Simulator/System/Graphics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

// Drives the simulated screen and status menu through scripts given to the `tavrin` binary, then
// checks its output, its exit status and the pictures it writes. `file` puts a script or machine
// description in the temporary home and returns its path, which goes straight into the arguments
// of `tavrin`. The home is also the working directory and the root of the simulated user's data,
// so tests can foretell where a picture lands. Menu scripts need `menu` before a click or press,
// and the bad-command tests expect status 2 with a message naming the line.
class ScreenDriver : public ::testing::Test {
protected:
    // Writing a name again replaces the earlier text, which lets the loops below reuse one name
    // for case after case. The file is closed before the path is returned, so the program can read
    // it in full.
    std::string file(const std::string& name, const std::string& text) {
        const auto path = home_.path() / name;
        std::ofstream(path) << text;
        return path.string();
    }

    // Takes the arguments by value because it puts the program's path in front of them.
    test::ProcessResult tavrin(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), TAVRIN_BINARY);
        test::ProcessOptions options;
        options.environment = {{"HOME", home_.path().string()},
                               {"XDG_DATA_HOME", (home_.path() / "data").string()}};
        // Relative screenshot paths are resolved against this folder, so `./here.png` ends up
        // directly in the home.
        options.workingDirectory = home_.path().string();
        return test::runProcess(arguments, options);
    }

    // googletest builds a new fixture for each test, so runs share this home within one test but
    // not across tests.
    test::TemporaryHome home_;
};

TEST_F(ScreenDriver, ScreenshotWritesThePictureAtTheScreensScale) {
    struct Case {
        const char* description;
        const char* machine;
        int width;
        int height;
    };
    // The sizes are in pixels. At scale 1 the picture has the same numbers as the screen's own
    // width and height, 1280 by 800; the empty description `{}` leaves the default display in
    // place.
    const Case cases[] = {
        {"the default Retina display", "{}", 3024, 1964},
        {"a display of scale 1",
         R"({"screen": {"name": "Display", "width": 1280, "height": 800, "scale": 1}})", 1280, 800},
    };
    for (const auto& c : cases) {
        const auto result = tavrin({"--script", file("shot.tavrin", "screenshot shot.png\n"), "--machine",
                                    file("machine.json", c.machine)});
        EXPECT_EQ(result.status, 0) << c.description << result.err;
        // A picture named without a folder goes to the Desktop of the script's simulated user.
        EXPECT_NE(result.out.find("system screenshot written: ~/Desktop/shot.png"), std::string::npos)
            << result.out;
        const auto image =
            sim::Image::readPng(home_.path() / "data" / "tavrin" / "runs" / "shot" / "Desktop" / "shot.png");
        // The image is dereferenced next, so a picture that could not be read must stop the test
        // here.
        ASSERT_TRUE(image) << c.description;
        EXPECT_EQ(image->width(), c.width) << c.description;
        EXPECT_EQ(image->height(), c.height) << c.description;
    }
    // An absolute path is used as it stands: the picture is written outside the simulated user's
    // folders, and the output names it in full instead of with `~`.
    const auto absolute = home_.path() / "elsewhere.png";
    const auto result = tavrin({"--script", file("shot.tavrin", "screenshot " + absolute.string() + "\n")});
    EXPECT_NE(result.out.find("system screenshot written: " + absolute.string()), std::string::npos)
        << result.out;
    EXPECT_TRUE(sim::Image::readPng(absolute));
    // A path with a folder is taken from the current folder, as a shell takes it.
    std::filesystem::create_directories(home_.path() / "out");
    // The leading `./` counts as a folder. Plain `here.png` would go to the simulated Desktop, as
    // `shot.png` does above.
    const auto relative =
        tavrin({"--script", file("shot.tavrin", "screenshot ./here.png\nscreenshot out/there.png\n")});
    EXPECT_EQ(relative.status, 0) << relative.err;
    EXPECT_TRUE(sim::Image::readPng(home_.path() / "here.png")) << relative.out;
    EXPECT_TRUE(sim::Image::readPng(home_.path() / "out" / "there.png")) << relative.out;
}

TEST_F(ScreenDriver, AScreenshotThatCannotBeWrittenIsABadCommand) {
    struct Case {
        const char* description;
        const char* machine;
        // A `std::string`, because one script holds a NUL byte. Held as a `const char*` it would
        // be cut at `screenshot abc`, and the case would test an ordinary name; the `s` suffix on
        // that literal keeps the whole length.
        std::string script;
        const char* message;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"a folder that does not exist", "{}", "screenshot missing/shot.png\n",
         "line 1: cannot write the screenshot missing/shot.png: there is no folder "},
        {"a file where the folder should be", "{}", "screenshot machine.json/shot.png\n",
         "machine.json is not a folder"},
        {"a machine without a screen", R"({"screen": null})", "wait 1\nscreenshot shot.png\n",
         "line 2: the machine has no screen"},
        {"no file named", "{}", "screenshot\n", "line 1: too few arguments (expected: screenshot FILE)"},
        // The host would take the name only up to the NUL and write "abc".
        {"a NUL byte in the name", "{}", "screenshot abc\0def.png\n"s,
         "line 1: \"abc\\0def.png\" is not a file name: it holds a NUL byte (expected: screenshot FILE)"},
    };
    for (const auto& c : cases) {
        const auto result =
            tavrin({"--script", file("bad.tavrin", c.script), "--machine", file("machine.json", c.machine)});
        EXPECT_EQ(result.status, 2) << c.description;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.description << ": " << result.err;
        // Checked for every case, though it matters for the NUL byte: a name without a folder goes
        // to the Desktop, so a truncated one would show up there as `abc`.
        EXPECT_FALSE(
            std::filesystem::exists(home_.path() / "data" / "tavrin" / "runs" / "bad" / "Desktop" / "abc"))
            << c.description;
    }
}

TEST_F(ScreenDriver, TheMenuIsOpenedItsRowsClickedAndPressedAndItIsShown) {
    // `menu` is given once, and the later clicks still find the menu open, so clicking a switch
    // row does not close it. Switching Motion off greys Precision, which is why the same click and
    // press on Precision are tried on both sides of that step with different results.
    const auto result = tavrin({"--script", file("menu.tavrin", "menu\n"
                                                                "click \"Scroll Wheel\"\n"
                                                                "press Precision\n"
                                                                "click Motion\n"
                                                                "click Precision\n"
                                                                "press Precision\n"
                                                                "show menu\n"
                                                                "menu close\n"
                                                                "show menu\n")});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = result.outLines();
    // Compares whole lines, so a time stamp, an indent or trailing text that differs makes the
    // check fail.
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // The script has no `wait`, so the simulated clock stays at 0.000 throughout.
    EXPECT_TRUE(has("0.000 system status item clicked")) << result.out;
    EXPECT_TRUE(has("0.000 system menu opened")) << result.out;
    EXPECT_TRUE(has("0.000 info switches: Precision on, Scroll Wheel off, Buttons on")) << result.out;
    EXPECT_TRUE(has("  accessibility press on Precision: true")) << result.out;
    // With Motion off, the line starts with `Motion off` where it gave the state of Precision
    // before.
    EXPECT_TRUE(has("0.000 info switches: Motion off, Scroll Wheel off, Buttons on")) << result.out;
    EXPECT_TRUE(has("  Precision is greyed out: nothing happens")) << result.out;
    EXPECT_TRUE(has("  accessibility press on Precision: false")) << result.out;
    EXPECT_TRUE(has("  the menu is open:")) << result.out;
    EXPECT_TRUE(
        has("    Precision           switch off, greyed  \"Windows' Enhance pointer precision. Off: constant "
            "pointer speed. Tracking speed stays in System Settings.\""))
        << result.out;
    EXPECT_TRUE(has("    Open at Login       switch off, greyed")) << result.out;
    EXPECT_TRUE(has("    ------------------")) << result.out;
    EXPECT_TRUE(has("    Quit Tavrin         \u2318Q")) << result.out;
    EXPECT_TRUE(has("0.000 system menu closed")) << result.out;
    // The second `show menu` comes after `menu close` and still lists the rows, under a heading
    // that says they are from the last time it was open.
    EXPECT_TRUE(has("  the menu is closed; as it was last open:")) << result.out;
}

TEST_F(ScreenDriver, ARowActsAsTheOpenMenuDrewIt) {
    // Another process switches Motion off while the menu is open: the Precision row, drawn live, still
    // takes the click and reapplies, and only then greys.
    const auto result =
        tavrin({"--script", file("stale.tavrin", "menu\n"
                                                 "defaults write org.tavrin.Tavrin Enabled -int 0\n"
                                                 "click Precision\n"
                                                 "show menu\n")});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = result.outLines();
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Motion is off through the `defaults write`, not through a click; the line appears because
    // the click on Precision applies the settings again.
    EXPECT_TRUE(has("0.000 info switches: Motion off, Scroll Wheel on, Buttons on")) << result.out;
    // This line would be printed if the row had already greyed when the click came.
    EXPECT_FALSE(has("  Precision is greyed out: nothing happens")) << result.out;
    // `show menu` runs after the click, so the row is drawn greyed by then. Together with the
    // check above, this fixes the order: click taken first, greyed second.
    EXPECT_TRUE(
        has("    Precision           switch off, greyed  \"Windows' Enhance pointer precision. Off: constant "
            "pointer speed. Tracking speed stays in System Settings.\""))
        << result.out;
}

TEST_F(ScreenDriver, AMenuTitleIsTheRestOfTheLineInAnyCase) {
    struct Case {
        const char* line;
        const char* expected; // a line of the output
    };
    // Quotes are optional, case is ignored, and a run of spaces counts as one: `SCROLL   wheel`
    // finds `Scroll Wheel`. The output spells the title as the menu does, whatever was typed.
    const Case cases[] = {
        {"click Scroll Wheel", "0.000 info switches: Precision on, Scroll Wheel off, Buttons on"},
        {"click \"scroll wheel\"", "0.000 info switches: Precision on, Scroll Wheel off, Buttons on"},
        {"click SCROLL   wheel", "0.000 info switches: Precision on, Scroll Wheel off, Buttons on"},
        {"press open at login", "  accessibility press on Open at Login: false"},
        {"click open at login", "  Open at Login is greyed out: nothing happens"},
    };
    for (const auto& c : cases) {
        const auto result = tavrin({"--script", file("title.tavrin", std::string("menu\n") + c.line + "\n")});
        EXPECT_EQ(result.status, 0) << c.line << ": " << result.err;
        const auto lines = result.outLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.expected), lines.end()) << c.line << ":\n"
                                                                                  << result.out;
    }
}

TEST_F(ScreenDriver, QuitIsChosenInTheMenuAndEndsTheRun) {
    // The two lines after `quit` must leave no trace: `wait 5` would take the clock from 1.000 to
    // 6.000, and a command that cannot be carried out would give status 2 instead of 0.
    const auto result = tavrin({"--script", file("quit.tavrin", "wait 1\nquit\nwait 5\nfly away\n")});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto out = result.out;
    const auto opened = out.find("1.000 system menu opened");
    const auto closed = out.find("1.000 system menu closed");
    const auto quit = out.find("1.000 info quit: macOS' own pointer settings back=true");
    // The positions must be known to be real before they are compared. `npos` is the largest value
    // of its type, so a missing `closed` would pass as coming after `opened`.
    ASSERT_NE(opened, std::string::npos) << out;
    ASSERT_NE(closed, std::string::npos) << out;
    ASSERT_NE(quit, std::string::npos) << out;
    EXPECT_LT(opened, closed);
    EXPECT_LT(closed, quit) << "the item acts once the menu has closed";
    EXPECT_EQ(out.find("6.000"), std::string::npos) << "nothing after quit runs";
}

TEST_F(ScreenDriver, MenuCommandsThatCannotBeDoneAreBadCommands) {
    struct Case {
        const char* description;
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"a click with no menu open", "click Motion\n",
         "line 1: no menu is open (`menu` opens it) (expected: click TITLE)"},
        {"a press with no menu open", "press Motion\n", "line 1: no menu is open (`menu` opens it)"},
        {"the menu opened twice", "menu\nmenu\n",
         "line 2: the menu is open already (`menu close` closes it)"},
        {"no menu to close", "menu close\n", "line 1: no menu is open"},
        {"an item the menu does not have", "menu\nclick Nothing\n",
         "line 2: the menu has no item \"Nothing\" (`show menu` lists them)"},
        {"a word that is not close", "menu open\n", "line 1: \"open\" is not close (expected: menu [close])"},
        {"quit while the item is hidden", "menu\nclick \"Hide from Menu Bar\"\nquit\n",
         "line 3: the status item is hidden (`reopen` shows it)"},
    };
    for (const auto& c : cases) {
        const auto result = tavrin({"--script", file("bad.tavrin", c.script)});
        EXPECT_EQ(result.status, 2) << c.description;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.description << ": " << result.err;
        // The error goes to `err` and this line to `out`. A bad command ends the script, but the
        // pointer settings must still be put back.
        EXPECT_NE(result.out.find("info quit: macOS' own pointer settings back=true"), std::string::npos)
            << c.description << ": the program still quits through its quit path";
    }
}

} // namespace
