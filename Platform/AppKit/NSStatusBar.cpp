#include "Platform/AppKit/NSStatusBar.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/StatusBar.hpp"

#include <set>

class NSStatusItem::Implementation {
public:
    int id = 0;
    std::shared_ptr<std::function<void()>> clickHandler = std::make_shared<std::function<void()>>();
};

namespace {

sim::StatusBar& bar() {
    return sim::Machine::current().part<sim::StatusBar>();
}

// The system symbols the program may ask for.
const std::set<std::string, std::less<>>& knownSymbols() {
    static const std::set<std::string, std::less<>> symbols = {"computermouse", "computermouse.fill",
                                                               "checkmark", "gearshape", "xmark"};
    return symbols;
}

} // namespace

std::optional<NSImage> NSImage::imageWithSystemSymbolName(const std::string& name,
                                                          const std::string& accessibilityDescription) {
    if (!knownSymbols().contains(name)) {
        return std::nullopt;
    }
    return NSImage(name, accessibilityDescription);
}

void NSStatusBarButton::setToolTip(const std::string& toolTip) {
    bar().update(item_.implementation().id, [&](sim::StatusItemState& state) { state.toolTip = toolTip; });
}

std::string NSStatusBarButton::toolTip() const {
    return bar().state(item_.implementation().id).toolTip;
}

void NSStatusBarButton::setImage(const std::optional<NSImage>& image) {
    image_ = image;
    bar().update(item_.implementation().id, [&](sim::StatusItemState& state) {
        state.symbol = image ? std::optional<std::string>(image->symbolName()) : std::nullopt;
        state.accessibilityDescription = image ? image->accessibilityDescription() : std::string();
        state.templateImage = image && image->isTemplate();
    });
}

void NSStatusBarButton::setAppearsDisabled(bool disabled) {
    bar().update(item_.implementation().id,
                 [&](sim::StatusItemState& state) { state.appearsDisabled = disabled; });
}

bool NSStatusBarButton::appearsDisabled() const {
    return bar().state(item_.implementation().id).appearsDisabled;
}

void NSStatusBarButton::performClick(const void* /*sender*/) {
    bar().performClick(item_.implementation().id);
}

NSStatusItem::NSStatusItem(std::unique_ptr<Implementation> implementation)
    : implementation_(std::move(implementation)) {}

NSStatusItem::~NSStatusItem() {
    if (auto* machine = sim::Machine::currentOrNull()) {
        machine->part<sim::StatusBar>().removeItem(implementation_->id);
    }
}

void NSStatusItem::setVisible(bool visible) {
    bar().update(implementation_->id, [&](sim::StatusItemState& state) { state.visible = visible; });
}

bool NSStatusItem::isVisible() const {
    return bar().state(implementation_->id).visible;
}

void NSStatusItem::setClickHandler(std::function<void()> handler) {
    *implementation_->clickHandler = std::move(handler);
}

NSStatusBar& NSStatusBar::systemStatusBar() {
    return sim::Machine::current().attachment<NSStatusBar>([] { return std::make_shared<NSStatusBar>(); });
}

std::shared_ptr<NSStatusItem> NSStatusBar::statusItemWithLength(double /*length*/) {
    auto implementation = std::make_unique<NSStatusItem::Implementation>();
    // The bar calls the item's handler on the main thread; the handler is kept by the item.
    std::weak_ptr<std::function<void()>> handler = implementation->clickHandler;
    implementation->id = bar().addItem([handler] {
        if (const auto call = handler.lock(); call && *call) {
            (*call)();
        }
    });
    return std::make_shared<NSStatusItem>(std::move(implementation));
}
