/*
 * Makes colours either as a role name or as fixed components, and turns them into simulator
 * colours only when they are used. Setting a colour and asking for its alpha both go through
 * resolve, so a role is looked up afresh each time. The setters also need a drawing in progress.
 */
#include "Platform/AppKit/NSColor.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/System/Appearance.hpp"

NSColor NSColor::labelColor() {
    return named("labelColor");
}
NSColor NSColor::secondaryLabelColor() {
    return named("secondaryLabelColor");
}
NSColor NSColor::tertiaryLabelColor() {
    return named("tertiaryLabelColor");
}
NSColor NSColor::quaternaryLabelColor() {
    return named("quaternaryLabelColor");
}
NSColor NSColor::textColor() {
    return named("textColor");
}
NSColor NSColor::controlTextColor() {
    return named("controlTextColor");
}
NSColor NSColor::disabledControlTextColor() {
    return named("disabledControlTextColor");
}
NSColor NSColor::controlAccentColor() {
    return named("controlAccentColor");
}
NSColor NSColor::windowBackgroundColor() {
    return named("windowBackgroundColor");
}
NSColor NSColor::separatorColor() {
    return named("separatorColor");
}
NSColor NSColor::whiteColor() {
    return {"", 1, 1, 1, 1};
}
NSColor NSColor::blackColor() {
    return {"", 0, 0, 0, 1};
}
NSColor NSColor::clearColor() {
    return {"", 0, 0, 0, 0};
}
NSColor NSColor::colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    return {"", red, green, blue, alpha};
}

NSColor NSColor::colorWithAlphaComponent(CGFloat alpha) const {
    NSColor color = *this;
    // The copy keeps its role, so the red, green and blue of a named colour are still looked up
    // later.
    color.alpha_ = alpha;
    return color;
}

CGFloat NSColor::alphaComponent() const {
    // Resolves the whole colour, so a role the simulator does not know fails here too, even when
    // an alpha was given.
    return appkit::resolve(*this).alpha;
}

void NSColor::set() const {
    auto& canvas = appkit::currentCanvas("NSColor set");
    canvas.setFillColor(appkit::resolve(*this));
    canvas.setStrokeColor(appkit::resolve(*this));
}

void NSColor::setFill() const {
    appkit::currentCanvas("NSColor setFill").setFillColor(appkit::resolve(*this));
}

void NSColor::setStroke() const {
    appkit::currentCanvas("NSColor setStroke").setStrokeColor(appkit::resolve(*this));
}

namespace appkit {

// Works in three layers: fixed components, then the role's colour if there is one, then the alpha
// override. For labelColor with alpha 0.5, the lookup supplies all four components and 0.5 then
// replaces the last.
sim::Color resolve(const NSColor& color) {
    sim::Color resolved{color.redComponent(), color.greenComponent(), color.blueComponent(),
                        color.fixedAlphaComponent()};
    if (!color.catalogName().empty()) {
        const auto found = sim::appearance::colorNamed(color.catalogName());
        if (!found) {
            failLoudly("no system colour is named " + color.catalogName());
        }
        resolved = *found;
    }
    // Must come after the role lookup, which overwrites the alpha along with the rest.
    if (const auto alpha = color.alphaOverride()) {
        resolved.alpha = *alpha;
    }
    return resolved;
}

} // namespace appkit
