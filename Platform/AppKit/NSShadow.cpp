/*
 * Hands the stored shadow to the current canvas; the colour is resolved at set, not when stored.
 */
#include "Platform/AppKit/NSShadow.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"

NSShadow::NSShadow() : color_(NSColor::blackColor().colorWithAlphaComponent(1.0 / 3)) {}

void NSShadow::set() const {
    appkit::currentCanvas("NSShadow set")
        .setShadow(sim::Shadow{appkit::resolve(color_), {offset_.width, offset_.height}, blurRadius_});
}
