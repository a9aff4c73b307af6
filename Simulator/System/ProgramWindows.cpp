/*
 * Keeps the shown windows in one vector, the last to come to the front at its end: `show` moves a
 * window there, `update` replaces it in place, and `shown` sorts a copy by level.
 */
#include "Simulator/System/ProgramWindows.hpp"

#include "Simulator/Runtime/Machine.hpp"

#include <algorithm>

namespace sim {

namespace {

std::string kindOf(const WindowRecord& window) {
    return window.panel ? "panel" : "window";
}

} // namespace

ProgramWindows::ProgramWindows(Machine& machine) : machine_(machine) {}

void ProgramWindows::show(const WindowRecord& window) {
    // Asked before the erase, after which a window already on screen would count as new and be
    // reported again.
    const bool wasShown = isShown(window.id);
    std::erase_if(windows_, [&](const WindowRecord& shown) { return shown.id == window.id; });
    windows_.push_back(window);
    if (!wasShown) {
        machine_.report(LineKind::system, kindOf(window) + " shown: " + window.title);
    }
}

void ProgramWindows::update(const WindowRecord& window) {
    for (auto& shown : windows_) {
        if (shown.id == window.id) {
            shown = window;
        }
    }
}

void ProgramWindows::close(int id) {
    const auto found = std::find_if(windows_.begin(), windows_.end(),
                                    [id](const WindowRecord& shown) { return shown.id == id; });
    if (found == windows_.end()) {
        return;
    }
    // Moved out first, since the report needs the title after the erase.
    const WindowRecord closed = std::move(*found);
    windows_.erase(found);
    machine_.report(LineKind::system, kindOf(closed) + " closed: " + closed.title);
}

bool ProgramWindows::isShown(int id) const {
    return std::any_of(windows_.begin(), windows_.end(),
                       [id](const WindowRecord& shown) { return shown.id == id; });
}

std::vector<WindowRecord> ProgramWindows::shown() const {
    std::vector<WindowRecord> ordered = windows_;
    // Stable, so windows of one level keep their order: levels 3, 0, 0 become 0, 0, 3 with the
    // zeros as they were.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const WindowRecord& a, const WindowRecord& b) { return a.level < b.level; });
    return ordered;
}

} // namespace sim
