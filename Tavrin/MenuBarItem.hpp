// The status item in the menu bar and its menu. Main thread.
#pragma once

#include "Platform/AppKit/NSMenu.hpp"
#include "Platform/AppKit/NSStatusBar.hpp"
#include "Platform/Foundation/NSObject.hpp"
#include "Tavrin/Shared.hpp"

#include <memory>
#include <optional>
#include <string_view>

class SwitchRow;

// What the menu asks of the application it belongs to (the application delegate): the one reapply
// path and the permission the switches still lack. Main thread.
class MenuBarOwner {
public:
    // Brings the mouse tap and the pointer settings in line with the stored switches; `force` applies
    // the pointer mode even when no earlier apply failed.
    virtual void reapplySwitches(bool force) = 0;
    // Which permission the current switches still lack; none when nothing is missing.
    virtual std::optional<Permission> missingPermission() const = 0;

protected:
    ~MenuBarOwner() = default;
};

// The program's whole user interface: the status item, whose icon shows whether the pointer switch is
// on, and its menu of switch rows and commands, rebuilt each time it opens. It refers back to its
// owner without owning it.
class MenuBarItem : public NSObject, public NSMenuDelegate {
public:
    explicit MenuBarItem(MenuBarOwner& owner);
    ~MenuBarItem() override;
    MenuBarItem(const MenuBarItem&) = delete;
    MenuBarItem& operator=(const MenuBarItem&) = delete;

    // Shows the state of the "Enabled" switch; changes the button only when it changed since the
    // last call.
    void updateIcon(bool on);

    // The menu is about to open: it is rebuilt.
    void menuNeedsUpdate(NSMenu& menu) override;
    // A fresh reapply, then the rows, the permission item when one is missing, and the commands.
    void buildMenu(NSMenu& menu);
    // Every row that exists shows the stored settings again.
    void refreshRows();

    // The rows' actions ("Enabled", "Scroll" or "Buttons"; "NoAcceleration"; the login item).
    void toggleSetting(std::string_view key);
    void togglePrecision();
    void toggleLogin();
    // The menu's commands.
    void grantAccess();
    void hide();
    void quit();

    MenuBarOwner& owner;
    std::shared_ptr<NSStatusItem> item;
    std::shared_ptr<NSMenu> menu;
    std::shared_ptr<SwitchRow> enabledRow;      // "Motion"
    std::shared_ptr<SwitchRow> accelerationRow; // "Precision", the inverse of "NoAcceleration"
    std::shared_ptr<SwitchRow> scrollRow;       // "Scroll Wheel"
    std::shared_ptr<SwitchRow> buttonsRow;      // "Buttons"
    std::shared_ptr<SwitchRow> loginRow;        // "Open at Login"
    std::optional<bool> shownOn;                // the state the icon shows; none until the first updateIcon
};
