/*
 * Keeps windows in one vector, front first, so the order of the elements is the stacking order.
 * Opening inserts at the front, raising moves an application's windows there, and a hit test takes
 * the first window that holds the point.
 */
#include "Simulator/System/Windows.hpp"

#include <algorithm>

namespace sim {

void WindowList::open(WindowDescription window) {
    windows_.insert(windows_.begin(), std::move(window));
}

void WindowList::raise(std::string_view application) {
    std::stable_partition(windows_.begin(), windows_.end(),
                          [&](const WindowDescription& window) { return window.application == application; });
}

bool WindowList::hasWindows(std::string_view application) const {
    return std::any_of(windows_.begin(), windows_.end(),
                       [&](const WindowDescription& window) { return window.application == application; });
}

std::optional<std::string> WindowList::ownerAt(double x, double y) const {
    if (const std::string* owner = ownerNameAt(x, y)) {
        return *owner;
    }
    return std::nullopt;
}

const std::string* WindowList::ownerNameAt(double x, double y) const {
    for (const auto& window : windows_) {
        // The left and top edges belong to the window, the right and bottom ones do not: a window
        // at x 0 of width 100 holds 99.5 but not 100, so of two windows side by side just one
        // holds a point on their shared edge.
        if (x >= window.x && x < window.x + window.width && y >= window.y && y < window.y + window.height) {
            return &window.application;
        }
    }
    return nullptr;
}

} // namespace sim
