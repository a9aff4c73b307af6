// The simulated Mac's keyboard: which modifier keys are held now, as the HID system's flag state
// reports them. Any thread; the event tap's thread reads the flags while the controller holds keys.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Events/Event.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

class Machine;

enum class Modifier { shift, control, option, command };

// "shift", "control", "option", "command"; none for any other word.
std::optional<Modifier> modifierNamed(std::string_view name);

class Keyboard {
public:
    // The event flag of each modifier (CGEventFlags bits).
    static constexpr std::uint64_t shiftFlag = eventFlag::shift;
    static constexpr std::uint64_t controlFlag = eventFlag::control;
    static constexpr std::uint64_t optionFlag = eventFlag::option;
    static constexpr std::uint64_t commandFlag = eventFlag::command;

    // The keyboard types the system reports: ANSI, ISO (the key left of 1 and the one right of the left
    // Shift key send each other's ANSI key codes) and JIS keyboards.
    static constexpr std::uint8_t ansiKeyboardType = 40;
    static constexpr std::uint8_t isoKeyboardType = 41;
    static constexpr std::uint8_t jisKeyboardType = 42;

    explicit Keyboard(Machine& machine);

    // A modifier key goes down or comes up; holding a held key or releasing a free one changes nothing.
    void hold(Modifier modifier);
    void release(Modifier modifier);

    // The flags of the modifiers held now: what the HID system's event source state reports.
    std::uint64_t heldFlags() const { return held_.load(std::memory_order_acquire); }
    // The machine's keyboard: its settings' type.
    std::uint8_t keyboardType() const { return type_; }

    static std::uint64_t flagOf(Modifier modifier);

    // The key events a process makes (CGEventCreateKeyboardEvent) are refused from now on, `count` of
    // them after the next `after` ones, as when the system is short of memory: for tests of what a
    // program does then. Calls do not add up; the last one says what is left to admit and refuse.
    void refuseNextKeyEvents(int count, int after = 0);
    // Asked once for every key event a process makes: false when this one is refused.
    bool admitKeyEvent();
    // Every key event a process makes takes this long to make from now on (0: no time), as on a
    // machine too busy to answer at once; the maker's thread waits on the machine's clock.
    void delayKeyEvents(std::int64_t nanoseconds) { delay_.store(nanoseconds, std::memory_order_release); }
    std::int64_t keyEventDelay() const { return delay_.load(std::memory_order_acquire); }

private:
    const std::uint8_t type_;
    std::atomic<std::uint64_t> held_{0};
    Mutex refusalsMutex_;
    int admitted_ GUARDED_BY(refusalsMutex_) = 0; // admitted before the refusals begin
    int refusals_ GUARDED_BY(refusalsMutex_) = 0;
    std::atomic<std::int64_t> delay_{0};
};

} // namespace sim
