// Pictures of the simulated screen: images of pixels, paths, and a canvas that draws on an image with
// cairo and lays out text with pango. An image or canvas belongs to one thread at a time; text is
// measured and drawn on the thread that draws (the main thread).
#pragma once

#include "Simulator/System/Geometry.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Pixels in 8-bit sRGB with alpha, counted from the top left.
class Image {
public:
    class Surface;

    // Transparent pixels.
    Image(int width, int height);
    ~Image();
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int width() const;
    int height() const;
    // The colour of one pixel (alpha not premultiplied); transparent outside the image.
    Color pixel(int x, int y) const;

    // Writes the image as a PNG file, through a temporary file renamed into place; the reason when it
    // could not.
    std::optional<std::string> writePng(const std::filesystem::path& path) const;
    // Reads a PNG file; none when it is missing or not a PNG.
    static std::optional<Image> readPng(const std::filesystem::path& path);

    Surface& surface() const { return *surface_; }

private:
    explicit Image(std::unique_ptr<Surface> surface);
    std::unique_ptr<Surface> surface_;
};

// An outline of lines and cubic curves, in points.
class Path {
public:
    enum class Kind { moveTo, lineTo, curveTo, close };
    struct Element {
        Kind kind = Kind::moveTo;
        Point points[3] = {}; // curveTo: two control points and the end; moveTo, lineTo: the first
    };

    static Path rect(const Rect& rect);
    // A rectangle with elliptical corners; radii beyond half the width or height are cut to it.
    static Path roundedRect(const Rect& rect, double xRadius, double yRadius);
    // The ellipse inscribed in the rectangle.
    static Path oval(const Rect& rect);

    void moveTo(Point point);
    void lineTo(Point point);
    void curveTo(Point control1, Point control2, Point end);
    void close();
    void append(const Path& other);

    const std::vector<Element>& elements() const { return elements_; }
    bool empty() const { return elements_.empty(); }

private:
    std::vector<Element> elements_;
};

enum class FillRule { nonZero, evenOdd };

// A shadow cast by what is filled while it is set: its colour, its offset in points (y up, so a
// negative height falls below), and a Gaussian blur whose radius in points is twice its deviation.
struct Shadow {
    Color color;
    Size offset;
    double blurRadius = 0;
};

// A font of the system's family at a size in points.
struct Font {
    double pointSize = 13;
    bool bold = false;
};

// The family every font of the simulated Mac is drawn in: one that Debian always ships.
inline constexpr std::string_view fontFamily = "DejaVu Sans";

// The size of one line of text in the font, in points: its advance width and its line height.
Size measureText(std::string_view text, const Font& font);

// Draws on an image in points, origin at its bottom left, y up. The graphics state (colours, shadow,
// transform, clip) is saved and restored as a stack.
class Canvas {
public:
    class Context;

    Canvas(Image& image, double scale);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    double scale() const { return scale_; }

    void save();
    // Does nothing when nothing was saved.
    void restore();
    void translate(double dx, double dy);
    // Later drawing stays inside the rectangle (and inside earlier clips).
    void clip(const Rect& rect);

    void setFillColor(const Color& color);
    void setStrokeColor(const Color& color);
    // none: no shadow.
    void setShadow(const std::optional<Shadow>& shadow);

    void fill(const Path& path, FillRule rule = FillRule::nonZero);
    void stroke(const Path& path, double lineWidth);
    // What is drawn between these two is composited as one picture at `alpha`, so that overlapping
    // parts of it do not darken each other (as an image is drawn). The picture covers `bounds` (rounded
    // out to whole pixels): drawing outside them is lost.
    void beginLayer(const Rect& bounds);
    void endLayer(double alpha);
    // One line of text whose line box has its top left corner at `topLeft`.
    void drawText(std::string_view text, const Font& font, const Color& color, Point topLeft);

private:
    struct State {
        Color fill{0, 0, 0, 1};
        Color stroke{0, 0, 0, 1};
        std::optional<Shadow> shadow;
    };
    void drawShadow(const Path& path, FillRule rule, double coverage);

    std::unique_ptr<Context> context_;
    double scale_;
    std::vector<State> states_;
};

} // namespace sim
