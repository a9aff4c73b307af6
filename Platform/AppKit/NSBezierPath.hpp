// Outlines of lines and curves, filled or stroked in the current graphics context. Plain values; any
// thread; `fill` and `stroke` only while a view draws, on the main thread.
#pragma once

#include "Platform/Foundation/NSGeometry.hpp"

#include <vector>

class NSBezierPath {
public:
    NSBezierPath() = default;

    static NSBezierPath bezierPathWithRect(NSRect rect);
    // Corners of the given radii (cut to half the width and height).
    static NSBezierPath bezierPathWithRoundedRect(NSRect rect, CGFloat xRadius, CGFloat yRadius);
    // The ellipse inscribed in the rectangle.
    static NSBezierPath bezierPathWithOvalInRect(NSRect rect);

    void moveToPoint(NSPoint point);
    void lineToPoint(NSPoint point);
    void curveToPoint(NSPoint endPoint, NSPoint controlPoint1, NSPoint controlPoint2);
    void closePath();
    void appendBezierPath(const NSBezierPath& path);
    bool isEmpty() const { return elements_.empty(); }

    CGFloat lineWidth() const { return lineWidth_; }
    void setLineWidth(CGFloat width) { lineWidth_ = width; }

    // Paints the inside in the fill colour, or the outline in the stroke colour, casting the current
    // shadow if one is set.
    void fill() const;
    void stroke() const;

    enum class ElementKind { moveTo, lineTo, curveTo, closePath };
    struct Element {
        ElementKind kind = ElementKind::moveTo;
        NSPoint points[3] = {}; // curveTo: the two control points, then the end
    };
    const std::vector<Element>& elements() const { return elements_; }

private:
    std::vector<Element> elements_;
    CGFloat lineWidth_ = 1;
};
