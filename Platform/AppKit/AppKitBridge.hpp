// For the bodies of Platform/AppKit (and tests) only: how AppKit's views, colours, fonts and drawing
// reach the simulated screen. The program never includes this file. Main thread.
#pragma once

#include "Platform/AppKit/NSColor.hpp"
#include "Platform/AppKit/NSFont.hpp"
#include "Platform/AppKit/NSView.hpp"
#include "Simulator/System/Graphics.hpp"
#include "Simulator/System/View.hpp"

#include <memory>

namespace appkit {

inline sim::Rect toSim(const NSRect& rect) {
    return {{rect.origin.x, rect.origin.y}, {rect.size.width, rect.size.height}};
}
inline NSRect fromSim(const sim::Rect& rect) {
    return {{rect.origin.x, rect.origin.y}, {rect.size.width, rect.size.height}};
}

// The colour in the light appearance; a role the simulated Mac does not have fails loudly.
sim::Color resolve(const NSColor& color);
sim::Font fontOf(const NSFont& font);

// The simulated screen's view behind an AppKit view, and the AppKit view behind a simulated one (none
// for a view that no AppKit view stands for).
const std::shared_ptr<sim::View>& nodeOf(const NSView& view);
NSView* viewOf(const sim::View& node);

// The canvas of the drawing in progress; fails loudly outside drawing, naming `what` was called.
sim::Canvas& currentCanvas(const char* what);

// Makes the canvas the current graphics context for as long as it lives.
class DrawingScope {
public:
    explicit DrawingScope(sim::Canvas& canvas);
    ~DrawingScope();
    DrawingScope(const DrawingScope&) = delete;
    DrawingScope& operator=(const DrawingScope&) = delete;

private:
    sim::Canvas* previous_;
};

// Fails loudly unless called on the machine's main thread.
void requireMainThread(const char* what);

} // namespace appkit
