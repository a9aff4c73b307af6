/*
 * Tracks which canvas is being drawn on, separately for each thread. A DrawingScope installs a
 * canvas, currentCanvas hands it to the drawing calls, and the scope's end puts the earlier one
 * back.
 */
#include "Platform/AppKit/NSGraphicsContext.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Runtime/Machine.hpp"

class NSGraphicsContext::Implementation {
public:
    sim::Canvas* canvas = nullptr;
};

namespace {

// The drawing in progress on this thread.
thread_local NSGraphicsContext::Implementation current;
// Refers to the slot above rather than to a canvas, so one object per thread serves every drawing.
thread_local NSGraphicsContext currentContextObject(current);

} // namespace

NSGraphicsContext* NSGraphicsContext::currentContext() {
    return current.canvas != nullptr ? &currentContextObject : nullptr;
}

void NSGraphicsContext::saveGraphicsState() {
    appkit::currentCanvas("NSGraphicsContext saveGraphicsState").save();
}

void NSGraphicsContext::restoreGraphicsState() {
    appkit::currentCanvas("NSGraphicsContext restoreGraphicsState").restore();
}

namespace appkit {

sim::Canvas& currentCanvas(const char* what) {
    if (current.canvas == nullptr) {
        failLoudly(std::string(what) + " called outside drawing (only a view's drawRect: draws)");
    }
    return *current.canvas;
}

DrawingScope::DrawingScope(sim::Canvas& canvas) : previous_(current.canvas) {
    current.canvas = &canvas;
}

DrawingScope::~DrawingScope() {
    // Scopes can nest: an inner one brings back the outer canvas, and the outermost brings back
    // null, which ends drawing. They must therefore end in reverse order.
    current.canvas = previous_;
}

void requireMainThread(const char* what) {
    if (!sim::Machine::current().isMainThread()) {
        failLoudly(std::string(what) + " called off the main thread");
    }
}

} // namespace appkit
