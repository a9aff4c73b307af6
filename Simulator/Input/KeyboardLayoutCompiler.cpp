#include "Simulator/Input/KeyboardLayoutCompiler.hpp"

#include "Support/Utf8.hpp"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

namespace sim {

namespace {

// Where the XKB data and the table of compose sequences live. Fixed paths, so that the user's own
// keymaps (~/.xkb) and compose files (~/.XCompose) never change what the simulated Mac types.
constexpr const char* xkbDataRoot = "/usr/share/X11/xkb";
constexpr const char* composeFile = "/usr/share/X11/locale/en_US.UTF-8/Compose";
constexpr const char* composeLocale = "en_US.UTF-8";

// One Mac virtual key code: the key position it stands for, as XKB names it, and for the keys that
// type a function character on every Mac layout, that character (0: the layout decides).
struct MacKey {
    std::uint16_t keyCode;
    const char* position;
    char32_t macCharacter;
};

constexpr char32_t functionKeyCharacter = 0x10;

// The positions of the ANSI keyboard. kVK_ANSI_Grave (50) is the key left of 1 and kVK_ISO_Section
// (10) the extra key of ISO keyboards right of the left Shift key; the two JIS keys beside them are
// the Yen key right of = and the underscore key left of the right Shift key. Key codes not listed
// (52, 66, 68, 70, 77, 108, 112, 127) name no key.
constexpr MacKey macKeys[] = {
    {0, "AC01", 0},     // kVK_ANSI_A
    {1, "AC02", 0},     // kVK_ANSI_S
    {2, "AC03", 0},     // kVK_ANSI_D
    {3, "AC04", 0},     // kVK_ANSI_F
    {4, "AC06", 0},     // kVK_ANSI_H
    {5, "AC05", 0},     // kVK_ANSI_G
    {6, "AB01", 0},     // kVK_ANSI_Z
    {7, "AB02", 0},     // kVK_ANSI_X
    {8, "AB03", 0},     // kVK_ANSI_C
    {9, "AB04", 0},     // kVK_ANSI_V
    {10, "LSGT", 0},    // kVK_ISO_Section
    {11, "AB05", 0},    // kVK_ANSI_B
    {12, "AD01", 0},    // kVK_ANSI_Q
    {13, "AD02", 0},    // kVK_ANSI_W
    {14, "AD03", 0},    // kVK_ANSI_E
    {15, "AD04", 0},    // kVK_ANSI_R
    {16, "AD06", 0},    // kVK_ANSI_Y
    {17, "AD05", 0},    // kVK_ANSI_T
    {18, "AE01", 0},    // kVK_ANSI_1
    {19, "AE02", 0},    // kVK_ANSI_2
    {20, "AE03", 0},    // kVK_ANSI_3
    {21, "AE04", 0},    // kVK_ANSI_4
    {22, "AE06", 0},    // kVK_ANSI_6
    {23, "AE05", 0},    // kVK_ANSI_5
    {24, "AE12", 0},    // kVK_ANSI_Equal
    {25, "AE09", 0},    // kVK_ANSI_9
    {26, "AE07", 0},    // kVK_ANSI_7
    {27, "AE11", 0},    // kVK_ANSI_Minus
    {28, "AE08", 0},    // kVK_ANSI_8
    {29, "AE10", 0},    // kVK_ANSI_0
    {30, "AD12", 0},    // kVK_ANSI_RightBracket
    {31, "AD09", 0},    // kVK_ANSI_O
    {32, "AD07", 0},    // kVK_ANSI_U
    {33, "AD11", 0},    // kVK_ANSI_LeftBracket
    {34, "AD08", 0},    // kVK_ANSI_I
    {35, "AD10", 0},    // kVK_ANSI_P
    {36, "RTRN", 0x0D}, // kVK_Return
    {37, "AC09", 0},    // kVK_ANSI_L
    {38, "AC07", 0},    // kVK_ANSI_J
    {39, "AC11", 0},    // kVK_ANSI_Quote
    {40, "AC08", 0},    // kVK_ANSI_K
    {41, "AC10", 0},    // kVK_ANSI_Semicolon
    {42, "BKSL", 0},    // kVK_ANSI_Backslash
    {43, "AB08", 0},    // kVK_ANSI_Comma
    {44, "AB10", 0},    // kVK_ANSI_Slash
    {45, "AB06", 0},    // kVK_ANSI_N
    {46, "AB07", 0},    // kVK_ANSI_M
    {47, "AB09", 0},    // kVK_ANSI_Period
    {48, "TAB", 0x09},  // kVK_Tab
    {49, "SPCE", 0},    // kVK_Space
    {50, "TLDE", 0},    // kVK_ANSI_Grave
    {51, "BKSP", 0x08}, // kVK_Delete
    {53, "ESC", 0x1B},  // kVK_Escape
    {54, "RWIN", 0},    // kVK_RightCommand
    {55, "LWIN", 0},    // kVK_Command
    {56, "LFSH", 0},    // kVK_Shift
    {57, "CAPS", 0},    // kVK_CapsLock
    {58, "LALT", 0},    // kVK_Option
    {59, "LCTL", 0},    // kVK_Control
    {60, "RTSH", 0},    // kVK_RightShift
    {61, "RALT", 0},    // kVK_RightOption
    {62, "RCTL", 0},    // kVK_RightControl
    {63, "", 0},        // kVK_Function: no XKB key, types nothing
    {64, "FK17", functionKeyCharacter},
    {65, "KPDL", 0},    // kVK_ANSI_KeypadDecimal
    {67, "KPMU", 0},    // kVK_ANSI_KeypadMultiply
    {69, "KPAD", 0},    // kVK_ANSI_KeypadPlus
    {71, "NMLK", 0x1B}, // kVK_ANSI_KeypadClear, where other keyboards have Num Lock
    {72, "VOL+", 0},    // kVK_VolumeUp
    {73, "VOL-", 0},    // kVK_VolumeDown
    {74, "MUTE", 0},    // kVK_Mute
    {75, "KPDV", 0},    // kVK_ANSI_KeypadDivide
    {76, "KPEN", 0x03}, // kVK_ANSI_KeypadEnter
    {78, "KPSU", 0},    // kVK_ANSI_KeypadMinus
    {79, "FK18", functionKeyCharacter},
    {80, "FK19", functionKeyCharacter},
    {81, "KPEQ", 0}, // kVK_ANSI_KeypadEquals
    {82, "KP0", 0},  // kVK_ANSI_Keypad0
    {83, "KP1", 0},
    {84, "KP2", 0},
    {85, "KP3", 0},
    {86, "KP4", 0},
    {87, "KP5", 0},
    {88, "KP6", 0},
    {89, "KP7", 0},
    {90, "FK20", functionKeyCharacter},
    {91, "KP8", 0},
    {92, "KP9", 0},
    {93, "AE13", 0}, // kVK_JIS_Yen
    {94, "AB11", 0}, // kVK_JIS_Underscore
    {95, "I129", 0}, // kVK_JIS_KeypadComma
    {96, "FK05", functionKeyCharacter},
    {97, "FK06", functionKeyCharacter},
    {98, "FK07", functionKeyCharacter},
    {99, "FK03", functionKeyCharacter},
    {100, "FK08", functionKeyCharacter},
    {101, "FK09", functionKeyCharacter},
    {102, "HJCV", 0}, // kVK_JIS_Eisu
    {103, "FK11", functionKeyCharacter},
    {104, "HNGL", 0}, // kVK_JIS_Kana
    {105, "FK13", functionKeyCharacter},
    {106, "FK16", functionKeyCharacter},
    {107, "FK14", functionKeyCharacter},
    {109, "FK10", functionKeyCharacter},
    {110, "COMP", functionKeyCharacter}, // kVK_ContextualMenu
    {111, "FK12", functionKeyCharacter},
    {113, "FK15", functionKeyCharacter},
    {114, "INS", 0x05},  // kVK_Help, where other keyboards have Insert
    {115, "HOME", 0x01}, // kVK_Home
    {116, "PGUP", 0x0B}, // kVK_PageUp
    {117, "DELE", 0x7F}, // kVK_ForwardDelete
    {118, "FK04", functionKeyCharacter},
    {119, "END", 0x04}, // kVK_End
    {120, "FK02", functionKeyCharacter},
    {121, "PGDN", 0x0C}, // kVK_PageDown
    {122, "FK01", functionKeyCharacter},
    {123, "LEFT", 0x1C}, // kVK_LeftArrow
    {124, "RGHT", 0x1D}, // kVK_RightArrow
    {125, "DOWN", 0x1F}, // kVK_DownArrow
    {126, "UP", 0x1E},   // kVK_UpArrow
};

// The input sources macOS has for the layouts the machine offers by name; other XKB layouts get an
// identifier of their own and XKB's description as their name.
struct KnownSource {
    const char* name;
    const char* identifier;
    const char* localizedName;
};

// Mac layouts that type another layout's characters while Command is held: the base layout, the
// layout of the Command level, and the input source they make.
struct CommandLevelSource {
    const char* name;
    const char* base;
    const char* command;
    const char* identifier;
    const char* localizedName;
};

constexpr CommandLevelSource commandLevelSources[] = {
    {"dvorak-qwerty", "us(dvorak)", "us", "com.apple.keylayout.DVORAK-QWERTYCMD", "Dvorak - QWERTY \u2318"},
};

const CommandLevelSource* commandLevelSource(const std::string& name) {
    const auto* found = std::find_if(std::begin(commandLevelSources), std::end(commandLevelSources),
                                     [&](const CommandLevelSource& source) { return name == source.name; });
    return found == std::end(commandLevelSources) ? nullptr : found;
}

constexpr KnownSource knownSources[] = {
    {"us", "com.apple.keylayout.US", "U.S."},
    {"us(dvorak)", "com.apple.keylayout.Dvorak", "Dvorak"},
    {"de", "com.apple.keylayout.German", "German"},
    {"fr", "com.apple.keylayout.French", "French"},
    {"ch", "com.apple.keylayout.SwissGerman", "Swiss German"},
    {"ru", "com.apple.keylayout.Russian", "Russian"},
    {"jp", "com.apple.keylayout.Japanese", "Japanese"},
};

// What a dead key types on its own, as Mac layouts type it (X11's compose table has an apostrophe for
// the acute accent before a space, where the Mac has the accent itself).
constexpr std::pair<xkb_keysym_t, char32_t> deadKeySpacing[] = {
    {XKB_KEY_dead_grave, U'`'},          {XKB_KEY_dead_acute, U'\u00B4'},
    {XKB_KEY_dead_circumflex, U'^'},     {XKB_KEY_dead_tilde, U'~'},
    {XKB_KEY_dead_macron, U'\u00AF'},    {XKB_KEY_dead_breve, U'\u02D8'},
    {XKB_KEY_dead_abovedot, U'\u02D9'},  {XKB_KEY_dead_diaeresis, U'\u00A8'},
    {XKB_KEY_dead_abovering, U'\u02DA'}, {XKB_KEY_dead_doubleacute, U'\u02DD'},
    {XKB_KEY_dead_caron, U'\u02C7'},     {XKB_KEY_dead_cedilla, U'\u00B8'},
    {XKB_KEY_dead_ogonek, U'\u02DB'},    {XKB_KEY_dead_iota, U'\u037A'},
};

bool isDeadKeysym(xkb_keysym_t keysym) {
    return keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_longsolidusoverlay;
}

// Splits "us(dvorak)" into "us" and "dvorak"; none for a name that is not one layout with at most one
// variant (a list such as "us,ru" would make a keymap of two groups).
std::optional<std::pair<std::string, std::string>> splitName(const std::string& name) {
    const auto isNameCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    };
    const auto open = name.find('(');
    std::string layout = name.substr(0, open);
    std::string variant;
    if (open != std::string::npos) {
        if (name.back() != ')' || open + 2 >= name.size()) {
            return std::nullopt;
        }
        variant = name.substr(open + 1, name.size() - open - 2);
    }
    if (layout.empty() || !std::all_of(layout.begin(), layout.end(), isNameCharacter) ||
        !std::all_of(variant.begin(), variant.end(), isNameCharacter)) {
        return std::nullopt;
    }
    return std::pair{std::move(layout), std::move(variant)};
}

// The scalars of UTF-8 text; empty when it is not well-formed UTF-8 throughout.
std::u32string scalarsOf(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto scalar = decodeUtf8(text, i);
        if (!scalar) {
            return {};
        }
        out.push_back(static_cast<char32_t>(scalar->first));
        i += scalar->second;
    }
    return out;
}

