// What the terminal offers when the person presses Tab: the driver's command names, and the words a
// command takes at that place, which the command then accepts.
#include "Simulator/Driver/Commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;
using sim::DeviceKind;

// Runs one table of half-typed lines through completions() against the same known names, changing
// between cases only whether a menu is open and whether pointer measuring is on.
TEST(CommandCompletion, OffersTheWordsThatFitWhereTheCursorIs) {
    sim::driver::KnownNames names;
    // One device of each kind used here lets the cases show that the kind decides the offer: wheel
    // takes the wheel mouse, scroll the two touch surfaces, move and hand the two mice.
    names.devices = {{"mouse", DeviceKind::wheelMouse},
                     {"trackpad", DeviceKind::trackpad},
                     {"magic", DeviceKind::magicMouse}};
    // The word none stands in this list like an application's name, which is how activate comes to
    // offer it.
    names.applications = {"com.apple.finder", "com.apple.Safari", "none"};
    names.domains = {"org.tavrin.Tavrin", "-g"};
    const Words menu = {"Motion", "Precision", "Scroll Wheel", "Open at Login", "Quit Tavrin"};
    struct Case {
        const char* description;
        // The finished part of the line, with its closing space. The word being typed is kept
        // apart in the next field and is empty when nothing of it is there yet.
        const char* before;
        const char* word;
        Words offered;
        // Both flags are on unless a case ends with its own values; to switch measuring off, a
        // case must also give this one first.
        bool menuOpen = true;
        bool measuring = true;
    };
    // Letter case is ignored in matching, but the offer keeps its own spelling: te gives TERM.
    // Titles may span several words: sc gives all of Scroll Wheel, while after "click open at "
    // only Login is left to offer. Options already on the line drop out, so "wheel mouse 1
    // horizontal " leaves fast.
    const Case cases[] = {
        {"a command's name", "", "wh", {"wheel"}},
        {"every command that begins so", "", "sh", {"show"}},
        {"a wheel turns on a wheel mouse alone", "wheel ", "", {"mouse"}},
        {"a scroll on a touch surface", "scroll ", "", {"trackpad", "magic"}},
        {"counts from a mouse", "move ", "", {"mouse", "magic"}},
        {"a hand on a mouse", "hand ", "", {"mouse", "magic"}},
        {"side buttons on a wheel mouse", "button ", "", {"mouse"}},
        {"any device leaves", "unplug ", "", {"mouse", "trackpad", "magic"}},
        {"a device begun", "unplug ", "tr", {"trackpad"}},
        {"optional words after the arguments", "wheel mouse 1 ", "", {"fast", "horizontal"}},
        {"an optional word is not offered twice", "wheel mouse 1 horizontal ", "", {"fast"}},
        {"nothing once every optional word is given", "wheel mouse 1 fast horizontal ", "", {}},
        {"a kind after an option with a value", "plug desk rate=500 ", "", {"trackpad", "magic-mouse"}},
        {"one kind only", "plug desk trackpad ", "", {}},
        {"alternatives", "session ", "", {"resign", "activate"}},
        {"alternatives of every form", "hand mouse ", "", {"slow", "normal", "fast", "follow"}},
        {"follow only while a panel is there", "hand mouse ", "f", {"fast"}, true, false},
        {"a form that ends", "hand mouse follow ", "", {}},
        {"nothing past the last argument", "session resign ", "", {}},
        {"the settings", "settings ", "", {"natural-scrolling", "tracking-speed", "double-click", "linear"}},
        {"a switched setting's values", "settings linear ", "", {"on", "off"}},
        {"a setting that takes a number", "settings tracking-speed ", "", {}},
        {"nothing after a setting's value", "settings natural-scrolling on ", "", {}},
        {"layouts", "layout ", "us", {"us", "us(dvorak)"}},
        {"signals", "signal ", "", {"TERM", "INT", "HUP"}},
        {"a word begun in another case", "signal ", "te", {"TERM"}},
        {"permissions", "grant ", "in", {"input-monitoring"}},
        {"permissions to revoke", "revoke ", "", {"accessibility", "input-monitoring"}},
        {"modifiers", "hold ", "", {"shift", "control", "option", "command"}},
        {"modifiers to release", "release ", "c", {"control", "command"}},
        {"an application", "activate ", "com.apple.S", {"com.apple.Safari"}},
        {"the desktop", "activate ", "n", {"none"}},
        {"the open menu's titles", "click ", "", menu},
        {"a title of two words at once", "press ", "sc", {"Scroll Wheel"}},
        {"the rest of a title begun in any case", "click open at ", "", {"Login"}},
        {"no title while no menu is open", "click ", "", {}, false},
        {"close while a menu is open", "menu ", "", {"close"}},
        {"no close while none is", "menu ", "", {}, false},
        {"a topic to show", "show ", "d", {"devices", "defaults"}},
        {"a command to explain", "help ", "qu", {"quit"}},
        {"one topic only", "help quit ", "", {}},
        {"what defaults does", "defaults ", "", {"read", "write", "delete"}},
        {"a domain", "defaults read ", "", {"org.tavrin.Tavrin", "-g"}},
        {"faults", "fault ", "", {"hid", "hid-system", "login-item", "monitor-client", "preferences"}},
        {"a fault's refusal", "fault hid-system ", "", {"refuse", "accept"}},
        {"a product that refuses", "fault hid refuse ", "m", {"mouse", "magic"}},
        {"no product for the event system", "fault hid-system refuse ", "", {}},
        {"a tap's fault", "tap ", "", {"timeout", "user-input"}},
        {"a number takes no completion", "wait ", "", {}},
        {"nothing after an unknown command", "fly ", "", {}},
    };
    for (const auto& c : cases) {
        // Adds the case's description to a failure below, since the compared lists alone would not
        // say which line was completed.
        SCOPED_TRACE(c.description);
        // A closed menu is expressed as an empty list of titles. This one change empties the
        // offers of click and also takes close away from the menu command.
        names.menuTitles = c.menuOpen ? menu : Words();
        // With measuring off, "hand mouse f" offers fast alone, because follow needs the panel.
        names.measuring = c.measuring;
        auto offered = sim::driver::completions(c.before, c.word, names);
        auto expected = c.offered;
        // Both lists are sorted because the order of the offers is not part of what is tested. A
        // word offered twice would still fail, as the lengths would differ.
        std::sort(offered.begin(), offered.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(offered, expected);
    }
    // Every command can be completed from its first letter.
    for (const auto& command : sim::driver::commands()) {
        // The names still hold the last case's values here, with the menu open and measuring on.
        // The word is the command's first letter alone, such as w for wheel.
        const auto offered = sim::driver::completions("", command.name.substr(0, 1), names);
        // Several commands may share a first letter, as session, settings, signal, scroll and show
        // do, so the name need only be among the offers.
        EXPECT_NE(std::find(offered.begin(), offered.end(), command.name), offered.end()) << command.name;
    }
}

} // namespace
