// The system status bar, its items, their buttons and the images they show. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr double NSVariableStatusItemLength = -1;
inline constexpr double NSSquareStatusItemLength = -2;

// An image; only the system's symbols are modelled.
class NSImage {
public:
    // The system symbol of that name, or none when the system has no such symbol.
    static std::optional<NSImage> imageWithSystemSymbolName(const std::string& name,
                                                            const std::string& accessibilityDescription);
    const std::string& symbolName() const { return symbol_; }
    const std::string& accessibilityDescription() const { return description_; }
    // A template image is drawn in the menu bar's own colour.
    void setTemplate(bool isTemplate) { template_ = isTemplate; }
    bool isTemplate() const { return template_; }

private:
    NSImage(std::string symbol, std::string description)
        : symbol_(std::move(symbol)), description_(std::move(description)) {}
    std::string symbol_;
    std::string description_;
    bool template_ = false;
};

class NSStatusItem;

class NSStatusBarButton {
public:
    void setToolTip(const std::string& toolTip);
    std::string toolTip() const;
    void setImage(const std::optional<NSImage>& image);
    std::optional<NSImage> image() const { return image_; }
    void setAppearsDisabled(bool disabled);
    bool appearsDisabled() const;
    // Clicks the button as the user would (it opens the item's menu).
    void performClick(const void* sender);

private:
    friend class NSStatusItem;
    explicit NSStatusBarButton(NSStatusItem& item) : item_(item) {}
    NSStatusItem& item_;
    std::optional<NSImage> image_;
};

class NSStatusItem {
public:
    class Implementation;
    explicit NSStatusItem(std::unique_ptr<Implementation> implementation);
    ~NSStatusItem();
    NSStatusItem(const NSStatusItem&) = delete;
    NSStatusItem& operator=(const NSStatusItem&) = delete;

    NSStatusBarButton& button() { return button_; }
    void setVisible(bool visible);
    bool isVisible() const;
    // What a click on the button does (the menu of the item opens); set by the item's owner.
    void setClickHandler(std::function<void()> handler);

    Implementation& implementation() { return *implementation_; }

private:
    std::unique_ptr<Implementation> implementation_;
    NSStatusBarButton button_{*this};
};

class NSStatusBar {
public:
    static NSStatusBar& systemStatusBar();
    std::shared_ptr<NSStatusItem> statusItemWithLength(double length);
};
