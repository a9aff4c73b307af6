#include "Simulator/System/Symbols.hpp"

#include <algorithm>

namespace sim::symbols {

namespace {

// A mouse seen from above: an upright rounded body, its two buttons parted by a short line at the top.
struct MouseShape {
    Rect body;
    double line;    // the width of the outline
    Rect partition; // the line between the buttons
};

MouseShape mouseIn(const Rect& box) {
    const double height = std::min(box.size.height, box.size.width / 0.64);
    const double width = height * 0.64;
    const Rect body{{box.midX() - width / 2, box.midY() - height / 2}, {width, height}};
    const double line = height * 0.09;
    const Rect partition{{body.midX() - line / 2, body.maxY() - height * 0.42}, {line, height * 0.3}};
    return {body, line, partition};
}

Path bodyPath(const Rect& body) {
    return Path::roundedRect(body, body.size.width / 2, body.size.width * 0.55);
}

} // namespace

bool exists(std::string_view name) {
    return name == "computermouse" || name == "computermouse.fill";
}

void draw(Canvas& canvas, std::string_view name, const Rect& box, const Color& color) {
    if (!exists(name)) {
        return;
    }
    const MouseShape shape = mouseIn(box);
    // Drawn opaque and laid on at the colour's alpha, as one image: where the strokes meet, they do
    // not darken each other.
    const Color opaque = color.withAlpha(1);
    canvas.save();
    canvas.beginLayer(box);
    if (name == "computermouse.fill") {
        // The body filled, the partition cut out of it.
        Path path = bodyPath(shape.body);
        path.append(Path::roundedRect(shape.partition, shape.line / 2, shape.line / 2));
        canvas.setFillColor(opaque);
        canvas.fill(path, FillRule::evenOdd);
    } else {
        const double half = shape.line / 2;
        canvas.setStrokeColor(opaque);
        canvas.stroke(bodyPath(shape.body.insetBy(half, half)), shape.line);
        Path partition;
        partition.moveTo({shape.partition.midX(), shape.body.maxY() - shape.line});
        partition.lineTo({shape.partition.midX(), shape.partition.minY()});
        canvas.stroke(partition, shape.line);
    }
    canvas.endLayer(color.alpha);
    canvas.restore();
}

} // namespace sim::symbols
