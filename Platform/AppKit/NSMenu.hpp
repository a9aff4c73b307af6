// Menus and their items: titles, actions, key equivalents, tooltips, separators and items that show a
// custom view. Main thread only. Menus and items are owned through std::shared_ptr; a menu keeps its
// items, an item its view.
#pragma once

#include "Platform/AppKit/NSView.hpp"
#include "Platform/Foundation/NSObject.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSMenu;
class NSMenuItem;

// What a menu asks of its delegate. Main thread.
class NSMenuDelegate {
public:
    virtual ~NSMenuDelegate() = default;
    // The menu is about to open: the delegate may change its items now.
    virtual void menuNeedsUpdate(NSMenu& /*menu*/) {}
};

// What choosing an item does; it is given the item.
using NSMenuItemAction = std::function<void(NSMenuItem& sender)>;

class NSMenuItem : public NSObject {
public:
    class Implementation;

    // An item with no title and no action (it may show a view).
    NSMenuItem();
    // initWithTitle:action:keyEquivalent: with the action as a function.
    NSMenuItem(const std::string& title, NSMenuItemAction action, const std::string& keyEquivalent);
    // initWithTitle:action:keyEquivalent: with a target and its method (the target is not kept alive).
    template <typename Target>
    NSMenuItem(const std::string& title, Target* target, void (Target::*action)(),
               const std::string& keyEquivalent)
        : NSMenuItem(
              title, [target, action](NSMenuItem& /*sender*/) { (target->*action)(); }, keyEquivalent) {
        setTarget(target);
    }
    static std::shared_ptr<NSMenuItem> separatorItem();
    ~NSMenuItem() override;
    NSMenuItem(const NSMenuItem&) = delete;
    NSMenuItem& operator=(const NSMenuItem&) = delete;

    const std::string& title() const;
    void setTitle(const std::string& title);
    const std::string& keyEquivalent() const;
    void setKeyEquivalent(const std::string& key);
    bool hasAction() const;
    void setAction(NSMenuItemAction action);
    // The object the action is sent to, for the record; none for an action given as a function.
    const void* target() const;
    void setTarget(const void* target);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    const std::string& toolTip() const;
    void setToolTip(const std::string& toolTip);
    // A view shown in place of the title; it takes the clicks in the item, and the menu stays open.
    const std::shared_ptr<NSView>& view() const;
    void setView(std::shared_ptr<NSView> view);
    bool isSeparatorItem() const;

    Implementation& implementation() const { return *implementation_; }

private:
    std::unique_ptr<Implementation> implementation_;
};

class NSMenu : public NSObject {
public:
    class Implementation;

    explicit NSMenu(const std::string& title = "");
    ~NSMenu() override;
    NSMenu(const NSMenu&) = delete;
    NSMenu& operator=(const NSMenu&) = delete;

    // The delegate is not kept alive.
    NSMenuDelegate* delegate() const;
    void setDelegate(NSMenuDelegate* delegate);
    // On (the default): items with an action are enabled and those without are not, whatever their
    // own setting says. Off: each item's own setting holds.
    bool autoenablesItems() const;
    void setAutoenablesItems(bool autoenables);

    void addItem(std::shared_ptr<NSMenuItem> item);
    void removeAllItems();
    const std::vector<std::shared_ptr<NSMenuItem>>& items() const;
    NSInteger numberOfItems() const;
    // Closes the menu if it is open, choosing nothing.
    void cancelTracking();

    Implementation& implementation() const { return *implementation_; }

private:
    std::unique_ptr<Implementation> implementation_;
};
