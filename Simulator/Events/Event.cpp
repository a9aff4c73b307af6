/*
 * Compares events and turns them into the text of receipts. The plain describe starts with the
 * type's name and adds the fields that matter for that kind of event. The form that takes a key
 * builds on it and puts the key's name and the held modifiers behind key events, while the stream
 * operator uses the plain form. The functions read the event and return new strings, so they share
 * no changing state.
 */
#include "Simulator/Events/Event.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace sim {

namespace {

// Formats into a fixed buffer and adds the result to `out`. The attribute lets the compiler check
// the arguments against the format, which is the second parameter.
[[gnu::format(printf, 2, 3)]] void append(std::string& out, const char* format, ...) {
    std::array<char, 192> buffer{};
    std::va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    if (written > 0) {
        // vsnprintf returns the length the whole text would have had, not what it wrote. A text of
        // 250 characters is cut to the 191 that fit before the closing zero; without the limit,
        // this would read past the buffer. A negative result is an error and adds nothing.
        out.append(buffer.data(), std::min(static_cast<std::size_t>(written), buffer.size() - 1));
    }
}

// Three decimals, with no "-0.000" for a value that rounds to zero.
double printable(double value) {
    // -0.0004 would print as "-0.000"; here it becomes 0.0 and prints as "0.000".
    return std::fabs(value) < 0.0005 ? 0.0 : value;
}

} // namespace

// The location is compared bit by bit, so 0.0 and -0.0 differ and a NaN equals one with the same
// bits. The casts to EventFields choose the base's comparison; without them this operator would
// call itself without end.
bool operator==(const Event& a, const Event& b) {
    return a.type == b.type && a.timestampNanoseconds == b.timestampNanoseconds &&
           std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
           std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) && a.flags == b.flags &&
           static_cast<const EventFields&>(a) == static_cast<const EventFields&>(b);
}

std::string typeName(std::uint32_t type) {
    switch (type) {
    case eventType::null:
        return "null";
    case eventType::leftMouseDown:
        return "leftMouseDown";
    case eventType::leftMouseUp:
        return "leftMouseUp";
    case eventType::rightMouseDown:
        return "rightMouseDown";
    case eventType::rightMouseUp:
        return "rightMouseUp";
    case eventType::mouseMoved:
        return "mouseMoved";
    case eventType::leftMouseDragged:
        return "leftMouseDragged";
    case eventType::rightMouseDragged:
        return "rightMouseDragged";
    case eventType::keyDown:
        return "keyDown";
    case eventType::keyUp:
        return "keyUp";
    case eventType::flagsChanged:
        return "flagsChanged";
    case eventType::scrollWheel:
        return "scrollWheel";
    case eventType::otherMouseDown:
        return "otherMouseDown";
    case eventType::otherMouseUp:
        return "otherMouseUp";
    case eventType::otherMouseDragged:
        return "otherMouseDragged";
    case eventType::tapDisabledByTimeout:
        return "tapDisabledByTimeout";
    case eventType::tapDisabledByUserInput:
        return "tapDisabledByUserInput";
    default:
        // A type without a name keeps its number: 14 gives "event14".
        return "event" + std::to_string(type);
    }
}

std::string describe(const Event& event) {
    std::string out = typeName(event.type);
    switch (event.type) {
    case eventType::scrollWheel: {
        const auto continuous = event.integerField(eventField::scrollIsContinuous);
        append(out,
               " lines=%" PRId64 ",%" PRId64 " fixed=%.3f,%.3f points=%" PRId64 ",%" PRId64
               " continuous=%" PRId64,
               event.integerField(eventField::scrollDeltaAxis1),
               event.integerField(eventField::scrollDeltaAxis2),
               printable(event.doubleField(eventField::scrollFixedPtDeltaAxis1)),
               printable(event.doubleField(eventField::scrollFixedPtDeltaAxis2)),
               event.integerField(eventField::scrollPointDeltaAxis1),
               event.integerField(eventField::scrollPointDeltaAxis2), continuous);
        const auto phase = event.integerField(eventField::scrollPhase);
        const auto momentum = event.integerField(eventField::scrollMomentumPhase);
        // A plain wheel step ends at "continuous=0". The phases follow when the scroll is
        // continuous or either phase is set, even if the other one is 0.
        if (continuous != 0 || phase != 0 || momentum != 0) {
            append(out, " phase=%" PRId64 " momentum=%" PRId64, phase, momentum);
        }
        break;
    }
    case eventType::keyDown:
    case eventType::keyUp:
    case eventType::flagsChanged:
        append(out, " key=%" PRId64 " flags=0x%" PRIx64, event.integerField(eventField::keyboardKeycode),
               event.flags);
        break;
    case eventType::otherMouseDown:
    case eventType::otherMouseUp:
    case eventType::leftMouseDown:
    case eventType::leftMouseUp:
    case eventType::rightMouseDown:
    case eventType::rightMouseUp:
        append(out, " button=%" PRId64, event.integerField(eventField::mouseButtonNumber));
        break;
    case eventType::mouseMoved:
    case eventType::leftMouseDragged:
    case eventType::rightMouseDragged:
    case eventType::otherMouseDragged:
        append(out, " dx=%" PRId64 " dy=%" PRId64 " at=%.1f,%.1f",
               event.integerField(eventField::mouseDeltaX), event.integerField(eventField::mouseDeltaY),
               event.x, event.y);
        break;
    // Other types, such as null and the two notices that a tap was disabled, show their name
    // alone.
    default:
        break;
    }
    return out;
}

std::string modifierNames(std::uint64_t flags) {
    struct Named {
        std::uint64_t flag;
        std::string_view name;
    };
    // The order of the rows is the order of the names in the text, not that of the bits: caps lock
    // has the lowest bit here but comes fifth.
    static constexpr Named names[] = {
        {eventFlag::control, "control"},
        {eventFlag::option, "option"},
        {eventFlag::shift, "shift"},
        {eventFlag::command, "command"},
        {eventFlag::capsLock, "caps lock"},
        {eventFlag::fn, "fn"},
        {eventFlag::numericPad, "numeric pad"},
        {eventFlag::help, "help"},
    };
    std::string out;
    for (const auto& [flag, name] : names) {
        if ((flags & flag) != 0) {
            // The separator goes before each name but the first, so none is left at the end. Flags
            // of 0x120000 give "shift, command".
            out += out.empty() ? "" : ", ";
            out += name;
        }
    }
    return out;
}

std::string describe(const Event& event, const KeyName& key) {
    std::string out = describe(event);
    // The flags of a mouse or scroll event are not put into words, even when modifiers are held.
    if (event.type != eventType::keyDown && event.type != eventType::keyUp &&
        event.type != eventType::flagsChanged) {
        return out;
    }
    if (key.name.empty()) {
        return out;
    }
    // The key's own flags are taken out so that it is not said to be held with itself. A left
    // arrow with command has flags 0xB00000; without its own fn and numeric pad (0xA00000),
    // 0x100000 is left, and the text ends in "(left arrow with command)". The command key alone
    // leaves nothing and gives "(command)".
    const auto held = modifierNames(event.flags & ~key.ownFlags);
    out += " (" + key.name;
    if (!held.empty()) {
        out += " with " + held;
    }
    out += ")";
    return out;
}

// An event carries a key's number but not its name, so streamed text has the numbers alone.
std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << describe(event);
}

} // namespace sim
