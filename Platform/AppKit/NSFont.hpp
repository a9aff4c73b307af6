// Fonts of the system's family. Plain values; any thread.
#pragma once

#include "Platform/CoreGraphics/CGGeometry.hpp"

#include <string>

class NSFont {
public:
    // Size 0 (or less) means the standard size of that kind of text.
    static NSFont systemFontOfSize(CGFloat size);
    static NSFont boldSystemFontOfSize(CGFloat size);
    static NSFont menuFontOfSize(CGFloat size);
    // The standard size of the system font, in points.
    static CGFloat systemFontSize();

    const std::string& fontName() const { return name_; }
    CGFloat pointSize() const { return size_; }
    bool isBold() const { return bold_; }

    friend bool operator==(const NSFont& a, const NSFont& b) = default;

private:
    NSFont(std::string name, CGFloat size, bool bold) : name_(std::move(name)), size_(size), bold_(bold) {}
    std::string name_;
    CGFloat size_;
    bool bold_;
};
