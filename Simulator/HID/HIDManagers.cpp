/*
 * Queues timed mouse reports per manager and hands each one over, split into seven or eight kinds
 * of value, when its time comes. deliver pushes a report onto the heap of every manager that is
 * open, scheduled and matching, and moves that manager's timer when the new report is the
 * earliest. The timer then runs handOver, which pops due reports and calls the callback once per
 * element. Managers are reached by id under mutex_, and looked up again after each unlocked
 * stretch because they may have gone. A manager needs both open and schedule, in either order,
 * before anything is queued for it.
 */
#include "Simulator/HID/HIDManagers.hpp"

#include "Simulator/Runtime/Machine.hpp"

#include <algorithm>
#include <array>

namespace sim {

namespace {

constexpr std::array<HIDElement, 8> mouseElements{{
    {buttonPage, 1},
    {buttonPage, 2},
    {buttonPage, 3},
    {buttonPage, 4},
    {buttonPage, 5},
    {0x01, usageX},
    {0x01, usageY},
    {0x01, usageWheel},
}};

// How long a scheduled manager's timer waits while no report is on its way; it is moved to the next
// report as one arrives.
constexpr std::int64_t idleNanoseconds = 365LL * 24 * 3600 * 1'000'000'000;

// The earliest report on top; equal times in the order they were given.
struct Later {
    // The standard heap functions keep the greatest element in front, so ordering by "later" puts
    // the earliest there. Of two reports at time 500 with orders 3 and 4, the one with order 3
    // comes out first.
    template <typename Pending>
    bool operator()(const Pending& a, const Pending& b) const {
        return a.report.uptimeNanoseconds > b.report.uptimeNanoseconds ||
               (a.report.uptimeNanoseconds == b.report.uptimeNanoseconds && a.order > b.order);
    }
};

// Button usages count from 1 and bits from 0: with buttons equal to 5 (binary 101), usage 3 shifts
// by 2 and gives 1, while usage 2 gives 0. The wheel takes the default branch, so a further
// element in the table would need a case of its own here.
std::int64_t valueOf(const HIDElement& element, const HIDInputReport& report) {
    if (element.usagePage == buttonPage) {
        return (report.buttons >> (element.usage - 1)) & 1U;
    }
    switch (element.usage) {
    case usageX:
        return report.x;
    case usageY:
        return report.y;
    default:
        return report.wheel;
    }
}

} // namespace

std::span<const HIDElement> mouseReportElements() {
    return mouseElements;
}

HIDManagers::HIDManagers(Machine& machine)
    : machine_(machine), eventSystem_(machine.part<HIDEventSystem>()) {}

std::uint64_t HIDManagers::create() {
    const ScopedLock guard(mutex_);
    const std::uint64_t id = nextId_++;
    managers_.emplace(id, Manager{});
    return id;
}

void HIDManagers::destroy(std::uint64_t manager) {
    std::shared_ptr<RunLoopTimer> timer;
    {
        const ScopedLock guard(mutex_);
        const auto found = managers_.find(manager);
        if (found == managers_.end()) {
            return;
        }
        // The timer is moved out before the entry is erased, so that it outlives the entry and can
        // be invalidated once the lock is released.
        timer = std::move(found->second.timer);
        managers_.erase(found);
        countOpen();
    }
    if (timer) {
        timer->invalidate();
    }
}

// Matching is tested when a report is delivered, so reports already queued are still handed over
// after a change. An empty list matches no device, unlike an absent one.
void HIDManagers::setMatching(std::uint64_t manager, std::optional<std::vector<HIDUsagePair>> usages) {
    const ScopedLock guard(mutex_);
    if (const auto found = managers_.find(manager); found != managers_.end()) {
        found->second.matching = std::move(usages);
    }
}

void HIDManagers::setValueCallback(std::uint64_t manager, ValueCallback callback) {
    const ScopedLock guard(mutex_);
    if (const auto found = managers_.find(manager); found != managers_.end()) {
        // Held by shared pointer so that handOver can keep the callback alive while calling it
        // without the lock. A replacement takes effect from the next report popped, not within the
        // current one.
        found->second.callback = std::make_shared<const ValueCallback>(std::move(callback));
    }
}

void HIDManagers::open(std::uint64_t manager) {
    const ScopedLock guard(mutex_);
    if (const auto found = managers_.find(manager); found != managers_.end()) {
        found->second.open = true;
    }
    countOpen();
}

void HIDManagers::close(std::uint64_t manager) {
    const ScopedLock guard(mutex_);
    if (const auto found = managers_.find(manager); found != managers_.end()) {
        found->second.open = false;
        found->second.pending.clear();
        // Clearing the queue does not reach a report that handOver has already popped. The new
        // number does, and it still differs if the manager is reopened before the next value.
        ++found->second.generation;
    }
    countOpen();
}

void HIDManagers::countOpen() {
    open_.store(
        std::any_of(managers_.begin(), managers_.end(), [](const auto& entry) { return entry.second.open; }),
        std::memory_order_release);
}

void HIDManagers::schedule(std::uint64_t manager, const std::shared_ptr<RunLoop>& runLoop,
                           std::string_view mode) {
    if (!runLoop) {
        return;
    }
    std::shared_ptr<RunLoopTimer> old;
    {
        const ScopedLock guard(mutex_);
        const auto found = managers_.find(manager);
        if (found == managers_.end()) {
            return;
        }
        Manager& state = found->second;
        old = std::move(state.timer);
        auto& scheduler = machine_.scheduler();
        const Deadline idle{ClockKind::uptime, scheduler.uptimeNow() + idleNanoseconds};
        // The timer captures the id rather than the entry, so a firing after destroy finds nothing
        // and returns.
        state.timer = std::make_shared<RunLoopTimer>(scheduler, idle, idleNanoseconds,
                                                     [this, manager] { handOver(manager); });
        state.runLoop = runLoop;
        // Reports waiting for the previous timer are dropped. With the queue empty, the next
        // report counts as the earliest and sets the new timer's date.
        state.pending.clear();
        runLoop->addTimer(state.timer, mode);
    }
    if (old) {
        old->invalidate();
    }
}

void HIDManagers::unschedule(std::uint64_t manager, const std::shared_ptr<RunLoop>& runLoop,
                             std::string_view /*mode*/) {
    std::shared_ptr<RunLoopTimer> timer;
    {
        const ScopedLock guard(mutex_);
        const auto found = managers_.find(manager);
        if (found == managers_.end() || !runLoop || found->second.runLoop != runLoop) {
            return;
        }
        timer = std::move(found->second.timer);
        found->second.runLoop.reset();
        found->second.pending.clear();
        ++found->second.generation;
    }
    if (timer) {
        timer->invalidate();
    }
}

bool HIDManagers::matches(const Manager& manager, std::uint64_t deviceId) const {
    if (!manager.matching) {
        return true;
    }
    return std::any_of(manager.matching->begin(), manager.matching->end(), [&](const HIDUsagePair& pair) {
        return eventSystem_.conformsTo(deviceId, pair.usagePage, pair.usage);
    });
}

void HIDManagers::deliver(const HIDInputReport& report) {
    // Reports come thousands of times a second and nobody hears them while no manager is open.
    if (!open_.load(std::memory_order_acquire)) {
        return;
    }
    const ScopedLock guard(mutex_);
    for (auto& [id, manager] : managers_) {
        if (!manager.open || !manager.timer || !matches(manager, report.deviceId)) {
            continue;
        }
        // Must be worked out before the push, while the front is still the old earliest. A report
        // at the same time as the front needs no change, since the timer is already set for that
        // moment.
        const bool earliest = manager.pending.empty() ||
                              report.uptimeNanoseconds < manager.pending.front().report.uptimeNanoseconds;
        manager.pending.push_back(Pending{report, nextOrder_++});
        std::push_heap(manager.pending.begin(), manager.pending.end(), Later{});
        if (earliest) {
            manager.timer->setFireDate(Deadline{ClockKind::uptime, report.uptimeNanoseconds});
        }
    }
}

void HIDManagers::handOver(std::uint64_t manager) {
    const auto elements = mouseReportElements();
    for (;;) {
        HIDInputReport report;
        std::shared_ptr<const ValueCallback> callback;
        std::uint64_t generation = 0;
        {
            const ScopedLock guard(mutex_);
            const auto found = managers_.find(manager);
            if (found == managers_.end() || !found->second.open) {
                return;
            }
            Manager& state = found->second;
            // Nothing is due: the timer is set for the front report, if there is one. With an
            // empty queue it is left alone, and deliver moves it when a report arrives.
            if (state.pending.empty() ||
                state.pending.front().report.uptimeNanoseconds > machine_.scheduler().uptimeNow()) {
                if (!state.pending.empty()) {
                    state.timer->setFireDate(
                        Deadline{ClockKind::uptime, state.pending.front().report.uptimeNanoseconds});
                }
                return;
            }
            // pop_heap moves the earliest report to the back of the vector, where it can be copied
            // and removed.
            std::pop_heap(state.pending.begin(), state.pending.end(), Later{});
            report = state.pending.back().report;
            state.pending.pop_back();
            callback = state.callback;
            generation = state.generation;
        }
        // Without a callback the due report is already off the queue, so it is dropped and the
        // loop goes on to the next.
        if (!callback) {
            continue;
        }
        const std::uint64_t stamp = ticksOf(report.uptimeNanoseconds);
        for (const auto& element : elements) {
            {
                // A close on another thread ends the handing over at once, even within a report.
                const ScopedLock guard(mutex_);
                // The lock is taken anew for each value and released before the call, so the
                // callback itself may close or destroy its manager; the remaining values are then
                // skipped.
                const auto found = managers_.find(manager);
                if (found == managers_.end() || found->second.generation != generation) {
                    return;
                }
            }
            (*callback)(HIDInputValue{&element, valueOf(element, report), stamp});
        }
    }
}

std::uint64_t HIDManagers::ticksOf(std::int64_t uptimeNanoseconds) const {
    const auto& settings = machine_.settings();
    // A negative time would become a huge number when cast to unsigned, so it counts as 0.
    const auto nanoseconds = static_cast<std::uint64_t>(std::max<std::int64_t>(uptimeNanoseconds, 0));
    const std::uint64_t numer = settings.timebaseNumer;
    const std::uint64_t denom = settings.timebaseDenom;
    // Split so that no product overflows: ticks = nanoseconds × denom / numer.
    return nanoseconds / numer * denom + nanoseconds % numer * denom / numer;
}

std::size_t HIDManagers::openCount() const {
    const ScopedLock guard(mutex_);
    return static_cast<std::size_t>(std::count_if(managers_.begin(), managers_.end(),
                                                  [](const auto& entry) { return entry.second.open; }));
}

} // namespace sim
