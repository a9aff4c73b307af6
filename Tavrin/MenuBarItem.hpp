// The status item in the menu bar. Main thread.
#pragma once

#include "Platform/AppKit/NSStatusBar.hpp"

#include <memory>
#include <optional>

class AppDelegate;

// The program's whole user interface: the status item, whose icon shows whether the pointer switch is
// on. It refers back to the application delegate without owning it.
class MenuBarItem {
public:
    explicit MenuBarItem(AppDelegate& app);
    MenuBarItem(const MenuBarItem&) = delete;
    MenuBarItem& operator=(const MenuBarItem&) = delete;

    // Shows the state of the "Enabled" switch; redraws only when it changed since the last call.
    void updateIcon(bool on);

    AppDelegate& app;
    std::shared_ptr<NSStatusItem> item;
    std::optional<bool> shownOn; // the state the icon shows; none until the first updateIcon
};
