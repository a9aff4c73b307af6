/*
 * Makes a symbol image only after the simulator confirms the name, so an unknown name yields no
 * image.
 */
#include "Platform/AppKit/NSImage.hpp"

#include "Simulator/System/Symbols.hpp"

std::optional<NSImage> NSImage::imageWithSystemSymbolName(const std::string& name,
                                                          const std::string& accessibilityDescription) {
    if (!sim::symbols::exists(name)) {
        return std::nullopt;
    }
    return NSImage(name, accessibilityDescription);
}
