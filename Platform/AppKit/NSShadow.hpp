// A shadow that what is drawn casts while it is set in the current graphics context. Plain value; any
// thread; `set` only while a view draws, on the main thread.
#pragma once

#include "Platform/AppKit/NSColor.hpp"
#include "Platform/Foundation/NSGeometry.hpp"

class NSShadow {
public:
    // Black at a third, no offset, no blur.
    NSShadow();

    const NSColor& shadowColor() const { return color_; }
    void setShadowColor(const NSColor& color) { color_ = color; }
    // In points; a negative height falls below what is drawn.
    NSSize shadowOffset() const { return offset_; }
    void setShadowOffset(NSSize offset) { offset_ = offset; }
    CGFloat shadowBlurRadius() const { return blurRadius_; }
    void setShadowBlurRadius(CGFloat radius) { blurRadius_ = radius; }

    // The current context's shadow until its graphics state is restored.
    void set() const;

private:
    NSColor color_;
    NSSize offset_;
    CGFloat blurRadius_ = 0;
};
