// Text fields; only labels are modelled: text that is not editable, drawn without border or background.
// Main thread only.
#pragma once

#include "Platform/AppKit/NSColor.hpp"
#include "Platform/AppKit/NSFont.hpp"
#include "Platform/AppKit/NSView.hpp"

#include <memory>
#include <string>

class NSTextField : public NSView {
    struct LabelKey {
        explicit LabelKey() = default;
    };

public:
    // A label in the system font at the standard size and the label colour, as large as its text.
    static std::shared_ptr<NSTextField> labelWithString(const std::string& stringValue);
    NSTextField(LabelKey key, const std::string& stringValue);

    const std::string& stringValue() const { return stringValue_; }
    void setStringValue(const std::string& stringValue);
    const NSFont& font() const { return font_; }
    void setFont(const NSFont& font);
    const NSColor& textColor() const { return textColor_; }
    void setTextColor(const NSColor& color);

    // The text's size and a margin of 2 points on either side.
    NSSize intrinsicContentSize() const override;
    // Sets the frame's size to the intrinsic size.
    void sizeToFit();
    // One line of text at the top of the bounds, after the margin, cut off where the bounds end.
    void drawRect(NSRect dirtyRect) override;

private:
    std::string stringValue_;
    NSFont font_;
    NSColor textColor_;
};
