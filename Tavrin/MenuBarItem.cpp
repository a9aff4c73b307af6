/*
 * Puts a status item in the menu bar and lets its menu flip the stored switches. Each opening of
 * the menu reapplies the switches, throws the old items away and builds new ones. A click on a row
 * writes the setting, has the application apply it, and then reads every row back from the stored
 * state, so the rows show what is stored and not what was clicked. The row pointers are replaced
 * on each rebuild, so nothing may hold on to a row from an earlier opening.
 */
#include "Tavrin/MenuBarItem.hpp"

#include "Platform/AppKit/NSApplication.hpp"
#include "Platform/Foundation/NSUserDefaults.hpp"
#include "Tavrin/AppDelegate.hpp"
#include "Tavrin/MouseTap.hpp"
#include "Tavrin/Shared.hpp"
#include "Tavrin/SwitchRow.hpp"

#include <string>
#include <string_view>

MenuBarItem::MenuBarItem(AppDelegate& delegate)
    : app(delegate), item(NSStatusBar::systemStatusBar().statusItemWithLength(NSSquareStatusItemLength)),
      menu(std::make_shared<NSMenu>()) {
    menu->setDelegate(this);
    // With automatic enabling on, AppKit would decide by itself which items are enabled each time
    // the menu is shown.
    menu->setAutoenablesItems(false);
    item->setMenu(menu);
    // The button has no image until the first updateIcon.
    item->button().setToolTip(displayName());
}

MenuBarItem::~MenuBarItem() {
    // The menu is shared and may outlive this object, so its pointer back is cleared here.
    menu->setDelegate(nullptr);
}

void MenuBarItem::updateIcon(bool on) {
    // `shownOn` is empty before the first call, so that call gets past this test whatever `on` is.
    if (shownOn && *shownOn == on) {
        return;
    }
    shownOn = on;
    const std::string description = displayName() + " " + (on ? "on" : "off");
    auto image = NSImage::imageWithSystemSymbolName(on ? "computermouse.fill" : "computermouse", description);
    if (image) {
        image->setTemplate(true);
    }
    // A missing symbol leaves the button without an image; the disabled look is set all the same.
    item->button().setImage(image);
    item->button().setAppearsDisabled(!on);
}

void MenuBarItem::menuNeedsUpdate(NSMenu& opening) {
    buildMenu(opening);
}

void MenuBarItem::buildMenu(NSMenu& building) {
    // A pending pointer mode is retried, and the tap and permission states are fresh.
    app.reapplySwitches(false);
    building.removeAllItems();

    // Each row's action refers to this object without keeping it alive.
    const auto addRow = [&](const char* title, std::shared_ptr<SwitchRow> MenuBarItem::*field,
                            std::string_view toolTip, std::function<void(bool)> action) {
        auto row = std::make_shared<SwitchRow>(title, std::move(action));
        auto rowItem = std::make_shared<NSMenuItem>();
        rowItem->setView(row);
        if (!toolTip.empty()) {
            rowItem->setToolTip(std::string(toolTip));
        }
        building.addItem(std::move(rowItem));
        // Replacing the field lets go of the row from the previous opening; from here on
        // `refreshRows` updates the new one.
        this->*field = std::move(row);
    };
    // The actions ignore the value the row passes and flip the stored setting instead, so a row
    // that shows an outdated state cannot write it back.
    addRow("Motion", &MenuBarItem::enabledRow, "Pointer like Windows. Off: macOS' own pointer.",
           [this](bool /*on*/) { toggleSetting(SettingsKey::Enabled); });
    addRow("Precision", &MenuBarItem::accelerationRow,
           "Windows' Enhance pointer precision. Off: constant pointer speed. Tracking speed stays in System "
           "Settings.",
           [this](bool /*on*/) { togglePrecision(); });
    addRow("Scroll Wheel", &MenuBarItem::scrollRow,
           "Mouse wheel like Windows: " + std::to_string(linesPerNotch) +
               " lines a notch, Windows direction. Trackpad untouched.",
           [this](bool /*on*/) { toggleSetting(SettingsKey::Scroll); });
    addRow("Buttons", &MenuBarItem::buttonsRow, "Back/forward mouse buttons.",
           [this](bool /*on*/) { toggleSetting(SettingsKey::Buttons); });

    // Asked after the reapply above, so the item matches the switches as they stand now.
    if (const auto missing = app.missingPermission()) {
        building.addItem(NSMenuItem::separatorItem());
        const char* title = *missing == Permission::inputMonitoring ? "Allow Input Monitoring\u2026"
                                                                    : "Allow Accessibility Access\u2026";
        building.addItem(std::make_shared<NSMenuItem>(title, this, &MenuBarItem::grantAccess, ""));
    }

    building.addItem(NSMenuItem::separatorItem());
    addRow("Open at Login", &MenuBarItem::loginRow, {}, [this](bool /*on*/) { toggleLogin(); });

    building.addItem(NSMenuItem::separatorItem());
    auto hideItem = std::make_shared<NSMenuItem>("Hide from Menu Bar", this, &MenuBarItem::hide, "");
    hideItem->setToolTip(displayName() + " keeps working. Open " + displayName() + " again to show it.");
    building.addItem(std::move(hideItem));
    building.addItem(std::make_shared<NSMenuItem>("Quit " + displayName(), this, &MenuBarItem::quit, "q"));

    // The rows are created with a title and an action only; this gives them their state.
    refreshRows();
}

