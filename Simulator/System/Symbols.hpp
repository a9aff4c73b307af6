// The system's symbol images the simulated Mac can draw. Any thread; drawing on the canvas's thread.
#pragma once

#include "Simulator/System/Graphics.hpp"

#include <string_view>

namespace sim::symbols {

// Whether the system has a symbol of that name.
bool exists(std::string_view name);

// Draws the symbol in one colour, as large as fits in `box` and centred in it. Nothing for a name
// that does not exist.
void draw(Canvas& canvas, std::string_view name, const Rect& box, const Color& color);

} // namespace sim::symbols