xkb_mod_mask_t modifierMask(xkb_keymap* keymap, const char* name) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
}

// The modifiers that the key typing `keysym` at its base level sets while it is held (the third-level
// shift key's modifier differs between keymaps); 0 when no key does.
xkb_mod_mask_t modifierOfKey(xkb_keymap* keymap, xkb_keysym_t keysym) {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
        if (count != 1 || syms[0] != keysym) {
            continue;
        }
        xkb_state* state = xkb_state_new(keymap);
        xkb_state_update_key(state, key, XKB_KEY_DOWN);
        const xkb_mod_mask_t mask = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
        xkb_state_unref(state);
        if (mask != 0) {
            return mask;
        }
    }
    return 0;
}

} // namespace

// libxkbcommon's context and the compose table.
struct KeyboardLayoutCompiler::Implementation {
    Implementation() {
        context = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                                 XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        if (context == nullptr) {
            std::fprintf(stderr, "simulated machine: libxkbcommon cannot make a context\n");
            std::abort();
        }
        // A name that does not load is an answer (false, none), not something to print.
        xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
        xkb_context_include_path_append(context, xkbDataRoot);
    }
    ~Implementation() {
        keymaps.clear();
        xkb_compose_table_unref(compose);
        xkb_context_unref(context);
    }
    Implementation(const Implementation&) = delete;
    Implementation& operator=(const Implementation&) = delete;

