// Windows and panels on the simulated screen, and the main screen itself.
#include "support/MachineTest.hpp"

#include "Platform/AppKit/NSPanel.hpp"
#include "Platform/AppKit/NSScreen.hpp"
#include "Platform/AppKit/NSTextField.hpp"
#include "Simulator/System/ProgramWindows.hpp"
#include "Simulator/System/Screen.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class AppKitWindows : public test::MachineTest {};

// The panel is followed from creation to closing through three sources: its own properties, the
// transcript and the rendered pixels. A weak pointer watches its lifetime without prolonging it.
TEST_F(AppKitWindows, APanelShowsItsTitleAndLabelsUntilItIsClosed) {
    std::weak_ptr<NSPanel> kept;
    NSRect frame{};
    onMain([&] {
        auto panel = std::make_shared<NSPanel>(NSMakeRect(0, 0, 640, 150), NSWindowStyleMaskTitled,
                                               NSBackingStoreBuffered, false);
        panel->setTitle("Measuring");
        panel->setLevel(NSFloatingWindowLevel);
        // This stops closing from releasing the window in addition to the shared pointers that own
        // it.
        panel->setReleasedWhenClosed(false);
        auto title = NSTextField::labelWithString("Get ready");
        title->setFont(NSFont::boldSystemFontOfSize(20));
        title->setFrame(NSMakeRect(20, 80, 600, 40));
        panel->contentView()->addSubview(title);
        panel->center();
        panel->orderFrontRegardless();
        frame = panel->frame();
        EXPECT_TRUE(panel->isVisible());
        kept = panel; // the maker lets go of it here
    });
    EXPECT_FALSE(kept.expired()) << "the screen keeps a shown window";
    // Centred on a screen 1512 points wide: (1512 - 640) / 2 = 436.
    EXPECT_EQ(frame.origin.x, 436);
    EXPECT_EQ(frame.size.width, 640);
    // The size given at creation is that of the content, so the frame is 150 + 28 = 178 high.
    EXPECT_EQ(frame.size.height, 178) << "the title bar above the content";
    EXPECT_GT(frame.origin.y, (958 - 178) / 2.0) << "somewhat above the middle";
    EXPECT_LE(NSMaxY(frame), 958) << "below the menu bar";
    EXPECT_TRUE(machine().transcript().contains(sim::LineKind::system, "panel shown: Measuring"));

    std::optional<sim::Image> image;
    onMain([&] { image = machine().part<sim::Screen>().render(); });
    const auto at = [&](double x, double y) {
        return image->pixel(static_cast<int>(std::lround(x * 2)),
                            static_cast<int>(std::lround((982 - y) * 2)));
    };
    // This point is 20 points above the panel's lower edge, well below the label, whose frame
    // starts at 80.
    const auto background = at(frame.origin.x + 600, frame.origin.y + 20);
    EXPECT_NEAR(background.red, 236 / 255.0, 0.02) << "the window's background, not the desktop";
    EXPECT_NEAR(background.blue, 236 / 255.0, 0.02);
    int text = 0;
    // A step of half a point visits each pixel once at scale 2. The ranges cover the label's
    // height and the first 180 points of its width, as the text starts at the left.
    for (double x = frame.origin.x + 20; x < frame.origin.x + 200; x += 0.5) {
        for (double y = frame.origin.y + 80; y < frame.origin.y + 120; y += 0.5) {
            text += at(x, y).red < 0.3 ? 1 : 0;
        }
    }
    EXPECT_GT(text, 100) << "the label's text";

    onMain([&] {
        // The strong pointer lasts only as long as this lambda, so it can't keep the panel alive
        // when expiry is checked afterwards.
        auto panel = kept.lock();
        ASSERT_TRUE(panel);
        panel->close();
        EXPECT_FALSE(panel->isVisible());
    });
    EXPECT_TRUE(machine().transcript().contains(sim::LineKind::system, "panel closed: Measuring"));
    EXPECT_TRUE(kept.expired()) << "closed, the screen lets go of it";
}

// The test boots its own machines, one with a screen and one without, and asks for the main screen
// on each.
TEST_F(AppKitWindows, TheMainScreenIsTheMachinesOwnOrNone) {
    sim::MachineSettings settings;
    settings.screenName = "Studio Display";
    settings.screenWidth = 2560;
    settings.screenHeight = 1440;
    settings.screenScale = 1;
    boot(settings);
    std::optional<NSScreen> screen;
    onMain([&] { screen = NSScreen::mainScreen(); });
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->localizedName(), "Studio Display");
    EXPECT_TRUE(NSEqualRects(screen->frame(), NSMakeRect(0, 0, 2560, 1440)));
    // The menu bar takes 24 points from the top, 1440 - 24 = 1416. With y growing upwards, the
    // origin stays at 0.
    EXPECT_TRUE(NSEqualRects(screen->visibleFrame(), NSMakeRect(0, 0, 2560, 1416)));
    EXPECT_EQ(screen->backingScaleFactor(), 1);

    settings.hasScreen = false;
    boot(settings);
    // The variable still holds the first machine's screen, so the call has to replace it with an
    // empty value.
    onMain([&] { screen = NSScreen::mainScreen(); });
    EXPECT_FALSE(screen.has_value());
    std::optional<std::string> error;
    // A missing screen comes back as an error text, not as a crash.
    onMain([&] { error = machine().part<sim::Screen>().screenshot(home_.path() / "none.png"); });
    EXPECT_EQ(error, "the machine has no screen");
}

} // namespace
