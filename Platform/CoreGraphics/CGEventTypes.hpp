// The numbers of Quartz event services: event types, fields, flags, masks and tap places. Constants;
// any thread.
#pragma once

#include <cstdint>
#include <memory>

enum CGEventType : std::uint32_t {
    kCGEventNull = 0,
    kCGEventMouseMoved = 5,
    kCGEventLeftMouseDragged = 6,
    kCGEventRightMouseDragged = 7,
    kCGEventKeyDown = 10,
    kCGEventKeyUp = 11,
    kCGEventScrollWheel = 22,
    kCGEventOtherMouseDown = 25,
    kCGEventOtherMouseUp = 26,
    kCGEventOtherMouseDragged = 27,
    // What a tap's callback is told when the system disabled the tap: the callback held an event too
    // long, or the user's input asked for it.
    kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
    kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
};

enum CGEventField : std::uint32_t {
    kCGMouseEventButtonNumber = 3, // 0 is the left button, 2 the middle one
    kCGMouseEventDeltaX = 4,
    kCGMouseEventDeltaY = 5,
    kCGKeyboardEventKeycode = 9,        // the virtual key code of a key event
    kCGScrollWheelEventDeltaAxis1 = 11, // vertical, lines
    kCGScrollWheelEventDeltaAxis2 = 12, // horizontal, lines
    kCGScrollWheelEventIsContinuous = 88,
    kCGScrollWheelEventFixedPtDeltaAxis1 = 93, // vertical, lines in 16.16 fixed point, read as a double
    kCGScrollWheelEventFixedPtDeltaAxis2 = 94,
    kCGScrollWheelEventPointDeltaAxis1 = 96, // vertical, points
    kCGScrollWheelEventPointDeltaAxis2 = 97,
    kCGScrollWheelEventScrollPhase = 99,
    kCGScrollWheelEventMomentumPhase = 123,
};

// The modifier flags of an event.
using CGEventFlags = std::uint64_t;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;
inline constexpr CGEventFlags kCGEventFlagMaskNumericPad = 0x200000;
inline constexpr CGEventFlags kCGEventFlagMaskSecondaryFn = 0x800000;

// A virtual key code: a key's place on the keyboard, not what it types (kVK_ANSI_LeftBracket, 33, is
// the key right of P on every layout).
using CGKeyCode = std::uint16_t;

// Whose view of the keyboard an event source takes. Only the HID system's state (the keys held on the
// hardware now) is modelled.
enum CGEventSourceStateID : std::int32_t {
    kCGEventSourceStatePrivate = -1,
    kCGEventSourceStateCombinedSessionState = 0,
    kCGEventSourceStateHIDSystemState = 1,
};

class CGEventSource;
// A shared handle to an event source (see CGEventSource.hpp).
using CGEventSourceRef = std::shared_ptr<CGEventSource>;

// A set of event types: bit 1 << type for each type in it.
using CGEventMask = std::uint64_t;
inline constexpr CGEventMask CGEventMaskBit(CGEventType type) {
    return type < 64 ? CGEventMask{1} << type : CGEventMask{0};
}

// When an event happened: nanoseconds of uptime, or mach ticks (see mach_timebase_info).
using CGEventTimestamp = std::uint64_t;

// Where a tap sits, and where among the taps of that place a new one goes.
enum CGEventTapLocation : std::uint32_t {
    kCGHIDEventTap = 0,
    kCGSessionEventTap = 1,
    kCGAnnotatedSessionEventTap = 2,
};
enum CGEventTapPlacement : std::uint32_t {
    kCGHeadInsertEventTap = 0,
    kCGTailAppendEventTap = 1,
};
// An active tap (the default) may change and drop the events it sees; a listen-only tap sees copies.
enum CGEventTapOptions : std::uint32_t {
    kCGEventTapOptionDefault = 0,
    kCGEventTapOptionListenOnly = 1,
};
