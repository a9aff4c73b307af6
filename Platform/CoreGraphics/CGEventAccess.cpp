/*
 * Asks the current machine's privacy part about Accessibility: the first call only looks, the
 * second makes the request.
 */
#include "Platform/CoreGraphics/CGEventAccess.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Privacy.hpp"

bool CGPreflightPostEventAccess() {
    return sim::Machine::current().part<sim::Privacy>().isGranted(sim::Permission::accessibility);
}

bool CGRequestPostEventAccess() {
    return sim::Machine::current().part<sim::Privacy>().request(sim::Permission::accessibility);
}
