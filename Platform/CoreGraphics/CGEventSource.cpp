/*
 * Creates event sources and reads the modifier flags held on the current machine's keyboard, after
 * one shared check that stops the process for any state but the HID system's.
 */
#include "Platform/CoreGraphics/CGEventSource.hpp"

#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <string>

namespace {

void checkModelled(CGEventSourceStateID stateID, const char* call) {
    if (stateID != kCGEventSourceStateHIDSystemState) {
        failLoudly(std::string(call) + " models the HID system's state only (asked for " +
                   std::to_string(static_cast<int>(stateID)) + ")");
    }
}

} // namespace

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) {
    checkModelled(stateID, "CGEventSourceCreate");
    // The handle keeps only the state's number; flags are read when a key event is made from it.
    return std::make_shared<CGEventSource>(stateID);
}

CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID stateID) {
    checkModelled(stateID, "CGEventSourceFlagsState");
    return sim::Machine::current().part<sim::Keyboard>().heldFlags();
}
