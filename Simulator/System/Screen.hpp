// The main screen of the simulated Mac, as its settings describe it, and what it shows: the desktop,
// the program's windows, the menu bar with its status items, and an open menu, drawn into a picture at
// the screen's scale. `exists`, `name`, `frame`, `scale` and `visibleFrame` on any thread; the rest on
// the main thread, where the views that are drawn live.
#pragma once

#include "Simulator/System/Graphics.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace sim {

class Machine;

class Screen {
public:
    explicit Screen(Machine& machine);

    bool exists() const;
    const std::string& name() const;
    // In points, origin at the bottom left; the menu bar runs along the top.
    Rect frame() const;
    // Pixels a point.
    double scale() const;
    // The part below the menu bar.
    Rect visibleFrame() const;

    // Where a status item is in the menu bar, on screen; none for a hidden or unknown item.
    std::optional<Rect> statusItemFrame(int item) const;

    // The whole screen drawn at its scale. A machine without a screen gives an empty picture.
    Image render();
    // Writes the screen as a PNG file and reports "screenshot written: PATH" (with "~" for the simulated
    // home); the reason when it could not (no screen, a folder that does not exist).
    std::optional<std::string> screenshot(const std::filesystem::path& path);

private:
    void drawDesktop(Canvas& canvas) const;
    void drawWindows(Canvas& canvas) const;
    void drawMenuBar(Canvas& canvas) const;
    // Seconds since 1970 on the machine's wall clock.
    double wallClock() const;

    Machine& machine_;
};

} // namespace sim
