// Points, sizes, rectangles and colours of the simulated screen. Plain values; any thread.
//
// Positions are in points with the origin at the bottom left and y growing upwards, as on a Mac; the
// screen's scale turns points into pixels only when something is drawn.
#pragma once

#include <algorithm>

namespace sim {

struct Point {
    double x = 0;
    double y = 0;
};

struct Size {
    double width = 0;
    double height = 0;
};

struct Rect {
    Point origin;
    Size size;

    double minX() const { return origin.x; }
    double maxX() const { return origin.x + size.width; }
    double midX() const { return origin.x + size.width / 2; }
    double minY() const { return origin.y; }
    double maxY() const { return origin.y + size.height; }
    double midY() const { return origin.y + size.height / 2; }
    bool contains(Point point) const {
        return point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
    }
    // The rectangle made smaller by `dx` on the left and right and `dy` at the bottom and top.
    Rect insetBy(double dx, double dy) const {
        return {{origin.x + dx, origin.y + dy},
                {std::max(0.0, size.width - 2 * dx), std::max(0.0, size.height - 2 * dy)}};
    }
    Rect offsetBy(double dx, double dy) const { return {{origin.x + dx, origin.y + dy}, size}; }
};

inline bool operator==(const Point& a, const Point& b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator==(const Size& a, const Size& b) {
    return a.width == b.width && a.height == b.height;
}
inline bool operator==(const Rect& a, const Rect& b) {
    return a.origin == b.origin && a.size == b.size;
}

// A colour in sRGB, each component from 0 to 1, alpha not premultiplied.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    Color withAlpha(double newAlpha) const { return {red, green, blue, newAlpha}; }
};

} // namespace sim
