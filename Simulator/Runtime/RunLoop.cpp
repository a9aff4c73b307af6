/*
 * Drives one thread's loop over timers, posted blocks and signalled sources, taking one item at a
 * time in the order the items became ready. Callers change the lists under the scheduler's mutex
 * and then wake the loop's wait point; `run` judges everything afresh after an item or a wake-up,
 * and blocks in the scheduler when nothing is ready. The mutex is let go around callbacks, so
 * these may themselves add, signal or invalidate items. The run loop owns its sources and timers,
 * while they point back to it weakly.
 */
#include "Simulator/Runtime/RunLoop.hpp"

#include <algorithm>
#include <limits>

namespace sim {

// The common modes are kept as a flag, not as a name in the set. Adds are not counted: one
// `remove` undoes any number of adds of the same mode.
void ModeSet::add(std::string_view mode) {
    if (mode == commonModes) {
        common_ = true;
    } else {
        modes_.emplace(mode);
    }
}

// Taking out a single mode does not narrow the common flag: an item added for the common modes
// still matches the default mode after `remove(defaultMode)`.
void ModeSet::remove(std::string_view mode) {
    if (mode == commonModes) {
        common_ = false;
    } else if (const auto found = modes_.find(mode); found != modes_.end()) {
        modes_.erase(found);
    }
}

// Asked for `commonModes` itself this is false, since `add` never stores that name: it serves for
// adding items, not for running a loop in.
bool ModeSet::contains(std::string_view mode) const {
    if (modes_.contains(mode)) {
        return true;
    }
    // The common set of every run loop of the machine: default, event tracking and modal panels.
    return common_ && (mode == defaultMode || mode == eventTrackingMode || mode == modalPanelMode);
}

RunLoopSource::RunLoopSource(Scheduler& scheduler, std::int64_t /*order*/) : scheduler_(scheduler) {}

void RunLoopSource::setReceiver(std::weak_ptr<MessageReceiver> receiver) {
    receiver_.store(std::move(receiver), std::memory_order_release);
}

void RunLoopSource::signal() {
    const ScopedLock guard(scheduler_.mutex());
    signalHeld();
}

// Signals before the next pass merge into one, which keeps the place and time of the first. A
// source signalled before it is on a run loop stays signalled, and `addSource` wakes the loop to
// find it.
void RunLoopSource::signalHeld() {
    if (!valid_ || signalled_) {
        return;
    }
    signalled_ = true;
    signalOrder_ = scheduler_.nextOrder();
    // Read on the continuous clock, as a block's posting time is, so that `nextReady` can compare
    // the two directly.
    signalledAt_ = scheduler_.readClock(ClockKind::continuous);
    if (const auto runLoop = runLoop_.lock()) {
        scheduler_.wake(runLoop->wait_);
    }
}

void RunLoopSource::invalidate() {
    // Declared outside the locked scope because `~RunLoop` takes the same mutex.
    std::shared_ptr<RunLoop> runLoop;
    {
        const ScopedLock guard(scheduler_.mutex());
        if (!valid_) {
            return;
        }
        valid_ = false;
        signalled_ = false;
        runLoop = runLoop_.lock();
        runLoop_.reset();
        if (runLoop) {
            // The list may hold a reference that keeps this object alive, and members are still
            // read below, so the caller must hold one of its own.
            std::erase_if(runLoop->sources_, [this](const auto& source) { return source.get() == this; });
            // The loop must look again: without this source it may have nothing left in its mode
            // and should then finish.
            scheduler_.wake(runLoop->wait_);
        }
    }
    // `runLoop` may be the last reference to the run loop: it is let go here, outside the lock.
}

bool RunLoopSource::isValid() const {
    const ScopedLock guard(scheduler_.mutex());
    return valid_;
}

std::shared_ptr<RunLoop> RunLoopSource::runLoop() const {
    const ScopedLock guard(scheduler_.mutex());
    return runLoop_.lock();
}

RunLoopTimer::RunLoopTimer(Scheduler& scheduler, Deadline fireDate, std::int64_t interval,
                           std::function<void()> fire)
    : scheduler_(scheduler), fireDate_(fireDate), interval_(interval), fire_(std::move(fire)),
      order_(scheduler.nextOrder()) {}

void RunLoopTimer::invalidate() {
    // Declared before the guard, so it is destroyed after the guard has let the lock go. A
    // repeating timer's firing under way runs its own copy and is not cut short.
    std::function<void()> dropped; // may hold the last reference to the timer's owner: freed unlocked
    const ScopedLock guard(scheduler_.mutex());
    if (!valid_) {
        return;
    }
    valid_ = false;
    dropped = std::move(fire_);
    if (const auto runLoop = runLoop_.lock()) {
        std::erase_if(runLoop->timers_, [this](const auto& timer) { return timer.get() == this; });
        scheduler_.wake(runLoop->wait_);
    }
    runLoop_.reset();
}

bool RunLoopTimer::isValid() const {
    const ScopedLock guard(scheduler_.mutex());
    return valid_;
}

void RunLoopTimer::setFireDate(Deadline fireDate) {
    const ScopedLock guard(scheduler_.mutex());
    fireDate_ = fireDate;
    // A fresh order number puts the timer behind items already numbered for the same instant.
    order_ = scheduler_.nextOrder();
    if (const auto runLoop = runLoop_.lock()) {
        // A blocked `run` waits on a copy of the old deadline, so it has to come round and work
        // out the new one.
        scheduler_.wake(runLoop->wait_);
    }
}

RunLoop::RunLoop(Scheduler& scheduler, std::string name, bool permanent)
    : scheduler_(scheduler), name_(std::move(name)), permanent_(permanent) {}

RunLoop::~RunLoop() {
    // A timer's closure may hold the timer itself (a task keeps its state, the state its timer): drop
    // the closures so that nothing left on the run loop outlives it.
    std::vector<std::function<void()>> dropped;
    std::deque<Block> blocks;
    {
        const ScopedLock guard(scheduler_.mutex());
        for (const auto& timer : timers_) {
            // A timer still referenced elsewhere now reads as invalid, and `addTimer` on another
            // run loop will refuse it.
            timer->valid_ = false;
            dropped.push_back(std::move(timer->fire_));
        }
        timers_.clear();
        sources_.clear();
        blocks.swap(blocks_);
    }
}

// The run loop must be owned by a `shared_ptr`, or `weak_from_this` yields an empty pointer and
// later signals find no loop to wake. Adding again in another mode widens the modes without a
// second list entry.
void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode) {
    const ScopedLock guard(scheduler_.mutex());
    if (!source->valid_) {
        return;
    }
    source->runLoop_ = weak_from_this();
    source->modes_.add(mode);
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) {
        sources_.push_back(source);
    }
    // A wake-up sent while the loop is busy is remembered by the wait point, and its next `block`
    // returns at once; the change cannot be slept through.
    scheduler_.wake(wait_);
}

