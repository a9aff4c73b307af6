/*
 * Keeps compiled keyboard layouts by name, tracks the one in force, and gives keys names a person
 * can read. Lookups go through findLayout, which compiles a name at its first use and hands out
 * the stored layout afterwards. The stored layouts, the selection and the observers share one
 * mutex: layout, selected, selectedASCIICapable, select and addSelectionObserver take it, while
 * findLayout relies on its caller for that. Key names come from a fixed table first and from the
 * selected layout second.
 */
#include "Simulator/Input/KeyboardLayouts.hpp"

#include "Support/Utf8.hpp"

#include "Simulator/Input/KeyboardLayoutCompiler.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// ownFlags goes back to the caller of keyName with the name; a key named from the layout gets 0
// instead.
struct NamedKey {
    std::uint16_t keyCode;
    const char* name;
    std::uint64_t ownFlags;
};

// The keys every Mac layout gives the same function: modifiers, editing and movement keys, function
// keys, and the keypad (whose digits the layouts type, but which a person names by the keypad).
constexpr std::uint64_t arrowFlags = eventFlag::fn | eventFlag::numericPad;
// Searched before the layout, so key code 83 reads "keypad 1" and not "1". Space has to be listed,
// because its character passes printable and would read as a blank.
constexpr NamedKey namedKeys[] = {
    {36, "return", 0},
    {48, "tab", 0},
    {49, "space", 0},
    {51, "delete", 0},
    {53, "escape", 0},
    {54, "right command", eventFlag::command},
    {55, "command", eventFlag::command},
    {56, "shift", eventFlag::shift},
    {57, "caps lock", eventFlag::capsLock},
    {58, "option", eventFlag::option},
    {59, "control", eventFlag::control},
    {60, "right shift", eventFlag::shift},
    {61, "right option", eventFlag::option},
    {62, "right control", eventFlag::control},
    {63, "fn", eventFlag::fn},
    {65, "keypad .", eventFlag::numericPad},
    {67, "keypad *", eventFlag::numericPad},
    {69, "keypad +", eventFlag::numericPad},
    {71, "clear", eventFlag::numericPad},
    {75, "keypad /", eventFlag::numericPad},
    {76, "enter", eventFlag::numericPad},
    {78, "keypad -", eventFlag::numericPad},
    {81, "keypad =", eventFlag::numericPad},
    {82, "keypad 0", eventFlag::numericPad},
    {83, "keypad 1", eventFlag::numericPad},
    {84, "keypad 2", eventFlag::numericPad},
    {85, "keypad 3", eventFlag::numericPad},
    {86, "keypad 4", eventFlag::numericPad},
    {87, "keypad 5", eventFlag::numericPad},
    {88, "keypad 6", eventFlag::numericPad},
    {89, "keypad 7", eventFlag::numericPad},
    {91, "keypad 8", eventFlag::numericPad},
    {92, "keypad 9", eventFlag::numericPad},
    {96, "F5", eventFlag::fn},
    {97, "F6", eventFlag::fn},
    {98, "F7", eventFlag::fn},
    {99, "F3", eventFlag::fn},
    {100, "F8", eventFlag::fn},
    {101, "F9", eventFlag::fn},
    {102, "eisu", 0},
    {103, "F11", eventFlag::fn},
    {104, "kana", 0},
    {109, "F10", eventFlag::fn},
    {111, "F12", eventFlag::fn},
    {114, "help", eventFlag::fn | eventFlag::help},
    {115, "home", eventFlag::fn},
    {116, "page up", eventFlag::fn},
    {117, "forward delete", eventFlag::fn},
    {118, "F4", eventFlag::fn},
    {119, "end", eventFlag::fn},
    {120, "F2", eventFlag::fn},
    {121, "page down", eventFlag::fn},
    {122, "F1", eventFlag::fn},
    {123, "left arrow", arrowFlags},
    {124, "right arrow", arrowFlags},
    {125, "down arrow", arrowFlags},
    {126, "up arrow", arrowFlags},
};

// Whether a layout's characters read as themselves: no control characters, and none of the private
// characters that stand for function keys.
bool printable(const std::u32string& characters) {
    for (const char32_t c : characters) {
        if (c < 0x20 || c == 0x7F || (c >= 0xF700 && c <= 0xF8FF)) {
            return false;
        }
    }
    // A key that types nothing has no readable name either.
    return !characters.empty();
}

