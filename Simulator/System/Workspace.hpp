// The running applications and the one in front, the machine's sleep and wake, and the user's login
// session; each change posts the workspace's notification. Any thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/System/Windows.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

// What a delivery asks of the workspace: the windows and the application in front.
struct WorkspaceFront {
    WindowList windows;
    std::optional<std::string> frontmost;
};

class Workspace {
public:
    // Observers hear of every change of the frontmost application (none: the desktop).
    using FrontmostObserver = std::function<void(const std::optional<std::string>&)>;

    explicit Workspace(Machine& machine);

    std::vector<std::string> applications() const;
    bool isRunning(const std::string& bundleIdentifier) const;
    std::optional<std::string> frontmost() const;
    // Brings an application and its windows to the front, launching it first (with one window the
    // size of the screen) if it does not run; none: the desktop comes in front, the windows stay.
    void activate(const std::optional<std::string>& bundleIdentifier);
    // Pointer and wheel events go to the application whose window is under the pointer, which need
    // not be the frontmost one; where no window is, to Finder's desktop.
    std::string applicationAt(double x, double y) const;
    // For a reader that asks on every event (the window server's delivery): when the windows or the
    // frontmost application changed since `front` was copied (`changes` says how often they had then),
    // copies them into `front` and updates `changes`. Takes the lock only then, so that nothing is
    // locked or copied while they stay as they are.
    void frontSince(std::uint64_t& changes, WorkspaceFront& front) const;
    // Front to back.
    std::vector<WindowDescription> windows() const;

    void addFrontmostObserver(FrontmostObserver observer);

    // The user opens the program again while it runs (from Finder, Spotlight or the Dock).
    void reopenProgram();

    // The machine sleeps (uptime stops) and wakes; the workspace posts NSWorkspaceWillSleepNotification
    // and NSWorkspaceDidWakeNotification.
    void sleep();
    void wake();
    bool isAsleep() const;
    // The user's login session is switched away (another user's session in front) and back.
    void resignSession();
    void activateSession();
    bool isSessionActive() const;

private:
    Machine& machine_;
    bool runs(const std::string& bundleIdentifier) const REQUIRES(mutex_);
    // A window the size of the main screen: what a launched application opens.
    WindowDescription screenWindow(const std::string& bundleIdentifier) const;

    mutable Mutex mutex_;
    std::vector<std::string> applications_ GUARDED_BY(mutex_);
    std::optional<std::string> frontmost_ GUARDED_BY(mutex_);
    WindowList windows_ GUARDED_BY(mutex_);
    std::vector<FrontmostObserver> observers_ GUARDED_BY(mutex_);
    // Both written under the lock and read without it, once an event.
    std::atomic<bool> sessionActive_ = true;
    std::atomic<std::uint64_t> frontChanges_ = 1; // how often the windows or the frontmost changed
};

} // namespace sim
