// AppKit's views on the simulated screen: frames and autoresizing, constraints solved into frames,
// drawing through the graphics context, mouse events passed up, and what assistive software reads.
#include "support/MachineTest.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"
#include "Platform/AppKit/NSBezierPath.hpp"
#include "Platform/AppKit/NSColor.hpp"
#include "Platform/AppKit/NSGraphicsContext.hpp"
#include "Platform/AppKit/NSPanel.hpp"
#include "Platform/AppKit/NSShadow.hpp"
#include "Platform/AppKit/NSTextField.hpp"
#include "Simulator/System/Screen.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class AppKitViews : public test::MachineTest {};

// A row of a label and a box, laid out as a menu's switch rows are.
struct Row {
    std::shared_ptr<NSView> row = std::make_shared<NSView>(NSMakeRect(0, 0, 220, 28));
    std::shared_ptr<NSTextField> label;
    std::shared_ptr<NSView> box = std::make_shared<NSView>(NSZeroRect);

    // The label gets no width or height constraint, so its size comes from its text, and the font
    // is set before anything is laid out. The row keeps its own frame, while both children turn
    // off mask translation so that their frames come from the constraints alone.
    explicit Row(const std::string& title) : label(NSTextField::labelWithString(title)) {
        row->setAutoresizingMask(NSViewWidthSizable);
        label->setFont(NSFont::menuFontOfSize(0));
        row->addSubview(label);
        row->addSubview(box);
        label->setTranslatesAutoresizingMaskIntoConstraints(false);
        box->setTranslatesAutoresizingMaskIntoConstraints(false);
        NSLayoutConstraint::activateConstraints({
            label->leadingAnchor().constraintEqualToAnchor(row->leadingAnchor(), 16),
            label->centerYAnchor().constraintEqualToAnchor(row->centerYAnchor()),
            box->leadingAnchor().constraintGreaterThanOrEqualToAnchor(label->trailingAnchor(), 20),
            box->trailingAnchor().constraintEqualToAnchor(row->trailingAnchor(), -16),
            box->centerYAnchor().constraintEqualToAnchor(row->centerYAnchor()),
            box->widthAnchor().constraintEqualToConstant(32),
            box->heightAnchor().constraintEqualToConstant(18),
        });
    }
};

// Layout runs only when layoutSubtreeIfNeeded is called, so each change of size is followed by
// that call before frames are read. The row stands in no window, which shows that the solver needs
// only the view tree.
TEST_F(AppKitViews, ConstraintsPlaceTheViewsOfARowAndFollowItsWidth) {
    onMain([] {
        Row row("Scroll Wheel");
        row.row->layoutSubtreeIfNeeded();
        const NSSize labelSize = row.label->intrinsicContentSize();
        EXPECT_EQ(row.label->frame().origin.x, 16);
        EXPECT_EQ(row.label->frame().size.width, labelSize.width);
        EXPECT_NEAR(NSMidY(row.label->frame()), 14, 0.5) << "centred, on a pixel";
        // The trailing edge is 220 - 16 = 204, so a box 32 wide starts at 172. The centre is 28 /
        // 2 = 14, so a box 18 high starts at 5.
        EXPECT_TRUE(NSEqualRects(row.box->frame(), NSMakeRect(172, 5, 32, 18)));

        // Only the row's width changes, so the box moves to 300 - 16 - 32 = 252 and keeps its y.
        row.row->setFrameSize(NSMakeSize(300, 28));
        row.row->layoutSubtreeIfNeeded();
        EXPECT_TRUE(NSEqualRects(row.box->frame(), NSMakeRect(252, 5, 32, 18)))
            << "the trailing edge follows";

        // A label too long for the row gives way: the box keeps its place and size.
        Row crowded("A label far too long for a row that is only two hundred and twenty points wide");
        crowded.row->layoutSubtreeIfNeeded();
        EXPECT_TRUE(NSEqualRects(crowded.box->frame(), NSMakeRect(172, 5, 32, 18)));
        // The box starts at 172 and the gap must be at least 20, so the label ends at 152 and is
        // 136 wide. Its natural width yields, because the required constraints outrank it.
        EXPECT_EQ(NSMaxX(crowded.label->frame()), 152) << "squeezed to 20 points before the box";
    });
}

// The row's own constraints already fix the box at 32, so a second required width of 40
// contradicts them. The solver keeps the one activated earlier and writes a line to the transcript
// instead of failing.
TEST_F(AppKitViews, ARequiredConstraintThatCannotHoldIsLeftOutAndSaidSo) {
    onMain([] {
        Row row("Buttons");
        NSLayoutConstraint::activateConstraints({row.box->widthAnchor().constraintEqualToConstant(40)});
        row.row->layoutSubtreeIfNeeded();
        EXPECT_EQ(row.box->frame().size.width, 32) << "the first of the two widths holds";
    });
    EXPECT_TRUE(machine().transcript().contains(
        sim::LineKind::system, "layout: a constraint that cannot hold with the others is left out"));
}

