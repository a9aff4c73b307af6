// The program's own windows on the screen (the measurement's panel): their titles, levels, frames and
// content views, back to front, with a `system` line when one is shown and when it is closed. Main
// thread only.
#pragma once

#include "Simulator/System/View.hpp"

#include <memory>
#include <string>
#include <vector>

namespace sim {

class Machine;

struct WindowRecord {
    int id = 0;
    std::string title;
    int level = 0; // higher levels float above lower ones (3: floating panels)
    Rect frame;    // on screen, in points, title bar included
    bool titled = true;
    bool closable = false; // with the close, minimise and zoom buttons in colour
    bool panel = false;
    std::shared_ptr<View> content; // in the window's coordinates, below the title bar
};

class ProgramWindows {
public:
    explicit ProgramWindows(Machine& machine);

    // A number for a new window.
    int newWindow() { return nextId_++; }
    // Shows the window in front of the others of its level ("panel shown: TITLE" the first time), or
    // brings it to the front.
    void show(const WindowRecord& window);
    // What a shown window looks like now; nothing for a window that is not shown.
    void update(const WindowRecord& window);
    // Takes the window off the screen ("panel closed: TITLE"); nothing when it is not shown.
    void close(int id);
    bool isShown(int id) const;
    // Back to front.
    std::vector<WindowRecord> shown() const;

private:
    Machine& machine_;
    std::vector<WindowRecord> windows_; // in the order they came to the front
    int nextId_ = 1;
};

} // namespace sim
