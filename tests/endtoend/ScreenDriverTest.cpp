// The screen and the status menu driven from `tavrin`, as a person does: pictures of the screen, the
// menu opened and its rows clicked, and Quit chosen in it.
#include "support/Process.hpp"
#include "support/TemporaryHome.hpp"

#include "Simulator/System/Graphics.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class ScreenDriver : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& text) {
        const auto path = home_.path() / name;
        std::ofstream(path) << text;
        return path.string();
    }

    test::ProcessResult tavrin(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), TAVRIN_BINARY);
        test::ProcessOptions options;
        options.environment = {{"HOME", home_.path().string()},
                               {"XDG_DATA_HOME", (home_.path() / "data").string()}};
        options.workingDirectory = home_.path().string();
        return test::runProcess(arguments, options);
    }

    test::TemporaryHome home_;
};

TEST_F(ScreenDriver, ScreenshotWritesThePictureAtTheScreensScale) {
    struct Case {
        const char* description;
        const char* machine;
        int width;
        int height;
    };
    const Case cases[] = {
        {"the default Retina display", "{}", 3024, 1964},
        {"a display of scale 1",
         R"({"screen": {"name": "Display", "width": 1280, "height": 800, "scale": 1}})", 1280, 800},
    };
    for (const auto& c : cases) {
        const auto result = tavrin({"--script", file("shot.tavrin", "screenshot shot.png\n"), "--machine",
                                    file("machine.json", c.machine)});
        EXPECT_EQ(result.status, 0) << c.description << result.err;
        EXPECT_NE(result.out.find("system screenshot written: shot.png"), std::string::npos) << result.out;
        const auto image = sim::Image::readPng(home_.path() / "shot.png");
        ASSERT_TRUE(image) << c.description;
        EXPECT_EQ(image->width(), c.width) << c.description;
        EXPECT_EQ(image->height(), c.height) << c.description;
    }
}

TEST_F(ScreenDriver, AScreenshotThatCannotBeWrittenIsABadCommand) {
    struct Case {
        const char* description;
        const char* machine;
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"a folder that does not exist", "{}", "screenshot missing/shot.png\n",
         "line 1: cannot write missing/shot.png: No such file or directory"},
        {"a machine without a screen", R"({"screen": null})", "wait 1\nscreenshot shot.png\n",
         "line 2: the machine has no screen"},
        {"no file named", "{}", "screenshot\n", "line 1: too few arguments (expected: screenshot FILE)"},
    };
    for (const auto& c : cases) {
        const auto result =
            tavrin({"--script", file("bad.tavrin", c.script), "--machine", file("machine.json", c.machine)});
        EXPECT_EQ(result.status, 2) << c.description;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.description << ": " << result.err;
    }
}

} // namespace