TEST_F(AppKitViews, AutoresizingMasksShareAGrowingSuperview) {
    struct Case {
        const char* description;
        unsigned mask;
        NSRect after;
    };
    // The parent grows from 100 by 50 to 140 by 60, so there are 40 points to hand out across and
    // 10 upwards. A flexible left margin takes all 40 (x goes from 10 to 50), while two flexible
    // margins take 20 each (x becomes 30). With no flag on an axis, origin and size stay and the
    // space appears at the far edge.
    const Case cases[] = {
        {"not sizable", NSViewNotSizable, NSMakeRect(10, 10, 20, 20)},
        {"width sizable", NSViewWidthSizable, NSMakeRect(10, 10, 60, 20)},
        {"flexible left margin", NSViewMinXMargin, NSMakeRect(50, 10, 20, 20)},
        {"flexible margins", NSViewMinXMargin | NSViewMaxXMargin, NSMakeRect(30, 10, 20, 20)},
        {"width and height", NSViewWidthSizable | NSViewHeightSizable, NSMakeRect(10, 10, 60, 30)},
    };
    onMain([&] {
        for (const auto& c : cases) {
            auto parent = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 50));
            auto child = std::make_shared<NSView>(NSMakeRect(10, 10, 20, 20));
            child->setAutoresizingMask(c.mask);
            parent->addSubview(child);
            // The mask acts when the superview's size changes, so the child has to be added and
            // its mask set before this call.
            parent->setFrameSize(NSMakeSize(140, 60));
            EXPECT_TRUE(NSEqualRects(child->frame(), c.after)) << c.description;
            EXPECT_EQ(child->superview(), parent.get()) << c.description;
        }
    });
}

// A view that draws a track and a shadowed knob, and counts the clicks that reach it.
class Drawn final : public NSView {
public:
    using NSView::NSView;
    // The view's own coordinates are used here, with y growing upwards. The three shapes are kept
    // apart so that the test can sample each one: the knob spans 10 to 30 both ways, and the
    // square starts at x 60.
    void drawRect(NSRect /*dirtyRect*/) override {
        EXPECT_NE(NSGraphicsContext::currentContext(), nullptr);
        NSColor::controlAccentColor().setFill();
        NSBezierPath::bezierPathWithRoundedRect(bounds(), 10, 10).fill();
        // The shadow belongs to the graphics state, so it is set between save and restore. Without
        // the restore, the square drawn last would cast a shadow too.
        NSGraphicsContext::saveGraphicsState();
        NSShadow shadow;
        shadow.setShadowColor(NSColor::blackColor().colorWithAlphaComponent(0.5));
        // A negative height moves the shadow down, so the knob's shadow spans about y 6 to 26 and
        // shows only below the knob.
        shadow.setShadowOffset(NSMakeSize(0, -4));
        shadow.setShadowBlurRadius(1);
        shadow.set();
        NSColor::whiteColor().setFill();
        NSBezierPath::bezierPathWithOvalInRect(NSMakeRect(10, 10, 20, 20)).fill();
        NSGraphicsContext::restoreGraphicsState();
        NSColor::quaternaryLabelColor().colorWithAlphaComponent(1).setFill();
        NSBezierPath::bezierPathWithRect(NSMakeRect(60, 10, 10, 10)).fill();
    }
    // The point is stored as the event gives it, in window coordinates, without conversion to the
    // view's own.
    void mouseUp(const NSEvent& event) override { clicks.push_back(event.locationInWindow()); }
    std::vector<NSPoint> clicks;
};

