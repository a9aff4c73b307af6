// The HID managers of the program's process: each one matches devices by their usages and, once open
// and scheduled on a run loop, hears every input report of a matching device as one value per element
// of the report, all with the report's time stamp, on that run loop when the uptime clock reaches the
// report. Any thread; a manager's callback runs on the thread of the run loop it is scheduled on.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Runtime/RunLoop.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Machine;

// One element of a mouse's input report, by its usage.
struct HIDElement {
    std::uint32_t usagePage = 0;
    std::uint32_t usage = 0;
};

inline constexpr std::uint32_t buttonPage = 0x09;
inline constexpr std::uint32_t usageX = 0x30;
inline constexpr std::uint32_t usageY = 0x31;
inline constexpr std::uint32_t usageWheel = 0x38;

// The elements of every mouse's input report, in the order a report carries their values: the five
// buttons (page 9, usages 1 to 5), then X, Y and the wheel (Generic Desktop). The storage is static,
// so an element's address stays the same for the life of the process.
std::span<const HIDElement> mouseReportElements();

// One input report of a mouse: what it sends in a polling interval in which something changed.
struct HIDInputReport {
    std::uint64_t deviceId = 0;
    std::int64_t uptimeNanoseconds = 0; // when the device sent it
    std::int32_t x = 0;                 // relative counts
    std::int32_t y = 0;
    std::int32_t wheel = 0;    // wheel detents
    std::uint32_t buttons = 0; // bit n set: button n + 1 is held
};

// One value of a report as a manager hands it over.
struct HIDInputValue {
    const HIDElement* element = nullptr; // one of `mouseReportElements`
    std::int64_t integerValue = 0;
    std::uint64_t timestamp = 0; // the report's time in mach absolute time (ticks of the timebase)
};

class HIDManagers {
public:
    // On the thread of the run loop the manager is scheduled on, once per value.
    using ValueCallback = std::function<void(const HIDInputValue&)>;

    explicit HIDManagers(Machine& machine);
    HIDManagers(const HIDManagers&) = delete;
    HIDManagers& operator=(const HIDManagers&) = delete;

    // A new manager: closed, unscheduled, matching every device, with no callback.
    std::uint64_t create();
    // The manager is gone: closed, taken off its run loop, its reports dropped. Unknown ids are ignored.
    void destroy(std::uint64_t manager);
    // The devices the manager hears: those that conform to one of `usages`; none matches every device.
    void setMatching(std::uint64_t manager, std::optional<std::vector<HIDUsagePair>> usages);
    void setValueCallback(std::uint64_t manager, ValueCallback callback);
    // From `open` to `close` the manager hears matching devices' reports; a closed manager hands over
    // nothing, not even the reports that were on their way. Reopening hears later reports only.
    void open(std::uint64_t manager);
    void close(std::uint64_t manager);
    // The values are handed over on `runLoop` in `mode`. A manager is on one run loop at a time:
    // scheduling it again moves it. Unscheduling from a run loop it is not on does nothing.
    void schedule(std::uint64_t manager, const std::shared_ptr<RunLoop>& runLoop, std::string_view mode);
    void unschedule(std::uint64_t manager, const std::shared_ptr<RunLoop>& runLoop, std::string_view mode);

    // A report of a device: every open and scheduled manager that matches the device hands over its
    // values when the uptime clock reaches the report's time (at once for a report of the past).
    // Reports of an unknown device match no usage. No allocation once the managers' queues have grown.
    void deliver(const HIDInputReport& report);

    // How many managers are open now; for tests and the driver.
    std::size_t openCount() const;

private:
    struct Pending {
        HIDInputReport report;
        std::uint64_t order = 0;
    };
    struct Manager {
        std::optional<std::vector<HIDUsagePair>> matching;
        std::shared_ptr<const ValueCallback> callback;
        bool open = false;
        std::shared_ptr<RunLoop> runLoop;
        std::shared_ptr<RunLoopTimer> timer; // fires at the earliest pending report
        std::vector<Pending> pending;        // a heap, earliest report on top
        std::uint64_t generation = 0;        // changes at every close, so reports in flight are dropped
    };

    bool matches(const Manager& manager, std::uint64_t deviceId) const REQUIRES(mutex_);
    // Sets `open_` from the managers.
    void countOpen() REQUIRES(mutex_);
    // On the manager's run loop: hands over every report that is due, then waits for the next one.
    void handOver(std::uint64_t manager);
    std::uint64_t ticksOf(std::int64_t uptimeNanoseconds) const;

    Machine& machine_;
    HIDEventSystem& eventSystem_;
    mutable Mutex mutex_;
    std::map<std::uint64_t, Manager> managers_ GUARDED_BY(mutex_);
    std::uint64_t nextId_ GUARDED_BY(mutex_) = 1;
    std::uint64_t nextOrder_ GUARDED_BY(mutex_) = 0;
    // Whether any manager is open: written under the lock, read without it by every report.
    std::atomic<bool> open_ = false;
};

} // namespace sim
