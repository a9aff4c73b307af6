/*
 * Shows one menu at a time: lays it out, draws it and carries clicks and presses to its items.
 * track blocks in a nested run of the main run loop while the menu is open; click, press and
 * close, called meanwhile, record the choice and stop that loop. The chosen action runs in track,
 * after the menu is gone. open_ holds the state of the open menu and is null otherwise. Item
 * rectangles count from the menu's lower left corner, with y growing upwards, and are shifted by
 * the frame to reach screen positions.
 */
#include "Simulator/System/Menus.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Appearance.hpp"
#include "Simulator/System/Screen.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace sim {

namespace {

// The look of a menu, in points.
constexpr double padding = 5;     // above the first item and below the last
constexpr double itemHeight = 22; // an item with a title
constexpr double separatorHeight = 11;
constexpr double titleInset = 18;    // from the left edge to a title
constexpr double trailingInset = 16; // from a key equivalent to the right edge
constexpr double keyGap = 28;        // between a title and its key equivalent
constexpr double cornerRadius = 7;
constexpr Color background{0.955, 0.955, 0.96, 1};

Font menuFont() {
    return {appearance::menuFontSize, false};
}

// A name without a colour falls back to opaque black.
Color role(std::string_view name) {
    return appearance::colorNamed(name).value_or(Color{0, 0, 0, 1});
}

// "⌘Q" for "q".
std::string keyText(const std::string& key) {
    std::string text = "\u2318";
    // toupper is undefined for negative values, so each byte goes through unsigned char first.
    for (const char c : key) {
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// What a person types for the ellipsis character.
bool sameTitle(std::string_view title, std::string_view wanted) {
    if (title == wanted) {
        return true;
    }
    // This works one way only: a wanted "Save..." matches a title that ends in the ellipsis
    // character, but a wanted ellipsis does not match a title with three dots.
    constexpr std::string_view dots = "...";
    constexpr std::string_view ellipsis = "\u2026";
    return wanted.ends_with(dots) && title.ends_with(ellipsis) &&
           title.substr(0, title.size() - ellipsis.size()) == wanted.substr(0, wanted.size() - dots.size());
}

// The first element a custom view shows assistive software, if any.
std::optional<AccessibilityNode> firstElement(View& view) {
    auto nodes = view.accessibilityNodes();
    if (nodes.empty()) {
        return std::nullopt;
    }
    return std::move(nodes.front());
}

// The label of a custom view's first element takes the place of the item's own title, both for
// find and for describe.
std::string titleOf(const MenuItem& item) {
    if (item.view) {
        if (const auto element = firstElement(*item.view)) {
            return element->label;
        }
    }
    return item.title;
}

} // namespace

Menus::Menus(Machine& machine) : machine_(machine) {}

std::shared_ptr<Menu> Menus::openMenu() const {
    return open_ ? open_->menu : nullptr;
}

int Menus::openStatusItem() const {
    return open_ ? open_->statusItem : 0;
}

std::optional<Rect> Menus::frame() const {
    if (!open_) {
        return std::nullopt;
    }
    return open_->frame;
}

std::optional<Rect> Menus::itemFrame(std::size_t index) const {
    if (!open_ || index >= open_->items.size()) {
        return std::nullopt;
    }
    return open_->items[index].offsetBy(open_->frame.minX(), open_->frame.minY());
}

// The menu is as wide as its widest item and hangs below its status item, inside the screen.
void Menus::layOut(Open& open, int statusItem) const {
    // Heights are gathered first because items are placed from the top down while y grows upwards.
    // A title, a separator and a title make 5 + 22 + 11 + 22 + 5 = 65; top starts at 60 and the
    // items land at 38, 27 and 5, which leaves the lower padding.
    const auto& items = open.menu->items;
    double width = 0;
    std::vector<double> heights;
    for (const auto& item : items) {
        if (item->view) {
            width = std::max(width, item->view->frame().size.width);
            heights.push_back(item->view->frame().size.height);
        } else if (item->separator) {
            heights.push_back(separatorHeight);
        } else {
            double needed = titleInset + measureText(item->title, menuFont()).width + trailingInset;
            if (!item->keyEquivalent.empty()) {
                needed += keyGap + measureText(keyText(item->keyEquivalent), menuFont()).width;
            }
            width = std::max(width, std::ceil(needed));
            heights.push_back(itemHeight);
        }
    }
    double total = 2 * padding;
    for (const double height : heights) {
        total += height;
    }
    double top = total - padding;
    open.items.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        top -= heights[i];
        open.items.push_back({{0, top}, {width, heights[i]}});
        // A custom view that resizes with its width spans the menu.
        const auto& view = items[i]->view;
        if (view && (view->autoresizingMask() & autoresizing::widthSizable) != 0) {
            view->setFrame({{0, 0}, {width, heights[i]}});
        }
    }

    const auto& screen = machine_.part<Screen>();
    const Rect whole = screen.frame();
    const auto anchor = screen.statusItemFrame(statusItem);
    double x = anchor ? anchor->minX() : whole.minX();
    const double below = anchor ? anchor->minY() - 1 : whole.maxY() - appearance::menuBarHeight;
    // The menu keeps 4 points from the right edge: at 200 wide on a screen from 0 to 1440, a
    // status item at 1300 gives x = 1236. The left edge is applied last, so it wins when the menu
    // is too wide.
    x = std::max(whole.minX(), std::min(x, whole.maxX() - width - 4));
    open.frame = {{x, below - total}, {width, total}};
}

void Menus::track(const std::shared_ptr<Menu>& menu, int statusItem) {
    if (open_ || !menu) {
        return;
    }
    // willOpen may change the items, so it runs before they are measured. It is called through a
    // copy, which stays valid if the callback replaces menu->willOpen.
    if (menu->willOpen) {
        const auto update = menu->willOpen;
        update();
    }
    auto open = std::make_unique<Open>();
    open->menu = menu;
    open->statusItem = statusItem;
    layOut(*open, statusItem);
    for (const auto& item : menu->items) {
        if (item->view) {
            item->view->layoutSubtreeIfNeeded();
        }
    }
    open_ = std::move(open);
    machine_.report(LineKind::system, "menu opened");

    const auto loop = machine_.mainRunLoop();
    bool stoppedFromOutside = false;
    while (open_ && !open_->closing && !machine_.scheduler().isShutDown()) {
        // close sets closing before it stops the loop, so a stop without that flag came from
        // elsewhere and is passed on once the menu is closed.
        const RunResult result = loop->run(eventTrackingMode);
        if (result == RunResult::stopped && open_ && !open_->closing) {
            stoppedFromOutside = true;
            break;
        }
    }
    // The choice is taken out before open_ is cleared. The action runs after that, so it finds no
    // open menu and can open another.
    const auto chosen = open_ ? open_->chosen : nullptr;
    open_.reset();
    machine_.report(LineKind::system, "menu closed");
    if (stoppedFromOutside) {
        // The stop was meant for the run loop outside the menu (the application is quitting).
        loop->stop();
        return;
    }
    if (chosen && chosen->perform && !machine_.scheduler().isShutDown()) {
        // The copy keeps the function alive if the action replaces or drops its own item.
        const auto perform = chosen->perform;
        perform();
    }
}

// Marks the menu and stops the loop; open_ itself is cleared by track when the loop returns. The
// flag must come first, as track uses it to tell this stop from a foreign one. A second call does
// nothing.
void Menus::close() {
    if (!open_ || open_->closing) {
        return;
    }
    open_->closing = true;
    machine_.mainRunLoop()->stop();
}

// Needs an open menu, which click checks beforehand. The first match from the top wins.
std::optional<std::size_t> Menus::find(std::string_view title) const {
    const auto& items = open_->menu->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i]->separator && sameTitle(titleOf(*items[i]), title)) {
            return i;
        }
    }
    return std::nullopt;
}

