/*
 * Checks how held modifier keys become event flags, how keyboard layouts are selected by name, and
 * how an event's receipt puts its key into words. Tests that need a machine build their own
 * MachineScope and take the keyboard or the layouts from it, so no held key or selection carries
 * over to the next. A layout name goes to select, and the chosen layout then answers for its
 * identifier, its strokes and its key names. A selection is also followed outward, to observers
 * and to the system lines of the transcript.
 */
#include "Simulator/Input/Keyboard.hpp"

#include "support/MachineTest.hpp"

#include "Simulator/Input/KeyboardLayouts.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using sim::Modifier;

// Plays a list of holds and releases on a keyboard and compares the flags once, after the last
// step. Holds are not counted: Command held twice and released once leaves 0. Different modifiers
// combine as bits, so Command and Shift give 0x100000 + 0x20000 = 0x120000.
TEST(Keyboard, HeldModifiersGiveTheirEventFlags) {
    struct Step {
        bool hold;
        Modifier modifier;
    };
    struct Case {
        const char* description;
        std::vector<Step> steps;
        std::uint64_t flags;
    };
    const Case cases[] = {
        {"nothing held", {}, 0},
        {"Shift", {{true, Modifier::shift}}, 0x20000},
        {"Control", {{true, Modifier::control}}, 0x40000},
        {"Option", {{true, Modifier::option}}, 0x80000},
        {"Command", {{true, Modifier::command}}, 0x100000},
        {"Command and Shift", {{true, Modifier::command}, {true, Modifier::shift}}, 0x120000},
        {"Command held twice, released once",
         {{true, Modifier::command}, {true, Modifier::command}, {false, Modifier::command}},
         0},
        {"releasing a key not held", {{true, Modifier::option}, {false, Modifier::shift}}, 0x80000},
        {"Control released, Command still held",
         {{true, Modifier::control}, {true, Modifier::command}, {false, Modifier::control}},
         0x100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // A new machine for each case, since the cases do not release what they hold. With a
        // shared one, Shift from the second case would turn the third's 0x40000 into 0x60000.
        sim::MachineScope scope;
        auto& keyboard = scope->part<sim::Keyboard>();
        for (const auto& step : c.steps) {
            step.hold ? keyboard.hold(step.modifier) : keyboard.release(step.modifier);
        }
        EXPECT_EQ(keyboard.heldFlags(), c.flags);
    }
}

TEST(Keyboard, ModifierNamesOfTheDriver) {
    EXPECT_EQ(sim::modifierNamed("shift"), Modifier::shift);
    EXPECT_EQ(sim::modifierNamed("control"), Modifier::control);
    EXPECT_EQ(sim::modifierNamed("option"), Modifier::option);
    EXPECT_EQ(sim::modifierNamed("command"), Modifier::command);
    // Names match by exact case, and an unknown one gives no value instead of some default
    // modifier.
    EXPECT_EQ(sim::modifierNamed("Command"), std::nullopt);
    EXPECT_EQ(sim::modifierNamed("fn"), std::nullopt);
}

// One thread toggles Command while another polls the flags. With a single modifier in play, 0 and
// 0x100000 are the only values a reader may see; anything else would be a half-made change.
TEST(Keyboard, FlagsAreReadWhileAnotherThreadHoldsKeys) {
    sim::MachineScope scope;
    auto& keyboard = scope->part<sim::Keyboard>();
    std::atomic<bool> done{false};
    std::atomic<bool> sawOther{false};
    std::thread reader([&] {
        while (!done.load()) {
            const std::uint64_t flags = keyboard.heldFlags();
            // Once set, the result stays set, so one bad read among many is enough to fail. Only
            // this thread writes it, so reading and then storing loses nothing.
            sawOther = sawOther || (flags != 0 && flags != 0x100000);
        }
    });
    for (int round = 0; round < 1000; ++round) {
        keyboard.hold(Modifier::command);
        keyboard.release(Modifier::command);
    }
    done = true;
    // The join comes before the checks so that the reader's last result is in. Nothing between the
    // thread's start and here may return early, because destroying a std::thread that is still
    // joinable ends the program.
    reader.join();
    EXPECT_FALSE(sawOther.load());
    EXPECT_EQ(keyboard.heldFlags(), 0u);
}

TEST(KeyboardLayouts, StartsFromTheMachineSettings) {
    sim::MachineSettings settings = test::recordedSettings();
    // Set before the scope is built, because the machine takes its first layout from the settings
    // it is constructed with.
    settings.keyboardLayout = "ru";
    sim::MachineScope scope(settings);
    auto& layouts = scope->part<sim::KeyboardLayouts>();
    ASSERT_NE(layouts.selected(), nullptr);
    EXPECT_EQ(layouts.selected()->identifier(), "com.apple.keylayout.Russian");
    EXPECT_FALSE(layouts.selected()->isASCIICapable());
    // Russian cannot type ASCII, so the ASCII-capable choice differs from the selected layout and
    // is US here.
    EXPECT_EQ(layouts.selectedASCIICapable()->name(), "us");
    // Booting selects nothing: no line is written.
    EXPECT_TRUE(scope->transcript().texts(sim::LineKind::system).empty());
}

TEST(KeyboardLayouts, SelectionTellsObserversAndTheTranscript) {
    sim::MachineScope scope(test::recordedSettings());
    auto& layouts = scope->part<sim::KeyboardLayouts>();
    std::vector<std::string> heard;
    layouts.addSelectionObserver([&](const std::shared_ptr<const sim::KeyboardLayout>& layout) {
        // The selection has taken effect by the time observers hear of it.
        EXPECT_EQ(layouts.selected(), layout);
        heard.push_back(layout->identifier());
    });

    EXPECT_TRUE(layouts.select("de"));
    // Selecting the layout that is already selected still counts as a selection: it succeeds,
    // observers hear it again and a second line is written.
    EXPECT_TRUE(layouts.select("de"));
    EXPECT_TRUE(layouts.select("us(dvorak)"));
    // Compared straight after the calls with no clock advance, so observers have to be told before
    // select returns.
    EXPECT_EQ(heard, (std::vector<std::string>{"com.apple.keylayout.German", "com.apple.keylayout.German",
                                               "com.apple.keylayout.Dvorak"}));
    EXPECT_EQ(scope->transcript().texts(sim::LineKind::system),
              (std::vector<std::string>{"keyboard layout de selected", "keyboard layout de selected",
                                        "keyboard layout us(dvorak) selected"}));
}

TEST(KeyboardLayouts, UnknownNamesAreRefusedAndChangeNothing) {
    // An unknown layout, an unknown variant of a known one, two layouts in one name, an unclosed
    // parenthesis and a relative path are among the names to refuse.
    const char* names[] = {"xx", "us(nonexistent)", "us,ru", "us(dvorak", "", "../us"};
    sim::MachineScope scope(test::recordedSettings());
    auto& layouts = scope->part<sim::KeyboardLayouts>();
    int heard = 0;
    layouts.addSelectionObserver([&](const auto&) { ++heard; });
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(layouts.select(name));
        // The static check needs no machine and has to agree with select on each name.
        EXPECT_FALSE(sim::KeyboardLayouts::loads(name));
    }
    EXPECT_EQ(layouts.selected()->name(), "us");
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(scope->transcript().texts(sim::LineKind::system).empty());
}

