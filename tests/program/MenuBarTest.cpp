// The status item and its menu on a simulated Mac, used as a person uses them: the menu opened, its
// rows clicked or pressed through accessibility, its commands chosen, and the screen looked at.
#include "support/ProgramTest.hpp"

#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Input/PointerButtons.hpp"
#include "Simulator/Input/ScrollDevices.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/System/LoginItems.hpp"
#include "Simulator/System/Menus.hpp"
#include "Simulator/System/StatusBar.hpp"
#include "Simulator/System/Workspace.hpp"
#include "Tavrin/MenuBarItem.hpp"
#include "Tavrin/SwitchRow.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Strings = std::vector<std::string>;

// Drives the menu bar of the simulated Mac and reads back what a user or an application would
// notice. Work on the open menu goes through onMain, and the helpers carry the answer out in a
// local captured by reference, so the block must have run by the time onMain returns.
class MenuBar : public test::ProgramTest {
public:
    sim::Menus& menus() { return machine().part<sim::Menus>(); }
    sim::StatusBar& bar() { return machine().part<sim::StatusBar>(); }
    // Needs a launched program with its status item in place, since front() of an empty list is
    // undefined. The id is looked up on each call, so none is kept over a relaunch.
    int statusItemId() { return bar().items().front(); }
    sim::StatusItemState statusItem() { return bar().state(statusItemId()); }

    bool isOpen() {
        bool open = false;
        onMain([&] { open = menus().isOpen(); });
        return open;
    }
    // The user clicks the status item.
    void openMenu() {
        // A failed ASSERT ends only this helper, and the calling test runs on. settle() comes
        // before isOpen() so that the program has dealt with the click.
        ASSERT_TRUE(bar().click(statusItemId()));
        machine().settle();
        ASSERT_TRUE(isOpen());
    }
    void closeMenu() {
        onMain([&] { menus().close(); });
    }
    // Rows with a switch answer viewClicked and leave the menu open; commands answer chosen and
    // close it.
    sim::Menus::ClickResult click(const std::string& title, std::optional<sim::Point> where = std::nullopt) {
        auto result = sim::Menus::ClickResult::noMenu;
        onMain([&] { result = menus().click(title, where); });
        return result;
    }
    // Empty when no item has that title, false when the row is greyed and nothing ran, true when
    // it was switched.
    std::optional<bool> press(const std::string& title) {
        std::optional<bool> pressed;
        onMain([&] { pressed = menus().press(title); });
        return pressed;
    }
    // The open menu's items, one line each: title, switch state, greyed, tooltip, key equivalent.
    Strings items() {
        Strings lines;
        onMain([&] {
            // The open menu is dereferenced unchecked, so call this only while a menu is open.
            for (const auto& item : sim::Menus::describe(*menus().openMenu())) {
                if (item.separator) {
                    lines.push_back("---");
                    continue;
                }
                std::string line = item.title;
                // The outer test asks whether the item has a switch at all, the inner one how it
                // stands. A greyed row that is off ends up as "Precision [off] (greyed)" before
                // its tooltip.
                if (item.switchOn) {
                    line += *item.switchOn ? " [on]" : " [off]";
                }
                line += item.enabled ? "" : " (greyed)";
                line += item.keyEquivalent.empty() ? "" : " key=" + item.keyEquivalent;
                line += item.toolTip.empty() ? "" : " \"" + item.toolTip + "\"";
                lines.push_back(line);
            }
        });
        return lines;
    }
    // One item's line without its tooltip.
    std::string line(const std::string& title) {
        for (const auto& item : items()) {
            // The space after the title stops a match inside a longer word, but a title's first
            // words alone still match: "Open" would find "Open at Login". The cut falls at the
            // space and quote that begin the tooltip; without one, find gives npos and the whole
            // line stays.
            if (item.starts_with(title + " ") || item == title) {
                return item.substr(0, item.find(" \""));
            }
        }
        return "(none)";
    }

