// The keyboard layouts of the simulated Mac (its keyboard input sources) and the one selected. Any thread.
//
// Each layout is compiled once from the XKB data that xkb-data installs (/usr/share/X11/xkb), through
// libxkbcommon, into a fixed table: for every Mac virtual key code (0 to 127) and every modifier state,
// what the layout types at that key's position. Translating a key afterwards only reads the table.
//
// A Mac key code stands for a key position, not a character: kVK_ANSI_LeftBracket (33) is the key right
// of P, whatever it types. The positions are named as XKB names them (<AD11> for that key); the table
// from one to the other is in KeyboardLayouts.cpp. Keys that type the same function characters on every
// Mac layout (Return, Tab, Delete, the arrows, the function keys) give those characters, as on the Mac.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Machine;

// One compiled layout: plain values, never changed after it is made, so any thread may read it.
class KeyboardLayout {
public:
    // Virtual key codes 0 to keyCount - 1 have a place in the table.
    static constexpr std::uint16_t keyCount = 128;

    // A modifier state is a sum of these bits. Command is not among them: with Command a layout types
    // what it types without it (Command with Shift types the Shift level), as macOS does for shortcuts.
    static constexpr unsigned shiftState = 1;
    static constexpr unsigned capsLockState = 2;
    static constexpr unsigned optionState = 4; // Option: XKB's third level (AltGr)
    static constexpr unsigned controlState = 8;
    static constexpr unsigned stateCount = 16;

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

// The machine's input sources: a machine part. Starts with the layout of the machine's settings
// selected (none when the settings name no layout).
class KeyboardLayouts {
public:
    // Told of every selection, also of the layout already selected, on the selecting thread, after the
    // selection took effect and with no lock held.
    using SelectionObserver = std::function<void(const std::shared_ptr<const KeyboardLayout>& selected)>;

    // The layout that non-Latin layouts fall back to for typing ASCII.
    static constexpr std::string_view asciiCompanion = "us";

    explicit KeyboardLayouts(Machine& machine);
    ~KeyboardLayouts();
    KeyboardLayouts(const KeyboardLayouts&) = delete;
    KeyboardLayouts& operator=(const KeyboardLayouts&) = delete;

    // Whether a layout of that name loads from the XKB data ("us", "us(dvorak)", "hu(oldhun)"); for
    // checking a machine description before the machine boots.
    static bool loads(const std::string& name);

    // The layout of that name, compiled on first use and kept; none when no XKB layout has that name.
    std::shared_ptr<const KeyboardLayout> layout(const std::string& name);

    // The selected layout; none only when the machine's settings name none.
    std::shared_ptr<const KeyboardLayout> selected() const;
    // The selected layout when it is ASCII-capable, else the ASCII companion; none with no selection.
    std::shared_ptr<const KeyboardLayout> selectedASCIICapable();

    // Selects a layout by its XKB name and records "keyboard layout NAME selected"; false, and nothing
    // changes, for a name that does not load.
    bool select(const std::string& name);
    void addSelectionObserver(SelectionObserver observer);

private:
    struct Compiler;

    std::shared_ptr<const KeyboardLayout> layoutLocked(const std::string& name);

    Machine& machine_;
    mutable std::mutex mutex_;
    std::unique_ptr<Compiler> compiler_;
    std::map<std::string, std::shared_ptr<const KeyboardLayout>, std::less<>> layouts_;
    std::shared_ptr<const KeyboardLayout> selected_;
    std::vector<SelectionObserver> observers_;
};

} // namespace sim
