/*
 * Keeps a tree of views in which parents own their subviews and children point back weakly, and
 * lays it out, draws it, hit-tests it and describes it to assistive software. Changes mark layout
 * as needed all the way up to the root; `layoutSubtreeIfNeeded` then solves the whole tree at
 * once, whichever view it is called on. Frames are relative to the superview, while the solver
 * works in root coordinates, so `solveLayout` converts in both directions. Views must be held by a
 * `shared_ptr`, since the tree links come from `weak_from_this` and `shared_from_this`.
 */
#include "Simulator/System/View.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Graphics.hpp"
#include "Simulator/System/LayoutSolver.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace sim {

namespace {

// Splits `delta` evenly among the flexible parts of one axis: the margin before, the length, the
// margin after. Returns how much the origin moves and how much the length grows.
std::pair<double, double> autoresize(double delta, bool flexibleBefore, bool flexibleLength,
                                     bool flexibleAfter) {
    // With a delta of 30 and all three parts flexible, each takes 10: the origin moves 10, the
    // length grows 10, and the margin after gets the remaining 10 without being returned. With
    // nothing flexible the change falls entirely to the margin after.
    const int parts = int(flexibleBefore) + int(flexibleLength) + int(flexibleAfter);
    if (parts == 0) {
        return {0, 0};
    }
    const double share = delta / parts;
    return {flexibleBefore ? share : 0, flexibleLength ? share : 0};
}

void collect(View& view, std::vector<View*>& into) {
    into.push_back(&view);
    for (const auto& subview : view.subviews()) {
        collect(*subview.view, into);
    }
}

double pixelScale() {
    const Machine* machine = Machine::currentOrNull();
    // Falls back to 2 pixels per point when no machine is current or its scale is below 1, so the
    // rounding never divides by zero.
    return machine != nullptr && machine->settings().screenScale >= 1 ? machine->settings().screenScale : 2;
}

} // namespace

View::View(const Rect& frame) : frame_(frame) {}

void View::setFrame(const Rect& frame) {
    // The old size must be taken before the frame is overwritten. A pure move skips the subviews,
    // as their frames are relative to this view's origin.
    const Size oldSize = frame_.size;
    frame_ = frame;
    if (!(oldSize == frame.size)) {
        resizeSubviews(oldSize);
    }
    setNeedsLayout();
    needsDisplay_ = true;
}

void View::resizeSubviews(Size oldSize) {
    const double dx = frame_.size.width - oldSize.width;
    const double dy = frame_.size.height - oldSize.height;
    for (const auto& subview : subviews_) {
        View& child = *subview.view;
        // Constraints place a view that does not translate its mask; a mask of 0 keeps the frame
        // as it is.
        if (!child.translates_ || child.autoresizingMask_ == 0) {
            continue;
        }
        const unsigned mask = child.autoresizingMask_;
        const auto [moveX, growX] =
            autoresize(dx, (mask & autoresizing::minXMargin) != 0, (mask & autoresizing::widthSizable) != 0,
                       (mask & autoresizing::maxXMargin) != 0);
        const auto [moveY, growY] =
            autoresize(dy, (mask & autoresizing::minYMargin) != 0, (mask & autoresizing::heightSizable) != 0,
                       (mask & autoresizing::maxYMargin) != 0);
        Rect frame = child.frame_;
        frame.origin.x += moveX;
        frame.origin.y += moveY;
        // Lengths stop at 0, and the part cut off is not remembered: a width of 10 shrunk by 30
        // becomes 0, and growing by 30 again gives 30.
        frame.size.width = std::max(0.0, frame.size.width + growX);
        frame.size.height = std::max(0.0, frame.size.height + growY);
        // Going through `setFrame` carries the resize on to the child's own subviews.
        child.setFrame(frame);
    }
}

void View::addSubview(const std::shared_ptr<View>& view, std::shared_ptr<void> owner) {
    // Refuses a view that is this one or one of its ancestors: the cycle would make the upward
    // walks, such as `setNeedsLayout`, run forever.
    if (!view || view.get() == this || view->contains(*this)) {
        return;
    }
    // Detaching first keeps a view in one list at a time. Adding a view again to the same
    // superview therefore brings it to the front and replaces its owner.
    view->removeFromSuperview();
    view->superview_ = weak_from_this();
    subviews_.push_back({view, std::move(owner)});
    setNeedsLayout();
    needsDisplay_ = true;
}