    // What a wheel notch of the mouse brings the application under the pointer: Windows' three lines
    // or macOS' own fraction of a line.
    std::string wheelNotch() {
        // With the lines received so far counted first, the line at that index is the first one
        // this notch brought.
        const auto before = machine().transcript().texts(sim::LineKind::recv).size();
        EXPECT_EQ(machine().part<sim::ScrollDevices>().wheel("mouse", 1, sim::WheelSpeed::slow,
                                                             sim::ScrollAxis::vertical),
                  std::nullopt);
        advance(0.5);
        const auto lines = machine().transcript().texts(sim::LineKind::recv);
        if (lines.size() <= before) {
            return "nothing";
        }
        // Either sign will do, as only the size of the step is asked for here. The comma keeps 3
        // from matching 30 or 3.5.
        const bool three = lines[before].find("lines=3,") != std::string::npos ||
                           lines[before].find("lines=-3,") != std::string::npos;
        return three ? "three lines" : "macOS' own";
    }
    // What Safari gets for the back button: Command-[ or the button itself.
    std::string backButton() {
        // Safari comes to the front and settles before the count is taken, so lines caused by the
        // switch are not mistaken for the click's. Buttons count from 0, which makes 3 the fourth.
        machine().part<sim::Workspace>().activate("com.apple.Safari");
        machine().settle();
        const auto before = machine().transcript().texts(sim::LineKind::recv).size();
        EXPECT_EQ(machine().part<sim::PointerButtons>().click("mouse", 3), std::nullopt);
        advance(0.2);
        const auto lines = machine().transcript().texts(sim::LineKind::recv);
        // Only the first new line is looked at. A keyDown there means the click was turned into
        // the shortcut; anything else, no line included, reads as "the button".
        return lines.size() > before && lines[before].find("keyDown") != std::string::npos ? "Back shortcut"
                                                                                           : "the button";
    }
    // Gives curvesOn the form without arguments that the member pointers in a case table need.
    std::string mouseCurves() { return curvesOn("mouse"); }
    int requestsShown() {
        const auto lines = systemLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& text) {
            return text.starts_with("system request shown");
        }));
    }
};

// What items() gives for the four switch rows while nothing is stored: all on. A missing
// permission changes nothing in them, so every case of the next test starts from this list.
const Strings rowsWithEveryPermission = {
    "Motion [on] \"Pointer like Windows. Off: macOS' own pointer.\"",
    "Precision [on] \"Windows' Enhance pointer precision. Off: constant pointer speed. Tracking speed stays "
    "in "
    "System Settings.\"",
    "Scroll Wheel [on] \"Mouse wheel like Windows: 3 lines a notch, Windows direction. Trackpad untouched.\"",
    "Buttons [on] \"Back/forward mouse buttons.\"",
};

TEST_F(MenuBar, TheMenuHoldsItsRowsAndCommandsAndAPermissionItemOnlyWhenOneIsMissing) {
    struct Case {
        const char* description;
        sim::PermissionState accessibility;
        sim::PermissionState inputMonitoring;
        std::optional<std::string> permissionItem;
    };
    const Case cases[] = {
        {"every permission in place", sim::PermissionState::granted, sim::PermissionState::granted,
         std::nullopt},
        {"Accessibility missing", sim::PermissionState::denied, sim::PermissionState::granted,
         "Allow Accessibility Access\u2026"},
        {"Input Monitoring missing", sim::PermissionState::granted, sim::PermissionState::denied,
         "Allow Input Monitoring\u2026"},
    };
    for (const auto& c : cases) {
        sim::MachineSettings settings;
        settings.accessibility = c.accessibility;
        settings.inputMonitoring = c.inputMonitoring;
        launch(settings);
        EXPECT_EQ(statusItem().toolTip, "Tavrin") << c.description;
        openMenu();
        Strings expected = rowsWithEveryPermission;
        // The permission item brings a separator of its own, so the menu grows from 9 entries to
        // 11.
        if (c.permissionItem) {
            expected.push_back("---");
            expected.push_back(*c.permissionItem);
        }
        expected.insert(expected.end(),
                        {"---", "Open at Login [off] (greyed)", "---",
                         "Hide from Menu Bar \"Tavrin keeps working. Open Tavrin again to show it.\"",
                         "Quit Tavrin key=q"});
        EXPECT_EQ(items(), expected) << c.description;
        closeMenu();
    }
}

