#include "Platform/Foundation/NSDate.hpp"

#include "Simulator/Runtime/Machine.hpp"

NSDate NSDate::date() {
    auto& machine = sim::Machine::current();
    return NSDate(machine.bootWallClock() + static_cast<double>(machine.scheduler().continuousNow()) / 1e9);
}
