// Colours, most of them by the role they play (label text, accent, ...), resolved in the appearance in
// force when something is drawn. Plain values; any thread; `set`, `setFill` and `setStroke` only while
// a view draws, on the main thread.
#pragma once

#include "Platform/CoreGraphics/CGGeometry.hpp"

#include <optional>
#include <string>

class NSColor {
public:
    // Text of labels and controls, from the strongest to the faintest.
    static NSColor labelColor();
    static NSColor secondaryLabelColor();
    static NSColor tertiaryLabelColor();
    static NSColor quaternaryLabelColor();
    static NSColor textColor();
    static NSColor controlTextColor();
    static NSColor disabledControlTextColor();
    // The user's accent colour (blue unless System Settings says otherwise).
    static NSColor controlAccentColor();
    static NSColor windowBackgroundColor();
    static NSColor separatorColor();
    static NSColor whiteColor();
    static NSColor blackColor();
    static NSColor clearColor();
    static NSColor colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);

    // The same colour with this alpha component in place of its own.
    NSColor colorWithAlphaComponent(CGFloat alpha) const;
    // The colour's opacity as it is drawn now: a role's own alpha in the appearance in force (a faint
    // label colour is mostly transparent), or the one given by colorWithAlphaComponent.
    CGFloat alphaComponent() const;

    // The role's name ("labelColor"), or empty for a colour of fixed components.
    const std::string& catalogName() const { return role_; }
    // The alpha component given by colorWithAlphaComponent, if any.
    std::optional<CGFloat> alphaOverride() const { return alpha_; }
    // The fixed components (for a colour without a role).
    CGFloat redComponent() const { return red_; }
    CGFloat greenComponent() const { return green_; }
    CGFloat blueComponent() const { return blue_; }
    CGFloat fixedAlphaComponent() const { return fixedAlpha_; }

    // The colour of later fills and strokes, or of fills only or strokes only, in the current
    // graphics context.
    void set() const;
    void setFill() const;
    void setStroke() const;

    friend bool operator==(const NSColor& a, const NSColor& b) = default;

private:
    NSColor(std::string role, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
        : role_(std::move(role)), red_(red), green_(green), blue_(blue), fixedAlpha_(alpha) {}
    static NSColor named(const char* role) { return {role, 0, 0, 0, 1}; }

    std::string role_;
    CGFloat red_ = 0;
    CGFloat green_ = 0;
    CGFloat blue_ = 0;
    CGFloat fixedAlpha_ = 1;
    std::optional<CGFloat> alpha_;
};