TEST(KeyboardLayouts, OtherXKBLayoutsLoadByName) {
    sim::MachineScope scope;
    auto& layouts = scope->part<sim::KeyboardLayouts>();
    EXPECT_TRUE(sim::KeyboardLayouts::loads("hu(oldhun)"));
    ASSERT_TRUE(layouts.select("hu(oldhun)"));
    EXPECT_EQ(layouts.selected()->localizedName(), "Old Hungarian");
    EXPECT_FALSE(layouts.selected()->isASCIICapable());
    // A layout is compiled once and kept.
    EXPECT_EQ(layouts.layout("hu(oldhun)"), layouts.selected());
}

TEST(KeyboardLayouts, DvorakQwertyCommandIsMadeOfTwoXKBLayouts) {
    sim::MachineScope scope;
    auto& layouts = scope->part<sim::KeyboardLayouts>();
    EXPECT_TRUE(sim::KeyboardLayouts::loads("dvorak-qwerty"));
    ASSERT_TRUE(layouts.select("dvorak-qwerty"));
    const auto& layout = *layouts.selected();
    EXPECT_EQ(layout.identifier(), "com.apple.keylayout.DVORAK-QWERTYCMD");
    EXPECT_EQ(layout.localizedName(), "Dvorak - QWERTY \u2318");
    constexpr unsigned command = sim::KeyboardLayout::commandState;
    constexpr unsigned shift = sim::KeyboardLayout::shiftState;
    // Key code 12 is the key marked Q on a US keyboard. The second argument is the layout's own
    // modifier state, not event flags, and its bits combine: Command picks the QWERTY half and
    // Shift then makes the capital.
    EXPECT_EQ(layout.stroke(12, 0).characters, U"'") << "Dvorak without Command";
    EXPECT_EQ(layout.stroke(12, command).characters, U"q") << "QWERTY with Command";
    EXPECT_EQ(layout.stroke(12, command | shift).characters, U"Q");
    const auto& dvorak = *layouts.layout("us(dvorak)");
    EXPECT_EQ(dvorak.stroke(12, command).characters, U"'") << "plain Dvorak types Dvorak with Command";
}

