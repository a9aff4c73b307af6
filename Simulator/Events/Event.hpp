// One input event as the window server carries it: a plain value that any thread may hold; one event
// is used by one thread at a time.
#pragma once

#include "Support/EventFields.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace sim {

// Event type numbers, as the window server and the taps speak them.
namespace eventType {
inline constexpr std::uint32_t null = 0;
inline constexpr std::uint32_t leftMouseDown = 1;
inline constexpr std::uint32_t leftMouseUp = 2;
inline constexpr std::uint32_t rightMouseDown = 3;
inline constexpr std::uint32_t rightMouseUp = 4;
inline constexpr std::uint32_t mouseMoved = 5;
inline constexpr std::uint32_t leftMouseDragged = 6;
inline constexpr std::uint32_t rightMouseDragged = 7;
inline constexpr std::uint32_t keyDown = 10;
inline constexpr std::uint32_t keyUp = 11;
inline constexpr std::uint32_t flagsChanged = 12;
inline constexpr std::uint32_t scrollWheel = 22;
inline constexpr std::uint32_t otherMouseDown = 25;
inline constexpr std::uint32_t otherMouseUp = 26;
inline constexpr std::uint32_t otherMouseDragged = 27;
// What a tap is told when the window server disabled it (its callback was too slow, or the user's
// input asked for it, as secure text entry does).
inline constexpr std::uint32_t tapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr std::uint32_t tapDisabledByUserInput = 0xFFFFFFFF;
} // namespace eventType

// Field numbers of the values an event carries.
namespace eventField {
inline constexpr std::uint32_t mouseEventNumber = 0;
inline constexpr std::uint32_t mouseButtonNumber = 3;
inline constexpr std::uint32_t mouseDeltaX = 4;
inline constexpr std::uint32_t mouseDeltaY = 5;
inline constexpr std::uint32_t keyboardKeycode = 9;
inline constexpr std::uint32_t scrollDeltaAxis1 = 11; // vertical lines
inline constexpr std::uint32_t scrollDeltaAxis2 = 12; // horizontal lines
inline constexpr std::uint32_t scrollIsContinuous = 88;
inline constexpr std::uint32_t scrollFixedPtDeltaAxis1 = 93; // vertical lines, 16.16 fixed point
inline constexpr std::uint32_t scrollFixedPtDeltaAxis2 = 94;
inline constexpr std::uint32_t scrollPointDeltaAxis1 = 96; // vertical points
inline constexpr std::uint32_t scrollPointDeltaAxis2 = 97;
inline constexpr std::uint32_t scrollPhase = 99;
inline constexpr std::uint32_t scrollMomentumPhase = 123;
} // namespace eventField

// Modifier flags of an event (bits of its `flags`).
namespace eventFlag {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000; // a key of the numeric keypad, or an arrow key
inline constexpr std::uint64_t help = 0x400000;
inline constexpr std::uint64_t fn = 0x800000; // the fn key, or a key that needs it on a laptop
} // namespace eventFlag

// Scroll phases (of the fingers on the surface) and momentum phases (the scroll that goes on after
// the fingers left it).
namespace scrollPhase {
inline constexpr std::int64_t none = 0;
inline constexpr std::int64_t began = 1;
inline constexpr std::int64_t changed = 2;
inline constexpr std::int64_t ended = 4;
inline constexpr std::int64_t cancelled = 8;
inline constexpr std::int64_t mayBegin = 128;
} // namespace scrollPhase
namespace momentumPhase {
inline constexpr std::int64_t none = 0;
inline constexpr std::int64_t begin = 1;
inline constexpr std::int64_t continuing = 2;
inline constexpr std::int64_t end = 3;
} // namespace momentumPhase

// An event: its type, time stamp, location and flags, and its numbered fields (EventFields).
class Event : public EventFields {
public:
    Event() = default;
    explicit Event(std::uint32_t eventType) : type(eventType) {}

    // Becomes `Event(eventType)` in place, for storage that is reused event after event.
    void reset(std::uint32_t eventType) {
        clearFields();
        type = eventType;
        timestampNanoseconds = 0;
        x = 0;
        y = 0;
        flags = 0;
    }

    std::uint32_t type = eventType::null;
    std::int64_t timestampNanoseconds = 0; // uptime at which the event happened
    double x = 0;                          // pointer location, global points from the top left
    double y = 0;
    std::uint64_t flags = 0; // modifier flags

    friend bool operator==(const Event& a, const Event& b);
};

// The name of an event type ("scrollWheel"), or its number when it has none here.
std::string typeName(std::uint32_t type);

// The event as an application's receipt shows it, for example
// "scrollWheel lines=3,0 fixed=3.000,0.000 points=30,0 continuous=0" (axis 1 first), "keyDown key=33
// flags=0x100000", "otherMouseDown button=3".
std::string describe(const Event& event);

// What a person calls a key: what it types in the current layout or its name ("[", "left arrow",
// "command"), and the flags it sets by itself (a modifier key its own, an arrow key fn and numeric pad).
struct KeyName {
    std::string name;
    std::uint64_t ownFlags = 0;
};
// The flags' modifiers by name, in the order a Mac's menus show them: "control, option, shift,
// command", then caps lock, fn, numeric pad and help; bits that name no modifier are left out.
std::string modifierNames(std::uint64_t flags);
// The receipt as a person reads it: `describe(event)`, and after it, for a key event with a named key,
// the name with the modifiers held besides the key's own: "keyDown key=33 flags=0x100000 ([ with
// command)". A key without a name (one that types nothing here) gives the numbers alone.
std::string describe(const Event& event, const KeyName& key);

std::ostream& operator<<(std::ostream& out, const Event& event);

} // namespace sim
