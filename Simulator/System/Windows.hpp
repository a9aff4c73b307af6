// The windows on the screen: which application owns each, where it is, and which lies over which.
// A plain value that one thread uses at a time (the workspace holds it under its lock).
#pragma once

#include "Simulator/Runtime/MachineSettings.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class WindowList {
public:
    // Front to back.
    const std::vector<WindowDescription>& frontToBack() const { return windows_; }

    // A new window in front of all others.
    void open(WindowDescription window);
    // The application's windows come in front of all others, keeping their order among themselves.
    void raise(std::string_view application);
    bool hasWindows(std::string_view application) const;
    // The application of the frontmost window that holds the point (global points from the main
    // screen's top left); none where no window is.
    std::optional<std::string> ownerAt(double x, double y) const;
    // The same, by reference to the window's own name (null where no window is): valid until the list
    // changes.
    const std::string* ownerNameAt(double x, double y) const;

private:
    std::vector<WindowDescription> windows_;
};

} // namespace sim