Menus::ClickResult Menus::click(std::string_view title, std::optional<Point> where) {
    if (!open_) {
        return ClickResult::noMenu;
    }
    const auto index = find(title);
    if (!index) {
        return ClickResult::noSuchItem;
    }
    const auto item = open_->menu->items[*index];
    if (item->separator) {
        return ClickResult::separator;
    }
    // A given point lies within the view; without one its centre is used. For an item at {0, 38}
    // the point {10, 5} becomes {10, 43} in the menu, and the events carry that. hitTest gets the
    // point with the view's frame origin added instead. The menu stays open afterwards.
    if (item->view) {
        const auto view = item->view;
        view->layoutSubtreeIfNeeded();
        const Rect bounds = view->bounds();
        const Point point = where.value_or(Point{bounds.midX(), bounds.midY()});
        const Rect itemRect = open_->items[*index];
        const Point inWindow{itemRect.minX() + point.x, itemRect.minY() + point.y};
        const auto hit = view->hitTest({view->frame().minX() + point.x, view->frame().minY() + point.y});
        if (hit && hit->client() != nullptr) {
            hit->client()->mouseDown({MouseEvent::Type::down, inWindow});
        }
        // The client is asked for again, as handling mouseDown may have removed it.
        if (hit && hit->client() != nullptr) {
            hit->client()->mouseUp({MouseEvent::Type::up, inWindow});
        }
        return ClickResult::viewClicked;
    }
    if (!item->enabled) {
        return ClickResult::disabled;
    }
    // The action does not run here; track performs it once the loop has stopped.
    open_->chosen = item;
    close();
    return ClickResult::chosen;
}

