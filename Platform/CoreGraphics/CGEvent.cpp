/*
 * Implements the Quartz event calls that go beyond plain field access: reading type, time,
 * location and flags, making key events and posting them. Each call reaches the simulated event
 * behind the handle through the two checked accessors below, which stop the process when there is
 * no event. A key event takes its time, pointer position and flags from the current machine when
 * it is made. Posting hands the event to the window server, which takes it from there.
 */
#include "Platform/CoreGraphics/CGEvent.hpp"

#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <string>

// The program speaks the numbers of CGEventTypes.hpp, the window server its own (Event.hpp, Keyboard.hpp);
// types, fields, masks and flags pass between the two unchanged, so both must name the same values.
static_assert(kCGEventNull == sim::eventType::null);
static_assert(kCGEventMouseMoved == sim::eventType::mouseMoved);
static_assert(kCGEventLeftMouseDragged == sim::eventType::leftMouseDragged);
static_assert(kCGEventRightMouseDragged == sim::eventType::rightMouseDragged);
static_assert(kCGEventKeyDown == sim::eventType::keyDown);
static_assert(kCGEventKeyUp == sim::eventType::keyUp);
static_assert(kCGEventScrollWheel == sim::eventType::scrollWheel);
static_assert(kCGEventOtherMouseDown == sim::eventType::otherMouseDown);
static_assert(kCGEventOtherMouseUp == sim::eventType::otherMouseUp);
static_assert(kCGEventOtherMouseDragged == sim::eventType::otherMouseDragged);
static_assert(kCGEventTapDisabledByTimeout == sim::eventType::tapDisabledByTimeout);
static_assert(kCGEventTapDisabledByUserInput == sim::eventType::tapDisabledByUserInput);

// The field calls in the header pass these numbers straight to the event's field store, so a
// mismatch would silently read or write another field.
static_assert(kCGMouseEventButtonNumber == sim::eventField::mouseButtonNumber);
static_assert(kCGMouseEventDeltaX == sim::eventField::mouseDeltaX);
static_assert(kCGMouseEventDeltaY == sim::eventField::mouseDeltaY);
static_assert(kCGKeyboardEventKeycode == sim::eventField::keyboardKeycode);
static_assert(kCGScrollWheelEventDeltaAxis1 == sim::eventField::scrollDeltaAxis1);
static_assert(kCGScrollWheelEventDeltaAxis2 == sim::eventField::scrollDeltaAxis2);
static_assert(kCGScrollWheelEventIsContinuous == sim::eventField::scrollIsContinuous);
static_assert(kCGScrollWheelEventFixedPtDeltaAxis1 == sim::eventField::scrollFixedPtDeltaAxis1);
static_assert(kCGScrollWheelEventFixedPtDeltaAxis2 == sim::eventField::scrollFixedPtDeltaAxis2);
static_assert(kCGScrollWheelEventPointDeltaAxis1 == sim::eventField::scrollPointDeltaAxis1);
static_assert(kCGScrollWheelEventPointDeltaAxis2 == sim::eventField::scrollPointDeltaAxis2);
static_assert(kCGScrollWheelEventScrollPhase == sim::eventField::scrollPhase);
static_assert(kCGScrollWheelEventMomentumPhase == sim::eventField::scrollMomentumPhase);

static_assert(kCGEventFlagMaskControl == sim::Keyboard::controlFlag);
static_assert(kCGEventFlagMaskCommand == sim::Keyboard::commandFlag);

namespace {

// Wide enough for the product of a 64-bit time stamp and the timebase's denominator, which could
// overflow 64 bits.
__extension__ using Wide = unsigned __int128;

// The call's name is used only in the failure message. The reference points into the event the
// handle stands for, so it must not outlive that event or the handle's hold on it.
const sim::Event& read(const CGEventRef& event, const char* call) {
    if (!event) {
        noEventGiven(call);
    }
    return dataOf(event);
}

sim::Event& write(const CGEventRef& event, const char* call) {
    if (!event) {
        noEventGiven(call);
    }
    return dataOf(event);
}

} // namespace

