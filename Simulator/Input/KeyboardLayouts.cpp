#include "Simulator/Input/KeyboardLayouts.hpp"

#include "Simulator/Input/KeyboardLayoutCompiler.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <cstdio>
#include <cstdlib>

namespace sim {

KeyboardLayouts::KeyboardLayouts(Machine& machine)
    : machine_(machine), compiler_(std::make_unique<KeyboardLayoutCompiler>()) {
    const std::string& name = machine.settings().keyboardLayout;
    if (name.empty()) {
        return;
    }
    selected_ = layoutLocked(name);
    if (!selected_) {
        std::fprintf(stderr, "simulated machine: keyboard layout \"%s\" is not in the XKB data of %s\n",
                     name.c_str(), KeyboardLayoutCompiler::dataFolder());
        std::abort();
    }
}

KeyboardLayouts::~KeyboardLayouts() = default;

bool KeyboardLayouts::loads(const std::string& name) {
    return KeyboardLayoutCompiler().loads(name);
}

std::shared_ptr<const KeyboardLayout> KeyboardLayouts::layout(const std::string& name) {
    const std::lock_guard guard(mutex_);
    return layoutLocked(name);
}

std::shared_ptr<const KeyboardLayout> KeyboardLayouts::layoutLocked(const std::string& name) {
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
    const std::lock_guard guard(mutex_);
    return selected_;
}

std::shared_ptr<const KeyboardLayout> KeyboardLayouts::selectedASCIICapable() {
    const std::lock_guard guard(mutex_);
    if (!selected_ || selected_->isASCIICapable()) {
        return selected_;
    }
    return layoutLocked(std::string(asciiCompanion));
}

bool KeyboardLayouts::select(const std::string& name) {
    std::shared_ptr<const KeyboardLayout> chosen;
    std::vector<SelectionObserver> observers;
    {
        const std::lock_guard guard(mutex_);
        chosen = layoutLocked(name);
        if (!chosen) {
            return false;
        }
        selected_ = chosen;
        observers = observers_;
    }
    machine_.report(LineKind::system, "keyboard layout " + name + " selected");
    for (const auto& observer : observers) {
        observer(chosen);
    }
    return true;
}

void KeyboardLayouts::addSelectionObserver(SelectionObserver observer) {
    const std::lock_guard guard(mutex_);
    observers_.push_back(std::move(observer));
}

} // namespace sim
