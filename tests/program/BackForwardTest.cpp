// The side buttons as Back and Forward on a simulated Mac: what the frontmost application receives
// for each button in the applications of the shortcut table and outside it, with modifiers held, with
// key events that cannot be made, and on keyboard layouts that put the bracket keys elsewhere or have
// none.
#include "support/ProgramTest.hpp"

#include "Platform/Carbon/Events.hpp"
#include "Platform/Carbon/TextInputSources.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Input/KeyboardLayouts.hpp"
#include "Simulator/Input/PointerButtons.hpp"
#include "Simulator/System/Notifications.hpp"
#include "Simulator/System/Workspace.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// What an application receives for a shortcut, as `recv` lines.
std::string key(const std::string& application, bool down, int code, unsigned flags) {
    // The 0x is written by hand because the # form of %x leaves the prefix off a zero, and
    // released modifiers have to read 0x0. An unsigned of 32 bits needs at most 11 characters with
    // the terminator, so 32 are plenty.
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%x", flags);
    return application + (down ? " keyDown key=" : " keyUp key=") + std::to_string(code) + " flags=" + hex;
}

// Command with a key, nothing held: Command down, the key down and up, Command up.
Strings commandShortcut(const std::string& application, int code) {
    // A modifier event carries the flags as they stand after it. Command going down therefore
    // already shows 0x100000 and Command going up shows 0x0, while both key events fall in between
    // with Command on.
    return {key(application, true, 55, 0x100000), key(application, true, code, 0x100000),
            key(application, false, code, 0x100000), key(application, false, 55, 0x0)};
}

// Xcode's Control-Command with an arrow key, nothing held.
Strings xcodeShortcut(int code) {
    const std::string xcode = "com.apple.dt.Xcode";
    // Control (59) goes down first and up last, so the flags build from 0x40000 to 0x140000 and
    // unwind the same way. The arrow's own events add 0xa00000 to that, the keypad and Fn bits
    // macOS sets on arrow keys, which gives 0xb40000.
    return {key(xcode, true, 59, 0x40000),    key(xcode, true, 55, 0x140000),
            key(xcode, true, code, 0xb40000), key(xcode, false, code, 0xb40000),
            key(xcode, false, 55, 0x40000),   key(xcode, false, 59, 0x0)};
}

// The button's press and release, as they come when they pass.
Strings buttonPassed(const std::string& application, int button) {
    return {application + " otherMouseDown button=" + std::to_string(button),
            application + " otherMouseUp button=" + std::to_string(button)};
}

// Runs the whole program on a simulated machine and judges it by the transcript alone. A test
// changes the machine through the helpers, then compares the lines written since the last mark
// with a complete expected list, so an extra event fails as surely as a missing one.
class BackForward : public test::ProgramTest {
protected:
    void SetUp() override {
        // Each test starts with a launched program. The mark comes after the launch, so lines
        // written while starting do not count as something the test caused.
        launch();
        mark();
    }

    sim::PointerButtons& buttons() { return machine().part<sim::PointerButtons>(); }
    sim::Keyboard& keyboard() { return machine().part<sim::Keyboard>(); }

    // An empty optional leaves the machine without a frontmost application. Settling before the
    // return lets the change take effect before the test sends its next button event.
    void activate(const std::optional<std::string>& application) {
        machine().part<sim::Workspace>().activate(application);
        machine().settle();
    }
    // ASSERT_EQ needs a function returning void and leaves only this helper when it fails. The
    // test itself goes on, so a failed click is usually followed by failed expectations about the
    // lines it should have caused.
    void click(int button) {
        ASSERT_EQ(buttons().click("mouse", button), std::nullopt);
        machine().settle();
    }
    // Press and release are separate from click so that a test can change the frontmost
    // application between them, or leave out the release altogether.
    void press(int button) {
        ASSERT_EQ(buttons().press("mouse", button), std::nullopt);
        machine().settle();
    }
    void release(int button) {
        ASSERT_EQ(buttons().release("mouse", button), std::nullopt);
        machine().settle();
    }
    // A layout selected in the input menu, and the notification the text input system posts. (The
    // system posts it only when the selection changed; posting it anyway shows that a lookup with an
    // unchanged result logs nothing.)
    void selectLayout(const std::string& name) {
        ASSERT_TRUE(machine().part<sim::KeyboardLayouts>().select(name)) << name;
        machine().part<sim::NotificationBus>().post(
            sim::NotificationChannel::distributed,
            sim::PostedNotification(std::string(kTISNotifySelectedKeyboardInputSourceChanged)));
        machine().settle();
    }

