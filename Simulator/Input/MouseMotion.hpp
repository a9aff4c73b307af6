// What a mouse's relative counts do: each HID report moves the pointer through the HID event system's
// ballistics and makes a mouse-moved event, at the device's polling rate, and the HID managers that
// match the mouse hear the same report. Any thread; the reports are made one at a time as the
// machine's clock reaches them, on the window server's thread, so a long movement keeps nothing per
// report.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/HID/HIDEventSystem.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace sim {

class Event;
class Machine;
class HIDManagers;
class WindowServer;

// What one movement did, for the person watching.
struct MovementSummary {
    int reports = 0;
    std::int64_t nanoseconds = 0; // how long the reports take, at the device's rate
    double pointsX = 0;           // how far the pointer moved, in points
    double pointsY = 0;
    double x = 0; // where it ended, in points from the main screen's top left corner
    double y = 0;
};

// What a movement has sent so far as the clock plays it; complete once the clock has passed its end.
// Any thread.
template <typename Summary>
class MovementProgress {
public:
    explicit MovementProgress(Summary start = {}) : summary_(start) {}

    Summary summary() const {
        const ScopedLock guard(mutex_);
        return summary_;
    }
    template <typename Change>
    void update(Change&& change) {
        const ScopedLock guard(mutex_);
        change(summary_);
    }

private:
    mutable Mutex mutex_;
    Summary summary_ GUARDED_BY(mutex_);
};

// One report of a mouse: relative counts, sent at an uptime in nanoseconds.
struct CountsReport {
    std::int64_t uptimeNanoseconds = 0;
    int dx = 0;
    int dy = 0;
};

// A stretch of one mouse's reports, found one at a time as the clock needs them. Called on the window
// server's thread, one stretch after the other in the order they were played.
class ReportStretch {
public:
    virtual ~ReportStretch() = default;
    // The next report; none once the stretch is over.
    virtual std::optional<CountsReport> next() = 0;
    // What the report `next` gave did to the pointer once it was sent.
    virtual void sent(const CountsReport& report, const PointerMotion& motion) = 0;
};

class MouseMotion {
public:
    explicit MouseMotion(Machine& machine);
    ~MouseMotion();
    MouseMotion(const MouseMotion&) = delete;
    MouseMotion& operator=(const MouseMotion&) = delete;

    // `count` reports of (`dx`, `dy`) counts from the named mouse, one each polling interval, starting
    // now. An error text for a device that is not plugged in or is a trackpad, or for counts a report
    // no mouse sends. `progress`, when given, receives what the movement has done so far.
    std::optional<std::string>
    move(const std::string& device, int dx, int dy, int count,
         std::shared_ptr<const MovementProgress<MovementSummary>>* progress = nullptr);

    // Sends the reports of `stretch` from the mouse `deviceId`, after what was played on it before.
    // Constant work per report; no allocation once the queues have grown.
    void play(std::uint64_t deviceId, std::unique_ptr<ReportStretch> stretch);

    static constexpr int maximumCountsPerReport = 4096;
    static constexpr int maximumReports = 100'000;

private:
    class Stream;

    // The report goes out: the ballistics move the pointer, the HID managers hear it, and `event`
    // becomes its mouse-moved event.
    PointerMotion send(std::uint64_t deviceId, const CountsReport& report, Event& event);

    Machine& machine_;
    HIDEventSystem& hid_;
    WindowServer& windowServer_;
    HIDManagers& managers_;
    Mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Stream>> streams_ GUARDED_BY(mutex_); // by device
};

} // namespace sim
