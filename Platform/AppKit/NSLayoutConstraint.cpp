/*
 * Wraps a simulator layout constraint in AppKit's interface. Anchors and direct callers meet in
 * constraintWithItem, which checks the combination and fills in the simulator's constraint, still
 * inactive. Activating it hands that constraint to the common ancestor of its views, which is
 * remembered as the holder; deactivating takes it away from there. The simulator's constraint is
 * shared with the holder, so later changes to the constant or priority are written straight into
 * it and the holder is told to lay out again.
 */
#include "Platform/AppKit/NSLayoutConstraint.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"
#include "Platform/AppKit/NSView.hpp"
#include "Platform/Simulation/FailLoudly.hpp"

// Keeps the attributes and relation as AppKit values beside the simulator's constraint, so the
// getters need no mapping back.
class NSLayoutConstraint::Implementation {
public:
    // Created together with the wrapper and never replaced, so the object removed on deactivation
    // is the one that was added.
    std::shared_ptr<sim::LayoutConstraint> constraint = std::make_shared<sim::LayoutConstraint>();
    NSLayoutAttribute firstAttribute = NSLayoutAttributeNotAnAttribute;
    NSLayoutAttribute secondAttribute = NSLayoutAttributeNotAnAttribute;
    NSLayoutRelation relation = NSLayoutRelationEqual;
    // The view that holds the constraint while it is active.
    std::weak_ptr<sim::View> holder;
    // Kept apart from the holder, which is weak and can expire while the constraint still counts
    // as active.
    bool active = false;
};

namespace {

// NSLayoutAttributeNotAnAttribute, and a value outside the enumeration, leave the switch and
// become none. There is no default case, so a compiler can warn when an enumerator is not handled.
sim::LayoutAttribute attributeOf(NSLayoutAttribute attribute) {
    switch (attribute) {
    case NSLayoutAttributeLeft:
        return sim::LayoutAttribute::left;
    case NSLayoutAttributeRight:
        return sim::LayoutAttribute::right;
    case NSLayoutAttributeTop:
        return sim::LayoutAttribute::top;
    case NSLayoutAttributeBottom:
        return sim::LayoutAttribute::bottom;
    case NSLayoutAttributeLeading:
        return sim::LayoutAttribute::leading;
    case NSLayoutAttributeTrailing:
        return sim::LayoutAttribute::trailing;
    case NSLayoutAttributeWidth:
        return sim::LayoutAttribute::width;
    case NSLayoutAttributeHeight:
        return sim::LayoutAttribute::height;
    case NSLayoutAttributeCenterX:
        return sim::LayoutAttribute::centerX;
    case NSLayoutAttributeCenterY:
        return sim::LayoutAttribute::centerY;
    case NSLayoutAttributeNotAnAttribute:
        break;
    }
    return sim::LayoutAttribute::none;
}

// Equality is also the result for a value outside the enumeration.
sim::LayoutRelation relationOf(NSLayoutRelation relation) {
    switch (relation) {
    case NSLayoutRelationLessThanOrEqual:
        return sim::LayoutRelation::lessThanOrEqual;
    case NSLayoutRelationGreaterThanOrEqual:
        return sim::LayoutRelation::greaterThanOrEqual;
    case NSLayoutRelationEqual:
        break;
    }
    return sim::LayoutRelation::equal;
}

// Sizes mean something on their own, while a position such as a left edge needs another view to be
// measured against.
bool isSize(NSLayoutAttribute attribute) {
    return attribute == NSLayoutAttributeWidth || attribute == NSLayoutAttributeHeight;
}

} // namespace

