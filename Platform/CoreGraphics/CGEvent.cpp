#include "Platform/CoreGraphics/CGEvent.hpp"

#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

__extension__ using Wide = unsigned __int128;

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

CGEventRef makeEvent(const sim::Event& event) {
    return std::make_shared<CGEventHandle>(event);
}

void noEventGiven(const char* call) {
    failLoudly(std::string(call) + " called with no event");
}

CGEventType CGEventGetType(const CGEventRef& event) {
    return static_cast<CGEventType>(read(event, "CGEventGetType").type);
}

CGEventTimestamp CGEventGetTimestamp(const CGEventRef& event) {
    const auto nanoseconds = read(event, "CGEventGetTimestamp").timestampNanoseconds;
    const auto unsignedNanoseconds = static_cast<std::uint64_t>(nanoseconds < 0 ? 0 : nanoseconds);
    const auto& settings = sim::Machine::current().settings();
    if (!settings.timestampsInMachTicks) {
        return unsignedNanoseconds;
    }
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
    write(event, "CGEventSetFlags").flags = flags;
}

CGEventRef CGEventCreateKeyboardEvent(const CGEventSourceRef& source, CGKeyCode virtualKey, bool keyDown) {
    auto& machine = sim::Machine::current();
    auto& keyboard = machine.part<sim::Keyboard>();
    if (!keyboard.admitKeyEvent()) {
        return nullptr;
    }
    sim::Event event(keyDown ? sim::eventType::keyDown : sim::eventType::keyUp);
    event.setIntegerField(sim::eventField::keyboardKeycode, virtualKey);
    event.timestampNanoseconds = machine.scheduler().uptimeNow();
    const auto [x, y] = machine.part<sim::WindowServer>().pointerLocation();
    event.x = x;
    event.y = y;
    event.flags = source ? keyboard.heldFlags() : 0;
    return makeEvent(event);
}

void CGEventPost(CGEventTapLocation tap, const CGEventRef& event) {
    if (tap != kCGHIDEventTap) {
        failLoudly("CGEventPost models posting at the HID level only (asked for " +
                   std::to_string(static_cast<unsigned>(tap)) + ")");
    }
    const auto& data = read(event, "CGEventPost");
    sim::Machine::current().part<sim::WindowServer>().post(data);
}