TEST_F(MenuBar, AssistiveSoftwareReadsTheRowsAsCheckBoxesInsideMenuItems) {
    launch();
    writeDefault("Enabled", false);
    launch();
    openMenu();
    std::optional<sim::AccessibilityNode> tree;
    onMain([&] { tree = menus().accessibilityTree(); });
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->role, "AXMenu");
    // Four rows, three items below them and two separators. The separators count as children,
    // which puts Quit at index 8.
    ASSERT_EQ(tree->children.size(), 9U);
    const auto& precision = tree->children[1];
    EXPECT_EQ(precision.role, "AXMenuItem");
    ASSERT_EQ(precision.children.size(), 1U);
    EXPECT_EQ(precision.children[0].role, "AXCheckBox");
    EXPECT_EQ(precision.children[0].label, "Precision");
    EXPECT_EQ(precision.children[0].value, CFPropertyList(true)) << "Precision keeps its own state";
    EXPECT_FALSE(precision.children[0].enabled) << "greyed while Motion is off";
    EXPECT_EQ(tree->children[0].children[0].value, CFPropertyList(false));
    EXPECT_TRUE(tree->children[0].children[0].enabled);
    const auto& quit = tree->children[8];
    EXPECT_EQ(quit.label, "Quit Tavrin");
    EXPECT_TRUE(quit.enabled);
    EXPECT_TRUE(quit.children.empty());
}

TEST_F(MenuBar, EachRowStoresItsKeyReappliesAndChangesWhatApplicationsGet) {
    struct Case {
        const char* title;
        const char* key;
        bool storedAfterFirstClick;
        // A pointer to one of the fixture's methods, called on the running test with this->*, so
        // that one loop serves cases that look at quite different effects.
        std::string (MenuBar::*effect)();
        const char* before;
        const char* after;
    };
    const auto curves = &MenuBar::mouseCurves;
    const Case cases[] = {
        {"Scroll Wheel", "Scroll", false, &MenuBar::wheelNotch, "three lines", "macOS' own"},
        {"Buttons", "Buttons", false, &MenuBar::backButton, "Back shortcut", "the button"},
        {"Motion", "Enabled", false, curves, "precision", "(none)"},
        {"Precision", "NoAcceleration", true, curves, "precision", "constant"},
    };
    for (const auto& c : cases) {
        // The case before clicked its row twice, so its switch is on again and each case starts
        // with all four on.
        launch();
        EXPECT_EQ((this->*c.effect)(), c.before) << c.title;
        for (const bool first : {true, false}) {
            openMenu();
            EXPECT_EQ(click(c.title), sim::Menus::ClickResult::viewClicked) << c.title;
            EXPECT_TRUE(isOpen()) << c.title << ": a row keeps the menu open";
            closeMenu();
            // NoAcceleration is stored the other way round from its row: Precision off writes
            // true, on again false. The other keys hold the row's own state, false and then true.
            const bool stored = first ? c.storedAfterFirstClick : !c.storedAfterFirstClick;
            EXPECT_EQ(readDefault(c.key), CFPropertyList(stored)) << c.title;
            EXPECT_EQ((this->*c.effect)(), first ? c.after : c.before)
                << c.title << (first ? " off" : " on again");
        }
    }
}

