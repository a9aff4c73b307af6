/*
 * Builds outlines as a list of elements and turns them into simulator paths at the moment they are
 * painted. The rectangle, rounded rectangle and oval go the other way: the simulator works out the
 * shape and its elements are copied back, so a ready-made shape can be extended like one built by
 * hand. Painting needs a drawing in progress, because the canvas comes from currentCanvas.
 */
#include "Platform/AppKit/NSBezierPath.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"

namespace {

NSBezierPath fromSim(const sim::Path& path) {
    NSBezierPath converted;
    for (const auto& element : path.elements()) {
        const auto point = [&](int i) { return NSMakePoint(element.points[i].x, element.points[i].y); };
        switch (element.kind) {
        case sim::Path::Kind::moveTo:
            converted.moveToPoint(point(0));
            break;
        case sim::Path::Kind::lineTo:
            converted.lineToPoint(point(0));
            break;
        case sim::Path::Kind::curveTo:
            // The simulator's element holds both control points and then the end, while
            // curveToPoint takes the end first, hence 2, 0, 1.
            converted.curveToPoint(point(2), point(0), point(1));
            break;
        case sim::Path::Kind::close:
            converted.closePath();
            break;
        }
    }
    return converted;
}

sim::Path toSim(const NSBezierPath& path) {
    sim::Path converted;
    for (const auto& element : path.elements()) {
        // Evaluated only in the cases below, so a close element, which has no meaningful points,
        // never has them read.
        const auto point = [&](int i) { return sim::Point{element.points[i].x, element.points[i].y}; };
        switch (element.kind) {
        case NSBezierPath::ElementKind::moveTo:
            converted.moveTo(point(0));
            break;
        case NSBezierPath::ElementKind::lineTo:
            converted.lineTo(point(0));
            break;
        case NSBezierPath::ElementKind::curveTo:
            converted.curveTo(point(0), point(1), point(2));
            break;
        case NSBezierPath::ElementKind::closePath:
            converted.close();
            break;
        }
    }
    return converted;
}

} // namespace

NSBezierPath NSBezierPath::bezierPathWithRect(NSRect rect) {
    return fromSim(sim::Path::rect(appkit::toSim(rect)));
}

NSBezierPath NSBezierPath::bezierPathWithRoundedRect(NSRect rect, CGFloat xRadius, CGFloat yRadius) {
    return fromSim(sim::Path::roundedRect(appkit::toSim(rect), xRadius, yRadius));
}

NSBezierPath NSBezierPath::bezierPathWithOvalInRect(NSRect rect) {
    return fromSim(sim::Path::oval(appkit::toSim(rect)));
}

void NSBezierPath::moveToPoint(NSPoint point) {
    elements_.push_back({ElementKind::moveTo, {point}});
}

void NSBezierPath::lineToPoint(NSPoint point) {
    elements_.push_back({ElementKind::lineTo, {point}});
}

void NSBezierPath::curveToPoint(NSPoint endPoint, NSPoint controlPoint1, NSPoint controlPoint2) {
    // The end goes last although it is the first argument; toSim passes the points on in this
    // stored order.
    elements_.push_back({ElementKind::curveTo, {controlPoint1, controlPoint2, endPoint}});
}

void NSBezierPath::closePath() {
    elements_.push_back({ElementKind::closePath, {}});
}

void NSBezierPath::appendBezierPath(const NSBezierPath& path) {
    // Takes over the elements alone; this path keeps its own line width.
    elements_.insert(elements_.end(), path.elements_.begin(), path.elements_.end());
}

void NSBezierPath::fill() const {
    appkit::currentCanvas("NSBezierPath fill").fill(toSim(*this));
}

void NSBezierPath::stroke() const {
    // The converted path carries no line width, so it is handed over separately.
    appkit::currentCanvas("NSBezierPath stroke").stroke(toSim(*this), lineWidth_);
}