std::string utf8(const std::u32string& characters) {
    std::string out;
    for (const char32_t c : characters) {
        appendUtf8(out, c);
    }
    return out;
}

} // namespace

KeyboardLayouts::KeyboardLayouts(Machine& machine)
    : machine_(machine), compiler_(std::make_unique<KeyboardLayoutCompiler>()) {
    // An empty setting leaves selected_ null, and keyName then knows just the fixed table.
    // findLayout runs without the mutex here, since no other thread has the object during
    // construction.
    const std::string& name = machine.settings().keyboardLayout;
    if (name.empty()) {
        return;
    }
    selected_ = findLayout(name);
    if (!selected_) {
        std::fprintf(stderr, "simulated machine: keyboard layout \"%s\" is not in the XKB data of %s\n",
                     name.c_str(), KeyboardLayoutCompiler::dataFolder());
        std::abort();
    }
}

KeyboardLayouts::~KeyboardLayouts() = default;

bool KeyboardLayouts::loads(const std::string& name) {
    // A compiler for this one call keeps the check away from compiler_, which serves one thread at
    // a time under mutex_.
    return KeyboardLayoutCompiler().loads(name);
}

std::shared_ptr<const KeyboardLayout> KeyboardLayouts::layout(const std::string& name) {
    const ScopedLock guard(mutex_);
    return findLayout(name);
}

// The caller holds mutex_, which guards both layouts_ and compiler_. A name that fails to compile
// gives null and is not stored, so asking again compiles again.
std::shared_ptr<const KeyboardLayout> KeyboardLayouts::findLayout(const std::string& name) {
    if (const auto found = layouts_.find(name); found != layouts_.end()) {
        return found->second;
    }
    auto made = compiler_->compile(name);
    if (made) {
        layouts_.emplace(name, made);
    }
    return made;
}

std::shared_ptr<const KeyboardLayout> KeyboardLayouts::selected() const {
    const ScopedLock guard(mutex_);
    return selected_;
}

std::shared_ptr<const KeyboardLayout> KeyboardLayouts::selectedASCIICapable() {
    const ScopedLock guard(mutex_);
    if (!selected_ || selected_->isASCIICapable()) {
        return selected_;
    }
    // The selection itself stays as it is; the result is null if the companion does not compile.
    return findLayout(std::string(asciiCompanion));
}

bool KeyboardLayouts::select(const std::string& name) {
    std::shared_ptr<const KeyboardLayout> chosen;
    std::vector<SelectionObserver> observers;
    {
        const ScopedLock guard(mutex_);
        chosen = findLayout(name);
        // An unknown name leaves the old selection in place, and no observer hears of it.
        if (!chosen) {
            return false;
        }
        selected_ = chosen;
        // Observers are called from this copy once the lock is released, so one may call
        // selected() or add another observer without blocking on mutex_. One added meanwhile first
        // hears of the next selection.
        observers = observers_;
    }
    machine_.report(LineKind::system, "keyboard layout " + name + " selected");
    for (const auto& observer : observers) {
        observer(chosen);
    }
    return true;
}

void KeyboardLayouts::addSelectionObserver(SelectionObserver observer) {
    const ScopedLock guard(mutex_);
    observers_.push_back(std::move(observer));
}

KeyName KeyboardLayouts::keyName(std::uint16_t keyCode, std::uint64_t flags) const {
    for (const auto& key : namedKeys) {
        if (key.keyCode == keyCode) {
            return {key.name, key.ownFlags};
        }
    }
    const auto layout = selected();
    // The range check must come before stroke(), as keyCode can exceed the layout's table.
    if (!layout || keyCode >= KeyboardLayout::keyCount) {
        return {};
    }
    // Of the flags just Command counts, so Shift does not change a name. With "dvorak-qwerty", key
    // code 12 reads "'" alone and "q" with Command.
    const unsigned state = (flags & eventFlag::command) != 0 ? KeyboardLayout::commandState : 0;
    const auto& stroke = layout->stroke(keyCode, state);
    // The stroke holds an index into deadKeys(). A dead acute accent reads "´ (a dead key)", from
    // its spacing form.
    if (stroke.deadKey && *stroke.deadKey < layout->deadKeys().size()) {
        return {utf8(layout->deadKeys()[*stroke.deadKey].spacing) + " (a dead key)", 0};
    }
    if (!printable(stroke.characters)) {
        return {};
    }
    return {utf8(stroke.characters), 0};
}

} // namespace sim
