/*
 * Gives each AppKit view a node in the simulated screen's view tree and keeps the view's state in
 * that node, so most methods here read or write it directly. Control also runs the other way: the
 * node calls its client, the nested Implementation, which converts simulated types and calls the
 * view's virtual methods, where subclasses step in. nodeOf and viewOf cross between the two sides.
 */
#include "Platform/AppKit/NSView.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"

// The simulated screen's view of an AppKit view: it keeps the frame, the subviews and what assistive
// software reads, and calls back into the AppKit view to draw and for events.
class NSView::Implementation final : public sim::ViewClient {
public:
    // Runs while the NSView is still under construction, so it may keep the reference but must not
    // call the view's virtual methods: overrides of a subclass are not in place yet.
    Implementation(NSView& view, const NSRect& frame)
        : view_(view), node(std::make_shared<sim::View>(appkit::toSim(frame))) {
        appkit::requireMainThread("NSView");
        node->setClient(this);
    }
    // The node is shared and can outlive the view, for instance while a superview's node or a
    // caller still holds it. Clearing the client keeps it from calling back into a destroyed view.
    ~Implementation() { node->setClient(nullptr); }
    Implementation(const Implementation&) = delete;
    Implementation& operator=(const Implementation&) = delete;

    void draw(sim::Canvas& canvas, const sim::Rect& dirtyRect) override {
        // Makes the canvas the current one for as long as drawRect runs; drawing code such as
        // NSTextField's fetches it through appkit::currentCanvas instead of taking it as a
        // parameter.
        const appkit::DrawingScope scope(canvas);
        view_.drawRect(appkit::fromSim(dirtyRect));
    }
    void mouseDown(const sim::MouseEvent& event) override {
        view_.mouseDown(
            NSEvent(NSEventTypeLeftMouseDown, {event.locationInWindow.x, event.locationInWindow.y}));
    }
    void mouseUp(const sim::MouseEvent& event) override {
        view_.mouseUp(NSEvent(NSEventTypeLeftMouseUp, {event.locationInWindow.x, event.locationInWindow.y}));
    }
    bool accessibilityPress() override { return view_.accessibilityPerformPress(); }
    // The node asks for the size through this call, so an override of NSView::intrinsicContentSize
    // reaches the layout without the node knowing the view's class.
    sim::Size intrinsicContentSize() override {
        const NSSize size = view_.intrinsicContentSize();
        return {size.width, size.height};
    }

    NSView& view() const { return view_; }

    NSView& view_;
    // Const, so the node that had its client set in the constructor is the same one that has it
    // cleared in the destructor.
    const std::shared_ptr<sim::View> node;
};

NSView::NSView(NSRect frame) : implementation_(std::make_unique<Implementation>(*this, frame)) {}

NSView::NSView(const NSCoder& /*coder*/) : NSView(NSZeroRect) {}

// Defined here because the header only declares Implementation, and std::unique_ptr needs the
// complete type to delete it.
NSView::~NSView() = default;

NSRect NSView::frame() const {
    return appkit::fromSim(implementation_->node->frame());
}

void NSView::setFrame(NSRect frame) {
    implementation_->node->setFrame(appkit::toSim(frame));
}

void NSView::setFrameSize(NSSize size) {
    // Reads the whole frame and replaces one part, so the origin is kept and the change takes the
    // same path as setFrame.
    NSRect frame = this->frame();
    frame.size = size;
    setFrame(frame);
}

void NSView::setFrameOrigin(NSPoint origin) {
    NSRect frame = this->frame();
    frame.origin = origin;
    setFrame(frame);
}

NSRect NSView::bounds() const {
    return appkit::fromSim(implementation_->node->bounds());
}

NSView* NSView::superview() const {
    const auto parent = implementation_->node->superview();
    // Null both for a view without a superview and for a parent node whose client is not an
    // NSView's Implementation.
    return parent ? appkit::viewOf(*parent) : nullptr;
}

std::vector<std::shared_ptr<NSView>> NSView::subviews() const {
    std::vector<std::shared_ptr<NSView>> views;
    for (const auto& subview : implementation_->node->subviews()) {
        // The owner is the pointer that addSubview handed over as a std::shared_ptr<NSView>, which
        // is what makes this unchecked cast valid. A node added with an owner of another type
        // would break it.
        views.push_back(std::static_pointer_cast<NSView>(subview.owner));
    }
    return views;
}

void NSView::addSubview(std::shared_ptr<NSView> view) {
    if (!view) {
        return;
    }
    // Fetched in a statement of its own because the order in which arguments are evaluated is not
    // fixed: within the call below, `view` could already be moved from when its node is read.
    const auto node = view->implementation_->node;
    // The owner travels with the node, so the tree keeps the AppKit view alive and not just its
    // node.
    implementation_->node->addSubview(node, std::move(view));
}

void NSView::removeFromSuperview() {
    implementation_->node->removeFromSuperview();
}

bool NSView::isHidden() const {
    return implementation_->node->isHidden();
}

