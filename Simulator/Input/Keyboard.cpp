#include "Simulator/Input/Keyboard.hpp"

namespace sim {

std::optional<Modifier> modifierNamed(std::string_view name) {
    if (name == "shift") {
        return Modifier::shift;
    }
    if (name == "control") {
        return Modifier::control;
    }
    if (name == "option") {
        return Modifier::option;
    }
    if (name == "command") {
        return Modifier::command;
    }
    return std::nullopt;
}

Keyboard::Keyboard(Machine& /*machine*/) {}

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
    held_.fetch_or(flagOf(modifier), std::memory_order_acq_rel);
}

void Keyboard::release(Modifier modifier) {
    held_.fetch_and(~flagOf(modifier), std::memory_order_acq_rel);
}

void Keyboard::refuseNextKeyEvents(int count) {
    refusals_.store(count < 0 ? 0 : count, std::memory_order_release);
}

bool Keyboard::admitKeyEvent() {
    int left = refusals_.load(std::memory_order_acquire);
    while (left > 0) {
        if (refusals_.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
            return false;
        }
    }
    return true;
}

} // namespace sim
