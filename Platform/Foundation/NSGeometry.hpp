// Foundation's names for points, sizes and rectangles, and the helpers that read and make them. Plain
// values; any thread.
#pragma once

#include "Platform/CoreGraphics/CGGeometry.hpp"

#include <algorithm>

using NSPoint = CGPoint;
using NSSize = CGSize;
using NSRect = CGRect;

inline constexpr NSRect NSZeroRect{};

inline NSPoint NSMakePoint(CGFloat x, CGFloat y) {
    return {x, y};
}
inline NSSize NSMakeSize(CGFloat width, CGFloat height) {
    return {width, height};
}
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return {{x, y}, {width, height}};
}

inline CGFloat NSMinX(const NSRect& rect) {
    return rect.origin.x;
}
inline CGFloat NSMaxX(const NSRect& rect) {
    return rect.origin.x + rect.size.width;
}
inline CGFloat NSMidX(const NSRect& rect) {
    return rect.origin.x + rect.size.width / 2;
}
inline CGFloat NSMinY(const NSRect& rect) {
    return rect.origin.y;
}
inline CGFloat NSMaxY(const NSRect& rect) {
    return rect.origin.y + rect.size.height;
}
inline CGFloat NSMidY(const NSRect& rect) {
    return rect.origin.y + rect.size.height / 2;
}
inline CGFloat NSWidth(const NSRect& rect) {
    return rect.size.width;
}
inline CGFloat NSHeight(const NSRect& rect) {
    return rect.size.height;
}

// The rectangle moved in by `dx` on the left and right and by `dy` at the bottom and top.
inline NSRect NSInsetRect(const NSRect& rect, CGFloat dx, CGFloat dy) {
    return {{rect.origin.x + dx, rect.origin.y + dy},
            {std::max(0.0, rect.size.width - 2 * dx), std::max(0.0, rect.size.height - 2 * dy)}};
}

inline bool NSPointInRect(const NSPoint& point, const NSRect& rect) {
    return point.x >= NSMinX(rect) && point.x < NSMaxX(rect) && point.y >= NSMinY(rect) &&
           point.y < NSMaxY(rect);
}
inline bool NSEqualRects(const NSRect& a, const NSRect& b) {
    return a == b;
}
