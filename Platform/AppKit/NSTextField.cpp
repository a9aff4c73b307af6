/*
 * Measures and draws a one-line label whose natural size follows from its text and font. The
 * setters store the new value and ask for a redraw, and those that can change the text's extent
 * also mark the intrinsic size as stale. They leave the frame alone: it changes when sizeToFit is
 * called or when layout places the label.
 */
#include "Platform/AppKit/NSTextField.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"

#include <cmath>

namespace {

// A label's text stands this far from its left and right edges.
constexpr CGFloat margin = 2;

} // namespace

std::shared_ptr<NSTextField> NSTextField::labelWithString(const std::string& stringValue) {
    auto label = std::make_shared<NSTextField>(LabelKey{}, stringValue);
    // The constructor starts from a zero frame, so without this step the label would have no area
    // to draw in.
    label->sizeToFit();
    return label;
}

NSTextField::NSTextField(LabelKey /*key*/, const std::string& stringValue)
    : NSView(NSZeroRect), stringValue_(stringValue), font_(NSFont::systemFontOfSize(0)),
      textColor_(NSColor::labelColor()) {
    setAccessibilityElement(true);
    setAccessibilityRole(NSAccessibilityStaticTextRole);
    setAccessibilityValue(CFPropertyList(stringValue_));
}

void NSTextField::setStringValue(const std::string& stringValue) {
    stringValue_ = stringValue;
    // The accessibility value is a separate copy of the text, so it has to follow each change.
    setAccessibilityValue(CFPropertyList(stringValue_));
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSTextField::setFont(const NSFont& font) {
    font_ = font;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSTextField::setTextColor(const NSColor& color) {
    textColor_ = color;
    // A colour does not change the text's extent, so the intrinsic size stays valid.
    setNeedsDisplay(true);
}

NSSize NSTextField::intrinsicContentSize() const {
    const sim::Size text = sim::measureText(stringValue_, appkit::fontOf(font_));
    // Rounding up keeps a fraction of a point from cutting off the text: a measured 40.3 by 15.2
    // becomes 41 + 2 * 2 = 45 by 16.
    return {std::ceil(text.width) + 2 * margin, std::ceil(text.height)};
}

void NSTextField::sizeToFit() {
    setFrameSize(intrinsicContentSize());
}

void NSTextField::drawRect(NSRect /*dirtyRect*/) {
    const NSRect bounds = this->bounds();
    // The origin is at the bottom left, so the top edge of the text is at the largest y of the
    // bounds.
    appkit::currentCanvas("NSTextField drawRect")
        .drawText(stringValue_, appkit::fontOf(font_), appkit::resolve(textColor_), {margin, NSMaxY(bounds)});
}
