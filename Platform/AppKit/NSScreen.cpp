/*
 * Copies the simulated screen's figures into a value, so an NSScreen already returned does not
 * follow later changes; call mainScreen again for those.
 */
#include "Platform/AppKit/NSScreen.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Screen.hpp"

std::optional<NSScreen> NSScreen::mainScreen() {
    const auto& screen = sim::Machine::current().part<sim::Screen>();
    if (!screen.exists()) {
        return std::nullopt;
    }
    return NSScreen(screen.name(), appkit::fromSim(screen.frame()), appkit::fromSim(screen.visibleFrame()),
                    screen.scale());
}
