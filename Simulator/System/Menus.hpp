// Menus on the simulated screen: what each holds, the one menu that is open at a time, and its
// tracking. While a menu is open the main run loop runs in the event-tracking mode, as AppKit's menu
// tracking does, so work scheduled for the default mode waits until it closes and work for the common
// modes goes on. Main thread only.
#pragma once

#include "Simulator/System/Graphics.hpp"
#include "Simulator/System/View.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Machine;

// One item of a menu, as the layer above sets it.
struct MenuItem {
    std::string title;
    bool separator = false;
    bool enabled = true;
    std::string keyEquivalent; // "q" for Command-Q; empty: none
    std::string toolTip;
    std::shared_ptr<View> view; // a custom view shown in place of the title
    // The item's action, run once the menu has closed; empty: none.
    std::function<void()> perform;
};

struct Menu {
    // Runs as the menu is about to open, before it is laid out (the menu's delegate rebuilds it).
    std::function<void()> willOpen;
    std::vector<std::shared_ptr<MenuItem>> items;
};

// An item of a menu as a person reads it: its title (a custom view's accessibility label), whether
// it is a switch and in which state, whether it takes clicks.
struct MenuItemDescription {
    bool separator = false;
    std::string title;
    std::optional<bool> switchOn; // a check box's value
    bool enabled = true;
    std::string toolTip;
    std::string keyEquivalent;
};

class Menus {
public:
    explicit Menus(Machine& machine);

    // The user opens `menu` from the status item `statusItem`: the menu updates itself, opens below
    // the item ("menu opened") and is tracked until it closes ("menu closed"); then the chosen item's
    // action runs. Returns once all of that is done. Nothing happens while another menu is open.
    void track(const std::shared_ptr<Menu>& menu, int statusItem);

    bool isOpen() const { return open_ != nullptr; }
    std::shared_ptr<Menu> openMenu() const;
    // The status item whose menu is open; 0: none.
    int openStatusItem() const;
    // The open menu's frame on the screen, and each item's (none for an item that is not there).
    std::optional<Rect> frame() const;
    std::optional<Rect> itemFrame(std::size_t index) const;

    // Closes the open menu without choosing anything.
    void close();

    enum class ClickResult {
        noMenu,      // no menu is open
        noSuchItem,  // nothing in it has that title
        separator,   // separators take no clicks
        disabled,    // a greyed item: nothing happens, the menu stays open
        chosen,      // the menu closes and the item's action runs
        viewClicked, // the mouse went down and up in the item's view; the menu stays open
    };
    // A click on the item titled `title` (a custom view's accessibility label counts as its title;
    // "..." stands for the ellipsis character), at `where` in its view (its middle when none).
    ClickResult click(std::string_view title, std::optional<Point> where = std::nullopt);
    // The press of assistive software on the element labelled `title`: a view's own press, or choosing
    // a menu item. Its answer; none when the open menu has no such element.
    std::optional<bool> press(std::string_view title);

    // The open menu as assistive software reads it: a menu of menu items, custom views' elements
    // inside their items. None when no menu is open.
    std::optional<AccessibilityNode> accessibilityTree() const;
    // The items of a menu, in order.
    static std::vector<MenuItemDescription> describe(const Menu& menu);

    // Draws the open menu and its items on the screen's canvas.
    void draw(Canvas& canvas) const;

private:
    struct Open {
        std::shared_ptr<Menu> menu;
        int statusItem = 0;
        Rect frame;
        std::vector<Rect> items; // in the menu's coordinates
        std::shared_ptr<MenuItem> chosen;
        bool closing = false;
    };
    void layOut(Open& open, int statusItem) const;
    std::optional<std::size_t> find(std::string_view title) const;

    Machine& machine_;
    std::unique_ptr<Open> open_;
};

} // namespace sim
