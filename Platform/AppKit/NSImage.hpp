// Images; only the system's symbol images are modelled. Plain values; any thread.
#pragma once

#include <optional>
#include <string>

class NSImage {
public:
    // The system symbol of that name, or none when the system has no such symbol.
    static std::optional<NSImage> imageWithSystemSymbolName(const std::string& name,
                                                            const std::string& accessibilityDescription);
    const std::string& symbolName() const { return symbol_; }
    const std::string& accessibilityDescription() const { return description_; }
    // A template image is drawn in the colour of where it is shown (the menu bar's text colour), not
    // in its own.
    void setTemplate(bool isTemplate) { template_ = isTemplate; }
    bool isTemplate() const { return template_; }

private:
    NSImage(std::string symbol, std::string description)
        : symbol_(std::move(symbol)), description_(std::move(description)) {}
    std::string symbol_;
    std::string description_;
    bool template_ = false;
};
