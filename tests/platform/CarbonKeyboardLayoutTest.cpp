/*
 * Checks the simulated Carbon text-input calls: which characters UCKeyTranslate gives for a key
 * code, modifier state and keyboard type, and how input sources follow the machine's selected
 * layout. The tests go from a running sim::MachineScope to the current TIS source, from there to
 * its layout data, and hand a raw pointer into those bytes to UCKeyTranslate. A scope therefore
 * has to exist before a source is asked for. Dead-key state is held by the caller and passed from
 * one call to the next.
 */
#include "Platform/Carbon/Events.hpp"
#include "Platform/Carbon/TextInputSources.hpp"
#include "Platform/Carbon/UnicodeUtilities.hpp"
#include "Simulator/Input/KeyboardLayouts.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// UCKeyTranslate takes the Carbon modifier mask shifted right by eight bits, so cmdKey, 0x100,
// becomes 1. The unshifted mask is refused with paramErr, as BadCallsAreRefusedAndChangeNothing
// checks.
constexpr UInt32 commandState = cmdKey >> 8;
constexpr UInt32 shiftState = shiftKey >> 8;
constexpr UInt32 optionState = optionKey >> 8;

// Nothing is copied: the result points into the data's own bytes and is good for only as long as
// they are. Null data gives a null layout, because CFDataGetBytePtr answers null for it.
const UCKeyboardLayout* layoutOf(const CFDataRef& data) {
    return reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
}

// What one UCKeyTranslate call gave. deadKeyState is the state after the call, to be passed into
// the next one; text is empty when the key types nothing.
struct Translation {
    OSStatus status = noErr;
    std::u16string text;
    UInt32 deadKeyState = 0;
};

// Makes one UCKeyTranslate call with the running machine's keyboard type. The state comes in by
// value and goes out in the result, so a caller typing several keys has to carry it over itself,
// as DeadKeys does. Dead keys are off by default, so that a key such as the French circumflex
// gives its accent at once instead of an empty text.
Translation translate(const UCKeyboardLayout* layout, UInt16 keyCode, UInt32 modifiers,
                      OptionBits options = kUCKeyTranslateNoDeadKeysMask, UInt32 deadKeyState = 0,
                      UInt16 action = kUCKeyActionDown) {
    Translation result;
    result.deadKeyState = deadKeyState;
    // Two units are the most a key types in these tests, an accent with a letter or a surrogate
    // pair, so four leave room to spare.
    UniChar units[4] = {};
    UniCharCount length = 0;
    result.status = UCKeyTranslate(layout, keyCode, action, modifiers, LMGetKbdType(), options,
                                   &result.deadKeyState, 4, &length, units);
    // The text has no terminator, so the copy goes by length. A refused call leaves length at 0
    // and with it an empty text.
    result.text.assign(units, units + length);
    return result;
}

// The lowest key code that types exactly `target` in one unit with these modifiers, as a lookup of
// the program's bracket keys scans for it.
std::optional<UInt16> keyCodeTyping(const UCKeyboardLayout* layout, char16_t target, UInt32 modifiers) {
    // Mac key codes fit in seven bits. Counting upwards makes the lowest code win when several
    // keys type the same character.
    for (UInt16 keyCode = 0; keyCode < 128; ++keyCode) {
        const Translation typed = translate(layout, keyCode, modifiers);
        // The whole text is compared, so a key that types nothing or types two units is no match.
        if (typed.status == noErr && typed.text == std::u16string(1, target)) {
            return keyCode;
        }
    }
    return std::nullopt;
}

// A machine with one layout selected, and that layout's bytes.
struct LayoutMachine {
    // The machine must be running before the body asks for the current source, so scope is built
    // in the initialiser list. Without a selected layout, source, data and layout all end up null,
    // and the steps need no checks of their own.
    explicit LayoutMachine(const std::string& name) : scope(settingsFor(name)) {
        source = TISCopyCurrentKeyboardLayoutInputSource();
        data = TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData);
        layout = layoutOf(data);
    }
    static sim::MachineSettings settingsFor(const std::string& name) {
        sim::MachineSettings settings;
        settings.keyboardLayout = name;
        return settings;
    }

    // Declared first, so it is destroyed last, after the source and the data that came from its
    // machine.
    sim::MachineScope scope;
    TISInputSourceRef source;
    CFDataRef data;
    // Points into the bytes of data and owns nothing. Bytes that must outlast the machine have to
    // be copied, as TheLayoutBytesStandOnTheirOwn does.
    const UCKeyboardLayout* layout = nullptr;
};

