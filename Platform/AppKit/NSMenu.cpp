/*
 * Pairs each menu and item with a sim model that the screen reads. Titles, key equivalents,
 * tooltips and the shown enabled state live in the item's model alone, while actions, targets and
 * the item's own enabled setting stay on this side. Control comes back through two callbacks on
 * the models: perform when an item is chosen and willOpen before a menu opens. Both capture a raw
 * this, so the destructors clear them. An item also points back at its menu, from addItem until
 * removeAllItems or the menu's destructor.
 */
#include "Platform/AppKit/NSMenu.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Menus.hpp"

class NSMenuItem::Implementation {
public:
    // What the screen shows of the item and runs when it is chosen.
    std::shared_ptr<sim::MenuItem> item = std::make_shared<sim::MenuItem>();
    NSMenuItemAction action;
    const void* target = nullptr;
    std::shared_ptr<NSView> view;
    // The item's own setting, kept apart from item->enabled so that it survives while autoenabling
    // overrides it.
    bool ownEnabled = true;
    // Not owned; null while the item is in no menu, which addItem requires.
    NSMenu* menu = nullptr;
};

class NSMenu::Implementation {
public:
    std::shared_ptr<sim::Menu> menu = std::make_shared<sim::Menu>();
    // The same items in the same order as menu->items; addItem and removeAllItems change both
    // lists together.
    std::vector<std::shared_ptr<NSMenuItem>> items;
    NSMenuDelegate* delegate = nullptr;
    bool autoenables = true;

    // An item's enabled state as the menu shows it.
    void showEnabled(NSMenuItem& item) const {
        auto& self = item.implementation();
        // For example, an item with an action and setEnabled(false) shows as enabled while
        // autoenabling is on, and as disabled once it is off.
        self.item->enabled = autoenables ? static_cast<bool>(self.action) : self.ownEnabled;
    }
};

NSMenuItem::NSMenuItem() : NSMenuItem("", nullptr, "") {}

NSMenuItem::NSMenuItem(const std::string& title, NSMenuItemAction action, const std::string& keyEquivalent)
    : implementation_(std::make_unique<Implementation>()) {
    appkit::requireMainThread("NSMenuItem");
    auto& self = *implementation_;
    self.action = std::move(action);
    self.item->title = title;
    self.item->keyEquivalent = keyEquivalent;
    self.item->perform = [this] {
        // A copy: the action may change the item.
        if (const auto chosen = implementation_->action) {
            chosen(*this);
        }
    };
}

std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
    auto separator = std::make_shared<NSMenuItem>();
    separator->implementation_->item->separator = true;
    // ownEnabled is what showEnabled uses when autoenabling is off; item->enabled is what shows
    // until then, as addItem leaves separators alone.
    separator->implementation_->ownEnabled = false;
    separator->implementation_->item->enabled = false;
    return separator;
}

NSMenuItem::~NSMenuItem() {
    // The screen may hold the item a little longer; it no longer reaches this object.
    implementation_->item->perform = nullptr;
}

const std::string& NSMenuItem::title() const {
    return implementation_->item->title;
}

void NSMenuItem::setTitle(const std::string& title) {
    implementation_->item->title = title;
}

const std::string& NSMenuItem::keyEquivalent() const {
    return implementation_->item->keyEquivalent;
}

void NSMenuItem::setKeyEquivalent(const std::string& key) {
    implementation_->item->keyEquivalent = key;
}

bool NSMenuItem::hasAction() const {
    return static_cast<bool>(implementation_->action);
}

// In a menu the shown state follows at once, since autoenabling depends on the action; outside one
// it stays as it was until addItem works it out.
void NSMenuItem::setAction(NSMenuItemAction action) {
    implementation_->action = std::move(action);
    if (implementation_->menu != nullptr) {
        implementation_->menu->implementation().showEnabled(*this);
    }
}

const void* NSMenuItem::target() const {
    return implementation_->target;
}

void NSMenuItem::setTarget(const void* target) {
    implementation_->target = target;
}

