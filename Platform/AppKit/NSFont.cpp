/*
 * Makes fonts of the system family and reduces them to the size and weight the simulator uses; the
 * font name is not passed on.
 */
#include "Platform/AppKit/NSFont.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"
#include "Simulator/System/Appearance.hpp"

NSFont NSFont::systemFontOfSize(CGFloat size) {
    // A size of 13 is kept, while 0 or -3 gives the standard size.
    return {".AppleSystemUIFont", size > 0 ? size : sim::appearance::systemFontSize, false};
}

NSFont NSFont::boldSystemFontOfSize(CGFloat size) {
    return {".AppleSystemUIFontBold", size > 0 ? size : sim::appearance::systemFontSize, true};
}

NSFont NSFont::menuFontOfSize(CGFloat size) {
    return {".AppleMenuUIFont", size > 0 ? size : sim::appearance::menuFontSize, false};
}

CGFloat NSFont::systemFontSize() {
    return sim::appearance::systemFontSize;
}

namespace appkit {

sim::Font fontOf(const NSFont& font) {
    return {font.pointSize(), font.isBold()};
}

} // namespace appkit