// The source leaves the list only with its last mode. It stays valid and keeps a pending signal,
// so it can be added again and still be ready.
void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode) {
    const ScopedLock guard(scheduler_.mutex());
    source->modes_.remove(mode);
    if (source->modes_.empty()) {
        std::erase(sources_, source);
        source->runLoop_.reset();
    }
    scheduler_.wake(wait_);
}

// A one-shot timer that has fired is no longer valid, so adding it again does nothing.
void RunLoop::addTimer(const std::shared_ptr<RunLoopTimer>& timer, std::string_view mode) {
    const ScopedLock guard(scheduler_.mutex());
    if (!timer->valid_) {
        return;
    }
    timer->runLoop_ = weak_from_this();
    timer->modes_.add(mode);
    if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) {
        timers_.push_back(timer);
    }
    scheduler_.wake(wait_);
}

void RunLoop::perform(std::function<void()> block, std::string_view mode) {
    const ScopedLock guard(scheduler_.mutex());
    ModeSet modes;
    modes.add(mode);
    blocks_.push_back(Block{std::move(block), std::move(modes), scheduler_.readClock(ClockKind::continuous),
                            scheduler_.nextOrder()});
    scheduler_.wake(wait_);
}

// There is one flag for the whole run loop: several stops before it is looked at count as one, and
// among nested runs the innermost takes it.
void RunLoop::stop() {
    const ScopedLock guard(scheduler_.mutex());
    // As in CoreFoundation the request holds until the run loop next looks at it, so a stop that
    // arrives just before `run` still ends that run.
    stopRequested_ = true;
    scheduler_.wake(wait_);
}

void RunLoop::wakeUp() {
    const ScopedLock guard(scheduler_.mutex());
    scheduler_.wake(wait_);
}

// With nested runs this is the mode of the innermost one.
std::string RunLoop::currentMode() const {
    const ScopedLock guard(scheduler_.mutex());
    return modeStack_.empty() ? std::string() : modeStack_.back();
}