void MenuBarItem::refreshRows() {
    if (enabledRow) {
        enabledRow->update(boolSetting(SettingsKey::Enabled), true);
    }
    if (accelerationRow) {
        // The setting is stored inverted: "NoAcceleration" false shows Precision on. The row can
        // be used only while Motion is on.
        accelerationRow->update(!noAcceleration(), boolSetting(SettingsKey::Enabled));
    }
    if (scrollRow) {
        scrollRow->update(boolSetting(SettingsKey::Scroll), true);
    }
    if (buttonsRow) {
        buttonsRow->update(boolSetting(SettingsKey::Buttons), true);
    }
    if (loginRow) {
        const auto login = loginItemState();
        loginRow->update(login.on, login.available);
    }
}

void MenuBarItem::toggleSetting(std::string_view key) {
    const bool old = boolSetting(key);
    // The new value must be stored before the reapply, which works from the stored switches. From
    // off, `old` is false, true is stored, and the permission check below runs.
    NSUserDefaults::standardUserDefaults().setBool(!old, key);
    app.reapplySwitches(true);
    // Only a switch just turned on may need a permission, and it is asked for only if never before.
    if (!old) {
        if (const auto missing = app.missingPermission()) {
            promptIfNeeded(*missing);
        }
    }
    refreshRows();
}

// Both the stored and the shown value are inverted, so flipping the setting flips the row too. No
// permission is asked for here.
void MenuBarItem::togglePrecision() {
    const bool old = noAcceleration();
    NSUserDefaults::standardUserDefaults().setBool(!old, SettingsKey::NoAcceleration);
    app.reapplySwitches(true);
    refreshRows();
}

void MenuBarItem::toggleLogin() {
    toggleLoginItem();
    // The row is read back from the login item's actual state, so a change that did not take
    // effect is not shown as done.
    refreshRows();
}

void MenuBarItem::grantAccess() {
    // Checked again at the click, because the permission may have been granted since the menu was
    // built; then nothing is requested.
    if (const auto missing = app.missingPermission()) {
        requestAccess(*missing);
    }
}

void MenuBarItem::hide() {
    NSUserDefaults::standardUserDefaults().setBool(true, SettingsKey::HiddenFromMenuBar);
    app.menuBar->item->setVisible(false);
}

void MenuBarItem::quit() {
    // The application's termination stops the taps and puts macOS' own pointer settings back.
    NSApplication::sharedApplication().terminate(nullptr);
}