    // A new reference to the keymap of that name, compiled once: a layout made of two XKB layouts
    // ("dvorak-qwerty") uses keymaps that the layouts of their own names use too.
    xkb_keymap* keymap(const std::string& name) const {
        if (const auto found = keymaps.find(name); found != keymaps.end()) {
            return xkb_keymap_ref(found->second.get());
        }
        const auto parts = splitName(name);
        if (!parts) {
            return nullptr;
        }
        const xkb_rule_names names{"evdev", "pc105", parts->first.c_str(), parts->second.c_str(), ""};
        xkb_keymap* const made = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (made != nullptr) {
            keymaps.emplace(name, KeymapHandle(xkb_keymap_ref(made)));
        }
        return made;
    }

    std::shared_ptr<const KeyboardLayout> compile(const std::string& name);
    // What each key types in the sixteen states without Command, into the states from `firstState` on.
    void fill(xkb_keymap* map, unsigned firstState, std::vector<KeyboardLayout::Stroke>& strokes,
              std::vector<xkb_keysym_t>& deadKeysyms, std::set<char32_t>& typed);
    std::map<char32_t, std::u32string> compositions(xkb_keysym_t deadKey, const std::set<char32_t>& typed);

    struct KeymapRelease {
        void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
    };
    using KeymapHandle = std::unique_ptr<xkb_keymap, KeymapRelease>;

