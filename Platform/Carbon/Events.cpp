/*
 * Reads the keyboard type from the current machine's simulated keyboard at each call.
 */
#include "Platform/Carbon/Events.hpp"

#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Runtime/Machine.hpp"

UInt8 LMGetKbdType() {
    return sim::Machine::current().part<sim::Keyboard>().keyboardType();
}
