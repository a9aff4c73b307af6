// One compiled keyboard layout: what each Mac virtual key code types in each modifier state. Plain
// values, never changed once made, so any thread may read it.
//
// A Mac key code stands for a key position, not a character: kVK_ANSI_LeftBracket (33) is the key right
// of P, whatever it types. Keys that type the same function characters on every Mac layout (Return,
// Tab, Delete, the arrows, the function keys) give those characters, as on the Mac.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One compiled layout: plain values, never changed after it is made, so any thread may read it.
class KeyboardLayout {
public:
    // Virtual key codes 0 to keyCount - 1 have a place in the table.
    static constexpr std::uint16_t keyCount = 128;

    // A modifier state is a sum of these bits. With Command most layouts type what they type without it
    // (Command with Shift types the Shift level), as macOS does for shortcuts; a layout such as
    // "Dvorak - QWERTY ⌘" types another layout's characters there.
    static constexpr unsigned shiftState = 1;
    static constexpr unsigned capsLockState = 2;
    static constexpr unsigned optionState = 4; // Option: XKB's third level (AltGr)
    static constexpr unsigned controlState = 8;
    static constexpr unsigned commandState = 16;
    static constexpr unsigned stateCount = 32;

    // What one key types in one modifier state.
    struct Stroke {
        std::u32string characters;          // empty: nothing (a modifier key, a free position) or a dead key
        std::optional<std::size_t> deadKey; // an index into deadKeys() when the key is a dead key here
    };

    // A key that types nothing at once but changes the next key's character (the French "^" key).
    struct DeadKey {
        std::string name;                                // the XKB key symbol, "dead_circumflex"
        std::u32string spacing;                          // what it types on its own or before a space: "^"
        std::map<char32_t, std::u32string> compositions; // next character -> what the pair types: e -> ê
    };

    // `strokes` holds keyCount * stateCount entries, key after key: strokes[keyCode * stateCount + state].
    // Missing entries type nothing.
    KeyboardLayout(std::string name, std::string identifier, std::string localizedName,
                   std::vector<Stroke> strokes, std::vector<DeadKey> deadKeys);

    // The XKB name the layout was selected by: "us", "us(dvorak)", "de".
    const std::string& name() const { return name_; }
    // The input source's identifier: "com.apple.keylayout.US".
    const std::string& identifier() const { return identifier_; }
    // The name a person sees in the input menu: "U.S.", "German".
    const std::string& localizedName() const { return localizedName_; }
    // Whether its base and Shift levels type every Latin letter (a Cyrillic layout does not).
    bool isASCIICapable() const { return asciiCapable_; }

    // keyCode below keyCount, state below stateCount.
    const Stroke& stroke(std::uint16_t keyCode, unsigned state) const;
    const std::vector<DeadKey>& deadKeys() const { return deadKeys_; }

private:
    std::string name_;
    std::string identifier_;
    std::string localizedName_;
    std::vector<Stroke> strokes_;
    std::vector<DeadKey> deadKeys_;
    bool asciiCapable_ = false;
};

} // namespace sim
