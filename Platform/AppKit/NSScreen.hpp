// The screens of the machine; only the main one is modelled. Main thread only.
#pragma once

#include "Platform/Foundation/NSGeometry.hpp"

#include <optional>
#include <string>

class NSScreen {
public:
    // The screen with the menu bar; none on a machine without a screen.
    static std::optional<NSScreen> mainScreen();

    const std::string& localizedName() const { return name_; }
    // In points, origin at the bottom left.
    NSRect frame() const { return frame_; }
    // The frame less the menu bar.
    NSRect visibleFrame() const { return visibleFrame_; }
    // Pixels a point: 2 on a Retina display.
    CGFloat backingScaleFactor() const { return scale_; }

private:
    NSScreen(std::string name, NSRect frame, NSRect visibleFrame, CGFloat scale)
        : name_(std::move(name)), frame_(frame), visibleFrame_(visibleFrame), scale_(scale) {}
    std::string name_;
    NSRect frame_;
    NSRect visibleFrame_;
    CGFloat scale_;
};