// An empty answer means that no menu is open or nothing has that title; false means that the match
// could not be pressed. Items with plain titles are tried before the elements of custom views.
std::optional<bool> Menus::press(std::string_view title) {
    if (!open_) {
        return std::nullopt;
    }
    for (const auto& item : open_->menu->items) {
        if (!item->separator && !item->view && sameTitle(item->title, title)) {
            if (!item->enabled) {
                return false;
            }
            open_->chosen = item;
            close();
            return true;
        }
    }
    // A depth-first search of the custom views' elements.
    const std::function<std::optional<bool>(const AccessibilityNode&)> search =
        [&](const AccessibilityNode& node) -> std::optional<bool> {
        // A match ends the search even if its view is gone or has no client, so later elements
        // with the same label are not tried.
        if (sameTitle(node.label, title)) {
            const auto view = node.view.lock();
            if (view && view->client() != nullptr) {
                return view->client()->accessibilityPress();
            }
            return false;
        }
        for (const auto& child : node.children) {
            if (auto pressed = search(child)) {
                return pressed;
            }
        }
        return std::nullopt;
    };
    for (const auto& item : open_->menu->items) {
        if (!item->view) {
            continue;
        }
        for (const auto& node : item->view->accessibilityNodes()) {
            if (auto pressed = search(node)) {
                return pressed;
            }
        }
    }
    return std::nullopt;
}

std::optional<AccessibilityNode> Menus::accessibilityTree() const {
    if (!open_) {
        return std::nullopt;
    }
    AccessibilityNode menu;
    menu.role = "AXMenu";
    for (const auto& item : open_->menu->items) {
        AccessibilityNode node;
        node.role = "AXMenuItem";
        node.label = item->title;
        node.enabled = item->enabled && !item->separator;
        if (item->view) {
            node.children = item->view->accessibilityNodes();
        }
        menu.children.push_back(std::move(node));
    }
    return menu;
}

std::vector<MenuItemDescription> Menus::describe(const Menu& menu) {
    std::vector<MenuItemDescription> described;
    for (const auto& item : menu.items) {
        MenuItemDescription description;
        description.separator = item->separator;
        description.title = titleOf(*item);
        description.enabled = item->enabled;
        description.toolTip = item->toolTip;
        description.keyEquivalent = item->keyEquivalent;
        if (item->view) {
            // For a custom view the first element decides: its enabled state replaces the item's,
            // and a check box with a boolean value also sets switchOn.
            if (const auto element = firstElement(*item->view)) {
                description.enabled = element->enabled;
                if (element->role == "AXCheckBox" && element->value) {
                    if (const auto* on = element->value->boolean()) {
                        description.switchOn = *on;
                    }
                }
            }
        }
        described.push_back(std::move(description));
    }
    return described;
}

void Menus::draw(Canvas& canvas) const {
    if (!open_) {
        return;
    }
    const Rect frame = open_->frame;
    const Path outline = Path::roundedRect(frame, cornerRadius, cornerRadius);
    // save and restore limit the shadow to the background; the items are drawn without it.
    canvas.save();
    canvas.setShadow(Shadow{{0, 0, 0, 0.3}, {0, -6}, 20});
    canvas.setFillColor(background);
    canvas.fill(outline);
    canvas.restore();

    const auto& items = open_->menu->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = *items[i];
        const Rect rect = open_->items[i].offsetBy(frame.minX(), frame.minY());
        if (item.separator) {
            canvas.setFillColor(role("separatorColor"));
            canvas.fill(Path::rect({{rect.minX() + 10, std::round(rect.midY())}, {rect.size.width - 20, 1}}));
        } else if (item.view) {
            canvas.save();
            canvas.translate(rect.minX(), rect.minY());
            item.view->layoutSubtreeIfNeeded();
            item.view->display(canvas);
            canvas.restore();
        } else {
            const Color text = item.enabled ? role("labelColor") : role("disabledControlTextColor");
            const double height = measureText(item.title, menuFont()).height;
            // y grows upwards, so the text's top edge is the middle plus half its height: a middle
            // of 100 and a height of 17 give 108.5, rounded to 109.
            const double top = std::round(rect.midY() + height / 2);
            canvas.drawText(item.title, menuFont(), text, {rect.minX() + titleInset, top});
            if (!item.keyEquivalent.empty()) {
                const std::string key = keyText(item.keyEquivalent);
                const double width = measureText(key, menuFont()).width;
                canvas.drawText(key, menuFont(), item.enabled ? role("secondaryLabelColor") : text,
                                {rect.maxX() - trailingInset - width, top});
            }
        }
    }
    // A hairline edge keeps the menu apart from a light background.
    canvas.setStrokeColor({0, 0, 0, 0.12});
    // A stroke is centred on its path, so an inset of half its width, 0.25, keeps the line inside
    // the frame.
    canvas.stroke(Path::roundedRect(frame.insetBy(0.25, 0.25), cornerRadius, cornerRadius), 0.5);
}

} // namespace sim
