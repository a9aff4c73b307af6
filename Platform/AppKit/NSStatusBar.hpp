// The system status bar, its items and their buttons. Main thread.
#pragma once

#include "Platform/AppKit/NSImage.hpp"
#include "Platform/AppKit/NSMenu.hpp"

#include <memory>
#include <optional>
#include <string>

inline constexpr double NSVariableStatusItemLength = -1;
inline constexpr double NSSquareStatusItemLength = -2;

class NSStatusItem;

class NSStatusBarButton {
public:
    void setToolTip(const std::string& toolTip);
    std::string toolTip() const;
    void setImage(const std::optional<NSImage>& image);
    std::optional<NSImage> image() const { return image_; }
    void setAppearsDisabled(bool disabled);
    bool appearsDisabled() const;
    // Clicks the button as the user would: the item's menu opens, and this returns once it has closed.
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
    // The menu a click on the button opens; the item keeps it.
    const std::shared_ptr<NSMenu>& menu() const;
    void setMenu(std::shared_ptr<NSMenu> menu);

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