void View::removeFromSuperview() {
    const auto parent = superview_.lock();
    superview_.reset();
    if (!parent) {
        return;
    }
    // What the subview's owner holds may go with it: move it out before it is released.
    std::vector<Subview> removed;
    for (auto it = parent->subviews_.begin(); it != parent->subviews_.end();) {
        if (it->view.get() == this) {
            removed.push_back(std::move(*it));
            it = parent->subviews_.erase(it);
        } else {
            ++it;
        }
    }
    // Marks the old parent, since this view no longer has a link upwards. `removed` may hold the
    // last reference to this view, so nothing after its release may touch members.
    parent->setNeedsLayout();
    parent->needsDisplay_ = true;
}

std::shared_ptr<View> View::root() {
    std::shared_ptr<View> top = shared_from_this();
    while (auto parent = top->superview()) {
        top = std::move(parent);
    }
    return top;
}

bool View::contains(const View& other) const {
    // Climbs from `other` instead of searching the subtree, so the cost is the depth of the tree
    // and not its size.
    for (const View* view = &other; view != nullptr;) {
        if (view == this) {
            return true;
        }
        const auto parent = view->superview_.lock();
        view = parent.get();
    }
    return false;
}

std::shared_ptr<View> View::commonAncestor(const std::shared_ptr<View>& a, const std::shared_ptr<View>& b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    // Starts at `a` itself and climbs, so the first view that contains `b` is the deepest common
    // one. If `a` is an ancestor of `b`, the answer is `a`.
    for (std::shared_ptr<View> candidate = a; candidate; candidate = candidate->superview()) {
        if (candidate->contains(*b)) {
            return candidate;
        }
    }
    return nullptr;
}

void View::setHidden(bool hidden) {
    hidden_ = hidden;
    needsDisplay_ = true;
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
    translates_ = translates;
    setNeedsLayout();
}

void View::addConstraint(std::shared_ptr<LayoutConstraint> constraint) {
    // Compares pointers: the same object is held once, but two objects with equal contents are
    // both kept.
    if (std::find(constraints_.begin(), constraints_.end(), constraint) == constraints_.end()) {
        constraints_.push_back(std::move(constraint));
        setNeedsLayout();
    }
}

void View::removeConstraint(const LayoutConstraint& constraint) {
    std::erase_if(constraints_, [&](const auto& held) { return held.get() == &constraint; });
    setNeedsLayout();
}

void View::invalidateIntrinsicContentSize() {
    setNeedsLayout();
}

void View::setNeedsLayout() {
    // Must reach the root, because `layoutSubtreeIfNeeded` looks at the root's flag alone.
    for (View* view = this; view != nullptr;) {
        view->needsLayout_ = true;
        const auto parent = view->superview_.lock();
        view = parent.get();
    }
}

void View::layoutSubtreeIfNeeded() {
    const auto top = root();
    if (top->needsLayout_) {
        top->solveLayout();
    }
}

