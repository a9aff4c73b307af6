/*
 * Draws a pill-shaped switch and wraps it with a title into a menu row. The row keeps no on/off
 * state of its own: the switch holds both flags, and the row reads them back when pressed. State
 * comes in through `update`, which sets the switch, the title's colour and the accessibility
 * values together. Mouse and assistive presses both go through `press`, which flips the switch and
 * then reports to `action`.
 */
#include "Tavrin/SwitchRow.hpp"

#include "Platform/AppKit/NSBezierPath.hpp"
#include "Platform/AppKit/NSColor.hpp"
#include "Platform/AppKit/NSFont.hpp"
#include "Platform/AppKit/NSGraphicsContext.hpp"
#include "Platform/AppKit/NSShadow.hpp"

AccentSwitch::AccentSwitch(NSRect frame) : NSView(frame) {}

AccentSwitch::AccentSwitch(const NSCoder& coder) : NSView(coder) {}

void AccentSwitch::setOn(bool on) {
    isOn_ = on;
    setNeedsDisplay(true);
}

void AccentSwitch::setEnabled(bool enabled) {
    isEnabled_ = enabled;
    setNeedsDisplay(true);
}

void AccentSwitch::drawRect(NSRect /*dirtyRect*/) {
    const NSRect r = NSInsetRect(bounds(), 0.5, 0.5);
    const CGFloat radius = NSHeight(r) / 2;
    NSColor track = isOn_ ? NSColor::controlAccentColor() : NSColor::quaternaryLabelColor();
    // A greyed switch fades: its colour keeps its own opacity, times 0.35 (the off track's colour is
    // already faint; the accent colour is opaque).
    if (!isEnabled_) {
        track = track.colorWithAlphaComponent(track.alphaComponent() * 0.35);
    }
    track.setFill();
    NSBezierPath::bezierPathWithRoundedRect(r, radius, radius).fill();

    // The knob keeps a 2 point gap inside the track. In the row's 32 × 18 switch, r is 31 × 17
    // from (0.5, 0.5), so the knob is 13 across, at x 16.5 when on and 2.5 when off.
    const CGFloat d = NSHeight(r) - 4;
    const CGFloat x = isOn_ ? NSMaxX(r) - d - 2 : NSMinX(r) + 2;
    const CGFloat y = NSMinY(r) + 2;
    // The shadow falls on the knob only: it ends with the restored state.
    NSGraphicsContext::saveGraphicsState();
    NSShadow shadow;
    shadow.setShadowColor(NSColor::blackColor().colorWithAlphaComponent(0.25));
    shadow.setShadowOffset(NSMakeSize(0, -0.5));
    shadow.setShadowBlurRadius(1);
    shadow.set();
    const NSColor knob = NSColor::whiteColor();
    knob.colorWithAlphaComponent(knob.alphaComponent() * (isEnabled_ ? 1.0 : 0.7)).setFill();
    NSBezierPath::bezierPathWithOvalInRect(NSMakeRect(x, y, d, d)).fill();
    NSGraphicsContext::restoreGraphicsState();
}

SwitchRow::SwitchRow(const std::string& title, std::function<void(bool)> rowAction)
    : NSView(NSMakeRect(0, 0, 220, 28)), label(NSTextField::labelWithString(title)),
      toggle(std::make_shared<AccentSwitch>(NSZeroRect)), action(std::move(rowAction)) {
    setAutoresizingMask(NSViewWidthSizable);
    label->setFont(NSFont::menuFontOfSize(0));
    // Without this, each subview's frame would become constraints too and conflict with those
    // below; the switch's frame is zero, so its size comes from them alone.
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    toggle->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(label);
    addSubview(toggle);
    // Activated only after both subviews are added: constraints between views need a common
    // ancestor.
    NSLayoutConstraint::activateConstraints({
        label->leadingAnchor().constraintEqualToAnchor(leadingAnchor(), 16),
        label->centerYAnchor().constraintEqualToAnchor(centerYAnchor()),
        toggle->leadingAnchor().constraintGreaterThanOrEqualToAnchor(label->trailingAnchor(), 20),
        toggle->trailingAnchor().constraintEqualToAnchor(trailingAnchor(), -16),
        toggle->centerYAnchor().constraintEqualToAnchor(centerYAnchor()),
        toggle->widthAnchor().constraintEqualToConstant(32),
        toggle->heightAnchor().constraintEqualToConstant(18),
    });
    setAccessibilityElement(true);
    setAccessibilityRole(NSAccessibilityCheckBoxRole);
    setAccessibilityLabel(title);
}

std::shared_ptr<SwitchRow> SwitchRow::initWithCoder(const NSCoder& /*coder*/) {
    return nullptr;
}

void SwitchRow::update(bool on, bool enabled) {
    toggle->setOn(on);
    toggle->setEnabled(enabled);
    label->setTextColor(enabled ? NSColor::labelColor() : NSColor::disabledControlTextColor());
    setAccessibilityValue(CFPropertyList(on));
    setAccessibilityEnabled(enabled);
}

void SwitchRow::press() {
    if (!toggle->isEnabled()) {
        return;
    }
    // Flipped before the call, so `action` gets the new state: from off, it receives true. With an
    // empty `action` the switch still flips.
    toggle->setOn(!toggle->isOn());
    if (action) {
        action(toggle->isOn());
    }
}

void SwitchRow::mouseUp(const NSEvent& /*event*/) {
    press();
}

bool SwitchRow::accessibilityPerformPress() {
    // Read before the press, since `action` may run code that changes the enabled flag; the answer
    // is about the moment of the press.
    const bool enabled = toggle->isEnabled();
    press();
    return enabled;
}