TEST_F(MenuBar, APermissionIsAskedForOnlyWhenASwitchIsTurnedOnAndNeverBefore) {
    // Scroll Wheel and Buttons off: the tap needs no Accessibility, and none is asked for at launch.
    launch();
    writeDefault("Scroll", false);
    writeDefault("Buttons", false);
    sim::MachineSettings settings;
    settings.accessibility = sim::PermissionState::notAsked;
    // The request is turned down, so Accessibility stays missing for the rest of the test and
    // every later switch meets the same state.
    settings.allowWhenAsked = false;
    launch(settings);
    EXPECT_EQ(requestsShown(), 0);

    openMenu();
    click("Scroll Wheel"); // on: the tap cannot start without Accessibility
    EXPECT_EQ(requestsShown(), 1);
    EXPECT_EQ(readDefault("AskedAccessibility"), CFPropertyList(true));
    click("Scroll Wheel"); // off
    click("Scroll Wheel"); // on again: asked before, so not again
    click("Buttons");      // on
    // Neither the same switch again nor the first use of another one brings a second request: the
    // stored flag belongs to the permission, not to the row.
    EXPECT_EQ(requestsShown(), 1);
    click("Buttons"); // off
    closeMenu();

    // Asked before, the menu's own item leads to the privacy pane.
    openMenu();
    EXPECT_EQ(line("Allow Accessibility Access\u2026"), "Allow Accessibility Access\u2026");
    // The title given with three dots finds the item whose title ends in the ellipsis character.
    EXPECT_EQ(click("Allow Accessibility Access..."), sim::Menus::ClickResult::chosen);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(requestsShown(), 1);
    EXPECT_EQ(systemLines().back(),
              "opened URL x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

TEST_F(MenuBar, PrecisionIsGreyedWhileMotionIsOffAndOpenAtLoginOutsideABundle) {
    launch(); // a bare executable, not an application bundle
    openMenu();
    EXPECT_EQ(line("Open at Login"), "Open at Login [off] (greyed)");
    closeMenu();

    sim::MachineSettings fromBundle;
    fromBundle.bundlePath = TAVRIN_BUNDLE_BINARY;
    launch(fromBundle);
    openMenu();
    EXPECT_EQ(line("Open at Login"), "Open at Login [off]") << "available from the application bundle";
    // This item carries a switch like the rows above, so the menu stays open and can be read again
    // at once.
    click("Open at Login");
    EXPECT_EQ(line("Open at Login"), "Open at Login [on]");
    EXPECT_EQ(machine().part<sim::LoginItems>().status(), sim::LoginItemStatus::enabled);
    // Precision has to go first, because once Motion is off its row is greyed and takes no click.
    // Its state then lasts while Motion goes off and on again.
    click("Precision");
    click("Motion");
    EXPECT_EQ(line("Precision"), "Precision [off] (greyed)") << "greyed, still showing its own state";
    bool fadedLabel = false;
    onProgram([&](AppDelegate& app) {
        // The menu's description says only that the item is greyed. The label's colour and the
        // toggle are read from the program's own row, and the result is carried out to be checked
        // afterwards.
        const auto& row = *app.menuBar->accelerationRow;
        fadedLabel = row.label->textColor() == NSColor::disabledControlTextColor() &&
                     !row.toggle->isEnabled() && !row.toggle->isOn();
    });
    EXPECT_TRUE(fadedLabel);
    click("Motion");
    EXPECT_EQ(line("Precision"), "Precision [off]");
}

TEST_F(MenuBar, AGreyedRowTakesNoClickAndTheWholeRowIsItsSwitch) {
    launch();
    writeDefault("Enabled", false);
    launch();
    openMenu();
    const auto logged = logCount();
    // viewClicked tells where the click landed, not that it did something. That nothing ran shows
    // in the key that is still missing, the unchanged log and the row's state.
    EXPECT_EQ(click("Precision"), sim::Menus::ClickResult::viewClicked);
    EXPECT_EQ(press("Precision"), false);
    EXPECT_FALSE(readDefault("NoAcceleration").has_value()) << "no action ran";
    EXPECT_EQ(logLinesSince(logged), Strings{});
    EXPECT_EQ(line("Precision"), "Precision [on] (greyed)");

    EXPECT_EQ(press("Scroll Wheel"), true);
    EXPECT_EQ(readDefault("Scroll"), CFPropertyList(false));
    EXPECT_EQ(press("Nothing of that name"), std::nullopt);

    // On the label's side of the row and on the switch's side alike.
    for (const sim::Point where : {sim::Point{30, 14}, sim::Point{200, 14}}) {
        // A key that was never stored counts as on. The first point takes the switch from on to
        // off and the second from off to on, so both have to toggle it.
        const bool before = readDefault("Buttons").value_or(CFPropertyList(true)) == CFPropertyList(true);
        click("Buttons", where);
        EXPECT_EQ(readDefault("Buttons"), CFPropertyList(!before)) << where.x;
    }
    EXPECT_EQ(click("No such row"), sim::Menus::ClickResult::noSuchItem);
}

TEST_F(MenuBar, TheIconShowsMotionAndIsSetOnlyWhenItsStateChanges) {
    struct Case {
        const char* description;
        bool enabled;
        const char* symbol;
        const char* accessibilityDescription;
    };
    const Case cases[] = {{"Motion on", true, "computermouse.fill", "Tavrin on"},
                          {"Motion off", false, "computermouse", "Tavrin off"}};
    for (const auto& c : cases) {
        launch();
        writeDefault("Enabled", c.enabled);
        launch();
        EXPECT_EQ(statusItem().symbol, c.symbol) << c.description;
        EXPECT_EQ(statusItem().accessibilityDescription, c.accessibilityDescription) << c.description;
        EXPECT_TRUE(statusItem().templateImage) << c.description;
        EXPECT_EQ(statusItem().appearsDisabled, !c.enabled) << c.description;

        // Another image behind the program's back: the same state again does not touch the button.
        bar().update(statusItemId(), [](sim::StatusItemState& state) { state.symbol = "something else"; });
        // Both ways to the icon are tried, updateIcon() with the present state and a full reapply.
        // The planted symbol survives only if neither writes to the button.
        onProgram([&](AppDelegate& app) {
            app.menuBar->updateIcon(c.enabled);
            app.reapplySwitches(true);
        });
        EXPECT_EQ(statusItem().symbol, "something else") << c.description;
        // The opposite state must write again, which shows that the button was left alone before
        // because the state was equal.
        onProgram([&](AppDelegate& app) { app.menuBar->updateIcon(!c.enabled); });
        EXPECT_NE(statusItem().symbol, "something else") << c.description;
    }
}

TEST_F(MenuBar, HiddenFromTheMenuBarTheProgramRunsOnAndOpeningItAgainShowsItsMenu) {
    launch();
    openMenu();
    EXPECT_EQ(click("Hide from Menu Bar"), sim::Menus::ClickResult::chosen);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(readDefault("HiddenFromMenuBar"), CFPropertyList(true));
    // The item is hidden, not removed: statusItemId() still finds it, so its state can be read.
    EXPECT_FALSE(statusItem().visible);
    EXPECT_FALSE(bar().click(statusItemId())) << "a hidden item cannot be clicked";
    EXPECT_EQ(wheelNotch(), "three lines") << "Tavrin keeps working";

    machine().part<sim::Workspace>().reopenProgram();
    machine().settle();
    EXPECT_TRUE(statusItem().visible);
    EXPECT_TRUE(isOpen()) << "the menu opens";
    EXPECT_EQ(readDefault("HiddenFromMenuBar"), CFPropertyList(false));
}

TEST_F(MenuBar, OpeningTheMenuRetriesAPendingPointerMode) {
    launch();
    auto& hid = machine().part<sim::HIDEventSystem>();
    // With the curves refused, the click on Precision leaves the mouse on its old ones and the new
    // mode pending. The menu is closed in between so that opening it again can set off the retry.
    hid.refuseWrites("mouse", "UserPointerAccelCurvesKey");
    openMenu();
    click("Precision");
    closeMenu();
    EXPECT_EQ(curvesOn("mouse"), "precision") << "the constant-speed curves were refused";
    hid.acceptWrites("mouse");
    openMenu();
    EXPECT_EQ(curvesOn("mouse"), "constant") << "retried as the menu opened";
}

// A switch flipped while the disk refuses the program's preferences flips for the session, as on a
// Mac: the row, what applications get and every read follow it, while the file keeps what it held.
// The program's next write, once the disk takes writes again, brings the file up to the session,
// beside a key another process wrote meanwhile; a session that ends first loses it.
TEST_F(MenuBar, ASwitchFlippedWhileTheDiskRefusesWritesHoldsForTheSessionAndReachesTheFileLater) {
    // A store opened afresh on the user's home sees what the file holds, whereas readDefault()
    // follows the running session. The two differ while writes are refused.
    const auto onDisk = [&](const std::string& key) {
        return sim::PreferencesStore(machine().settings().userHome).value(domain(), key);
    };
    const auto refusals = [&] {
        const auto lines = systemLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("was refused: the disk is full") != std::string::npos;
        });
    };
    launch();
    machine().part<sim::PreferencesStore>().refuseWrites(true);
    openMenu();
    EXPECT_EQ(click("Scroll Wheel"), sim::Menus::ClickResult::viewClicked);
    EXPECT_EQ(line("Scroll Wheel"), "Scroll Wheel [off]");
    closeMenu();
    EXPECT_EQ(wheelNotch(), "macOS' own");
    EXPECT_EQ(readDefault("Scroll"), CFPropertyList(false));
    EXPECT_FALSE(onDisk("Scroll").has_value());
    // One flip makes one refused write; reading the switch back and using the wheel add none.
    EXPECT_EQ(refusals(), 1);
    openMenu();
    EXPECT_EQ(line("Scroll Wheel"), "Scroll Wheel [off]") << "the menu built again reads the session";
    closeMenu();

    // Plays the other process: the key gets in while the program's own writes are refused. The
    // later write therefore has to add to the file, not replace it with what the session knew.
    writeDefault("PointerSpeed", 2.0);
    machine().part<sim::PreferencesStore>().refuseWrites(false);
    openMenu();
    EXPECT_EQ(click("Buttons"), sim::Menus::ClickResult::viewClicked);
    closeMenu();
    EXPECT_EQ(onDisk("Scroll"), CFPropertyList(false));
    EXPECT_EQ(onDisk("Buttons"), CFPropertyList(false));
    EXPECT_EQ(onDisk("PointerSpeed"), CFPropertyList(2.0));
    // No second refusal: the write for Buttons went through and took Scroll's waiting value along.
    EXPECT_EQ(refusals(), 1);
    launch();
    EXPECT_EQ(wheelNotch(), "macOS' own") << "the next session starts from the file";
    EXPECT_EQ(backButton(), "the button");

    // Refused until the session ends: the next one starts from what the file held.
    machine().part<sim::PreferencesStore>().refuseWrites(true);
    openMenu();
    EXPECT_EQ(click("Buttons"), sim::Menus::ClickResult::viewClicked);
    closeMenu();
    // Buttons is on in the session but still off in the file, so the shortcut works now and is
    // gone after the relaunch.
    EXPECT_EQ(backButton(), "Back shortcut");
    launch();
    EXPECT_EQ(backButton(), "the button");
}

TEST_F(MenuBar, QuitInTheMenuEndsTheProgramThroughItsQuitPath) {
    launch();
    openMenu();
    EXPECT_EQ(click("Quit Tavrin"), sim::Menus::ClickResult::chosen);
    // The log line is only the program's own word. That the mouse has no curves set any more shows
    // that the pointer really went back to macOS.
    EXPECT_TRUE(logged("quit: macOS' own pointer settings back=true"));
    EXPECT_EQ(curvesOn("mouse"), "(none)");
    EXPECT_FALSE(isOpen());
}

} // namespace
