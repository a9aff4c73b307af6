// The light appearance of the simulated Mac: the colours of the system's roles, the sizes of its fonts,
// and the look of its menus, windows and menu bar. Plain constants; any thread.
#pragma once

#include "Simulator/System/Geometry.hpp"

#include <optional>
#include <string_view>

namespace sim::appearance {

// The colour of a system colour role ("labelColor", "controlAccentColor", ...) in the light
// appearance; none for a name the system does not have.
std::optional<Color> colorNamed(std::string_view role);

// Font sizes in points: the standard system size, and the standard size of menu items.
inline constexpr double systemFontSize = 13;
inline constexpr double menuFontSize = 14;

// The menu bar along the top of the screen, and the square status items in it.
inline constexpr double menuBarHeight = 24;

// Titled windows: the title bar's height and the corner radius of the window.
inline constexpr double titleBarHeight = 28;
inline constexpr double windowCornerRadius = 10;

} // namespace sim::appearance
