// The status menu as a person sees it in a screenshot: each switch drawn by its own drawRect: at its
// sizes times the screen's scale, in its colours, faded when greyed; the icon's disabled look.
#include "support/ProgramTest.hpp"

#include "Simulator/System/Graphics.hpp"
#include "Simulator/System/Menus.hpp"
#include "Simulator/System/Screen.hpp"
#include "Simulator/System/StatusBar.hpp"
#include "Tavrin/MenuBarItem.hpp"
#include "Tavrin/SwitchRow.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class MenuPicture : public test::ProgramTest {
protected:
    // A screenshot written to a file and read back.
    sim::Image screenshot() {
        const auto path = home_.path() / "screen.png";
        std::optional<std::string> error;
        onMain([&] { error = machine().part<sim::Screen>().screenshot(path); });
        EXPECT_EQ(error, std::nullopt);
        auto image = sim::Image::readPng(path);
        EXPECT_TRUE(image);
        return image ? std::move(*image) : sim::Image(1, 1);
    }
};

// The pixels of a screenshot addressed in screen points (origin at the bottom left).
struct Picture {
    const sim::Image& image;
    double scale;
    double height; // of the screen, in points
    int column(double x) const { return static_cast<int>(std::floor(x * scale)); }
    int row(double y) const { return static_cast<int>(std::floor((height - y) * scale)); }
    sim::Color at(double x, double y) const { return image.pixel(column(x), row(y)); }
};

sim::Color over(const sim::Color& top, double alpha, const sim::Color& bottom) {
    return {alpha * top.red + (1 - alpha) * bottom.red, alpha * top.green + (1 - alpha) * bottom.green,
            alpha * top.blue + (1 - alpha) * bottom.blue, 1};
}

void expectColour(const sim::Color& actual, const sim::Color& expected, const std::string& what) {
    EXPECT_NEAR(actual.red, expected.red, 0.015) << what;
    EXPECT_NEAR(actual.green, expected.green, 0.015) << what;
    EXPECT_NEAR(actual.blue, expected.blue, 0.015) << what;
}