// Every view of the tree has four variables in the root's coordinates: left, bottom, width, height.
// The root keeps its size; a view that translates its autoresizing mask keeps its frame; the others
// follow their constraints and, less strongly, the size of their content.
void View::solveLayout() {
    std::vector<View*> views;
    collect(*this, views);
    // When every view translates its mask and none holds a constraint, the frames already are the
    // layout, so the flags are cleared without building a solver.
    const bool anyConstrained = std::any_of(views.begin(), views.end(), [](const View* view) {
        return !view->translates_ || !view->constraints_.empty();
    });
    if (!anyConstrained) {
        for (View* view : views) {
            view->needsLayout_ = false;
        }
        return;
    }

    LayoutSolver solver;
    std::map<const View*, std::size_t> first; // the view's first variable: left, then bottom, width, height
    for (const View* view : views) {
        // The accessors below count on the four variables being numbered in a row: if left is 8,
        // bottom is 9, width 10 and height 11.
        const std::size_t left = solver.addVariable();
        solver.addVariable();
        solver.addVariable();
        solver.addVariable();
        first.emplace(view, left);
    }
    using Relation = LayoutSolver::Relation;
    const auto left = [&](const View* view) { return first.at(view); };
    const auto bottom = [&](const View* view) { return first.at(view) + 1; };
    const auto width = [&](const View* view) { return first.at(view) + 2; };
    const auto height = [&](const View* view) { return first.at(view) + 3; };
    const auto fix = [&](std::size_t variable, double value) {
        // Expressions are compared with zero, so fixing a width at 200 is written as width - 200 =
        // 0.
        solver.addConstraint({{{variable, 1}}, -value}, Relation::equal);
    };
    const auto fixOffset = [&](std::size_t variable, std::size_t from, double offset) {
        // The same form for a distance: a child 20 from its parent's left edge gives left(child) -
        // left(parent) - 20 = 0.
        solver.addConstraint({{{variable, 1}, {from, -1}}, -offset}, Relation::equal);
    };

    // The root's left and bottom are 0 whatever its own frame origin is, which makes its bounds
    // the solver's coordinate system.
    fix(left(this), 0);
    fix(bottom(this), 0);
    fix(width(this), frame_.size.width);
    fix(height(this), frame_.size.height);
    for (const View* view : views) {
        if (view == this) {
            continue;
        }
        const View* parent = view->superview_.lock().get();
        // A fixed frame still goes into the solver, so that constraints on other views can refer
        // to its edges.
        if (view->translates_) {
            fixOffset(left(view), left(parent), view->frame_.origin.x);
            fixOffset(bottom(view), bottom(parent), view->frame_.origin.y);
            fix(width(view), view->frame_.size.width);
            fix(height(view), view->frame_.size.height);
            continue;
        }
        // Without these two, the constraints could be met by a negative size.
        solver.addConstraint({{{width(view), 1}}, 0}, Relation::greaterThanOrEqual);
        solver.addConstraint({{{height(view), 1}}, 0}, Relation::greaterThanOrEqual);
        if (view->client_ != nullptr) {
            const Size content = view->client_->intrinsicContentSize();
            for (const auto& [variable, length] :
                 {std::pair{width(view), content.width}, std::pair{height(view), content.height}}) {
                // Each axis gets two one-sided wishes. For a content width of 80, width >= 80 has
                // priority 750 and width <= 80 has 250, so a constraint of priority 500 can
                // stretch the view to 120 but not squeeze it to 60. A negative length adds
                // neither.
                if (length >= 0) {
                    solver.addConstraint({{{variable, 1}}, -length}, Relation::greaterThanOrEqual,
                                         compressionResistancePriority);
                    solver.addConstraint({{{variable, 1}}, -length}, Relation::lessThanOrEqual,
                                         contentHuggingPriority);
                }
            }
        }
    }

    // An attribute as terms of the view's variables.
    const auto terms = [&](const View* view, LayoutAttribute attribute, double sign,
                           std::vector<LayoutSolver::Term>& into) {
        // Edges without a variable of their own are sums: right is left + width, centerX is left +
        // width / 2, and top is bottom + height because y grows upwards. Leading is always left
        // and trailing always right. `sign` scales every term, so it can carry a multiplier as
        // well as a direction.
        switch (attribute) {
        case LayoutAttribute::left:
        case LayoutAttribute::leading:
            into.push_back({left(view), sign});
            break;
        case LayoutAttribute::right:
        case LayoutAttribute::trailing:
            into.push_back({left(view), sign});
            into.push_back({width(view), sign});
            break;
        case LayoutAttribute::bottom:
            into.push_back({bottom(view), sign});
            break;
        case LayoutAttribute::top:
            into.push_back({bottom(view), sign});
            into.push_back({height(view), sign});
            break;
        case LayoutAttribute::width:
            into.push_back({width(view), sign});
            break;
        case LayoutAttribute::height:
            into.push_back({height(view), sign});
            break;
        case LayoutAttribute::centerX:
            into.push_back({left(view), sign});
            into.push_back({width(view), sign / 2});
            break;
        case LayoutAttribute::centerY:
            into.push_back({bottom(view), sign});
            into.push_back({height(view), sign / 2});
            break;
        case LayoutAttribute::none:
            break;
        }
    };
    bool leftOut = false;
    for (const View* holder : views) {
        for (const auto& constraint : holder->constraints_) {
            const auto firstItem = constraint->firstItem.lock();
            const auto secondItem = constraint->secondItem.lock();
            // The second attribute decides whether there is a second side; a second item whose
            // attribute is `none` is ignored.
            const bool hasSecond = constraint->secondAttribute != LayoutAttribute::none;
            if (!firstItem || !first.contains(firstItem.get()) ||
                (hasSecond && (!secondItem || !first.contains(secondItem.get())))) {
                continue; // a constraint whose views left the tree holds nothing
            }
            LayoutSolver::Expression expression;
            // Brings everything to one side: a.width = 0.5 · b.width + 10 becomes a.width - 0.5 ·
            // b.width - 10 = 0. The relation keeps its direction because the first item stays
            // positive.
            expression.constant = -constraint->constant;
            terms(firstItem.get(), constraint->firstAttribute, 1, expression.terms);
            if (hasSecond) {
                terms(secondItem.get(), constraint->secondAttribute, -constraint->multiplier,
                      expression.terms);
            }
            const Relation relation = constraint->relation == LayoutRelation::equal ? Relation::equal
                                      : constraint->relation == LayoutRelation::lessThanOrEqual
                                          ? Relation::lessThanOrEqual
                                          : Relation::greaterThanOrEqual;
            // The solver call must stay on the left of `||`. The other way round, the first
            // constraint left out would short-circuit the rest, and they would never be added.
            leftOut = !solver.addConstraint(expression, relation, constraint->priority) || leftOut;
        }
    }
    // One line for the whole pass, however many constraints were left out.
    if (leftOut) {
        if (Machine* machine = Machine::currentOrNull()) {
            machine->report(LineKind::system,
                            "layout: a constraint that cannot hold with the others is left out");
        }
    }

    const double scale = pixelScale();
    // Rounds to whole pixels: at a scale of 2, 10.3 becomes 20.6, then 21, then 10.5.
    const auto round = [scale](double value) { return std::round(value * scale) / scale; };
    for (View* view : views) {
        view->needsLayout_ = false;
        if (view == this || view->translates_) {
            continue;
        }
        const View* parent = view->superview_.lock().get();
        // Turns root coordinates back into the superview's. The parent's unrounded solver value is
        // used, so its rounding does not add to the child's.
        const double x = solver.value(left(view)) - solver.value(left(parent));
        const double y = solver.value(bottom(view)) - solver.value(bottom(parent));
        const Rect frame{{round(x), round(y)},
                         {round(solver.value(width(view))), round(solver.value(height(view)))}};
        if (!(frame == view->frame_)) {
            // Written directly and not through `setFrame`, which would autoresize subviews the
            // solver has just placed and mark the tree for layout again.
            view->frame_ = frame;
            view->needsDisplay_ = true;
        }
    }
}

