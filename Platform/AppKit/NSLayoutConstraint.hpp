// Layout constraints between the edges, centres and sizes of views, made from the views' anchors and
// solved when the views are laid out. Main thread only.
#pragma once

#include "Platform/CoreGraphics/CGGeometry.hpp"
#include "Platform/Foundation/NSObject.hpp"

#include <memory>
#include <vector>

class NSView;

using NSLayoutPriority = float;
inline constexpr NSLayoutPriority NSLayoutPriorityRequired = 1000;
inline constexpr NSLayoutPriority NSLayoutPriorityDefaultHigh = 750;
inline constexpr NSLayoutPriority NSLayoutPriorityDefaultLow = 250;

enum NSLayoutAttribute : long {
    NSLayoutAttributeNotAnAttribute = 0,
    NSLayoutAttributeLeft = 1,
    NSLayoutAttributeRight = 2,
    NSLayoutAttributeTop = 3,
    NSLayoutAttributeBottom = 4,
    NSLayoutAttributeLeading = 5,
    NSLayoutAttributeTrailing = 6,
    NSLayoutAttributeWidth = 7,
    NSLayoutAttributeHeight = 8,
    NSLayoutAttributeCenterX = 9,
    NSLayoutAttributeCenterY = 10,
};

enum NSLayoutRelation : long {
    NSLayoutRelationLessThanOrEqual = -1,
    NSLayoutRelationEqual = 0,
    NSLayoutRelationGreaterThanOrEqual = 1,
};

// firstItem.firstAttribute RELATION multiplier × secondItem.secondAttribute + constant. Inactive until
// activated; an active constraint belongs to the nearest view that holds both of its views.
class NSLayoutConstraint : public NSObject {
public:
    class Implementation;

    // `secondItem` none (with NSLayoutAttributeNotAnAttribute) for a constant width or height.
    static std::shared_ptr<NSLayoutConstraint>
    constraintWithItem(NSView& firstItem, NSLayoutAttribute firstAttribute, NSLayoutRelation relation,
                       NSView* secondItem, NSLayoutAttribute secondAttribute, CGFloat multiplier,
                       CGFloat constant);
    // Activates them together. A constraint between views that share no superview fails loudly.
    static void activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    static void deactivateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);

    explicit NSLayoutConstraint(std::unique_ptr<Implementation> implementation);
    ~NSLayoutConstraint() override;
    NSLayoutConstraint(const NSLayoutConstraint&) = delete;
    NSLayoutConstraint& operator=(const NSLayoutConstraint&) = delete;

    bool isActive() const;
    void setActive(bool active);
    CGFloat constant() const;
    void setConstant(CGFloat constant);
    NSLayoutPriority priority() const;
    // A required constraint cannot become optional while it is active, nor the other way round.
    void setPriority(NSLayoutPriority priority);
    NSLayoutAttribute firstAttribute() const;
    NSLayoutAttribute secondAttribute() const;
    NSLayoutRelation relation() const;
    CGFloat multiplier() const;

    Implementation& implementation() const { return *implementation_; }

private:
    std::unique_ptr<Implementation> implementation_;
};

// A view's edge, centre or dimension, from which constraints are made. Refers to its view without
// keeping it alive.
class NSLayoutAnchor {
public:
    NSLayoutAnchor(NSView& view, NSLayoutAttribute attribute) : view_(&view), attribute_(attribute) {}
    NSView& view() const { return *view_; }
    NSLayoutAttribute attribute() const { return attribute_; }

protected:
    std::shared_ptr<NSLayoutConstraint> constraint(NSLayoutRelation relation, const NSLayoutAnchor* other,
                                                   CGFloat constant) const;

private:
    NSView* view_;
    NSLayoutAttribute attribute_;
};

// Leading, trailing, left, right and centre X.
class NSLayoutXAxisAnchor : public NSLayoutAnchor {
public:
    using NSLayoutAnchor::NSLayoutAnchor;
    std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const NSLayoutXAxisAnchor& anchor,
                                                                CGFloat constant = 0) const;
    std::shared_ptr<NSLayoutConstraint>
    constraintGreaterThanOrEqualToAnchor(const NSLayoutXAxisAnchor& anchor, CGFloat constant = 0) const;
    std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToAnchor(const NSLayoutXAxisAnchor& anchor,
                                                                          CGFloat constant = 0) const;
};

// Top, bottom and centre Y.
class NSLayoutYAxisAnchor : public NSLayoutAnchor {
public:
    using NSLayoutAnchor::NSLayoutAnchor;
    std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const NSLayoutYAxisAnchor& anchor,
                                                                CGFloat constant = 0) const;
    std::shared_ptr<NSLayoutConstraint>
    constraintGreaterThanOrEqualToAnchor(const NSLayoutYAxisAnchor& anchor, CGFloat constant = 0) const;
    std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToAnchor(const NSLayoutYAxisAnchor& anchor,
                                                                          CGFloat constant = 0) const;
};

// Width and height.
class NSLayoutDimension : public NSLayoutAnchor {
public:
    using NSLayoutAnchor::NSLayoutAnchor;
    std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintGreaterThanOrEqualToConstant(CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToConstant(CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const NSLayoutDimension& anchor,
                                                                CGFloat constant = 0) const;
};