TEST_F(MenuPicture, SwitchesAreDrawnAtTheirSizesAndInTheirColoursAtTheScreensScale) {
    const sim::Color accent{0, 122 / 255.0, 1, 1};
    const sim::Color black{0, 0, 0, 1};
    const sim::Color white{1, 1, 1, 1};
    struct Row {
        const char* title;
        std::size_t item;
        bool on;
        bool enabled;
    };
    // Motion off greys Precision; Open at Login is available from the application bundle.
    const Row rows[] = {{"Motion", 0, false, true},
                        {"Precision", 1, true, false},
                        {"Scroll Wheel", 2, true, true},
                        {"Open at Login", 5, false, true}};
    for (const double scale : {2.0, 1.0}) {
        launch();
        writeDefault("Enabled", false);
        sim::MachineSettings settings;
        settings.screenScale = scale;
        settings.bundlePath = TAVRIN_BUNDLE_BINARY;
        launch(settings);
        const int item = machine().part<sim::StatusBar>().items().front();
        ASSERT_TRUE(machine().part<sim::StatusBar>().click(item));
        machine().settle();

        // Where each switch is on the screen, in points.
        std::vector<NSRect> switches;
        std::vector<NSRect> labels;
        onProgram([&](AppDelegate& app) {
            const std::shared_ptr<SwitchRow> fields[] = {app.menuBar->enabledRow,
                                                         app.menuBar->accelerationRow, app.menuBar->scrollRow,
                                                         app.menuBar->loginRow};
            for (std::size_t i = 0; i < std::size(rows); ++i) {
                const auto itemFrame = machine().part<sim::Menus>().itemFrame(rows[i].item);
                ASSERT_TRUE(itemFrame);
                const auto offset = [&](NSRect frame) {
                    frame.origin.x += itemFrame->minX();
                    frame.origin.y += itemFrame->minY();
                    return frame;
                };
                switches.push_back(offset(fields[i]->toggle->frame()));
                labels.push_back(offset(fields[i]->label->frame()));
            }
        });
        ASSERT_EQ(switches.size(), std::size(rows));
        const sim::Image image = screenshot();
        ASSERT_EQ(image.width(), static_cast<int>(1512 * scale));
        const Picture picture{image, scale, 982};

        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const Row& row = rows[i];
            const NSRect frame = switches[i];
            const std::string what = std::string(row.title) + " at scale " + std::to_string(int(scale));
            EXPECT_EQ(frame.size.width, 32) << what;
            EXPECT_EQ(frame.size.height, 18) << what;
            const double middle = NSMidY(frame);
            const sim::Color background = picture.at(frame.origin.x - 3, middle);

            // The track: the accent colour when on, the quaternary label colour when off, at 0.35 greyed.
            const sim::Color trackColour = row.on ? accent : sim::Color{0, 0, 0, 1};
            const double trackAlpha = row.enabled ? (row.on ? 1.0 : 0.1) : 0.35;
            const sim::Color track = over(trackColour, trackAlpha, background);
            const double trackSample = row.on ? frame.origin.x + 4 : frame.origin.x + 28;
            expectColour(picture.at(trackSample, middle), track, what + ": track");

            // It spans 31 × 17 points from 0.5 points in.
            int first = -1;
            int last = -1;
            for (int x = picture.column(frame.origin.x - 2); x <= picture.column(NSMaxX(frame) + 2); ++x) {
                const auto pixel = image.pixel(x, picture.row(middle));
                if (std::abs(pixel.red - background.red) + std::abs(pixel.blue - background.blue) > 0.05) {
                    first = first < 0 ? x : first;
                    last = x;
                }
            }
            EXPECT_NEAR(first, (frame.origin.x + 0.5) * scale, 1) << what;
            EXPECT_NEAR(last + 1 - first, 31 * scale, 1.5) << what;
            // Measured where the track has its full height and the knob is not.
            const double fullHeight = frame.origin.x + (row.on ? 12 : 20);
            int top = -1;
            int bottom = -1;
            for (int y = picture.row(NSMaxY(frame) + 2); y <= picture.row(frame.origin.y - 2); ++y) {
                const auto pixel = image.pixel(picture.column(fullHeight), y);
                if (std::abs(pixel.red - background.red) + std::abs(pixel.blue - background.blue) > 0.05) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
            EXPECT_NEAR(bottom + 1 - top, 17 * scale, 1.5) << what;

            // The knob: 13 points across, at x 16.5 when on and 2.5 when off; white, at 0.7 greyed, over
            // its own shadow (black at 0.25 of the knob's coverage).
            const double knobX = frame.origin.x + (row.on ? 16.5 : 2.5);
            const sim::Color knobCentre = picture.at(knobX + 6.5, middle);
            const sim::Color shadowed = over(black, 0.25 * (row.enabled ? 1 : 0.7), track);
            expectColour(knobCentre, row.enabled ? white : over(white, 0.7, shadowed), what + ": knob");
            const double threshold = (knobCentre.red + track.red) / 2;
            int knobFirst = -1;
            int knobLast = -1;
            for (int x = picture.column(frame.origin.x + 1); x < picture.column(NSMaxX(frame) - 1); ++x) {
                if (image.pixel(x, picture.row(middle)).red > threshold) {
                    knobFirst = knobFirst < 0 ? x : knobFirst;
                    knobLast = x;
                }
            }
            EXPECT_NEAR(knobFirst, knobX * scale, 1.5) << what;
            EXPECT_NEAR(knobLast + 1 - knobFirst, 13 * scale, 2) << what;

            // The label's text: the label colour, or the disabled text colour on a greyed row.
            double darkest = 1;
            for (double x = labels[i].origin.x; x < NSMaxX(labels[i]); x += 0.5) {
                for (double y = labels[i].origin.y; y < NSMaxY(labels[i]); y += 0.5) {
                    darkest = std::min(darkest, picture.at(x, y).red);
                }
            }
            if (row.enabled) {
                EXPECT_LT(darkest, 0.35) << what << ": label";
            } else {
                EXPECT_GT(darkest, 0.6) << what << ": greyed label";
            }
        }

        // Motion off: the outline mouse in the disabled look.
        std::optional<sim::Rect> icon;
        onMain([&] { icon = machine().part<sim::Screen>().statusItemFrame(item); });
        ASSERT_TRUE(icon);
        double darkest = 1;
        for (double x = icon->minX(); x < icon->maxX(); x += 0.5) {
            for (double y = icon->minY() + 0.25; y < icon->maxY(); y += 0.5) {
                darkest = std::min(darkest, picture.at(x, y).red);
            }
        }
        EXPECT_GT(darkest, 0.5) << "a faint icon";
        EXPECT_LT(darkest, 0.85) << "but an icon";
    }
}

} // namespace