// Gives the shown state, which can differ from the last setEnabled value while the menu
// autoenables.
bool NSMenuItem::isEnabled() const {
    return implementation_->item->enabled;
}

void NSMenuItem::setEnabled(bool enabled) {
    implementation_->ownEnabled = enabled && !implementation_->item->separator;
    if (implementation_->menu != nullptr) {
        implementation_->menu->implementation().showEnabled(*this);
    } else {
        implementation_->item->enabled = implementation_->ownEnabled;
    }
}

const std::string& NSMenuItem::toolTip() const {
    return implementation_->item->toolTip;
}

void NSMenuItem::setToolTip(const std::string& toolTip) {
    implementation_->item->toolTip = toolTip;
}

const std::shared_ptr<NSView>& NSMenuItem::view() const {
    return implementation_->view;
}

void NSMenuItem::setView(std::shared_ptr<NSView> view) {
    // The node is taken before the move below, which leaves view empty.
    implementation_->item->view = view ? appkit::nodeOf(*view) : nullptr;
    implementation_->view = std::move(view);
}

bool NSMenuItem::isSeparatorItem() const {
    return implementation_->item->separator;
}

NSMenu::NSMenu(const std::string& /*title*/) : implementation_(std::make_unique<Implementation>()) {
    appkit::requireMainThread("NSMenu");
    implementation_->menu->willOpen = [this] {
        if (implementation_->delegate != nullptr) {
            implementation_->delegate->menuNeedsUpdate(*this);
        }
    };
}

NSMenu::~NSMenu() {
    implementation_->menu->willOpen = nullptr;
    // Items held elsewhere can outlive the menu. With a stale pointer, setAction and setEnabled
    // would reach a destroyed menu, and addItem would refuse the item.
    for (const auto& item : implementation_->items) {
        item->implementation().menu = nullptr;
    }
}

NSMenuDelegate* NSMenu::delegate() const {
    return implementation_->delegate;
}

void NSMenu::setDelegate(NSMenuDelegate* delegate) {
    implementation_->delegate = delegate;
}

bool NSMenu::autoenablesItems() const {
    return implementation_->autoenables;
}

void NSMenu::setAutoenablesItems(bool autoenables) {
    implementation_->autoenables = autoenables;
    // Each item's own setting was kept meanwhile, so switching autoenabling off brings it back.
    for (const auto& item : implementation_->items) {
        implementation_->showEnabled(*item);
    }
}

void NSMenu::addItem(std::shared_ptr<NSMenuItem> item) {
    if (!item) {
        failLoudly("NSMenu addItem without an item");
    }
    auto& added = item->implementation();
    // Also catches adding an item twice to this same menu, as its pointer is already set.
    if (added.menu != nullptr) {
        failLoudly("a menu item is added to a menu while it is in another one");
    }
    added.menu = this;
    if (!added.item->separator) {
        implementation_->showEnabled(*item);
    }
    implementation_->menu->items.push_back(added.item);
    // The move comes last because it empties item; the reference added stays valid, since the
    // object itself does not move.
    implementation_->items.push_back(std::move(item));
}

void NSMenu::removeAllItems() {
    for (const auto& item : implementation_->items) {
        item->implementation().menu = nullptr;
    }
    implementation_->menu->items.clear();
    implementation_->items.clear();
}

const std::vector<std::shared_ptr<NSMenuItem>>& NSMenu::items() const {
    return implementation_->items;
}

NSInteger NSMenu::numberOfItems() const {
    return static_cast<NSInteger>(implementation_->items.size());
}

void NSMenu::cancelTracking() {
    auto& menus = sim::Machine::current().part<sim::Menus>();
    // Models are compared, so another menu that happens to be open is left alone.
    if (menus.openMenu() == implementation_->menu) {
        menus.close();
    }
}

namespace appkit {

const std::shared_ptr<sim::Menu>& menuModelOf(const NSMenu& menu) {
    return menu.implementation().menu;
}

} // namespace appkit