void View::display(Canvas& canvas) {
    // A hidden view leaves before its flag is cleared, so it and its subviews keep any pending
    // need for display.
    if (hidden_) {
        return;
    }
    canvas.save();
    canvas.clip(bounds());
    if (client_ != nullptr) {
        client_->draw(canvas, bounds());
    }
    // Cleared after the client has drawn and before the subviews draw: a request made in the
    // client's own `draw` ends here, while one made by a subview stays.
    needsDisplay_ = false;
    // A subview drawn may change the list (it should not); draw from a copy.
    const auto subviews = subviews_;
    for (const auto& subview : subviews) {
        canvas.save();
        // The shift is undone after each subview, so every sibling starts from this view's origin.
        // Clips nest, so a subview is cut to its ancestors' bounds as well.
        canvas.translate(subview.view->frame_.origin.x, subview.view->frame_.origin.y);
        subview.view->display(canvas);
        canvas.restore();
    }
    canvas.restore();
}

std::shared_ptr<View> View::hitTest(Point point) {
    // Tested before the subviews, so a part of a subview that sticks out of this view cannot be
    // hit, just as it is not drawn.
    if (hidden_ || !frame_.contains(point)) {
        return nullptr;
    }
    // Subviews expect this view's coordinates: with an origin of (20, 10), the point (25, 30)
    // becomes (5, 20).
    const Point inside{point.x - frame_.origin.x, point.y - frame_.origin.y};
    // Backwards through the list, because the last subview is drawn in front and must win where
    // siblings overlap.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        if (auto hit = it->view->hitTest(inside)) {
            return hit;
        }
    }
    return shared_from_this();
}

Rect View::frameInRoot() const {
    Rect frame = frame_;
    auto parent = superview_.lock();
    if (!parent) {
        // The root is its own coordinate system, so its frame origin is dropped.
        return bounds();
    }
    // Adds the origin of each ancestor below the root and stops there: a view at x 5 in a panel at
    // x 20 of the root gives 25.
    while (parent && parent->superview()) {
        frame = frame.offsetBy(parent->frame_.origin.x, parent->frame_.origin.y);
        parent = parent->superview();
    }
    return frame;
}

std::vector<AccessibilityNode> View::accessibilityNodes() {
    std::vector<AccessibilityNode> children;
    for (const auto& subview : subviews_) {
        // Skips a hidden subview with everything below it. This view's own hidden flag is not
        // looked at, so the caller has to check it.
        if (subview.view->hidden_) {
            continue;
        }
        auto nodes = subview.view->accessibilityNodes();
        children.insert(children.end(), std::make_move_iterator(nodes.begin()),
                        std::make_move_iterator(nodes.end()));
    }
    // A plain container adds no level: its elements go straight to the nearest ancestor that is an
    // element.
    if (!accessibility_.element) {
        return children;
    }
    AccessibilityNode node;
    node.role = accessibility_.role;
    node.label = accessibility_.label;
    node.value = accessibility_.value;
    node.enabled = accessibility_.enabled;
    // A weak link, so a node that outlives the tree does not keep the view alive.
    node.view = weak_from_this();
    node.children = std::move(children);
    return {std::move(node)};
}

} // namespace sim
