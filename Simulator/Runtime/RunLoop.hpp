// A thread's run loop in the manner of CoreFoundation. `run` is called only by the run loop's own
// thread; everything else (adding, signalling, stopping, posting blocks) may be called from any thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Runtime/Scheduler.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Mode names used by the machine. An item added for the common modes runs in every mode of the run
// loop's common set.
inline constexpr std::string_view defaultMode = "kCFRunLoopDefaultMode";
inline constexpr std::string_view commonModes = "kCFRunLoopCommonModes";
inline constexpr std::string_view eventTrackingMode = "NSEventTrackingRunLoopMode";
inline constexpr std::string_view modalPanelMode = "NSModalPanelRunLoopMode";

class RunLoop;

// The modes an item has been added to.
class ModeSet {
public:
    void add(std::string_view mode);
    void remove(std::string_view mode);
    bool empty() const { return !common_ && modes_.empty(); }
    bool contains(std::string_view mode) const;

private:
    bool common_ = false;
    std::set<std::string, std::less<>> modes_;
};

// What receives a port's messages on the thread whose run loop holds the port's source, one pass of
// the run loop at a time, as a run loop takes a port's message and sends its reply within its own pass:
// the pass begins with `receive`, in the hold of the scheduler's lock in which the run loop found the
// source signalled, and goes on while `receive` or `reply` says that something waits to be handled,
// each `handle` with the lock let go and each `reply` in the hold the run loop takes back. The run loop
// holds the receiver for the pass and may let it go in the hold: a receiver's end takes no lock.
class MessageReceiver {
public:
    MessageReceiver() = default;
    MessageReceiver(const MessageReceiver&) = delete;
    MessageReceiver& operator=(const MessageReceiver&) = delete;

    // Takes what waits; true when something is to be handled.
    virtual bool receive(Scheduler& scheduler) REQUIRES(scheduler.mutex()) = 0;
    // Handles what was taken, or a part of it, so that a reply the sender waits for goes out early.
    virtual void handle() = 0;
    // Gives the answers to what was handled and, once all that was taken is handled, takes what came
    // meanwhile; true when something is to be handled.
    virtual bool reply(Scheduler& scheduler) REQUIRES(scheduler.mutex()) = 0;

    virtual ~MessageReceiver() = default;
};

// A port's source: each time it has been signalled, its run loop's thread receives the port's
// messages through the receiver the port's owner set (nothing, while none is set or it has gone).
class RunLoopSource {
public:
    // `order` is CoreFoundation's source order; sources here run in the order they were signalled.
    RunLoopSource(Scheduler& scheduler, std::int64_t order);

    // Any thread; the pass under way keeps the receiver it began with.
    void setReceiver(std::weak_ptr<MessageReceiver> receiver);

    // Makes the source ready; its run loop wakes and makes one pass of it.
    void signal();
    // The same, for a caller that holds the scheduler's lock.
    void signalHeld() REQUIRES(scheduler_.mutex());
    // Takes the source off its run loop for good.
    void invalidate();
    bool isValid() const;
    // The run loop it was added to, if any.
    std::shared_ptr<RunLoop> runLoop() const;

private:
    friend class RunLoop;
    Scheduler& scheduler_;
    // Read without a lock by each pass.
    std::atomic<std::weak_ptr<MessageReceiver>> receiver_;
    // Guarded by the scheduler's mutex once the source is on a run loop.
    std::weak_ptr<RunLoop> runLoop_;
    ModeSet modes_;
    bool valid_ = true;
    bool signalled_ = false;
    std::uint64_t signalOrder_ = 0;
    std::int64_t signalledAt_ = 0;
};

// A timer: fires at its deadline, then every `interval` nanoseconds if that is above zero.
class RunLoopTimer {
public:
    RunLoopTimer(Scheduler& scheduler, Deadline fireDate, std::int64_t interval, std::function<void()> fire);

    void invalidate();
    bool isValid() const;
    // Moves the next firing (a cancelled task is made due at once this way).
    void setFireDate(Deadline fireDate);

private:
    friend class RunLoop;
    Scheduler& scheduler_;
    Deadline fireDate_;
    const std::int64_t interval_;
    std::function<void()> fire_;
    std::weak_ptr<RunLoop> runLoop_;
    ModeSet modes_;
    bool valid_ = true;
    std::uint64_t order_ = 0;
};

enum class RunResult { finished = 1, stopped = 2, timedOut = 3, handledSource = 4 };

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    // A run loop that holds a permanent source (the main queue) never runs out of work.
    RunLoop(Scheduler& scheduler, std::string name, bool permanent);
    // What is still on it (a task that never fired, a timer never invalidated) goes with it.
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    const std::string& name() const { return name_; }

    void addSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode);
    void removeSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode);
    void addTimer(const std::shared_ptr<RunLoopTimer>& timer, std::string_view mode);
    // Runs `block` on this run loop's thread in the given mode, after what was posted before it.
    void perform(std::function<void()> block, std::string_view mode = commonModes);

    // Runs until stopped, out of sources and timers in `mode`, past `timeout` nanoseconds of uptime,
    // or, with `returnAfterSourceHandled`, after one item.
    RunResult run(std::string_view mode, std::optional<std::int64_t> timeout = {},
                  bool returnAfterSourceHandled = false);
    void stop();
    void wakeUp();

    // The mode it runs in now; empty while it does not run.
    std::string currentMode() const;

    // The one handle of the layer above that stands for this run loop, kept here without owning it so
    // that every lookup of the same run loop yields the same handle.
    template <typename Handle, typename Make>
    std::shared_ptr<Handle> handle(Make&& make) {
        const ScopedLock guard(handleMutex_);
        if (auto existing = std::static_pointer_cast<Handle>(handle_.lock())) {
            return existing;
        }
        std::shared_ptr<Handle> made = make();
        handle_ = made;
        return made;
    }

private:
    friend class RunLoopSource;
    friend class RunLoopTimer;
    struct Block {
        std::function<void()> work;
        ModeSet modes;
        std::int64_t postedAt;
        std::uint64_t order;
    };
    enum class ItemKind { none, timer, block, source };
    struct Next {
        ItemKind kind = ItemKind::none;
        std::size_t index = 0;
        std::int64_t at = 0;
        std::uint64_t order = 0;
    };
    Next nextReady(std::string_view mode) const REQUIRES(scheduler_.mutex());
    bool hasWorkIn(std::string_view mode) const REQUIRES(scheduler_.mutex());
    std::optional<std::pair<Deadline, std::uint64_t>> earliestTimer(std::string_view mode) const
        REQUIRES(scheduler_.mutex());
    void prune();

    Scheduler& scheduler_;
    const std::string name_;
    const bool permanent_;
    // All below guarded by the scheduler's mutex.
    WaitPoint wait_;
    std::vector<std::shared_ptr<RunLoopSource>> sources_;
    std::vector<std::shared_ptr<RunLoopTimer>> timers_;
    std::deque<Block> blocks_;
    std::vector<std::string> modeStack_;
    bool stopRequested_ = false;
    Mutex handleMutex_;
    std::weak_ptr<void> handle_ GUARDED_BY(handleMutex_);
};

} // namespace sim
