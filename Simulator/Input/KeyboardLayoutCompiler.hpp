// Compiles keyboard layouts from the XKB data that xkb-data installs (/usr/share/X11/xkb), through
// libxkbcommon, into the fixed tables of KeyboardLayout: for every Mac virtual key code (0 to 127) and
// every modifier state, what the layout types at that key's position. One thread at a time.
//
// The positions are named as XKB names them (<AD11> for the key right of P); the table from Mac key
// codes to positions is in KeyboardLayoutCompiler.cpp. Dead keys take their compositions from X11's
// compose table.
#pragma once

#include "Simulator/Input/KeyboardLayout.hpp"

#include <memory>
#include <string>

namespace sim {

class KeyboardLayoutCompiler {
public:
    KeyboardLayoutCompiler();
    ~KeyboardLayoutCompiler();
    KeyboardLayoutCompiler(const KeyboardLayoutCompiler&) = delete;
    KeyboardLayoutCompiler& operator=(const KeyboardLayoutCompiler&) = delete;

    // The folder of the XKB data, for messages.
    static const char* dataFolder();

    // Whether a layout of that name loads from the XKB data ("us", "us(dvorak)", "hu(oldhun)"), or is
    // one of the Mac layouts made of two XKB layouts ("dvorak-qwerty": Dvorak, and U.S. with Command).
    bool loads(const std::string& name) const;
    // The layout of that name; none when no XKB layout has that name.
    std::shared_ptr<const KeyboardLayout> compile(const std::string& name);

private:
    struct Implementation;
    std::unique_ptr<Implementation> implementation_;
};

} // namespace sim