void NSView::setHidden(bool hidden) {
    implementation_->node->setHidden(hidden);
}

unsigned NSView::autoresizingMask() const {
    return implementation_->node->autoresizingMask();
}

void NSView::setAutoresizingMask(unsigned mask) {
    implementation_->node->setAutoresizingMask(mask);
}

bool NSView::translatesAutoresizingMaskIntoConstraints() const {
    return implementation_->node->translatesAutoresizingMaskIntoConstraints();
}

void NSView::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
    implementation_->node->setTranslatesAutoresizingMaskIntoConstraints(translates);
}

void NSView::layoutSubtreeIfNeeded() {
    implementation_->node->layoutSubtreeIfNeeded();
}

NSSize NSView::intrinsicContentSize() const {
    return {NSViewNoIntrinsicMetric, NSViewNoIntrinsicMetric};
}

void NSView::invalidateIntrinsicContentSize() {
    // To be called after a change to anything intrinsicContentSize() is computed from, as
    // NSTextField does for its text and font.
    implementation_->node->invalidateIntrinsicContentSize();
}

NSLayoutXAxisAnchor NSView::leadingAnchor() {
    // Anchors are made anew on each call from this view and one attribute; the view stores none of
    // them.
    return {*this, NSLayoutAttributeLeading};
}
NSLayoutXAxisAnchor NSView::trailingAnchor() {
    return {*this, NSLayoutAttributeTrailing};
}
NSLayoutXAxisAnchor NSView::leftAnchor() {
    return {*this, NSLayoutAttributeLeft};
}
NSLayoutXAxisAnchor NSView::rightAnchor() {
    return {*this, NSLayoutAttributeRight};
}
NSLayoutXAxisAnchor NSView::centerXAnchor() {
    return {*this, NSLayoutAttributeCenterX};
}
NSLayoutYAxisAnchor NSView::topAnchor() {
    return {*this, NSLayoutAttributeTop};
}
NSLayoutYAxisAnchor NSView::bottomAnchor() {
    return {*this, NSLayoutAttributeBottom};
}
NSLayoutYAxisAnchor NSView::centerYAnchor() {
    return {*this, NSLayoutAttributeCenterY};
}
NSLayoutDimension NSView::widthAnchor() {
    return {*this, NSLayoutAttributeWidth};
}
NSLayoutDimension NSView::heightAnchor() {
    return {*this, NSLayoutAttributeHeight};
}

bool NSView::needsDisplay() const {
    return implementation_->node->needsDisplay();
}

void NSView::setNeedsDisplay(bool needsDisplay) {
    implementation_->node->setNeedsDisplay(needsDisplay);
}

void NSView::drawRect(NSRect /*dirtyRect*/) {}

void NSView::mouseDown(const NSEvent& event) {
    // Repeats at each level until an override handles the event; at a view without a superview it
    // is dropped. The location is in window coordinates, so the event can climb unchanged.
    if (NSView* parent = superview()) {
        parent->mouseDown(event);
    }
}

void NSView::mouseUp(const NSEvent& event) {
    if (NSView* parent = superview()) {
        parent->mouseUp(event);
    }
}

bool NSView::isAccessibilityElement() const {
    return implementation_->node->accessibility().element;
}

void NSView::setAccessibilityElement(bool element) {
    implementation_->node->accessibility().element = element;
}

NSAccessibilityRole NSView::accessibilityRole() const {
    return implementation_->node->accessibility().role;
}

void NSView::setAccessibilityRole(const NSAccessibilityRole& role) {
    implementation_->node->accessibility().role = role;
}

std::string NSView::accessibilityLabel() const {
    return implementation_->node->accessibility().label;
}

void NSView::setAccessibilityLabel(const std::string& label) {
    implementation_->node->accessibility().label = label;
}

std::optional<CFPropertyList> NSView::accessibilityValue() const {
    return implementation_->node->accessibility().value;
}

void NSView::setAccessibilityValue(const std::optional<CFPropertyList>& value) {
    // An empty optional removes the value, which differs from setting an empty string.
    implementation_->node->accessibility().value = value;
}

bool NSView::isAccessibilityEnabled() const {
    return implementation_->node->accessibility().enabled;
}

void NSView::setAccessibilityEnabled(bool enabled) {
    implementation_->node->accessibility().enabled = enabled;
}

bool NSView::accessibilityPerformPress() {
    // A subclass that can be pressed overrides this; Implementation::accessibilityPress passes the
    // result back to the node.
    return false;
}

namespace appkit {

// The reference points into the view's Implementation and ends with the view; copy the pointer to
// keep the node for longer.
const std::shared_ptr<sim::View>& nodeOf(const NSView& view) {
    return view.implementation().node;
}

NSView* viewOf(const sim::View& node) {
    // The cast yields null for a client of another class and also for no client, as after the
    // view's destruction, so both cases end in a null result.
    auto* implementation = dynamic_cast<NSView::Implementation*>(node.client());
    return implementation != nullptr ? &implementation->view() : nullptr;
}

} // namespace appkit
