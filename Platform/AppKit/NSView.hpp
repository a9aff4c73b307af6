// Views: the rectangles of a window or a menu that draw themselves, take mouse events, are placed by
// their frames or by constraints, and describe themselves to assistive software. Main thread only.
//
// Views are owned through std::shared_ptr: a view keeps its subviews alive, and what holds a view at
// the top of a tree (a window, a menu item) keeps the whole tree.
#pragma once

#include "Platform/AppKit/NSAccessibility.hpp"
#include "Platform/AppKit/NSEvent.hpp"
#include "Platform/AppKit/NSLayoutConstraint.hpp"
#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/Foundation/NSCoder.hpp"
#include "Platform/Foundation/NSGeometry.hpp"
#include "Platform/Foundation/NSObject.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Which parts of a view grow when its superview grows.
enum NSAutoresizingMaskOptions : unsigned {
    NSViewNotSizable = 0,
    NSViewMinXMargin = 1,
    NSViewWidthSizable = 2,
    NSViewMaxXMargin = 4,
    NSViewMinYMargin = 8,
    NSViewHeightSizable = 16,
    NSViewMaxYMargin = 32,
};

// An intrinsic content size of this value means none on that axis.
inline constexpr CGFloat NSViewNoIntrinsicMetric = -1;

class NSView : public NSObject {
public:
    class Implementation;

    // initWithFrame:
    explicit NSView(NSRect frame);
    // initWithCoder: the simulated Mac keeps no archives, so the view starts with a zero frame.
    explicit NSView(const NSCoder& coder);
    ~NSView() override;
    NSView(const NSView&) = delete;
    NSView& operator=(const NSView&) = delete;

    // In the superview's coordinates (points, origin at the bottom left).
    NSRect frame() const;
    // A new size resizes the subviews by their autoresizing masks.
    void setFrame(NSRect frame);
    void setFrameSize(NSSize size);
    void setFrameOrigin(NSPoint origin);
    // The view's own coordinates: its frame's size at the origin.
    NSRect bounds() const;

    NSView* superview() const;
    // Back to front.
    std::vector<std::shared_ptr<NSView>> subviews() const;
    // Adds the view in front of the others, taking it from its old superview.
    void addSubview(std::shared_ptr<NSView> view);
    void removeFromSuperview();

    bool isHidden() const;
    void setHidden(bool hidden);

    unsigned autoresizingMask() const;
    void setAutoresizingMask(unsigned mask);
    // On (the default): the view keeps the frame it is given; off: constraints place it.
    bool translatesAutoresizingMaskIntoConstraints() const;
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);

    // Places every view of the tree that constraints place, if anything changed since the last time.
    void layoutSubtreeIfNeeded();
    // The size the view's content needs; NSViewNoIntrinsicMetric on an axis where it needs none.
    virtual NSSize intrinsicContentSize() const;
    void invalidateIntrinsicContentSize();

    NSLayoutXAxisAnchor leadingAnchor();
    NSLayoutXAxisAnchor trailingAnchor();
    NSLayoutXAxisAnchor leftAnchor();
    NSLayoutXAxisAnchor rightAnchor();
    NSLayoutXAxisAnchor centerXAnchor();
    NSLayoutYAxisAnchor topAnchor();
    NSLayoutYAxisAnchor bottomAnchor();
    NSLayoutYAxisAnchor centerYAnchor();
    NSLayoutDimension widthAnchor();
    NSLayoutDimension heightAnchor();

    // Whether the view is to be drawn again; the next drawing of its window or menu clears it.
    bool needsDisplay() const;
    void setNeedsDisplay(bool needsDisplay);
    // Draws the view's content in its bounds, in the current graphics context; draws nothing here.
    virtual void drawRect(NSRect dirtyRect);

    // Mouse events; here they pass on to the superview.
    virtual void mouseDown(const NSEvent& event);
    virtual void mouseUp(const NSEvent& event);

    // What the view tells assistive software.
    bool isAccessibilityElement() const;
    void setAccessibilityElement(bool element);
    NSAccessibilityRole accessibilityRole() const;
    void setAccessibilityRole(const NSAccessibilityRole& role);
    std::string accessibilityLabel() const;
    void setAccessibilityLabel(const std::string& label);
    std::optional<CFPropertyList> accessibilityValue() const;
    void setAccessibilityValue(const std::optional<CFPropertyList>& value);
    bool isAccessibilityEnabled() const;
    void setAccessibilityEnabled(bool enabled);
    // The press of assistive software; whether it took effect. Nothing to press here: false.
    virtual bool accessibilityPerformPress();

    Implementation& implementation() const { return *implementation_; }

private:
    std::unique_ptr<Implementation> implementation_;
};