// Copies the given values into a handle of its own; later changes to the argument do not show in
// it.
CGEventRef makeEvent(const sim::Event& event) {
    return std::make_shared<CGEventHandle>(event);
}

// Also serves the inline field calls in the header, so a missing event is reported in the same
// words everywhere.
void noEventGiven(const char* call) {
    failLoudly(std::string(call) + " called with no event");
}

CGEventType CGEventGetType(const CGEventRef& event) {
    return static_cast<CGEventType>(read(event, "CGEventGetType").type);
}

CGEventTimestamp CGEventGetTimestamp(const CGEventRef& event) {
    const auto nanoseconds = read(event, "CGEventGetTimestamp").timestampNanoseconds;
    // The result is unsigned, so a negative stamp is clamped to 0; cast directly, -1 would become
    // 18446744073709551615.
    const auto unsignedNanoseconds = static_cast<std::uint64_t>(nanoseconds < 0 ? 0 : nanoseconds);
    const auto& settings = sim::Machine::current().settings();
    if (!settings.timestampsInMachTicks) {
        return unsignedNanoseconds;
    }
    // Ticks are nanoseconds times denominator over numerator. With numerator 125 and denominator
    // 3, 1000000000 ns give 24000000 ticks. Multiplying first keeps the precision that dividing
    // first would lose; the remainder is cut off.
    const Wide ticks =
        static_cast<Wide>(unsignedNanoseconds) * settings.timebaseDenom / settings.timebaseNumer;
    return static_cast<CGEventTimestamp>(ticks);
}

CGPoint CGEventGetLocation(const CGEventRef& event) {
    const auto& data = read(event, "CGEventGetLocation");
    return CGPoint{data.x, data.y};
}

CGEventFlags CGEventGetFlags(const CGEventRef& event) {
    return read(event, "CGEventGetFlags").flags;
}

void CGEventSetFlags(const CGEventRef& event, CGEventFlags flags) {
    // Replaces the whole set of flags. To add one, combine it with what CGEventGetFlags returns.
    write(event, "CGEventSetFlags").flags = flags;
}

CGEventRef CGEventCreateKeyboardEvent(const CGEventSourceRef& source, CGKeyCode virtualKey, bool keyDown) {
    auto& machine = sim::Machine::current();
    auto& keyboard = machine.part<sim::Keyboard>();
    // The wait comes before anything is read, so the stamp, the pointer position and the held
    // flags describe the moment after it. The calling thread is blocked for that long.
    if (const auto delay = keyboard.keyEventDelay(); delay > 0) {
        machine.sleepFor(delay);
    }
    // A refused event yields null, which the caller must check: passing it to CGEventPost would
    // stop the process.
    if (!keyboard.admitKeyEvent()) {
        return nullptr;
    }
    sim::Event event(keyDown ? sim::eventType::keyDown : sim::eventType::keyUp);
    event.setIntegerField(sim::eventField::keyboardKeycode, virtualKey);
    // Stored in nanoseconds whatever the machine's setting; CGEventGetTimestamp converts to ticks
    // when it is read.
    event.timestampNanoseconds = machine.scheduler().uptimeNow();
    const auto [x, y] = machine.part<sim::WindowServer>().pointerLocation();
    event.x = x;
    event.y = y;
    // The source matters here only by being present: with one the flags held on the keyboard are
    // taken, without one the event carries none.
    event.flags = source ? keyboard.heldFlags() : 0;
    return makeEvent(event);
}

void CGEventPost(CGEventTapLocation tap, const CGEventRef& event) {
    // The location is checked before the event, so a wrong location is what gets reported when
    // both are bad.
    if (tap != kCGHIDEventTap) {
        failLoudly("CGEventPost models posting at the HID level only (asked for " +
                   std::to_string(static_cast<unsigned>(tap)) + ")");
    }
    const auto& data = read(event, "CGEventPost");
    // Without Accessibility the event is discarded, and the caller is not told.
    sim::Machine::current().part<sim::WindowServer>().postFromProgram(data);
}
