// Panels: windows for auxiliary content, such as a floating progress panel. Main thread only; made
// with std::make_shared like every window.
#pragma once

#include "Platform/AppKit/NSWindow.hpp"

class NSPanel : public NSWindow {
public:
    using NSWindow::NSWindow;

protected:
    bool isPanel() const override { return true; }
};