// Picks the item that has been ready longest, not one kind before another. With a timer due at
// 100, a block posted at 90 and a source signalled at 95, the block goes first; equal times fall
// back to the order number. The returned index holds only while the lock is held and the lists are
// unchanged.
RunLoop::Next RunLoop::nextReady(std::string_view mode) const {
    Next best;
    const auto consider = [&best](ItemKind kind, std::size_t index, std::int64_t at, std::uint64_t order) {
        if (best.kind == ItemKind::none || at < best.at || (at == best.at && order < best.order)) {
            best = Next{kind, index, at, order};
        }
    };
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        const auto& timer = *timers_[i];
        if (!timer.valid_ || !timer.modes_.contains(mode) || !scheduler_.passed(timer.fireDate_)) {
            continue;
        }
        const auto at = scheduler_.continuousEquivalent(timer.fireDate_);
        // `passed` has already ruled out an uptime timer on a sleeping machine, so `at` holds a
        // value here.
        consider(ItemKind::timer, i, at.value_or(0), timer.order_);
    }
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].modes.contains(mode)) {
            consider(ItemKind::block, i, blocks_[i].postedAt, blocks_[i].order);
            break; // blocks run in posting order: only the first eligible one competes
        }
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const auto& source = *sources_[i];
        if (source.valid_ && source.signalled_ && source.modes_.contains(mode)) {
            consider(ItemKind::source, i, source.signalledAt_, source.signalOrder_);
        }
    }
    return best;
}

// A source counts even when it is not signalled, and a timer before it is due: both can still
// bring work.
bool RunLoop::hasWorkIn(std::string_view mode) const {
    const auto inMode = [mode](const auto& item) { return item->valid_ && item->modes_.contains(mode); };
    return std::any_of(sources_.begin(), sources_.end(), inMode) ||
           std::any_of(timers_.begin(), timers_.end(), inMode) ||
           std::any_of(blocks_.begin(), blocks_.end(),
                       [mode](const Block& b) { return b.modes.contains(mode); });
}

// Deadlines may be on different clocks, so they are compared on the continuous one. After 50 of
// sleep, with continuous time 1050 and uptime 1000, an uptime deadline of 1010 means 1060 and
// loses to a continuous deadline of 1055.
std::optional<std::pair<Deadline, std::uint64_t>> RunLoop::earliestTimer(std::string_view mode) const {
    std::optional<std::pair<Deadline, std::uint64_t>> earliest;
    std::int64_t earliestAt = std::numeric_limits<std::int64_t>::max();
    for (const auto& timer : timers_) {
        if (!timer->valid_ || !timer->modes_.contains(mode)) {
            continue;
        }
        const auto at = scheduler_.continuousEquivalent(timer->fireDate_);
        if (!at) {
            continue; // an uptime timer while the machine sleeps
        }
        if (!earliest || *at < earliestAt || (*at == earliestAt && timer->order_ < earliest->second)) {
            // The deadline is returned on its own clock, since the converted value would no longer
            // hold if the machine slept meanwhile.
            earliest.emplace(timer->fireDate_, timer->order_);
            earliestAt = *at;
        }
    }
    return earliest;
}

void RunLoop::prune() {
    std::erase_if(sources_, [](const auto& source) { return !source->valid_; });
    std::erase_if(timers_, [](const auto& timer) { return !timer->valid_; });
}

