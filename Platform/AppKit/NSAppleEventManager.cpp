/*
 * Hands out the event manager attached to the current simulated machine, supplying a factory to
 * make it.
 */
#include "Platform/AppKit/NSAppleEventManager.hpp"

#include "Simulator/Runtime/Machine.hpp"

NSAppleEventManager& NSAppleEventManager::sharedAppleEventManager() {
    return sim::Machine::current().attachment<NSAppleEventManager>(
        [] { return std::make_shared<NSAppleEventManager>(); });
}