    xkb_context* context = nullptr;
    xkb_compose_table* compose = nullptr;
    bool composeRead = false;
    mutable std::map<std::string, KeymapHandle> keymaps;
};

void KeyboardLayoutCompiler::Implementation::fill(xkb_keymap* map, unsigned firstState,
                                                  std::vector<KeyboardLayout::Stroke>& strokes,
                                                  std::vector<xkb_keysym_t>& deadKeysyms,
                                                  std::set<char32_t>& typed) {
    const xkb_mod_mask_t shift = modifierMask(map, XKB_MOD_NAME_SHIFT);
    const xkb_mod_mask_t capsLock = modifierMask(map, XKB_MOD_NAME_CAPS);
    const xkb_mod_mask_t control = modifierMask(map, XKB_MOD_NAME_CTRL);
    // The Mac keypad types digits: Num Lock stays on.
    const xkb_mod_mask_t numLock = modifierMask(map, XKB_MOD_NAME_NUM);
    const xkb_mod_mask_t option = modifierOfKey(map, XKB_KEY_ISO_Level3_Shift);

    std::array<xkb_keycode_t, KeyboardLayout::keyCount> keys{};
    std::array<char32_t, KeyboardLayout::keyCount> macCharacters{};
    keys.fill(XKB_KEYCODE_INVALID);
    for (const MacKey& macKey : macKeys) {
        keys[macKey.keyCode] = xkb_keymap_key_by_name(map, macKey.position);
        macCharacters[macKey.keyCode] = macKey.macCharacter;
    }

    for (unsigned modifiers = 0; modifiers < KeyboardLayout::commandState; ++modifiers) {
        xkb_state* state = xkb_state_new(map);
        const xkb_mod_mask_t depressed = ((modifiers & KeyboardLayout::shiftState) != 0 ? shift : 0) |
                                         ((modifiers & KeyboardLayout::optionState) != 0 ? option : 0) |
                                         ((modifiers & KeyboardLayout::controlState) != 0 ? control : 0);
        const xkb_mod_mask_t locked =
            numLock | ((modifiers & KeyboardLayout::capsLockState) != 0 ? capsLock : 0);
        xkb_state_update_mask(state, depressed, 0, locked, 0, 0, 0);
        for (std::uint16_t code = 0; code < KeyboardLayout::keyCount; ++code) {
            auto& stroke = strokes[std::size_t{code} * KeyboardLayout::stateCount + firstState + modifiers];
            if (macCharacters[code] != 0) {
                stroke.characters = std::u32string(1, macCharacters[code]);
                continue;
            }
            if (keys[code] == XKB_KEYCODE_INVALID) {
                continue;
            }
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_state_key_get_syms(state, keys[code], &syms);
            if (count == 1 && isDeadKeysym(syms[0])) {
                auto found = std::find(deadKeysyms.begin(), deadKeysyms.end(), syms[0]);
                if (found == deadKeysyms.end()) {
                    found = deadKeysyms.insert(found, syms[0]);
                }
                stroke.deadKey = static_cast<std::size_t>(found - deadKeysyms.begin());
            } else if (count == 1) {
                // Applies Caps Lock and Control as XKB does (Control-A types U+0001).
                if (const char32_t character = xkb_state_key_get_utf32(state, keys[code]); character != 0) {
                    stroke.characters.push_back(character);
                }
            } else {
                for (int index = 0; index < count; ++index) {
                    if (const char32_t character = xkb_keysym_to_utf32(syms[index]); character != 0) {
                        stroke.characters.push_back(character);
                    }
                }
            }
            if (stroke.characters.size() == 1) {
                typed.insert(stroke.characters[0]);
            }
        }
        xkb_state_unref(state);
    }
}

