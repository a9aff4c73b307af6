/*
 * Reads the current date from the simulated machine's wall clock.
 */
#include "Platform/Foundation/NSDate.hpp"

#include "Simulator/Runtime/Machine.hpp"

NSDate NSDate::date() {
    return NSDate(sim::Machine::current().wallClock());
}