// Describes first = second * multiplier + constant, or the same with an inequality. With a second
// width of 100, a multiplier of 0.5 and a constant of 8, an equal first width is 58.
std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(
    NSView& firstItem, NSLayoutAttribute firstAttribute, NSLayoutRelation relation, NSView* secondItem,
    NSLayoutAttribute secondAttribute, CGFloat multiplier, CGFloat constant) {
    // The two tests on the second item must agree: null with no attribute passes, and a view with
    // an attribute passes. A view without an attribute, or an attribute without a view, makes them
    // differ and fails.
    if (firstAttribute == NSLayoutAttributeNotAnAttribute ||
        (secondItem == nullptr) != (secondAttribute == NSLayoutAttributeNotAnAttribute)) {
        failLoudly(
            "a layout constraint needs a first attribute, and a second item exactly with a second attribute");
    }
    // Reached with a null second item only when there is no second attribute either, so the
    // constant is all that is left to compare with.
    if (secondItem == nullptr && !isSize(firstAttribute)) {
        failLoudly("only a width or a height can be constrained to a constant");
    }
    auto implementation = std::make_unique<Implementation>();
    auto& made = *implementation->constraint;
    made.firstItem = appkit::nodeOf(firstItem);
    made.firstAttribute = attributeOf(firstAttribute);
    made.relation = relationOf(relation);
    // Without a second view the simulator's second item stays unset, and the attribute below maps
    // to none.
    if (secondItem != nullptr) {
        made.secondItem = appkit::nodeOf(*secondItem);
    }
    made.secondAttribute = attributeOf(secondAttribute);
    made.multiplier = multiplier;
    made.constant = constant;
    implementation->firstAttribute = firstAttribute;
    implementation->secondAttribute = secondAttribute;
    implementation->relation = relation;
    return std::make_shared<NSLayoutConstraint>(std::move(implementation));
}

void NSLayoutConstraint::activateConstraints(
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    // Constraints are activated one by one in the order given; those already active are left as
    // they are.
    for (const auto& constraint : constraints) {
        constraint->setActive(true);
    }
}

void NSLayoutConstraint::deactivateConstraints(
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& constraint : constraints) {
        constraint->setActive(false);
    }
}

NSLayoutConstraint::NSLayoutConstraint(std::unique_ptr<Implementation> implementation)
    : implementation_(std::move(implementation)) {}

// Defined here because the unique_ptr needs the complete Implementation to delete it.
NSLayoutConstraint::~NSLayoutConstraint() = default;

bool NSLayoutConstraint::isActive() const {
    return implementation_->active;
}

// Activation and deactivation are mirror steps, and both keep the flag and the holder in step with
// what the view was given.
void NSLayoutConstraint::setActive(bool active) {
    appkit::requireMainThread("NSLayoutConstraint setActive");
    auto& self = *implementation_;
    // Repeating a state does nothing, so a constraint is not added to its holder twice.
    if (active == self.active) {
        return;
    }
    if (!active) {
        // The holder may already be gone; then there is nothing to remove it from, and only the
        // state here is reset.
        if (const auto holder = self.holder.lock()) {
            holder->removeConstraint(*self.constraint);
        }
        self.holder.reset();
        self.active = false;
        return;
    }
    // The constraint does not keep its views alive, so they are looked up again at activation.
    const auto first = self.constraint->firstItem.lock();
    const auto second = self.constraint->secondItem.lock();
    // For a size set to a constant, second is null and the first view alone determines the holder.
    auto holder = sim::View::commonAncestor(first, second);
    if (!first || !holder) {
        failLoudly("a layout constraint was activated between views that share no superview");
    }
    holder->addConstraint(self.constraint);
    self.holder = holder;
    self.active = true;
}

CGFloat NSLayoutConstraint::constant() const {
    return implementation_->constraint->constant;
}

// Works in either state: an inactive constraint has no holder, so the new value simply waits until
// activation.
void NSLayoutConstraint::setConstant(CGFloat constant) {
    implementation_->constraint->constant = constant;
    if (const auto holder = implementation_->holder.lock()) {
        holder->setNeedsLayout();
    }
}

NSLayoutPriority NSLayoutConstraint::priority() const {
    return static_cast<NSLayoutPriority>(implementation_->constraint->priority);
}

void NSLayoutConstraint::setPriority(NSLayoutPriority priority) {
    auto& constraint = *implementation_->constraint;
    // Read before the new priority is stored, since the check below compares old with new.
    const bool wasRequired = constraint.priority >= static_cast<double>(NSLayoutPriorityRequired);
    // Changes within one side are allowed, for example between two priorities below required.
    // Crossing the boundary is possible only while inactive.
    if (implementation_->active && wasRequired != (priority >= NSLayoutPriorityRequired)) {
        failLoudly("an active layout constraint cannot change between required and optional");
    }
    constraint.priority = static_cast<double>(priority);
    if (const auto holder = implementation_->holder.lock()) {
        holder->setNeedsLayout();
    }
}