std::shared_ptr<const KeyboardLayout>
KeyboardLayoutCompiler::Implementation::compile(const std::string& name) {
    const CommandLevelSource* twoLevels = commandLevelSource(name);
    xkb_keymap* map = keymap(twoLevels != nullptr ? twoLevels->base : name);
    if (map == nullptr) {
        return nullptr;
    }
    std::vector<KeyboardLayout::Stroke> strokes(std::size_t{KeyboardLayout::keyCount} *
                                                KeyboardLayout::stateCount);
    std::vector<xkb_keysym_t> deadKeysyms;
    std::set<char32_t> typed{U' '};
    fill(map, 0, strokes, deadKeysyms, typed);
    xkb_keymap* commandMap = twoLevels != nullptr ? keymap(twoLevels->command) : nullptr;
    if (commandMap != nullptr) {
        fill(commandMap, KeyboardLayout::commandState, strokes, deadKeysyms, typed);
        xkb_keymap_unref(commandMap);
    } else {
        // With Command the layout types what it types without it.
        for (std::size_t code = 0; code < KeyboardLayout::keyCount; ++code) {
            for (unsigned state = 0; state < KeyboardLayout::commandState; ++state) {
                const auto base = code * KeyboardLayout::stateCount;
                strokes[base + KeyboardLayout::commandState + state] = strokes[base + state];
            }
        }
    }

    std::vector<KeyboardLayout::DeadKey> deadKeys;
    for (const xkb_keysym_t keysym : deadKeysyms) {
        KeyboardLayout::DeadKey deadKey;
        std::array<char, 64> keysymName{};
        xkb_keysym_get_name(keysym, keysymName.data(), keysymName.size());
        deadKey.name = keysymName.data();
        deadKey.compositions = compositions(keysym, typed);
        const auto* spacing = std::find_if(std::begin(deadKeySpacing), std::end(deadKeySpacing),
                                           [&](const auto& entry) { return entry.first == keysym; });
        if (spacing != std::end(deadKeySpacing)) {
            deadKey.spacing = std::u32string(1, spacing->second);
        } else if (const auto space = deadKey.compositions.find(U' '); space != deadKey.compositions.end()) {
            deadKey.spacing = space->second;
        }
        deadKey.compositions[U' '] = deadKey.spacing;
        deadKeys.push_back(std::move(deadKey));
    }

    std::string identifier;
    std::string localizedName;
    const auto* known = std::find_if(std::begin(knownSources), std::end(knownSources),
                                     [&](const KnownSource& source) { return name == source.name; });
    if (twoLevels != nullptr) {
        identifier = twoLevels->identifier;
        localizedName = twoLevels->localizedName;
    } else if (known != std::end(knownSources)) {
        identifier = known->identifier;
        localizedName = known->localizedName;
    } else {
        identifier = "org.xkb.keylayout." + name;
        const char* description = xkb_keymap_layout_get_name(map, 0);
        localizedName = description != nullptr ? description : name;
    }
    xkb_keymap_unref(map);
    return std::make_shared<const KeyboardLayout>(name, std::move(identifier), std::move(localizedName),
                                                  std::move(strokes), std::move(deadKeys));
}