// Checks each layout in both directions: from two fixed key codes to the characters they type, and
// from each bracket back to the key that types it.
TEST(CarbonKeyboardLayout, CommandBracketKeysFollowTheLayout) {
    struct Case {
        const char* description;
        const char* layout;
        const char* identifier;
        std::u16string leftBracketKey;  // what key code 33, right of P, types with Command
        std::u16string rightBracketKey; // what key code 30 types with Command
        // nullopt means that no key types the bracket with Command alone, even where Option would
        // give it.
        std::optional<UInt16> back;     // the key typing "[" with Command
        std::optional<UInt16> forward;  // the key typing "]" with Command
    };
    // Japanese shows why both directions are checked: key 33 types "@" and key 30 types "[", so
    // the search for "[" gives 30 and the one for "]" gives 42. On the U.S. layout the same
    // searches give 33 and 30.
    const Case cases[] = {
        {"U.S.: the brackets right of P", "us", "com.apple.keylayout.US", u"[", u"]", 33, 30},
        {"Dvorak: / and = right of P, the brackets on the U.S. - and = keys", "us(dvorak)",
         "com.apple.keylayout.Dvorak", u"/", u"=", 27, 24},
        {"German: ü and + right of P, the brackets only with Option", "de", "com.apple.keylayout.German",
         u"ü", u"+", std::nullopt, std::nullopt},
        {"French: the ^ dead key and $ right of P, the brackets only with Option", "fr",
         "com.apple.keylayout.French", u"^", u"$", std::nullopt, std::nullopt},
        {"Swiss German: ü and the ¨ dead key right of P, the brackets only with Option", "ch",
         "com.apple.keylayout.SwissGerman", u"ü", u"¨", std::nullopt, std::nullopt},
        {"Japanese: @ and [ right of P, ] on the key U.S. has \\ on", "jp", "com.apple.keylayout.Japanese",
         u"@", u"[", 30, 42},
        {"Russian: Cyrillic on every key", "ru", "com.apple.keylayout.Russian", u"х", u"ъ", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const LayoutMachine machine(c.layout);
        // Ends the test when the layout has no data, since the checks below would otherwise
        // translate with a null layout.
        ASSERT_NE(machine.layout, nullptr);
        EXPECT_EQ(TISGetInputSourceProperty(machine.source, kTISPropertyInputSourceID), c.identifier);
        EXPECT_EQ(translate(machine.layout, 33, commandState).text, c.leftBracketKey);
        EXPECT_EQ(translate(machine.layout, 30, commandState).text, c.rightBracketKey);
        EXPECT_EQ(keyCodeTyping(machine.layout, u'[', commandState), c.back);
        EXPECT_EQ(keyCodeTyping(machine.layout, u']', commandState), c.forward);
    }
}

// Fixes which level of a layout a modifier state picks. Command alone keeps the base level and
// Command with Shift takes the Shift level, while Dvorak - QWERTY ⌘ changes its whole letter
// arrangement as soon as Command is held.
TEST(CarbonKeyboardLayout, LevelsOfTheModifierStates) {
    struct Case {
        const char* description;
        const char* layout;
        UInt16 keyCode;
        UInt32 modifiers;
        std::u16string typed;
    };
    // A control character is the letter's place in the alphabet. Key 1 is O in Dvorak and S in
    // QWERTY, so Control gives 15, U+000F, in the first and 19, U+0013, in the second; A gives
    // U+0001.
    const Case cases[] = {
        {"no modifier: the base level", "us", 0, 0, u"a"},
        {"Command alone: the base level", "us", 33, commandState, u"["},
        {"Shift", "us", 33, shiftState, u"{"},
        {"Command with Shift: the Shift level", "us", 33, commandState | shiftState, u"{"},
        {"right Shift counts as Shift", "us", 0, rightShiftKey >> 8, u"A"},
        {"Caps Lock capitalises letters", "us", 0, alphaLock >> 8, u"A"},
        {"Control makes control characters", "us", 0, controlKey >> 8, u"\u0001"},
        {"German: [ is Option-8", "de", 28, optionState, u"["},
        {"German: ] is Option-9", "de", 25, optionState, u"]"},
        {"French: [ is Option-5", "fr", 23, optionState, u"["},
        {"French: ] is Option on the key right of 0", "fr", 27, optionState, u"]"},
        {"German: Shift and Option together", "de", 12, shiftState | optionState, u"Ω"},
        {"Return types a carriage return on every layout", "fr", 36, 0, u"\r"},
        {"the left arrow types its Mac function character", "de", 123, commandState, u"\u001C"},
        {"a function key types the function-key character", "us", 122, 0, u"\u0010"},
        {"a modifier key types nothing", "us", 56, 0, u""},
        {"a key code that names no key types nothing", "us", 52, 0, u""},
        {"Dvorak with Command: still Dvorak", "us(dvorak)", 33, commandState, u"/"},
        {"Dvorak - QWERTY \u2318 without Command: Dvorak", "dvorak-qwerty", 33, 0, u"/"},
        {"Dvorak - QWERTY \u2318 with Command: QWERTY", "dvorak-qwerty", 33, commandState, u"["},
        {"Dvorak - QWERTY \u2318 with Command and Shift: QWERTY's Shift level", "dvorak-qwerty", 33,
         commandState | shiftState, u"{"},
        {"Dvorak - QWERTY \u2318 with Control alone: Dvorak's control character", "dvorak-qwerty", 1,
         controlKey >> 8, u"\u000F"},
        {"Dvorak - QWERTY \u2318 with Command and Control: QWERTY's", "dvorak-qwerty", 1,
         commandState | (controlKey >> 8), u"\u0013"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const LayoutMachine machine(c.layout);
        const Translation typed = translate(machine.layout, c.keyCode, c.modifiers);
        // Typing nothing is not an error: keys 56 and 52 must give noErr together with an empty
        // text.
        EXPECT_EQ(typed.status, noErr);
        EXPECT_EQ(typed.text, c.typed);
    }
}

// A program that finds no bracket on the current layout can ask for the ASCII-capable source and
// search that one instead. For Russian the first search fails and the U.S. companion answers with
// 33 and 30.
TEST(CarbonKeyboardLayout, ANonLatinLayoutTypesASCIIWithItsCompanion) {
    const LayoutMachine russian("ru");
    EXPECT_EQ(TISGetInputSourceProperty(russian.source, kTISPropertyLocalizedName), "Russian");
    EXPECT_EQ(keyCodeTyping(russian.layout, u'[', commandState), std::nullopt);

    const TISInputSourceRef ascii = TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
    EXPECT_EQ(TISGetInputSourceProperty(ascii, kTISPropertyInputSourceID), "com.apple.keylayout.US");
    const auto* companion = layoutOf(TISGetInputSourceProperty(ascii, kTISPropertyUnicodeKeyLayoutData));
    EXPECT_EQ(keyCodeTyping(companion, u'[', commandState), 33);
    EXPECT_EQ(keyCodeTyping(companion, u']', commandState), 30);

    // An ASCII-capable layout is its own companion.
    const LayoutMachine german("de");
    // The Russian machine is still in scope here, yet the call has to answer for the German one,
    // the machine made last.
    EXPECT_EQ(TISCopyCurrentASCIICapableKeyboardLayoutInputSource(), german.source);
}

// Selecting another layout changes what the next source call returns but leaves a layout pointer
// taken earlier as it was. A program has to ask again to notice the switch.
TEST(CarbonKeyboardLayout, SourcesFollowTheSelection) {
    LayoutMachine machine("us");
    // Nothing below would mean anything if the switch failed, so a false answer ends the test.
    ASSERT_TRUE(machine.scope->part<sim::KeyboardLayouts>().select("us(dvorak)"));
    const TISInputSourceRef dvorak = TISCopyCurrentKeyboardLayoutInputSource();
    EXPECT_EQ(TISGetInputSourceProperty(dvorak, kTISPropertyLocalizedName), "Dvorak");
    const auto* layout = layoutOf(TISGetInputSourceProperty(dvorak, kTISPropertyUnicodeKeyLayoutData));
    EXPECT_EQ(keyCodeTyping(layout, u'[', commandState), 27);
    // The layout the program kept from before is still the U.S. one.
    EXPECT_EQ(keyCodeTyping(machine.layout, u'[', commandState), 33);
    // A source is one object and its bytes are made once.
    EXPECT_EQ(TISCopyCurrentKeyboardLayoutInputSource(), dvorak);
    // Compares addresses, not contents. A program may hold a layout pointer from one property call
    // while it makes another, so both calls must hand out the same bytes.
    EXPECT_EQ(CFDataGetBytePtr(TISGetInputSourceProperty(dvorak, kTISPropertyUnicodeKeyLayoutData)),
              CFDataGetBytePtr(TISGetInputSourceProperty(dvorak, kTISPropertyUnicodeKeyLayoutData)));
}

// Null runs down the whole chain: no source, so no data, so no bytes. Each call has to take the
// null the one before it gave, which is what lets the LayoutMachine constructor go without checks.
// The identifier comes back as nullopt, not as an empty string.
TEST(CarbonKeyboardLayout, NoKeyboardLayoutGivesNoSource) {
    const LayoutMachine machine("");
    EXPECT_EQ(machine.source, nullptr);
    EXPECT_EQ(TISCopyCurrentASCIICapableKeyboardLayoutInputSource(), nullptr);
    EXPECT_EQ(machine.data, nullptr);
    EXPECT_EQ(CFDataGetBytePtr(machine.data), nullptr);
    EXPECT_EQ(TISGetInputSourceProperty(machine.source, kTISPropertyInputSourceID), std::nullopt);
}

TEST(CarbonKeyboardLayout, TheLayoutBytesStandOnTheirOwn) {
    // Declared outside the block, so that it outlasts the machine whose bytes it takes.
    std::vector<UInt8> copy;
    {
        const LayoutMachine machine("us");
        copy.assign(CFDataGetBytePtr(machine.data),
                    CFDataGetBytePtr(machine.data) + CFDataGetLength(machine.data));
    }
    // No machine runs any more; the copied bytes still translate.
    const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(copy.data());
    UInt32 deadKeyState = 0;
    UniChar unit = 0;
    UniCharCount length = 0;
    // The keyboard type is passed as 40 rather than read with LMGetKbdType, which answers for a
    // running machine. Room for one unit is enough, as "[" takes just one.
    EXPECT_EQ(UCKeyTranslate(layout, 33, kUCKeyActionDown, commandState, 40, kUCKeyTranslateNoDeadKeysMask,
                             &deadKeyState, 1, &length, &unit),
              noErr);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(unit, u'[');
}

// Types each case stroke by stroke, feeding the state one call returns into the next and joining
// the texts. For the dead key followed by q, key 33 gives no text and a nonzero state; key 0 then
// gives "^q" and puts the state back to 0.
TEST(CarbonKeyboardLayout, DeadKeys) {
    // On the French layout key 33 is the circumflex dead key, 14 is e, 0 is q, 56 is Shift.
    struct Stroke {
        UInt16 keyCode;
        OptionBits options;
        // The default lets a case write a plain press as key code and options, and name an action
        // only where it matters.
        UInt16 action = kUCKeyActionDown;
    };
    struct Case {
        const char* description;
        std::vector<Stroke> strokes;
        std::u16string typed; // by all strokes together
        bool pending;         // a dead key still waits at the end
    };
    // With no option bit set, dead keys are active; turning them off is what takes a flag.
    constexpr OptionBits deadKeys = 0;
    constexpr OptionBits noDeadKeys = kUCKeyTranslateNoDeadKeysMask;
    const Case cases[] = {
        {"with dead keys off the accent comes at once", {{33, noDeadKeys}}, u"^", false},
        {"a dead key alone types nothing and waits", {{33, deadKeys}}, u"", true},
        {"the dead key and e combine", {{33, deadKeys}, {14, deadKeys}}, u"ê", false},
        {"the dead key before a space types the accent", {{33, deadKeys}, {49, deadKeys}}, u"^", false},
        {"a letter it does not combine with comes after the accent",
         {{33, deadKeys}, {0, deadKeys}},
         u"^q",
         false},
        {"the dead key twice types the accent once", {{33, deadKeys}, {33, deadKeys}}, u"^", false},
        {"Shift in between leaves it waiting", {{33, deadKeys}, {56, deadKeys}, {14, deadKeys}}, u"ê", false},
        {"the key cap shows the accent and leaves no state",
         {{33, deadKeys, kUCKeyActionDisplay}},
         u"^",
         false},
        {"a key coming up types nothing", {{14, deadKeys, kUCKeyActionUp}}, u"", false},
        {"auto-repeat types as a press", {{14, deadKeys, kUCKeyActionAutoKey}}, u"e", false},
    };
    // One machine serves all cases, because the waiting accent lives in the caller's state and not
    // in the layout. Setting state to 0 for each case is enough to start afresh.
    const LayoutMachine machine("fr");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        std::u16string typed;
        UInt32 state = 0;
        for (const Stroke& stroke : c.strokes) {
            const Translation result =
                translate(machine.layout, stroke.keyCode, 0, stroke.options, state, stroke.action);
            ASSERT_EQ(result.status, noErr);
            typed += result.text;
            state = result.deadKeyState;
        }
        EXPECT_EQ(typed, c.typed);
        // The state's value is the layout's own affair; a caller may read from it only whether it
        // is zero.
        EXPECT_EQ(state != 0, c.pending);
    }
}

// In UTF-16, U+10CCE less 0x10000 is 0xCCE. Its upper ten bits, 3, give the unit 0xD803, and its
// lower ten, 0xCE, give 0xDCCE. One key press therefore fills two units, and the code that takes
// the text must not assume one.
TEST(CarbonKeyboardLayout, CharactersBeyondTheBasicPlaneTakeTwoUnits) {
    // Old Hungarian runes: key 12 types U+10CCE.
    const LayoutMachine machine("hu(oldhun)");
    const Translation typed = translate(machine.layout, 12, commandState);
    EXPECT_EQ(typed.status, noErr);
    EXPECT_EQ(typed.text, u"\U00010CCE");
    EXPECT_EQ(typed.text.size(), 2u);
}

// Each case has one thing wrong. Besides the status it checks what a refused call leaves behind:
// the dead-key state as it was, and a length of 0 wherever there is a place to write it.
TEST(CarbonKeyboardLayout, BadCallsAreRefusedAndChangeNothing) {
    const LayoutMachine machine("fr");
    std::vector<UInt8> damaged(CFDataGetBytePtr(machine.data),
                               CFDataGetBytePtr(machine.data) + CFDataGetLength(machine.data));
    // The damage goes into a copy, so the good layout stays usable for the other cases. One
    // changed byte at the start must be enough for a refusal.
    damaged[0] = 'X';

    struct Case {
        const char* description;
        const UCKeyboardLayout* layout;
        UInt16 keyCode;
        UInt16 action;
        UInt32 modifiers;
        OptionBits options;
        UInt32 deadKeyState;
        UniCharCount room;
        bool outputs; // the output pointers are given
        OSStatus status;
    };
    const auto* good = machine.layout;
    const auto* bad = reinterpret_cast<const UCKeyboardLayout*>(damaged.data());
    // A genuine waiting state, got by pressing the dead key with dead keys on. The layout refuses
    // states it never gave, such as 999, so the case with too little room needs a real one.
    const UInt32 circumflex = translate(good, 33, 0, 0).deadKeyState;
    // After the circumflex, key 0 has to write "^q", two units, so a room of 1 is too small. The
    // modifier case passes cmdKey as 0x100, where the call expects 1.
    const Case cases[] = {
        {"a key code beyond the table", good, 200, kUCKeyActionDown, 0, 0, 0, 4, true, paramErr},
        {"no layout", nullptr, 33, kUCKeyActionDown, 0, 0, 0, 4, true, paramErr},
        {"damaged layout bytes", bad, 33, kUCKeyActionDown, 0, 0, 0, 4, true, paramErr},
        {"no room for the text", good, 14, kUCKeyActionDown, 0, 0, 0, 0, true, kUCOutputBufferTooSmall},
        {"no room for the accent and the letter", good, 0, kUCKeyActionDown, 0, 0, circumflex, 1, true,
         kUCOutputBufferTooSmall},
        {"an unknown action", good, 14, 7, 0, 0, 0, 4, true, paramErr},
        {"an unknown option", good, 14, kUCKeyActionDown, 0, 2, 0, 4, true, paramErr},
        {"an unshifted Carbon modifier mask", good, 14, kUCKeyActionDown, cmdKey, 0, 0, 4, true, paramErr},
        {"a dead-key state the layout never gave", good, 14, kUCKeyActionDown, 0, 0, 999, 4, true, paramErr},
        {"no place for the results", good, 14, kUCKeyActionDown, 0, 0, 0, 4, false, paramErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        UInt32 state = c.deadKeyState;
        UniChar units[4] = {};
        // Starts at a value no call here would write, so the check for 0 below proves that the
        // call cleared it.
        UniCharCount length = 99;
        const OSStatus status =
            UCKeyTranslate(c.layout, c.keyCode, c.action, c.modifiers, LMGetKbdType(), c.options, &state,
                           c.room, c.outputs ? &length : nullptr, c.outputs ? units : nullptr);
        EXPECT_EQ(status, c.status);
        // An unchanged state lets the caller repeat the call with a larger buffer without losing
        // the waiting accent.
        EXPECT_EQ(state, c.deadKeyState);
        if (c.outputs) {
            EXPECT_EQ(length, 0u);
        }
    }
}

// The machine supplies the keyboard type, but UCKeyTranslate goes by the type it is passed. The
// type matters for key codes 10 and 50, which trade places on an ISO keyboard.
TEST(CarbonKeyboardLayout, TheKeyboardTypeIsTheMachinesAndTheTranslationHonoursIt) {
    {
        // The block ends this machine before the one with the ISO keyboard starts.
        const sim::MachineScope scope;
        EXPECT_EQ(LMGetKbdType(), 40) << "an ANSI keyboard unless the machine says otherwise";
    }
    sim::MachineSettings iso;
    iso.keyboardType = 41;
    const sim::MachineScope scope(iso);
    EXPECT_EQ(LMGetKbdType(), 41);

    // On an ISO keyboard the key left of 1 sends key code 10 and the key right of the left Shift key
    // key code 50: the other way round from ANSI and JIS keyboards.
    const auto* layout = layoutOf(TISGetInputSourceProperty(TISCopyCurrentKeyboardLayoutInputSource(),
                                                            kTISPropertyUnicodeKeyLayoutData));
    // Takes the keyboard type as an argument, so that one machine can try them all. The status is
    // not looked at: a call that does not write exactly one unit gives an empty string, which
    // matches none of the cases.
    const auto typed = [&](UInt16 keyCode, UInt32 keyboardType) {
        UInt32 deadKeyState = 0;
        UniChar unit = 0;
        UniCharCount length = 0;
        UCKeyTranslate(layout, keyCode, kUCKeyActionDown, 0, keyboardType, kUCKeyTranslateNoDeadKeysMask,
                       &deadKeyState, 1, &length, &unit);
        return length == 1 ? std::u16string(1, static_cast<char16_t>(unit)) : std::u16string();
    };
    struct Case {
        const char* description;
        UInt32 keyboardType;
        std::u16string key10;
        std::u16string key50;
    };
    // Key 10 gives "<" on ANSI and "`" on ISO, and key 50 the reverse. Type 7 must give the ANSI
    // pair rather than an error.
    const Case cases[] = {
        {"ANSI", 40, u"<", u"`"},
        {"ISO", 41, u"`", u"<"},
        {"JIS", 42, u"<", u"`"},
        {"a type this table has no keys of its own for reads as ANSI", 7, u"<", u"`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typed(10, c.keyboardType), c.key10) << c.description;
        EXPECT_EQ(typed(50, c.keyboardType), c.key50) << c.description;
    }
}

} // namespace
