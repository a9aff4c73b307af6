/*
 * Keeps a list of items under one mutex and passes clicks on them to the handlers they were added
 * with. State leaves as copies and changes come in through a callback that `update` runs under the
 * lock. Reports and click handlers run after the lock is released, so a handler can call back into
 * this class. The two click paths differ: `click` queues the handler on the main run loop, while
 * `performClick` runs it before returning.
 */
#include "Simulator/System/StatusBar.hpp"

#include "Simulator/Runtime/Machine.hpp"

#include <algorithm>

namespace sim {

StatusBar::StatusBar(Machine& machine) : machine_(machine) {}

int StatusBar::addItem(std::function<void()> clicked) {
    const ScopedLock guard(mutex_);
    // Ids count up from 1 and are not reused after a removal, so a stale id finds nothing instead
    // of another item.
    const int id = nextId_++;
    items_.push_back(Item{id, {}, std::move(clicked)});
    return id;
}

void StatusBar::removeItem(int item) {
    const ScopedLock guard(mutex_);
    std::erase_if(items_, [item](const Item& i) { return i.id == item; });
}

StatusItemState StatusBar::state(int item) const {
    const ScopedLock guard(mutex_);
    for (const auto& i : items_) {
        if (i.id == item) {
            return i.state;
        }
    }
    return {};
}

void StatusBar::update(int item, const std::function<void(StatusItemState&)>& change) {
    std::string visibility;
    {
        const ScopedLock guard(mutex_);
        for (auto& i : items_) {
            if (i.id == item) {
                const bool wasVisible = i.state.visible;
                // Edits the stored state in place while the mutex is held, so `state` on another
                // thread cannot copy it half changed.
                change(i.state);
                if (wasVisible != i.state.visible) {
                    visibility = i.state.visible ? "shown" : "hidden";
                }
            }
        }
    }
    if (!visibility.empty()) {
        machine_.report(LineKind::system, "status item " + visibility);
    }
}

std::vector<int> StatusBar::items() const {
    const ScopedLock guard(mutex_);
    std::vector<int> ids;
    for (const auto& i : items_) {
        ids.push_back(i.id);
    }
    return ids;
}

bool StatusBar::click(int item) {
    std::function<void()> clicked;
    {
        const ScopedLock guard(mutex_);
        const auto found =
            std::find_if(items_.begin(), items_.end(), [item](const Item& i) { return i.id == item; });
        if (found == items_.end() || !found->state.visible) {
            return false;
        }
        ++found->state.clicks;
        // A copy, since another thread may remove the item once the lock is gone.
        clicked = found->clicked;
    }
    machine_.report(LineKind::system, "status item clicked");
    if (clicked) {
        machine_.mainRunLoop()->perform(std::move(clicked));
    }
    return true;
}

void StatusBar::performClick(int item) {
    std::function<void()> clicked;
    {
        const ScopedLock guard(mutex_);
        const auto found =
            std::find_if(items_.begin(), items_.end(), [item](const Item& i) { return i.id == item; });
        if (found == items_.end()) {
            return;
        }
        // Visibility is not checked here: a hidden item counts the click and runs its handler too.
        ++found->state.clicks;
        clicked = found->clicked;
    }
    machine_.report(LineKind::system, "status item clicked by the program");
    if (clicked) {
        clicked();
    }
}

} // namespace sim
