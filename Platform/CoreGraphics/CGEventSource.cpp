#include "Platform/CoreGraphics/CGEventSource.hpp"

#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

void checkModelled(CGEventSourceStateID stateID, const char* call) {
    if (stateID != kCGEventSourceStateHIDSystemState) {
        std::fprintf(stderr, "simulated machine: %s models the HID system's state only (asked for %d)\n",
                     call, static_cast<int>(stateID));
        std::abort();
    }
}

} // namespace

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) {
    checkModelled(stateID, "CGEventSourceCreate");
    return std::make_shared<CGEventSource>(stateID);
}

CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID stateID) {
    checkModelled(stateID, "CGEventSourceFlagsState");
    return sim::Machine::current().part<sim::Keyboard>().heldFlags();
}