std::map<char32_t, std::u32string>
KeyboardLayoutCompiler::Implementation::compositions(xkb_keysym_t deadKey, const std::set<char32_t>& typed) {
    std::map<char32_t, std::u32string> out;
    // Read at the first dead key. Without the table dead keys still work, and a dead key before any
    // other character types both, as a Mac does for a pair it cannot combine.
    if (!composeRead) {
        composeRead = true;
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(composeFile, "r"),
                                                                   &std::fclose);
        if (file) {
            compose = xkb_compose_table_new_from_file(
                context, file.get(), composeLocale, XKB_COMPOSE_FORMAT_TEXT_V1, XKB_COMPOSE_COMPILE_NO_FLAGS);
        }
    }
    if (compose == nullptr) {
        return out;
    }
    xkb_compose_state* state = xkb_compose_state_new(compose, XKB_COMPOSE_STATE_NO_FLAGS);
    for (const char32_t character : typed) {
        const xkb_keysym_t next = xkb_utf32_to_keysym(character);
        if (next == XKB_KEY_NoSymbol) {
            continue;
        }
        xkb_compose_state_reset(state);
        xkb_compose_state_feed(state, deadKey);
        xkb_compose_state_feed(state, next);
        if (xkb_compose_state_get_status(state) != XKB_COMPOSE_COMPOSED) {
            continue;
        }
        std::array<char, 64> text{};
        xkb_compose_state_get_utf8(state, text.data(), text.size());
        if (auto composed = scalarsOf(text.data()); !composed.empty()) {
            out.emplace(character, std::move(composed));
        }
    }
    xkb_compose_state_unref(state);
    return out;
}

KeyboardLayoutCompiler::KeyboardLayoutCompiler() : implementation_(std::make_unique<Implementation>()) {}

KeyboardLayoutCompiler::~KeyboardLayoutCompiler() = default;

const char* KeyboardLayoutCompiler::dataFolder() {
    return xkbDataRoot;
}

bool KeyboardLayoutCompiler::loads(const std::string& name) const {
    if (const CommandLevelSource* twoLevels = commandLevelSource(name)) {
        return loads(twoLevels->base) && loads(twoLevels->command);
    }
    xkb_keymap* map = implementation_->keymap(name);
    xkb_keymap_unref(map);
    return map != nullptr;
}

std::shared_ptr<const KeyboardLayout> KeyboardLayoutCompiler::compile(const std::string& name) {
    return implementation_->compile(name);
}

} // namespace sim
