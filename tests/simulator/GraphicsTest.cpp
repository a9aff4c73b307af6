// Pictures of the simulated screen: points at the screen's scale with the origin at the bottom left,
// shadows, text laid out by the font system, and PNG files.
#include "Simulator/System/Graphics.hpp"

#include "support/TemporaryHome.hpp"

#include <gtest/gtest.h>

namespace {

// Colours are compared channel by channel, each with its own allowance, so one channel that is far
// off fails even when the other three match. The default of 0.02 is about 5 steps of an 8-bit
// channel.
bool near(const sim::Color& a, const sim::Color& b, double tolerance = 0.02) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
}

// The fill colour stays white on the canvas afterwards, and the shadow test relies on this for its
// second square.
void paintWhite(sim::Canvas& canvas, double width, double height) {
    canvas.setFillColor({1, 1, 1, 1});
    canvas.fill(sim::Path::rect({{0, 0}, {width, height}}));
}

TEST(Graphics, FillsInPointsAtTheScaleWithTheOriginAtTheBottomLeft) {
    sim::Image image(40, 40); // 20 × 20 points at scale 2
    {
        // The canvas lives in its own block, so it is gone before the image's pixels are read.
        sim::Canvas canvas(image, 2);
        canvas.setFillColor({1, 0, 0, 1});
        canvas.fill(sim::Path::rect({{2, 3}, {5, 4}}));
    }
    // Pixels 4 to 13 across; from the top, 40 − 2·7 = 26 to 40 − 2·3 − 1 = 33.
    const sim::Color red{1, 0, 0, 1};
    const sim::Color clear{0, 0, 0, 0};
    EXPECT_TRUE(near(image.pixel(4, 26), red));
    EXPECT_TRUE(near(image.pixel(13, 33), red));
    // One probe just outside each edge: left (3), right (14), above (25) and below (34). An error
    // of one pixel in the scale or in the flip of y makes at least one of them fail.
    for (const auto& [x, y] : {std::pair{3, 30}, {14, 30}, {8, 25}, {8, 34}}) {
        EXPECT_TRUE(near(image.pixel(x, y), clear)) << x << "," << y;
    }
}

TEST(Graphics, AShadowFallsBelowWhatIsFilledOnlyWhileItIsSet) {
    sim::Image image(120, 80);
    {
        sim::Canvas canvas(image, 2);
        paintWhite(canvas, 60, 40);
        canvas.save();
        // The offset is in points with y upwards, so −3 moves the shadow down: the square's bottom
        // edge is at y 20, its shadow's at about 17. Half-opaque black over white gives about 0.5,
        // and the limit of 0.85 below leaves room for the blur.
        canvas.setShadow(sim::Shadow{{0, 0, 0, 0.5}, {0, -3}, 1});
        canvas.setFillColor({1, 1, 1, 1});
        canvas.fill(sim::Path::rect({{10, 20}, {10, 10}}));
        canvas.restore();
        // The fill colour is again the one saved before the shadow was set, which is paintWhite's
        // white, so only the shadow can tell the two squares apart.
        canvas.fill(sim::Path::rect({{35, 20}, {10, 10}}));
    }
    // A point below the middle of each square, 1.5 points under its bottom edge (y 18.5 → pixel 43).
    const auto below = [&](double x) { return image.pixel(static_cast<int>(x * 2), 43); };
    EXPECT_LT(below(15).red, 0.85) << "the first square casts its shadow downwards";
    EXPECT_GT(below(40).red, 0.99) << "the shadow ended with the restored state";
    // Row 17 is y 40 − 8.5 = 31.5, which is 1.5 points above the square's top edge at 30. Row 30
    // is y 25, the square's middle.
    EXPECT_GT(image.pixel(30, 17).red, 0.99) << "nothing above the first square";
    EXPECT_GT(image.pixel(30, 30).red, 0.99) << "the square itself stays white";
}