// The panel is shown, the whole screen is rendered to an image, and single pixels are compared
// with what drawRect should have left there. This covers the chain of offsets from view to window
// to screen as well as the drawing itself.
TEST_F(AppKitViews, ViewsDrawThroughTheGraphicsContextWhereTheyAreOnTheScreen) {
    // Both pointers live outside the lambdas because several onMain calls share them, and the
    // clicks are read after the panel is closed.
    std::shared_ptr<NSPanel> panel;
    std::shared_ptr<Drawn> drawn;
    onMain([&] {
        EXPECT_EQ(NSGraphicsContext::currentContext(), nullptr) << "no drawing outside drawRect:";
        panel = std::make_shared<NSPanel>(NSMakeRect(100, 100, 200, 100), NSWindowStyleMaskTitled,
                                          NSBackingStoreBuffered, false);
        drawn = std::make_shared<Drawn>(NSMakeRect(20, 20, 100, 50));
        panel->contentView()->addSubview(drawn);
        panel->orderFrontRegardless();
    });
    std::optional<sim::Image> image;
    onMain([&] { image = machine().part<sim::Screen>().render(); });
    ASSERT_TRUE(image);
    // Screen points to pixels: scale 2, y from the top of the 982-point screen.
    const auto at = [&](double x, double y) {
        // For example, the track sample at screen point (170, 165) is pixel (340, 1634), since
        // (982 - 165) * 2 = 1634.
        return image->pixel(static_cast<int>(std::lround(x * 2)),
                            static_cast<int>(std::lround((982 - y) * 2)));
    };
    // The window's origin (100, 100) plus the view's (20, 20) gives this. The title bar lies above
    // the content, so it doesn't shift the content's origin.
    const sim::Point view{120, 120}; // the view's origin on the screen
    const auto track = at(view.x + 50, view.y + 45);
    EXPECT_NEAR(track.red, 0, 0.02);
    EXPECT_NEAR(track.green, 122 / 255.0, 0.02);
    EXPECT_NEAR(track.blue, 1, 0.02);
    EXPECT_GT(at(view.x + 20, view.y + 20).red, 0.99) << "the knob is white";
    // At y 8 the sample is just under the knob, which starts at 10, and inside the shadow, which
    // reaches down to 6. The half-transparent black darkens the track's blue there.
    EXPECT_LT(at(view.x + 20, view.y + 8).blue, track.blue - 0.1) << "its shadow falls below it";
    EXPECT_NEAR(at(view.x + 20, view.y + 33).blue, track.blue, 0.02) << "and not above it";
    EXPECT_LT(at(view.x + 65, view.y + 15).red, 0.02) << "the role's colour at the alpha given: black";

    // A click lands on the view, in the window's coordinates.
    onMain([&] {
        const auto& content = appkit::nodeOf(*panel->contentView());
        // The point is in the content view's coordinates and lies inside the view, whose frame
        // starts at (20, 20). In the view's own coordinates it would be (10, 10), so the 30
        // expected below shows that no conversion took place.
        const auto hit = content->hitTest({30, 30});
        ASSERT_TRUE(hit);
        hit->client()->mouseUp({sim::MouseEvent::Type::up, {30, 30}});
        panel->close();
    });
    ASSERT_EQ(drawn->clicks.size(), 1U);
    EXPECT_EQ(drawn->clicks.front().x, 30);
}

// The label is what the hit test finds, yet the row counts the click, because a label doesn't
// handle mouseUp itself and the event goes on to its superview. The same row is then read as an
// accessibility tree and drawn into an image without any window.
TEST_F(AppKitViews, LabelsDrawTheirTextAndClicksOnThemReachTheirSuperview) {
    struct Clickable final : NSView {
        using NSView::NSView;
        void mouseUp(const NSEvent& /*event*/) override { ++clicks; }
        int clicks = 0;
    };
    auto row = std::shared_ptr<Clickable>();
    std::vector<sim::AccessibilityNode> nodes;
    onMain([&] {
        row = std::make_shared<Clickable>(NSMakeRect(0, 0, 220, 28));
        auto label = NSTextField::labelWithString("Motion");
        // Only the origin is set, since the label already has a size from its text. The hit point
        // (20, 14) below depends on that size.
        label->setFrameOrigin(NSMakePoint(16, 6));
        row->addSubview(label);
        row->setAccessibilityElement(true);
        row->setAccessibilityRole(NSAccessibilityCheckBoxRole);
        row->setAccessibilityLabel("Motion");
        row->setAccessibilityValue(CFPropertyList(true));
        row->setAccessibilityEnabled(false);
        const auto& node = appkit::nodeOf(*row);
        const auto hit = node->hitTest({20, 14});
        // A failed assertion here leaves only the lambda. The nodes would then stay empty, and the
        // size check after it stops the test before nodes[0] is read.
        ASSERT_TRUE(hit);
        EXPECT_EQ(appkit::viewOf(*hit), label.get());
        hit->client()->mouseUp({sim::MouseEvent::Type::up, {20, 14}});
        nodes = node->accessibilityNodes();

        // The image is the row's 220 by 28 points at scale 2.
        sim::Image image(440, 56);
        sim::Canvas canvas(image, 2);
        node->display(canvas);
        int dark = 0;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                // The row draws nothing of its own, so opaque pixels can only come from the label.
                dark += image.pixel(x, y).alpha > 0.5 ? 1 : 0;
            }
        }
        EXPECT_GT(dark, 100) << "the label's text is drawn";
    });
    EXPECT_EQ(row->clicks, 1) << "the label passes the click on";
    ASSERT_EQ(nodes.size(), 1U);
    EXPECT_EQ(nodes[0].role, "AXCheckBox");
    EXPECT_EQ(nodes[0].label, "Motion");
    EXPECT_EQ(nodes[0].value, CFPropertyList(true));
    EXPECT_FALSE(nodes[0].enabled);
    // The label appears as a child of the row without any accessibility setup, and its text is its
    // value, not its label.
    ASSERT_EQ(nodes[0].children.size(), 1U);
    EXPECT_EQ(nodes[0].children[0].role, "AXStaticText");
    EXPECT_EQ(nodes[0].children[0].value, CFPropertyList(std::string("Motion")));
}

} // namespace
