// The menu's switch rows on their own: made in code only, laid out by their constraints, pressed by a
// click or by assistive software, and drawn again only as their state changes.
#include "Tavrin/SwitchRow.hpp"

#include "support/MachineTest.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"

#include <gtest/gtest.h>

#include <type_traits>

static_assert(!std::is_constructible_v<SwitchRow, NSRect>, "rows have no frame initializer");
static_assert(!std::is_constructible_v<SwitchRow, const NSCoder&>, "rows are not loaded from archives");
// The switch, unlike the row, can be constructed from a coder; the first test makes one that way
// and expects it off and enabled.
static_assert(std::is_constructible_v<AccentSwitch, const NSCoder&>);

namespace {

class SwitchRows : public test::MachineTest {};

// The row drawn on its own, at scale 2.
sim::Image picture(SwitchRow& row) {
    // The row's 220 by 28 points at scale 2 make 440 by 56 pixels, so a row of another size would
    // not fit this image exactly.
    sim::Image image(440, 56);
    sim::Canvas canvas(image, 2);
    // The constraints are resolved before drawing, so that the label and the switch appear at
    // their final places.
    row.layoutSubtreeIfNeeded();
    appkit::nodeOf(row)->display(canvas);
    return image;
}

// Compares exactly, without tolerance, and goes by the size of the first image alone: both must be
// equally large, as two results of picture() are.
bool samePixels(const sim::Image& a, const sim::Image& b) {
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const auto p = a.pixel(x, y);
            const auto q = b.pixel(x, y);
            if (p.red != q.red || p.green != q.green || p.blue != q.blue || p.alpha != q.alpha) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(SwitchRows, ARowIsMadeInCodeWithItsLabelAndSwitchPlacedByConstraints) {
    onMain([] {
        const auto row = std::make_shared<SwitchRow>("Scroll Wheel", nullptr);
        EXPECT_TRUE(NSEqualRects(row->frame(), NSMakeRect(0, 0, 220, 28)));
        EXPECT_EQ(row->autoresizingMask(), NSViewWidthSizable);
        EXPECT_EQ(row->label->font(), NSFont::menuFontOfSize(0));
        EXPECT_FALSE(row->label->translatesAutoresizingMaskIntoConstraints());
        EXPECT_FALSE(row->toggle->translatesAutoresizingMaskIntoConstraints());
        EXPECT_EQ(row->subviews(), (std::vector<std::shared_ptr<NSView>>{row->label, row->toggle}));
        EXPECT_TRUE(row->isAccessibilityElement());
        EXPECT_EQ(row->accessibilityRole(), NSAccessibilityCheckBoxRole);
        EXPECT_EQ(row->accessibilityLabel(), "Scroll Wheel");
        row->layoutSubtreeIfNeeded();
        EXPECT_EQ(row->label->frame().origin.x, 16);
        // The switch ends at 172 + 32 = 204, which leaves 16 points to the row's right edge at
        // 220, the same as the label's margin on the left. Its y is (28 - 18) / 2 = 5, so it is
        // centred.
        EXPECT_TRUE(NSEqualRects(row->toggle->frame(), NSMakeRect(172, 5, 32, 18)));
        row->setFrameSize(NSMakeSize(260, 28));
        // A new size needs a new layout before the frames are read: 40 points more width move the
        // switch from 172 to 212.
        row->layoutSubtreeIfNeeded();
        EXPECT_EQ(row->toggle->frame().origin.x, 212) << "the switch keeps to the trailing edge";

        // The static initializer does compile with a coder, but gives back null instead of a row.
        EXPECT_EQ(SwitchRow::initWithCoder(NSCoder()), nullptr);
        for (const auto& made : {AccentSwitch(NSCoder()), AccentSwitch(NSZeroRect)}) {
            EXPECT_FALSE(made.isOn());
            EXPECT_TRUE(made.isEnabled());
        }
    });
}

TEST_F(SwitchRows, APressFlipsTheSwitchAndCallsTheActionOnlyWhileTheRowIsEnabled) {
    std::vector<bool> reported;
    onMain([&] {
        SwitchRow row("Buttons", [&](bool on) { reported.push_back(on); });
        row.press();
        // The click is at x 30, far left of the switch at 172, so the row itself takes it, not
        // just the switch.
        row.mouseUp(NSEvent(NSEventTypeLeftMouseUp, NSMakePoint(30, 14)));
        // The switch starts off: the press turns it on and the click turns it off again, and the
        // action hears the new position both times.
        EXPECT_EQ(reported, (std::vector<bool>{true, false}));

        // The arguments are the switch's position and whether the row is enabled. Setting the
        // position here does not call the action, which is why the count below is still 2.
        row.update(true, false);
        row.press();
        EXPECT_FALSE(row.accessibilityPerformPress());
        EXPECT_TRUE(row.toggle->isOn()) << "a greyed switch keeps its position";
        EXPECT_EQ(reported.size(), 2U) << "no action while greyed";

        row.update(true, true);
        EXPECT_TRUE(row.accessibilityPerformPress());
        EXPECT_EQ(reported.back(), false);
        EXPECT_FALSE(row.toggle->isOn());
    });
}

TEST_F(SwitchRows, UpdateMarksTheSwitchForDrawingAndTheSameValuesLookTheSame) {
    onMain([] {
        SwitchRow row("Precision", nullptr);
        row.update(true, true);
        // Taking the picture also draws the switch, which clears its mark for drawing; the next
        // check relies on that.
        const sim::Image before = picture(row);
        EXPECT_FALSE(row.toggle->needsDisplay()) << "drawn";
        // An update marks the switch even when neither value changes, so only the pixels can show
        // that nothing looks different.
        row.update(true, true);
        EXPECT_TRUE(row.toggle->needsDisplay());
        EXPECT_TRUE(samePixels(before, picture(row)));

        row.update(true, false);
        EXPECT_EQ(row.label->textColor(), NSColor::disabledControlTextColor());
        // Greyed while on, the row still reports its true position to assistive software and tells
        // apart that it is disabled.
        EXPECT_EQ(row.accessibilityValue(), CFPropertyList(true));
        EXPECT_FALSE(row.isAccessibilityEnabled());
        EXPECT_FALSE(samePixels(before, picture(row))) << "faded";
        row.update(true, true);
        EXPECT_EQ(row.label->textColor(), NSColor::labelColor());
        EXPECT_TRUE(samePixels(before, picture(row)));
    });
}

TEST_F(SwitchRows, AGreyedSwitchFadesItsOwnColourOnAndOff) {
    // The track's opacity, away from the knob, at scale 2: the switch spans x 344 to 408.
    const auto trackAlpha = [](SwitchRow& row, bool on) {
        const sim::Image image = picture(row);
        // Both points lie 12 pixels inside the switch, at the end the knob has left: 344 + 12 =
        // 356 when on, 408 - 12 = 396 when off. Row 28 is the middle of the 56 pixel height.
        return image.pixel(on ? 356 : 396, 28).alpha;
    };
    onMain([&] {
        SwitchRow row("Open at Login", nullptr);
        for (const bool on : {false, true}) {
            row.update(on, true);
            const double enabled = trackAlpha(row, on);
            row.update(on, false);
            const double greyed = trackAlpha(row, on);
            // The off track is black at 0.1, the accent colour opaque: greyed, each keeps 0.35 of it.
            EXPECT_NEAR(enabled, on ? 1.0 : 0.1, 0.01) << "on=" << on;
            // Greyed, the on track comes to 0.35 and the off track to 0.035, so a fade to one
            // fixed opacity would fail in one of the two passes.
            EXPECT_NEAR(greyed, enabled * 0.35, 0.01) << "on=" << on;
        }
    });
}

} // namespace