TEST(Graphics, TextIsMeasuredByItsFontAndDrawnInsideItsLineBox) {
    const sim::Font regular{14, false};
    const sim::Size size = sim::measureText("Scroll Wheel", regular);
    EXPECT_GT(size.width, 60);
    EXPECT_LT(size.width, 120);
    EXPECT_GT(size.height, 14);
    EXPECT_LT(size.height, 20);
    EXPECT_GT(sim::measureText("Scroll Wheel", {14, true}).width, size.width);
    EXPECT_GT(sim::measureText("Scroll Wheel", {20, false}).width, size.width);
    EXPECT_EQ(sim::measureText("", regular).width, 0);

    sim::Image image(300, 60);
    {
        sim::Canvas canvas(image, 2);
        paintWhite(canvas, 150, 30);
        canvas.drawText("Scroll Wheel", regular, {0, 0, 0, 1}, {10, 25});
    }
    // The line box runs from x 10 to 10 + width and from y 25 down to 25 − height (in points).
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The text is black on white, so a pixel counts as ink once it is at least half dark.
            // Fainter pixels at the edges of the glyphs are left out of both counts.
            if (image.pixel(x, y).red > 0.5) {
                continue;
            }
            const double px = x / 2.0;
            // Rows count down from the top of a canvas 30 points high, two to a point: row 0 is y
            // 30 and row 10 is y 25, the top of the line box.
            const double py = 30 - y / 2.0;
            const bool inBox = px >= 10 && px <= 10 + size.width && py <= 25 && py >= 25 - size.height;
            ++(inBox ? inside : outside);
        }
    }
    // Without this lower limit a blank picture would pass, since it has no ink outside the box
    // either.
    EXPECT_GT(inside, 200);
    EXPECT_EQ(outside, 0);
}

TEST(Graphics, PngFilesKeepThePixelsAndAMissingFolderIsAClearError) {
    test::TemporaryHome home;
    sim::Image image(20, 10);
    {
        sim::Canvas canvas(image, 1);
        // A half-transparent colour beside an untouched half shows that alpha is kept and that the
        // colour is not changed by it on the way through the file.
        canvas.setFillColor({0, 0.5, 1, 0.5});
        canvas.fill(sim::Path::rect({{0, 0}, {10, 10}}));
    }
    const auto path = home.path() / "picture.png";
    ASSERT_EQ(image.writePng(path), std::nullopt);
    const auto read = sim::Image::readPng(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->width(), 20);
    EXPECT_EQ(read->height(), 10);
    EXPECT_TRUE(near(read->pixel(5, 5), {0, 0.5, 1, 0.5}));
    EXPECT_TRUE(near(read->pixel(15, 5), {0, 0, 0, 0}));
    // A finished write must leave no temporary file beside the picture.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

    // The folder is never created, so the write has to fail, and its message must hold both the
    // failed action and the system's reason.
    const auto error = image.writePng(home.path() / "missing" / "picture.png");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("cannot write"), std::string::npos) << *error;
    EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
    EXPECT_FALSE(sim::Image::readPng(home.path() / "nothing.png").has_value());
}

// Rows that repeat the row above are written apart from the others; their bytes are split into runs
// that depend on the width, so widths whose rows split differently are each read back exactly.
TEST(Graphics, PngFilesKeepEveryPixelOfRepeatedRowsAtEveryWidth) {
    test::TemporaryHome home;
    for (const int width : {1, 2, 64, 65, 66, 194, 700}) {
        sim::Image image(width, 12);
        {
            sim::Canvas canvas(image, 1);
            // From the top, rows 0 to 2 stay clear and the rest are blue, except that row 4 has
            // one green pixel at its left end and rows 6 and 7 are orange in their right half. So
            // some rows equal the one above and others differ by as little as one pixel. The
            // orange runs a point past the right edge and is cut off there.
            const double w = width;
            canvas.setFillColor({0.2, 0.4, 0.8, 1});
            canvas.fill(sim::Path::rect({{0, 0}, {w, 9}}));
            canvas.setFillColor({1, 0.5, 0, 1});
            canvas.fill(sim::Path::rect({{w / 2, 4}, {w / 2 + 1, 2}}));
            canvas.setFillColor({0, 1, 0, 1});
            canvas.fill(sim::Path::rect({{0, 7}, {1, 1}}));
        }
        const auto path = home.path() / "rows.png";
        // The same path serves each width, so from the second width on a write has to replace an
        // existing picture.
        ASSERT_EQ(image.writePng(path), std::nullopt);
        const auto read = sim::Image::readPng(path);
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(read->width(), width);
        // Pixels are compared exactly, not with near(), and counted, so a broken width gives one
        // message instead of hundreds.
        int differ = 0;
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < width; ++x) {
                const sim::Color a = image.pixel(x, y);
                const sim::Color b = read->pixel(x, y);
                differ += a.red != b.red || a.green != b.green || a.blue != b.blue || a.alpha != b.alpha;
            }
        }
        EXPECT_EQ(differ, 0) << "width " << width;
    }
}

} // namespace
