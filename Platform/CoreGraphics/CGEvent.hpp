// Quartz events: their type, fields, time stamp, location and flags. An event is used by one thread at
// a time; a tap's event belongs to the tap's thread for the length of the callback.
#pragma once

#include "Support/EventFields.hpp"

#include "Platform/CoreGraphics/CGEventTypes.hpp"
#include "Platform/CoreGraphics/CGGeometry.hpp"

#include <cstdint>
#include <memory>

// What every event handle holds in sight of the field calls below: the fields of the event it stands
// for, so that reading or writing one costs what a struct access costs. Only the platform's bodies make
// handles (of a type of their own that holds the rest of the event).
class CGEvent {
public:
    CGEvent(const CGEvent&) = delete;
    CGEvent& operator=(const CGEvent&) = delete;

    EventFields& fields() const { return *fields_; }

protected:
    explicit CGEvent(EventFields* fields) : fields_(fields) {}
    ~CGEvent() = default;
    // The handle now stands for the event whose fields these are.
    void standFor(EventFields* fields) { fields_ = fields; }

private:
    EventFields* fields_;
};

// A shared handle to an event; none (null) where the calls say so, for instance a tap callback's
// answer that drops the event. Every call below stops the process when given none.
using CGEventRef = std::shared_ptr<CGEvent>;

// For the inline calls below: stops the process, as every call does when it is given no event.
[[noreturn]] void noEventGiven(const char* call);

CGEventType CGEventGetType(const CGEventRef& event);

// Every field keeps the last value set, as an integer or as a double; read the other way it is
// converted (a double read as an integer is cut towards zero and saturates at the ends, not a number
// reads 0). Setting one field changes no other. A field never set reads 0.
inline std::int64_t CGEventGetIntegerValueField(const CGEventRef& event, CGEventField field) {
    if (!event) [[unlikely]] {
        noEventGiven("CGEventGetIntegerValueField");
    }
    return event->fields().integerField(field);
}
inline void CGEventSetIntegerValueField(const CGEventRef& event, CGEventField field, std::int64_t value) {
    if (!event) [[unlikely]] {
        noEventGiven("CGEventSetIntegerValueField");
    }
    event->fields().setIntegerField(field, value);
}
inline double CGEventGetDoubleValueField(const CGEventRef& event, CGEventField field) {
    if (!event) [[unlikely]] {
        noEventGiven("CGEventGetDoubleValueField");
    }
    return event->fields().doubleField(field);
}
inline void CGEventSetDoubleValueField(const CGEventRef& event, CGEventField field, double value) {
    if (!event) [[unlikely]] {
        noEventGiven("CGEventSetDoubleValueField");
    }
    event->fields().setDoubleField(field, value);
}

// When the event happened, on the uptime clock: nanoseconds, or mach ticks on machines that stamp
// events in ticks.
CGEventTimestamp CGEventGetTimestamp(const CGEventRef& event);
// Where the pointer was, in global points.
CGPoint CGEventGetLocation(const CGEventRef& event);
CGEventFlags CGEventGetFlags(const CGEventRef& event);
void CGEventSetFlags(const CGEventRef& event, CGEventFlags flags);

// A new key event: the key at `virtualKey` going down (kCGEventKeyDown) or up (kCGEventKeyUp), stamped
// now, with the modifier flags held in the source's state (none without a source). None when the
// system cannot make the event.
CGEventRef CGEventCreateKeyboardEvent(const CGEventSourceRef& source, CGKeyCode virtualKey, bool keyDown);
// Puts a copy of the event into the session's event stream as if it came from the hardware: it passes
// the session's taps like any other event and reaches the application it is for (a key event: the
// frontmost one). Never waits for the event to be delivered, so a tap's callback may post. Only
// kCGHIDEventTap is modelled.
void CGEventPost(CGEventTapLocation tap, const CGEventRef& event);
