// The menu bar's status items: what each shows (visible or hidden, tooltip, symbol, the disabled look)
// and the clicks on them. Any thread; a click's handler runs on the main thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;
struct Menu;

struct StatusItemState {
    bool visible = true;
    std::string toolTip;
    std::optional<std::string> symbol; // the system symbol of the button's image; none: no image
    std::string accessibilityDescription;
    bool templateImage = false;
    bool appearsDisabled = false;
    int clicks = 0;
    std::shared_ptr<Menu> menu; // the menu a click opens; read on the main thread only
};

class StatusBar {
public:
    explicit StatusBar(Machine& machine);

    // A new item; `clicked` runs on the main thread each time the user clicks it.
    int addItem(std::function<void()> clicked);
    void removeItem(int item);
    StatusItemState state(int item) const;
    void update(int item, const std::function<void(StatusItemState&)>& change);
    // The items in the order they were added.
    std::vector<int> items() const;

    // The user clicks the item (nothing happens for a hidden one); false when there is no such item
    // or it is hidden.
    bool click(int item);
    // The program clicks the item's button itself (performClick:), on the main thread.
    void performClick(int item);

private:
    struct Item {
        int id;
        StatusItemState state;
        std::function<void()> clicked;
    };
    Machine& machine_;
    mutable Mutex mutex_;
    std::vector<Item> items_ GUARDED_BY(mutex_);
    int nextId_ GUARDED_BY(mutex_) = 1;
};

} // namespace sim