NSLayoutAttribute NSLayoutConstraint::firstAttribute() const {
    return implementation_->firstAttribute;
}

NSLayoutAttribute NSLayoutConstraint::secondAttribute() const {
    return implementation_->secondAttribute;
}

NSLayoutRelation NSLayoutConstraint::relation() const {
    return implementation_->relation;
}

CGFloat NSLayoutConstraint::multiplier() const {
    return implementation_->constraint->multiplier;
}

// The common route of all anchor methods, with the multiplier fixed at 1. A null other stands for
// a plain constant and so passes neither view nor attribute, the pairing constraintWithItem
// insists on.
std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraint(NSLayoutRelation relation, const NSLayoutAnchor* other, CGFloat constant) const {
    return NSLayoutConstraint::constraintWithItem(
        *view_, attribute_, relation, other ? &other->view() : nullptr,
        other ? other->attribute() : NSLayoutAttributeNotAnAttribute, 1, constant);
}

// Taking an anchor of the same axis class lets the compiler reject pairing a horizontal edge with
// a vertical one.
std::shared_ptr<NSLayoutConstraint>
NSLayoutXAxisAnchor::constraintEqualToAnchor(const NSLayoutXAxisAnchor& anchor, CGFloat constant) const {
    return constraint(NSLayoutRelationEqual, &anchor, constant);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutXAxisAnchor::constraintGreaterThanOrEqualToAnchor(const NSLayoutXAxisAnchor& anchor,
                                                          CGFloat constant) const {
    // With the other anchor at 50 and a constant of 8, this one must lie at 58 or beyond.
    return constraint(NSLayoutRelationGreaterThanOrEqual, &anchor, constant);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutXAxisAnchor::constraintLessThanOrEqualToAnchor(const NSLayoutXAxisAnchor& anchor,
                                                       CGFloat constant) const {
    return constraint(NSLayoutRelationLessThanOrEqual, &anchor, constant);
}

// Vertical counterparts of the horizontal methods, differing only in the anchor type they accept.
std::shared_ptr<NSLayoutConstraint>
NSLayoutYAxisAnchor::constraintEqualToAnchor(const NSLayoutYAxisAnchor& anchor, CGFloat constant) const {
    return constraint(NSLayoutRelationEqual, &anchor, constant);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutYAxisAnchor::constraintGreaterThanOrEqualToAnchor(const NSLayoutYAxisAnchor& anchor,
                                                          CGFloat constant) const {
    return constraint(NSLayoutRelationGreaterThanOrEqual, &anchor, constant);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutYAxisAnchor::constraintLessThanOrEqualToAnchor(const NSLayoutYAxisAnchor& anchor,
                                                       CGFloat constant) const {
    return constraint(NSLayoutRelationLessThanOrEqual, &anchor, constant);
}

// The null anchor makes this a constraint on one view; it passes the size check because a
// dimension stands for a width or height.
std::shared_ptr<NSLayoutConstraint> NSLayoutDimension::constraintEqualToConstant(CGFloat constant) const {
    return constraint(NSLayoutRelationEqual, nullptr, constant);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutDimension::constraintGreaterThanOrEqualToConstant(CGFloat constant) const {
    return constraint(NSLayoutRelationGreaterThanOrEqual, nullptr, constant);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutDimension::constraintLessThanOrEqualToConstant(CGFloat constant) const {
    return constraint(NSLayoutRelationLessThanOrEqual, nullptr, constant);
}
// Ties one size to another: with the other at 100 and a constant of 20, this one becomes 120.
std::shared_ptr<NSLayoutConstraint>
NSLayoutDimension::constraintEqualToAnchor(const NSLayoutDimension& anchor, CGFloat constant) const {
    return constraint(NSLayoutRelationEqual, &anchor, constant);
}
