// The views of the simulated Mac's windows and menus: a tree of rectangles that the layer above draws
// into, that is laid out by its frames and constraints, and that clicks and assistive software reach.
// Main thread only.
#pragma once

#include "Support/PropertyList.hpp"

#include "Simulator/System/Geometry.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Canvas;
class View;

enum class LayoutAttribute {
    none,
    left,
    right,
    top,
    bottom,
    leading,
    trailing,
    width,
    height,
    centerX,
    centerY
};
enum class LayoutRelation { lessThanOrEqual, equal, greaterThanOrEqual };

// firstItem.firstAttribute RELATION multiplier · secondItem.secondAttribute + constant; without a
// second item: firstItem.firstAttribute RELATION constant.
struct LayoutConstraint {
    std::weak_ptr<View> firstItem;
    LayoutAttribute firstAttribute = LayoutAttribute::none;
    LayoutRelation relation = LayoutRelation::equal;
    std::weak_ptr<View> secondItem;
    LayoutAttribute secondAttribute = LayoutAttribute::none;
    double multiplier = 1;
    double constant = 0;
    double priority = 1000; // 1000 must hold; 1 to 999 may give way
};

// How strongly a view keeps its content's size: it resists growing beyond it (hugging) and, more
// strongly, being squeezed below it (compression resistance).
inline constexpr double contentHuggingPriority = 250;
inline constexpr double compressionResistancePriority = 750;

struct MouseEvent {
    enum class Type { down, up };
    Type type = Type::up;
    Point locationInWindow; // in the root view's coordinates
};

// What a view tells assistive software about itself.
struct AccessibilityProperties {
    bool element = false; // a view that is not an element passes its children on to its parent
    std::string role;     // "AXCheckBox", "AXStaticText", ...
    std::string label;
    std::optional<PropertyList> value;
    bool enabled = true;
};

// One element as assistive software reads it.
struct AccessibilityNode {
    std::string role;
    std::string label;
    std::optional<PropertyList> value;
    bool enabled = true;
    std::weak_ptr<View> view; // none for elements that are not views (menus and their items)
    std::vector<AccessibilityNode> children;
};

// What the layer above does for one of its views.
class ViewClient {
public:
    virtual void draw(Canvas& canvas, const Rect& dirtyRect) = 0;
    virtual void mouseDown(const MouseEvent& event) = 0;
    virtual void mouseUp(const MouseEvent& event) = 0;
    // The accessibility press; whether it took effect.
    virtual bool accessibilityPress() = 0;
    // The size the content needs; a negative width or height: none on that axis.
    virtual Size intrinsicContentSize() = 0;

protected:
    ~ViewClient() = default;
};

// Which parts of a view grow when its superview does.
namespace autoresizing {
inline constexpr unsigned minXMargin = 1;
inline constexpr unsigned widthSizable = 2;
inline constexpr unsigned maxXMargin = 4;
inline constexpr unsigned minYMargin = 8;
inline constexpr unsigned heightSizable = 16;
inline constexpr unsigned maxYMargin = 32;
} // namespace autoresizing

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(const Rect& frame);
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The object of the layer above that draws the view and takes its events; none draws nothing.
    void setClient(ViewClient* client) { client_ = client; }
    ViewClient* client() const { return client_; }

    // In the superview's coordinates. A new size resizes the subviews that follow their autoresizing
    // mask, and asks for layout and display.
    const Rect& frame() const { return frame_; }
    void setFrame(const Rect& frame);
    Rect bounds() const { return {{0, 0}, frame_.size}; }

    struct Subview {
        std::shared_ptr<View> view;
        std::shared_ptr<void> owner; // the layer above's object for the subview, kept alive with it
    };
    // Back to front.
    const std::vector<Subview>& subviews() const { return subviews_; }
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    // Takes the view from its old superview, if any, and puts it in front.
    void addSubview(const std::shared_ptr<View>& view, std::shared_ptr<void> owner);
    void removeFromSuperview();
    // The top of the tree the view belongs to.
    std::shared_ptr<View> root();
    // Whether `other` is this view or one of its descendants.
    bool contains(const View& other) const;
    // The deepest view that holds both, or none when they are in different trees.
    static std::shared_ptr<View> commonAncestor(const std::shared_ptr<View>& a,
                                                const std::shared_ptr<View>& b);

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);

    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    // A view that translates its autoresizing mask keeps the frame it is given; the others are placed
    // by constraints.
    bool translatesAutoresizingMaskIntoConstraints() const { return translates_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);

    // The constraints this view holds (between views of its subtree).
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }
    void addConstraint(std::shared_ptr<LayoutConstraint> constraint);
    void removeConstraint(const LayoutConstraint& constraint);
    // The content's size changed (a label's text or font).
    void invalidateIntrinsicContentSize();

    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void setNeedsDisplay(bool needsDisplay) { needsDisplay_ = needsDisplay; }
    bool needsDisplay() const { return needsDisplay_; }

    AccessibilityProperties& accessibility() { return accessibility_; }
    const AccessibilityProperties& accessibility() const { return accessibility_; }

    // Solves the constraints of the whole tree when anything asked for layout, and places the views
    // that constraints place, their frames rounded to the screen's pixels.
    void layoutSubtreeIfNeeded();
    // Draws the view and then its subviews, the canvas at this view's origin, each clipped to itself.
    void display(Canvas& canvas);
    // The deepest visible view at `point`, given in the superview's coordinates; none outside it.
    std::shared_ptr<View> hitTest(Point point);
    // This view's frame in the coordinates of the root of its tree.
    Rect frameInRoot() const;
    // The accessibility elements of this subtree.
    std::vector<AccessibilityNode> accessibilityNodes();

private:
    void resizeSubviews(Size oldSize);
    void solveLayout();

    Rect frame_;
    ViewClient* client_ = nullptr;
    std::weak_ptr<View> superview_;
    std::vector<Subview> subviews_;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
    AccessibilityProperties accessibility_;
    unsigned autoresizingMask_ = 0;
    bool translates_ = true;
    bool hidden_ = false;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;
};

} // namespace sim
