// What the terminal offers when the person presses Tab: the driver's command names, the topics of
// `help` and `show`, and the words a command takes at that place.
#include "Simulator/Driver/Commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

TEST(CommandCompletion, OffersTheWordsThatFitWhereTheCursorIs) {
    const sim::driver::KnownNames names{{"mouse", "trackpad"},
                                        {"com.apple.finder", "com.apple.Safari", "none"}};
    struct Case {
        const char* description;
        const char* before;
        const char* word;
        Words offered;
    };
    const Case cases[] = {
        {"a command's name", "", "wh", {"wheel"}},
        {"every command that begins so", "", "sh", {"show"}},
        {"a device", "wheel ", "", {"mouse", "trackpad"}},
        {"a device begun", "button ", "tr", {"trackpad"}},
        {"a device to unplug", "unplug ", "m", {"mouse"}},
        {"the words of a synopsis after the arguments before", "wheel mouse 1 ", "", {"fast", "horizontal"}},
        {"alternatives", "session ", "", {"resign", "activate"}},
        {"alternatives of every form", "hand mouse ", "", {"slow", "normal", "fast", "follow"}},
        {"an optional word", "menu ", "", {"close"}},
        {"permissions", "grant ", "in", {"input-monitoring"}},
        {"modifiers", "hold ", "", {"shift", "control", "option", "command"}},
        {"an application", "activate ", "com.apple.S", {"com.apple.Safari"}},
        {"a command to explain", "help ", "qu", {"quit"}},
        {"a topic to show", "show ", "d", {"devices", "defaults"}},
        {"a number takes no completion", "wait ", "", {}},
        {"nothing after an unknown command", "fly ", "", {}},
        {"nothing past the last argument", "session resign ", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        auto offered = sim::driver::completions(c.before, c.word, names);
        auto expected = c.offered;
        std::sort(offered.begin(), offered.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(offered, expected);
    }
    // Every command can be completed from its first letter.
    for (const auto& command : sim::driver::commands()) {
        const auto offered = sim::driver::completions("", command.name.substr(0, 1), names);
        EXPECT_NE(std::find(offered.begin(), offered.end(), command.name), offered.end()) << command.name;
    }
}

} // namespace