// Items may call `run` again on the same thread; each call pushes its own mode and pops it on the
// way out. The lock is held except around callbacks and while `block` waits.
RunResult RunLoop::run(std::string_view mode, std::optional<std::int64_t> timeout,
                       bool returnAfterSourceHandled) {
    AdaptiveLock lock(scheduler_.mutex());
    modeStack_.emplace_back(mode);
    std::optional<Deadline> timeoutAt;
    const std::uint64_t timeoutOrder = scheduler_.nextOrder();
    if (timeout) {
        // Uptime stands still while the machine sleeps, so sleep does not use up the timeout.
        timeoutAt = Deadline{ClockKind::uptime, scheduler_.readClock(ClockKind::uptime) + *timeout};
    }
    RunResult result = RunResult::finished;
    for (;;) {
        if (stopRequested_) {
            stopRequested_ = false;
            result = RunResult::stopped;
            break;
        }
        if (scheduler_.isShutDown()) {
            result = RunResult::stopped;
            break;
        }
        // Must come before `nextReady`, whose index refers to the lists as they are after this.
        prune();
        const Next next = nextReady(mode);
        if (next.kind != ItemKind::none) {
            if (next.kind == ItemKind::source) {
                // The port's messages are taken in this hold, handled with the lock let go and
                // answered in the hold taken back, which goes on to what is next for the run loop.
                RunLoopSource& source = *sources_[next.index];
                // Cleared before the messages are taken: a signal that arrives during `handle`
                // then counts as new and earns another pass, where `signalHeld` would otherwise
                // ignore it.
                source.signalled_ = false;
                // The locked pointer keeps the receiver alive through the pass. `source` is not
                // touched after this line, as it may be invalidated and freed while the lock is
                // let go.
                if (const auto receiver = source.receiver_.load(std::memory_order_acquire).lock()) {
                    for (bool more = receiver->receive(scheduler_); more;
                         more = receiver->reply(scheduler_)) {
                        lock.unlock();
                        receiver->handle();
                        lock.lock();
                    }
                }
                if (returnAfterSourceHandled) {
                    result = RunResult::handledSource;
                    break;
                }
                continue;
            }
            std::function<void()> work;
            std::shared_ptr<RunLoopTimer> firedTimer;
            if (next.kind == ItemKind::timer) {
                firedTimer = timers_[next.index];
                if (firedTimer->interval_ > 0) {
                    const std::int64_t now = scheduler_.readClock(firedTimer->fireDate_.clock);
                    // Missed firings are merged into one: due at 100 with an interval of 30 and
                    // the clock at 170, the date steps through 130 and 160 to 190. This happens
                    // before the closure runs, so a `setFireDate` made inside it stands.
                    do {
                        firedTimer->fireDate_.nanoseconds += firedTimer->interval_;
                    } while (firedTimer->fireDate_.nanoseconds <= now);
                    firedTimer->order_ = scheduler_.nextOrder();
                    // Copied, because the timer needs its closure for the next firing and
                    // `invalidate` may move it out while this one runs.
                    work = firedTimer->fire_;
                } else {
                    work = std::move(firedTimer->fire_);
                    // Already invalid when its closure runs, so the closure cannot put the timer
                    // back on a run loop.
                    firedTimer->valid_ = false;
                    firedTimer->runLoop_.reset();
                    timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(next.index));
                }
            } else {
                work = std::move(blocks_[next.index].work);
                blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(next.index));
            }
            lock.unlock();
            // Calling an empty `std::function` would throw; an empty item still counts as handled.
            if (work) {
                work();
            }
            // What the item captured is released here, outside the lock.
            work = nullptr;
            firedTimer.reset();
            lock.lock();
            // Timers and blocks end such a run too, with the same result as a source.
            if (returnAfterSourceHandled) {
                result = RunResult::handledSource;
                break;
            }
            continue;
        }
        if (!permanent_ && !hasWorkIn(mode)) {
            result = RunResult::finished;
            break;
        }
        // Looked at only when nothing is ready, so a timeout of zero still handles what is
        // waiting, and a steady stream of ready items puts the timeout off.
        if (timeoutAt && scheduler_.passed(*timeoutAt)) {
            result = RunResult::timedOut;
            break;
        }
        std::optional<Deadline> deadline;
        std::uint64_t order = 0;
        if (const auto timer = earliestTimer(mode)) {
            deadline = timer->first;
            order = timer->second;
        }
        if (timeoutAt) {
            const auto timeoutContinuous = scheduler_.continuousEquivalent(*timeoutAt);
            const auto timerContinuous =
                deadline ? scheduler_.continuousEquivalent(*deadline) : std::optional<std::int64_t>{};
            // On a tie the timer's deadline is kept. While the machine sleeps the timeout has no
            // continuous time and is passed over; waking the machine makes the scheduler send
            // blocked waiters round to look again.
            if (timeoutContinuous && (!timerContinuous || *timeoutContinuous < *timerContinuous)) {
                deadline = timeoutAt;
                order = timeoutOrder;
            }
        }
        // Lets the lock go while it waits. Except at shutdown the reason does not matter: the loop
        // starts over and finds out for itself what is ready.
        const auto reason = scheduler_.block(wait_, deadline, order);
        if (reason == WakeReason::shutdown) {
            result = RunResult::stopped;
            break;
        }
    }
    modeStack_.pop_back();
    return result;
}

} // namespace sim
