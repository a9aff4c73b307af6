/*
 * Keeps the held modifiers as bits of one atomic word, changed without a lock, and a mutex-guarded
 * pair of counters that picks which coming key events are refused.
 */
#include "Simulator/Input/Keyboard.hpp"

#include "Simulator/Runtime/Machine.hpp"

namespace sim {

std::optional<Modifier> modifierNamed(std::string_view name) {
    for (const auto& [named, modifier] : namedModifiers) {
        if (named == name) {
            return modifier;
        }
    }
    return std::nullopt;
}

Keyboard::Keyboard(Machine& machine) : type_(machine.settings().keyboardType) {}

std::uint64_t Keyboard::flagOf(Modifier modifier) {
    switch (modifier) {
    case Modifier::shift:
        return shiftFlag;
    case Modifier::control:
        return controlFlag;
    case Modifier::option:
        return optionFlag;
    case Modifier::command:
        return commandFlag;
    }
    return 0;
}

void Keyboard::hold(Modifier modifier) {
    // One atomic step, so two threads holding different keys cannot lose each other's bit.
    held_.fetch_or(flagOf(modifier), std::memory_order_acq_rel);
}

void Keyboard::release(Modifier modifier) {
    held_.fetch_and(~flagOf(modifier), std::memory_order_acq_rel);
}

void Keyboard::refuseNextKeyEvents(int count, int after) {
    const ScopedLock guard(refusalsMutex_);
    refusals_ = count < 0 ? 0 : count;
    // With nothing to refuse, `after` is dropped too.
    admitted_ = refusals_ > 0 && after > 0 ? after : 0;
}

bool Keyboard::admitKeyEvent() {
    const ScopedLock guard(refusalsMutex_);
    // Admissions are spent before refusals: refuseNextKeyEvents(2, 1) gives true, false, false,
    // then true from there on.
    if (admitted_ > 0) {
        --admitted_;
        return true;
    }
    if (refusals_ > 0) {
        --refusals_;
        return false;
    }
    return true;
}

} // namespace sim
