// What a mouse's relative counts do: each HID report moves the pointer through the HID event system's
// ballistics and makes a mouse-moved event, at the device's polling rate, and the HID managers that
// match the mouse hear the same report. Any thread; the reports are made one at a time as the
// machine's clock reaches them, on the window server's thread, so a long movement keeps nothing per
// report.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/HID/HIDEventSystem.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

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
// Any thread reads it; one thread at a time updates it (the window server's, report by report), and
// neither takes a lock: the reader copies the summary again when an update came in between.
template <typename Summary>
class MovementProgress {
    static_assert(std::is_trivially_copyable_v<Summary>);

public:
    explicit MovementProgress(Summary start = {}) : written_(start) { publish(); }

    Summary summary() const {
        for (;;) {
            const std::uint64_t before = sequence_.load(std::memory_order_acquire);
            std::array<std::uint64_t, words> copy{};
            // Acquiring each word orders the second look at the sequence after it: a word of an update
            // under way comes with that update's odd sequence.
            for (std::size_t i = 0; i < words; ++i) {
                copy[i] = words_[i].load(std::memory_order_acquire);
            }
            if (before % 2 == 0 && sequence_.load(std::memory_order_relaxed) == before) {
                Summary summary;
                std::memcpy(static_cast<void*>(&summary), copy.data(), sizeof(Summary));
                return summary;
            }
        }
    }
    template <typename Change>
    void update(Change&& change) {
        change(written_);
        publish();
    }

private:
    static constexpr std::size_t words =
        (sizeof(Summary) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);

    // An odd sequence marks the summary as being written.
    void publish() {
        std::array<std::uint64_t, words> copy{};
        std::memcpy(copy.data(), static_cast<const void*>(&written_), sizeof(Summary));
        const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);
        // Each word released after the odd sequence, so that a reader who sees the word sees it too.
        for (std::size_t i = 0; i < words; ++i) {
            words_[i].store(copy[i], std::memory_order_release);
        }
        sequence_.store(sequence + 2, std::memory_order_release);
    }

    Summary written_; // the updating thread's own
    std::atomic<std::uint64_t> sequence_ = 0;
    std::array<std::atomic<std::uint64_t>, words> words_{};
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