// A key event's receipt names the key as the selected layout types it, and the modifiers held
// besides the key's own.
TEST(KeyboardLayouts, ReceiptsNameTheKeyAsTheSelectedLayoutTypesIt) {
    // The numbers always appear in the receipt; the words in parentheses depend on the layout. For
    // key 55 with 0x140000, Command is the key itself, so only Control (0x40000) is listed after
    // "with". For the arrow, 0xb40000 less Control and Command leaves 0xa00000, the fn and
    // numeric-pad bits, which go unnamed. A key without a name loses the whole parenthesis, held
    // modifiers included.
    struct Case {
        const char* description;
        const char* layout;
        std::uint32_t type;
        std::int64_t keyCode;
        std::uint64_t flags;
        const char* receipt;
    };
    constexpr std::uint32_t down = sim::eventType::keyDown;
    const Case cases[] = {
        {"Back in Safari", "us", down, 33, 0x100000, "keyDown key=33 flags=0x100000 ([ with command)"},
        {"the Command key itself", "us", down, 55, 0x100000, "keyDown key=55 flags=0x100000 (command)"},
        {"Command let go", "us", sim::eventType::keyUp, 55, 0, "keyUp key=55 flags=0x0 (command)"},
        {"Command with Control held", "us", down, 55, 0x140000,
         "keyDown key=55 flags=0x140000 (command with control)"},
        {"an arrow's own fn and numeric-pad flags are not modifiers", "us", down, 123, 0xb40000,
         "keyDown key=123 flags=0xb40000 (left arrow with control, command)"},
        {"every modifier, in the order of a Mac's menus", "us", down, 0, 0x1f0000,
         "keyDown key=0 flags=0x1f0000 (a with control, option, shift, command, caps lock)"},
        {"German types a letter there", "de", down, 33, 0x100000,
         "keyDown key=33 flags=0x100000 (\u00fc with command)"},
        {"Dvorak without Command", "us(dvorak)", down, 33, 0, "keyDown key=33 flags=0x0 (/)"},
        {"Dvorak - QWERTY types QWERTY with Command", "dvorak-qwerty", down, 33, 0x100000,
         "keyDown key=33 flags=0x100000 ([ with command)"},
        {"a dead key", "fr", down, 33, 0, "keyDown key=33 flags=0x0 (^ (a dead key))"},
        {"Cyrillic", "ru", down, 33, 0, "keyDown key=33 flags=0x0 (\u0445)"},
        {"a key that types nothing gives the numbers alone", "us", down, 127, 0x100000,
         "keyDown key=127 flags=0x100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        sim::MachineScope scope;
        auto& layouts = scope->part<sim::KeyboardLayouts>();
        // A failed selection ends the whole test, so later cases do not run either.
        ASSERT_TRUE(layouts.select(c.layout));
        sim::Event event(c.type);
        event.setIntegerField(sim::eventField::keyboardKeycode, c.keyCode);
        event.flags = c.flags;
        // The flags go into the name as well as the event, because they can change what the key
        // types: on dvorak-qwerty, key 33 is [ only with Command held. The cast to 16 bits is
        // lossless for the table's codes, which stay below 128.
        EXPECT_EQ(sim::describe(event, layouts.keyName(static_cast<std::uint16_t>(c.keyCode), c.flags)),
                  c.receipt);
    }
}

} // namespace
