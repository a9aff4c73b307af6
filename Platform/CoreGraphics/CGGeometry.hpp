// Points, sizes and rectangles. Plain values; any thread.
#pragma once

using CGFloat = double;

// A position in points. In the global display space of events the origin is the top left of the main
// display; in AppKit's windows and views it is the bottom left, y up.
struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

inline bool operator==(const CGPoint& a, const CGPoint& b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator==(const CGSize& a, const CGSize& b) {
    return a.width == b.width && a.height == b.height;
}
inline bool operator==(const CGRect& a, const CGRect& b) {
    return a.origin == b.origin && a.size == b.size;
}
