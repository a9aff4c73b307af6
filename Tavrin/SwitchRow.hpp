// The switch rows of the status menu, private to the menu bar's files: a label on the left and a small
// drawn on/off switch on the right; a click anywhere in the row flips the switch. Main thread only.
#pragma once

#include "Platform/AppKit/NSTextField.hpp"
#include "Platform/AppKit/NSView.hpp"
#include "Platform/Foundation/NSCoder.hpp"

#include <functional>
#include <memory>
#include <string>

// A pill-shaped switch: an accent-coloured track with the knob at its right end when on, a faint track
// with the knob at its left end when off, faded when it takes no clicks.
class AccentSwitch final : public NSView {
public:
    explicit AccentSwitch(NSRect frame);
    explicit AccentSwitch(const NSCoder& coder);

    bool isOn() const { return isOn_; }
    void setOn(bool on);
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled);

    void drawRect(NSRect dirtyRect) override;

private:
    bool isOn_ = false;
    bool isEnabled_ = true;
};

// A row of the menu: its title and its switch, laid out by constraints in a 220 × 28 point view that
// grows with the menu's width. Rows are only made in code.
class SwitchRow final : public NSView {
public:
    SwitchRow(const std::string& title, std::function<void(bool)> action);
    // Rows are not loaded from archives: none.
    static std::shared_ptr<SwitchRow> initWithCoder(const NSCoder& coder);

    // Shows the switch on or off, and taking clicks or greyed.
    void update(bool on, bool enabled);
    // Flips the switch and calls `action` with its new state, if it takes clicks.
    void press();
    // Any mouse-up in the row presses it; the menu stays open.
    void mouseUp(const NSEvent& event) override;
    // The press of assistive software: whether it took effect (the row takes clicks).
    bool accessibilityPerformPress() override;

    std::shared_ptr<NSTextField> label;
    std::shared_ptr<AccentSwitch> toggle;
    std::function<void(bool)> action;
};