    // Lines since the last mark: what the applications received, and the program's debug lines.
    void mark() {
        // Only the number of lines is remembered and the transcript itself is left alone. Both
        // kinds are marked together, so received() and debugLines() cover the same stretch of
        // time.
        receivedMark_ = machine().transcript().texts(sim::LineKind::recv).size();
        debugMark_ = machine().transcript().texts(sim::LineKind::debug).size();
    }
    // Reading does not move the mark: a second call returns the same lines again, plus those added
    // since. A test that wants only new lines has to call mark() first.
    Strings received() { return since(sim::LineKind::recv, receivedMark_); }
    Strings debugLines() { return since(sim::LineKind::debug, debugMark_); }
    // What a click of `button` brings the frontmost application.
    Strings clicked(int button) {
        // This also moves the mark for debug lines, so debugLines() called afterwards covers just
        // this click.
        mark();
        click(button);
        return received();
    }

private:
    Strings since(sim::LineKind kind, std::size_t mark) {
        auto lines = machine().transcript().texts(kind);
        // The mark is limited to the current length because erasing past the end would be
        // undefined behaviour. With fewer lines than the mark the result is empty.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())));
        return lines;
    }

    std::size_t receivedMark_ = 0;
    std::size_t debugMark_ = 0;
};

TEST_F(BackForward, ApplicationsOfTheTableReceiveTheirShortcutInsteadOfTheButton) {
    const std::string safari = "com.apple.Safari";
    struct Case {
        const char* description;
        const char* application;
        // Held on the simulated keyboard throughout the click and let go after it, so the next
        // case starts with nothing held.
        std::vector<sim::Modifier> held;
        int button;
        Strings expected;
        const char* debugLine;
    };
    // Held modifiers show in the flags of the modifier events but not in those of the key. In the
    // last case Shift and Option give 0xa0000, Control makes it 0xe0000 and Command 0x1e0000; the
    // arrow still carries plain 0xb40000, and the releases step back to 0xe0000 and 0xa0000. A
    // modifier of the shortcut that is already held is neither pressed nor released, since
    // releasing it would take it away from the user's hand.
    const Case cases[] = {
        {"Back in Safari, nothing held",
         "com.apple.Safari",
         {},
         3,
         commandShortcut(safari, 33),
         "back in com.apple.Safari"},
        {"Forward in Safari, nothing held",
         "com.apple.Safari",
         {},
         4,
         commandShortcut(safari, 30),
         "forward in com.apple.Safari"},
        {"Back in Safari with Command held: only the key",
         "com.apple.Safari",
         {sim::Modifier::command},
         3,
         {key(safari, true, 33, 0x100000), key(safari, false, 33, 0x100000)},
         "back in com.apple.Safari"},
        {"Back in Safari with Shift held: the modifier events carry Shift, the key events do not",
         "com.apple.Safari",
         {sim::Modifier::shift},
         3,
         {key(safari, true, 55, 0x120000), key(safari, true, 33, 0x100000), key(safari, false, 33, 0x100000),
          key(safari, false, 55, 0x20000)},
         "back in com.apple.Safari"},
        {"Back in Xcode, nothing held",
         "com.apple.dt.Xcode",
         {},
         3,
         xcodeShortcut(123),
         "back in com.apple.dt.Xcode"},
        {"Forward in Xcode, nothing held",
         "com.apple.dt.Xcode",
         {},
         4,
         xcodeShortcut(124),
         "forward in com.apple.dt.Xcode"},
        {"Back in Xcode with Control held: only Command is pressed",
         "com.apple.dt.Xcode",
         {sim::Modifier::control},
         3,
         {key("com.apple.dt.Xcode", true, 55, 0x140000), key("com.apple.dt.Xcode", true, 123, 0xb40000),
          key("com.apple.dt.Xcode", false, 123, 0xb40000), key("com.apple.dt.Xcode", false, 55, 0x40000)},
         "back in com.apple.dt.Xcode"},
        {"Forward in Xcode with Shift and Option held",
         "com.apple.dt.Xcode",
         {sim::Modifier::shift, sim::Modifier::option},
         4,
         {key("com.apple.dt.Xcode", true, 59, 0xe0000), key("com.apple.dt.Xcode", true, 55, 0x1e0000),
          key("com.apple.dt.Xcode", true, 124, 0xb40000), key("com.apple.dt.Xcode", false, 124, 0xb40000),
          key("com.apple.dt.Xcode", false, 55, 0xe0000), key("com.apple.dt.Xcode", false, 59, 0xa0000)},
         "forward in com.apple.dt.Xcode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        activate(c.application);
        for (const auto modifier : c.held) {
            keyboard().hold(modifier);
        }
        // Marked after the activation and the held modifiers, so that lines they may cause are not
        // counted with the click.
        mark();
        click(c.button);
        EXPECT_EQ(received(), c.expected);
        // The comparison is with a list of one, so a conversion has to write its debug line
        // exactly once, on the press and not again on the release.
        EXPECT_EQ(debugLines(), Strings{c.debugLine});
        for (const auto modifier : c.held) {
            keyboard().release(modifier);
        }
    }
}

TEST_F(BackForward, EveryApplicationOfTheTableGoesBackWithItsOwnKeys) {
    // These eight share Command with the bracket key, 33 for Back on the U.S. layout. Xcode is
    // checked apart because its Back is Control-Command with the left arrow, 123.
    for (const char* application :
         {"com.apple.Safari", "com.apple.SafariTechnologyPreview", "com.apple.finder", "com.apple.AppStore",
          "com.apple.systempreferences", "com.apple.helpviewer", "com.apple.Music", "com.apple.TV"}) {
        activate(application);
        EXPECT_EQ(clicked(3), commandShortcut(application, 33)) << application;
    }
    activate("com.apple.dt.Xcode");
    EXPECT_EQ(clicked(3), xcodeShortcut(123));
}

TEST_F(BackForward, OtherApplicationsAndOtherButtonsPassUnchanged) {
    struct Case {
        const char* description = "";
        // Empty for a machine with no frontmost application. The receiver then differs from the
        // front, which is why the two are separate fields.
        std::optional<std::string> front;
        int button = 0;
        const char* receiver = ""; // the application under the pointer
    };
    // The order matters for the case without a frontmost application: its receiver is
    // com.apple.safari because the case just before raised that window last. A case put between
    // them would change the expected receiver.
    const Case cases[] = {
        {"Chrome is not in the table", "com.google.Chrome", 3, "com.google.Chrome"},
        {"Firefox is not in the table", "org.mozilla.firefox", 4, "org.mozilla.firefox"},
        {"a bundle identifier is matched exactly", "com.apple.safari", 3, "com.apple.safari"},
        {"no frontmost application: the window under the pointer, the last one raised, gets it", std::nullopt,
         3, "com.apple.safari"},
        {"the middle button in Safari", "com.apple.Safari", 2, "com.apple.Safari"},
        {"the middle button in Xcode", "com.apple.dt.Xcode", 2, "com.apple.dt.Xcode"},
        {"button 5 in Safari", "com.apple.Safari", 5, "com.apple.Safari"},
        {"button 7 in Xcode", "com.apple.dt.Xcode", 7, "com.apple.dt.Xcode"},
        {"button 31 in Safari", "com.apple.Safari", 31, "com.apple.Safari"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        activate(c.front);
        mark();
        click(c.button);
        EXPECT_EQ(received(), buttonPassed(c.receiver, c.button));
        // A button that passes leaves no debug line either, unlike a shortcut that was tried and
        // could not be posted.
        EXPECT_EQ(debugLines(), Strings{});
    }
}

TEST_F(BackForward, OverABackgroundWindowTheShortcutGoesToTheFrontAndAPassedClickToTheWindow) {
    // Safari on the left half of the screen, Chrome on the right.
    sim::MachineSettings settings;
    // Each window is given as x, y, width and height. Safari covers x from 0 to 756 and Chrome
    // from 756 to 1512, so the pointer at 1100 is over Chrome and at 300 over Safari.
    settings.windows = std::vector<sim::WindowDescription>{{"com.apple.Safari", 0, 0, 756, 982},
                                                           {"com.google.Chrome", 756, 0, 756, 982}};
    // Launches again with these windows in place of the ones from SetUp. The marks from SetUp no
    // longer matter, as clicked() sets new ones before each click.
    launch(settings);
    auto& server = machine().part<sim::WindowServer>();
    activate("com.apple.Safari");
    server.setPointerLocation(1100, 400);
    EXPECT_EQ(clicked(3), commandShortcut("com.apple.Safari", 33))
        << "Safari is in front: its Back, though the pointer is over Chrome";

    activate("com.google.Chrome");
    server.setPointerLocation(300, 400);
    EXPECT_EQ(clicked(3), buttonPassed("com.apple.Safari", 3))
        << "Chrome in front has no shortcut: the click goes to Safari's window under the pointer";
}

// Whether a release is dropped is settled by its press, not by the application in front when it
// arrives. Otherwise Chrome would get a button going up that it never saw going down.
TEST_F(BackForward, TheReleaseOfAConvertedPressIsDroppedWhereverTheFrontIsByThen) {
    activate("com.apple.Safari");
    mark();
    press(3);
    activate("com.google.Chrome");
    release(3);
    // The whole shortcut, key releases included, is sent on the press. The four lines are
    // therefore complete before Chrome comes to the front, and the button's release adds nothing.
    EXPECT_EQ(received(), commandShortcut("com.apple.Safari", 33)) << "nothing reaches Chrome";

    // A press that passed keeps its release, even when Safari is in front by the time it comes.
    mark();
    press(4);
    activate("com.apple.Safari");
    release(4);
    EXPECT_EQ(received(), (Strings{"com.google.Chrome otherMouseDown button=4",
                                   "com.apple.Safari otherMouseUp button=4"}));
}

// A converted press leaves an entry that makes the program drop the matching release. The test
// leaves out releases on purpose, to show that entries neither pile up nor outlive the next press
// of the same button.
TEST_F(BackForward, EachPressClearsTheEntryOfTheOneBeforeIt) {
    activate("com.apple.Safari");
    press(3);
    mark();
    press(3);
    EXPECT_EQ(received(), commandShortcut("com.apple.Safari", 33)) << "the second press converts again";
    mark();
    release(3);
    EXPECT_EQ(received(), Strings{}) << "the release of the last converted press is dropped";
    // There is no new mark before this release. None is needed, because the list was still empty,
    // so the one line expected next can only come from here.
    release(3);
    EXPECT_EQ(received(), Strings{"com.apple.Safari otherMouseUp button=3"})
        << "only one entry was left: a second release passes";

    // A press that is not converted clears the entry of the converted press before it, so its own
    // release passes.
    press(4);
    activate("com.google.Chrome");
    mark();
    press(4);
    release(4);
    EXPECT_EQ(received(), buttonPassed("com.google.Chrome", 4));
}

TEST_F(BackForward, AShortcutWithAKeyEventThatCannotBeMadeIsNotPostedAndTheButtonPasses) {
    struct Case {
        const char* description;
        const char* application;
        int admitted; // the first events of the shortcut that can be made
        int refused;  // the events after them that cannot
    };
    // A Safari shortcut has four events and an Xcode one six. Admitting three and refusing one
    // thus hits Command's release, the fourth event, and admitting five hits Control's release,
    // the sixth.
    const Case cases[] = {
        {"Command's press", "com.apple.Safari", 0, 1},
        {"Command's release: Command would stay held", "com.apple.Safari", 3, 1},
        {"the key going up", "com.apple.Safari", 2, 1},
        {"every event", "com.apple.Safari", 0, 4},
        {"Control's release in Xcode", "com.apple.dt.Xcode", 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        activate(c.application);
        // The number refused comes first in the call although the admitted events come first in
        // time.
        keyboard().refuseNextKeyEvents(c.refused, c.admitted);
        mark();
        click(3);
        // Even when only the last event fails, none of the earlier ones arrives. That holds only
        // if the full sequence is made before the first event is posted; posting while making them
        // would leave a modifier down.
        EXPECT_EQ(received(), buttonPassed(c.application, 3)) << "no key at all, and the button as it came";
        EXPECT_EQ(debugLines(), Strings{std::string("back in ") + c.application +
                                        ": not posted, a key event could not be made"});
        // Takes back refusals that a case did not use up, which can happen with four refused if
        // the program gives up at the first. Left in place they would spoil the next case.
        keyboard().refuseNextKeyEvents(0);
    }
    // Xcode is still in front from the last case, hence its shortcut here. Changing the order of
    // the cases changes what this line must expect.
    EXPECT_EQ(clicked(3), xcodeShortcut(123)) << "later shortcuts are whole again";
}

TEST_F(BackForward, TheBracketShortcutsFollowTheKeyboardLayout) {
    EXPECT_EQ(countLogged("back/forward keys"), 0U) << "the first lookup on the U.S. layout changes nothing";
    struct Step {
        const char* description;
        const char* layout;
        Strings logged;                   // what the program logs on this change
        std::optional<int> back, forward; // Safari's keys; none: the buttons pass
    };
    // The steps build on each other, because a line is logged only when the result differs from
    // the one before. Russian logs nothing after U.S., where the keys were already 33 and 30, but
    // logs them after French, where there were none. In the Japanese layout key 30 types the
    // opening bracket, so the key that means Forward on a U.S. keyboard serves Back there.
    const Step steps[] = {
        {"Russian after U.S.: its ASCII-capable companion, the same keys", "ru", {}, 33, 30},
        {"Dvorak: the brackets are found by the scan", "us(dvorak)", {"back/forward keys: 27 24"}, 27, 24},
        {"the same layout again", "us(dvorak)", {}, 27, 24},
        {"Dvorak - QWERTY \u2318: with Command the QWERTY keys",
         "dvorak-qwerty",
         {"back/forward keys: 33 30"},
         33,
         30},
        {"Dvorak again: its own keys", "us(dvorak)", {"back/forward keys: 27 24"}, 27, 24},
        {"Japanese: the lowest key that types each bracket", "jp", {"back/forward keys: 30 42"}, 30, 42},
        {"German types the brackets with Option only",
         "de",
         {"back/forward keys: none in this layout"},
         std::nullopt,
         std::nullopt},
        {"French: still none, logged once", "fr", {}, std::nullopt, std::nullopt},
        {"Swiss German: still none", "ch", {}, std::nullopt, std::nullopt},
        {"Russian after none: the companion's keys", "ru", {"back/forward keys: 33 30"}, 33, 30},
        {"U.S. after Russian: the same keys", "us", {}, 33, 30},
    };
    const std::string safari = "com.apple.Safari";
    for (const auto& s : steps) {
        SCOPED_TRACE(s.description);
        // Taken before the layout changes, so that a line logged while the notification is handled
        // belongs to this step.
        const auto before = logCount();
        selectLayout(s.layout);
        EXPECT_EQ(logLinesSince(before), s.logged);

        activate(safari);
        // Without bracket keys there is nothing to send, and the button reaches Safari as it came
        // instead of being swallowed.
        EXPECT_EQ(clicked(3), s.back ? commandShortcut(safari, *s.back) : buttonPassed(safari, 3));
        EXPECT_EQ(clicked(4), s.forward ? commandShortcut(safari, *s.forward) : buttonPassed(safari, 4));
        activate("com.apple.dt.Xcode");
        EXPECT_EQ(clicked(3), xcodeShortcut(123)) << "Xcode's keys do not depend on the layout";
    }
}

// --- The lookup of the bracket keys ----------------------------------------------------------------

class BracketLookup : public test::MachineTest {
protected:
    // Boots a new machine with the named layout before asking for the input source, as the answer
    // depends on the machine that is running. The pointer leads into the layout's data and is not
    // a copy, so use it before calling this again.
    const UCKeyboardLayout* layout(const std::string& name) {
        sim::MachineSettings settings;
        settings.keyboardLayout = name;
        boot(settings);
        const CFDataRef data = TISGetInputSourceProperty(TISCopyCurrentKeyboardLayoutInputSource(),
                                                         kTISPropertyUnicodeKeyLayoutData);
        return reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
    }
};

TEST_F(BracketLookup, TheDefaultKeyFirstThenTheLowestKeyThatTypesTheCharacter) {
    struct Case {
        const char* description = "";
        const char* layout = "";
        char16_t character = 0;
        // Tried before the scan, and returned if it types the character, even when a lower key
        // does so too.
        std::uint16_t defaultKeyCode = 0;
        std::optional<std::uint16_t> found;
    };
    // The two U.S. cases for the digit 1 differ only in the default. Key 83 types it and is
    // returned at once; key 0 does not, so the scan runs from the lowest code and stops at 18.
    const Case cases[] = {
        {"U.S.: [ on its default key", "us", u'[', 33, 33},
        {"the default key wins over a lower one: keypad 1", "us", u'1', 83, 83},
        {"the lowest of two keys typing 1 (18 and keypad 83)", "us", u'1', 0, 18},
        {"Dvorak: [ on the U.S. minus key", "us(dvorak)", u'[', 33, 27},
        {"a dead key types its accent at once: French ^", "fr", u'^', 33, 33},
        {"German: [ needs Option", "de", u'[', 33, std::nullopt},
        {"Russian: no Latin letters", "ru", u'a', 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const auto* bytes = layout(c.layout);
        // The lookup is made with Command down because the key will be sent with Command, and a
        // layout may type something else then. Carbon keeps modifier bits in the high byte while
        // key translation wants them in the low one, so cmdKey, 0x100, becomes 1.
        EXPECT_EQ(keyCodeFor(c.character, c.defaultKeyCode, bytes, cmdKey >> 8, LMGetKbdType()), c.found);
    }
}

TEST_F(BracketLookup, TranslateKeyGivesOneUnitOrNone) {
    const auto* us = layout("us");
    const UInt32 command = cmdKey >> 8;
    EXPECT_EQ(translateKey(33, us, command, LMGetKbdType()), u'[');
    // The same key as above with Shift in place of Command, which shows that the modifier state
    // really reaches the translation.
    EXPECT_EQ(translateKey(33, us, shiftKey >> 8, LMGetKbdType()), u'{');
    EXPECT_EQ(translateKey(56, us, command, LMGetKbdType()), std::nullopt) << "Shift types nothing";
    EXPECT_EQ(translateKey(52, us, command, LMGetKbdType()), std::nullopt) << "no key has code 52";
}

TEST_F(BracketLookup, NoSourceAndNoLayoutGiveNoBrackets) {
    // Called only to boot a machine; the returned layout is not used.
    layout("us");
    EXPECT_EQ(bracketsOf(nullptr), std::nullopt);

    sim::MachineSettings settings;
    settings.keyboardLayout = "";
    boot(settings);
    MouseTap mouse;
    // The lookup runs on the main thread, while the result is read below under the tap's lock,
    // which guards the switches shared between threads.
    onMain([&] { mouse.refreshBrackets(); });
    {
        const ScopedLock guard(mouse.lock);
        EXPECT_EQ(mouse.switches.brackets, std::nullopt);
    }
    // One line is expected because the result changed. A new tap already holds the U.S. keys, as
    // the silent first lookup in the layout test shows, so finding none must replace them and be
    // logged.
    EXPECT_EQ(machine().transcript().texts(sim::LineKind::info),
              Strings{"back/forward keys: none in this layout"});
}

} // namespace
