// The keyboard layouts of the simulated Mac (its keyboard input sources) and the one selected. Any
// thread. Each layout is compiled once, on first use (KeyboardLayoutCompiler), and kept.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Events/Event.hpp"
#include "Simulator/Input/KeyboardLayout.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Machine;
class KeyboardLayoutCompiler;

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

    // What a person calls a key in the selected layout, as a receipt names it: what the key types (with
    // Command when `flags` hold Command, so "Dvorak - QWERTY ⌘" names its QWERTY character), or the
    // name of a key that types no character of its own ("left arrow", "return", "command"), with the
    // flags such a key sets by itself.
    KeyName keyName(std::uint16_t keyCode, std::uint64_t flags) const;

private:
    // The layout of that name, compiled on first use.
    std::shared_ptr<const KeyboardLayout> findLayout(const std::string& name) REQUIRES(mutex_);

    Machine& machine_;
    mutable Mutex mutex_;
    std::unique_ptr<KeyboardLayoutCompiler> compiler_ GUARDED_BY(mutex_);
    std::map<std::string, std::shared_ptr<const KeyboardLayout>, std::less<>> layouts_ GUARDED_BY(mutex_);
    std::shared_ptr<const KeyboardLayout> selected_ GUARDED_BY(mutex_);
    std::vector<SelectionObserver> observers_ GUARDED_BY(mutex_);
};

} // namespace sim
