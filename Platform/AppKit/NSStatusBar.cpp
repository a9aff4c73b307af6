/*
 * Puts status items into the simulated status bar and opens their menus on a click. The bar holds
 * the shown state under an id, and items and buttons read and write it through that id; the menu
 * and the image are also kept on this side. A click runs the handler given to addItem, which finds
 * the menu through the shared ClickTarget and has it tracked. Destroying an item removes its entry
 * from the bar.
 */
#include "Platform/AppKit/NSStatusBar.hpp"

#include "Platform/AppKit/AppKitBridge.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Menus.hpp"
#include "Simulator/System/StatusBar.hpp"

// What a click on the item's button reaches: the item's id and menu, shared with the status bar's
// handler without the item's lifetime.
struct ClickTarget {
    // Filled in once addItem returns, so the handler reads it at the click rather than capturing
    // it.
    int id = 0;
    std::shared_ptr<NSMenu> menu;
};

class NSStatusItem::Implementation {
public:
    std::shared_ptr<ClickTarget> target = std::make_shared<ClickTarget>();
};

namespace {

sim::StatusBar& bar() {
    return sim::Machine::current().part<sim::StatusBar>();
}

} // namespace

void NSStatusBarButton::setToolTip(const std::string& toolTip) {
    bar().update(item_.implementation().target->id,
                 [&](sim::StatusItemState& state) { state.toolTip = toolTip; });
}

std::string NSStatusBarButton::toolTip() const {
    return bar().state(item_.implementation().target->id).toolTip;
}

void NSStatusBarButton::setImage(const std::optional<NSImage>& image) {
    // Kept whole for image(), since the bar receives only the symbol, description and template
    // flag. Without an image those become none, empty and false.
    image_ = image;
    bar().update(item_.implementation().target->id, [&](sim::StatusItemState& state) {
        state.symbol = image ? std::optional<std::string>(image->symbolName()) : std::nullopt;
        state.accessibilityDescription = image ? image->accessibilityDescription() : std::string();
        state.templateImage = image && image->isTemplate();
    });
}

void NSStatusBarButton::setAppearsDisabled(bool disabled) {
    bar().update(item_.implementation().target->id,
                 [&](sim::StatusItemState& state) { state.appearsDisabled = disabled; });
}

bool NSStatusBarButton::appearsDisabled() const {
    return bar().state(item_.implementation().target->id).appearsDisabled;
}

void NSStatusBarButton::performClick(const void* /*sender*/) {
    bar().performClick(item_.implementation().target->id);
}

NSStatusItem::NSStatusItem(std::unique_ptr<Implementation> implementation)
    : implementation_(std::move(implementation)) {}

NSStatusItem::~NSStatusItem() {
    // An item may be destroyed when there is no current machine; then there is no bar to remove it
    // from.
    if (auto* machine = sim::Machine::currentOrNull()) {
        machine->part<sim::StatusBar>().removeItem(implementation_->target->id);
    }
}

void NSStatusItem::setVisible(bool visible) {
    bar().update(implementation_->target->id, [&](sim::StatusItemState& state) { state.visible = visible; });
}

bool NSStatusItem::isVisible() const {
    return bar().state(implementation_->target->id).visible;
}

const std::shared_ptr<NSMenu>& NSStatusItem::menu() const {
    return implementation_->target->menu;
}

void NSStatusItem::setMenu(std::shared_ptr<NSMenu> menu) {
    // The model is fetched before menu is moved from; a null menu clears both the bar's model and
    // the target's.
    auto model = menu ? appkit::menuModelOf(*menu) : nullptr;
    bar().update(implementation_->target->id, [&](sim::StatusItemState& state) { state.menu = model; });
    implementation_->target->menu = std::move(menu);
}

NSStatusBar& NSStatusBar::systemStatusBar() {
    return sim::Machine::current().attachment<NSStatusBar>([] { return std::make_shared<NSStatusBar>(); });
}

std::shared_ptr<NSStatusItem> NSStatusBar::statusItemWithLength(double /*length*/) {
    auto implementation = std::make_unique<NSStatusItem::Implementation>();
    // The bar calls this on the main thread for each click: the item's menu opens and is tracked.
    std::weak_ptr<ClickTarget> target = implementation->target;
    // The handler holds the target weakly, so a click after the item is gone finds nothing and
    // does nothing. An item without a menu ignores clicks as well.
    implementation->target->id = bar().addItem([target] {
        const auto clicked = target.lock();
        if (clicked && clicked->menu) {
            const auto menu = clicked->menu; // kept while it is open
            sim::Machine::current().part<sim::Menus>().track(appkit::menuModelOf(*menu), clicked->id);
        }
    });
    return std::make_shared<NSStatusItem>(std::move(implementation));
}
