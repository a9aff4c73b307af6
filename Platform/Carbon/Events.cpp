#include "Platform/Carbon/Events.hpp"

#include "Simulator/Keyboard.hpp"
#include "Simulator/Machine.hpp"

UInt8 LMGetKbdType() {
    return sim::Machine::current().part<sim::Keyboard>().keyboardType();
}
