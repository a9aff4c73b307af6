#include "Simulator/Runtime/HostWait.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleepOn(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::optional<std::int64_t> until) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer runs a signal's handler only once the thread next calls into the library,
    // which a raw wait in the kernel never does: a sanitized build sleeps for at most a slice at a
    // time, so that a signal that came to a sleeping thread is handled within it.
    constexpr std::int64_t slice = 10'000'000;
    const std::int64_t sliceEnd = steadyNanoseconds() + slice;
    until = until ? std::min(*until, sliceEnd) : sliceEnd;
#endif
    timespec at{};
    if (until) {
        at.tv_sec = static_cast<time_t>(*until / 1'000'000'000);
        at.tv_nsec = static_cast<long>(*until % 1'000'000'000);
    }
    // The steady clock is the host's monotonic clock, which an absolute bitset wait measures by.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected,
            until ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void wakeOn(std::atomic<std::uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr,
            0);
}

struct OneProcessor::Before {
    cpu_set_t processors;
};

OneProcessor::OneProcessor() : thread_(std::this_thread::get_id()) {
    auto before = std::make_unique<Before>();
    const int processor = sched_getcpu();
    if (processor < 0 || sched_getaffinity(0, sizeof before->processors, &before->processors) != 0) {
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(processor), &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) {
        before_ = std::move(before);
    }
}

OneProcessor::~OneProcessor() {
    if (before_ && std::this_thread::get_id() == thread_) {
        sched_setaffinity(0, sizeof before_->processors, &before_->processors);
    }
}

namespace {

// The thread that let a waiter go still holds the lock for a moment: the waiter tries for it a
// moment only, a few pauses and then after offering the processor back. The thread that let it go
// may have been put off its processor for this one while it still holds the lock (the host wakes a
// thread where its waker runs), and spinning would hold up the very thread it waits for; then the
// waiter sleeps on the lock.
void relockSoon(AdaptiveMutex& lock) ACQUIRE(lock) {
    for (int i = 0; i < 64; ++i) {
        if (lock.try_lock()) {
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    for (int i = 0; i < 4; ++i) {
        std::this_thread::yield();
        if (lock.try_lock()) {
            return;
        }
    }
    lock.lock();
}

// Whether the last thread this one let go was asleep in the kernel, so that its answer comes no
// sooner than the host takes to wake it.
thread_local bool wokeSleeper = false;

// Moves `estimate` a step towards the median of the samples it is shown.
void towardsMedian(std::int64_t& estimate, std::int64_t sample) {
    constexpr std::int64_t step = 1000; // nanoseconds
    estimate = sample > estimate ? estimate + step : std::max<std::int64_t>(estimate - step, 0);
}

// Moves `estimate` a step towards the upper quartile of the samples it is shown: up three steps for a
// sample above it, down one for a sample below, so that one sample in four stays above it. A long
// stall of the host moves it by a step, not by the stall.
void towardsUpperQuartile(std::int64_t& estimate, std::int64_t sample) {
    constexpr std::int64_t step = 500; // nanoseconds
    estimate = sample > estimate ? estimate + 3 * step : std::max<std::int64_t>(estimate - step, 0);
}

// Looks for the wake-up `go` awake until `until` (steady nanoseconds); true when it came.
bool watch(const std::atomic<std::uint32_t>& go, std::int64_t until) {
    for (int i = 0; !go.load(std::memory_order_acquire); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((i & 15) == 15 && steadyNanoseconds() > until) {
            return go.load(std::memory_order_acquire);
        }
    }
    return true;
}

// A steady stream: wake-ups at most this far apart (nanoseconds) are worth planning for.
constexpr std::int64_t steadiestGap = 2'500'000;
// The longest an answer from a thread that is awake is looked for: about what it costs a thread to
// sleep in the kernel and be woken (its own processor time and its waker's), so that looking costs
// at most twice what the best choice would have.
constexpr std::int64_t longestLook = 30'000;
// A wait this short (nanoseconds) is quick: events that queue up behind each other, a thread that
// hands over the next event as soon as it has the answer to the last.
constexpr std::int64_t quickWait = 30'000;
} // namespace

void RealTimeWaits::letGo(AdaptiveMutex& lock, Waiter& waiter, WaitPace& pace) {
    waiter.go.store(1, std::memory_order_release);
    wokeSleeper = waiter.sleeping;
    if (waiter.sleeping) {
        pace.notified = true;
        lock.wakeOnUnlock(waiter.go);
    }
}

void RealTimeWaits::sleep(AdaptiveMutex& lock, Waiter& waiter, WaitPace& pace,
                          std::optional<std::int64_t> until) {
    waiter.sleeping = true;
    lock.unlock();
    sleepOn(waiter.go, 0, until);
    relockSoon(lock);
    waiter.sleeping = false;
    // Let go while it slept: how long the host took to wake it, which tells whether a stream is fast.
    if (pace.notified) {
        pace.notified = false;
        towardsMedian(pace.rouse, steadyNanoseconds() - pace.lastWake);
    }
}

void RealTimeWaits::learnWake(WaitPace& pace, bool blocked) {
    // The waker's clock: when the wake-up was asked for, which is what the next wait plans around.
    const std::int64_t now = steadyNanoseconds();
    if (pace.lastWake > 0) {
        const std::int64_t gap = now - pace.lastWake;
        if (gap > steadiestGap) {
            pace.gap = 0; // a pause: the stream, if it comes back, is learnt again
            pace.jitter = 0;
        } else if (pace.gap == 0) {
            pace.gap = gap;
        } else {
            pace.gap += (gap - pace.gap) / 8;
            towardsUpperQuartile(pace.jitter, std::abs(gap - pace.gap));
        }
    }
    pace.lastWake = now;
    if (blocked) {
        const std::int64_t waited = now - pace.blockedAt;
        pace.wait = pace.wait < 0 ? waited : pace.wait + (waited - pace.wait) / 8;
        pace.quick += ((waited < quickWait ? 1024 : 0) - pace.quick) / 8;
    }
}

void RealTimeWaits::waitAhead(AdaptiveMutex& lock, Waiter& waiter, WaitPace& pace, WaitKind kind,
                              std::int64_t limit) {
    const std::int64_t now = steadyNanoseconds();
    pace.blockedAt = now;
    pace.owner = std::this_thread::get_id();
    pace.notified = false;
    // By default every wait sleeps in the kernel, as a Mac's window server and taps do: a wake-up
    // costs the host a few microseconds at each hop, while looking awake costs a processor for as
    // long as it looks, and on a busy host it holds up the very thread it looks for, which the host
    // often runs on the looker's processor.
    if (!lowLatency_) {
        return;
    }
    const auto lookUntil = [&](std::int64_t until) REQUIRES(lock) {
        lock.unlock();
        const bool came = watch(waiter.go, std::min(until, limit));
        relockSoon(lock);
        return came;
    };
    // An answer from a thread that is awake (a tap's, while events flow) usually comes within
    // microseconds: it is looked for awake, for a few times as long as answers usually take. One from
    // a thread the host must first wake comes no sooner than that takes: it is looked for awake all
    // the same, for about as long as a wake-up takes, so that this thread is awake to hand over the
    // next event at once.
    if (kind == WaitKind::answer) {
        const bool asleep = wokeSleeper;
        wokeSleeper = false;
        if (!asleep) {
            lookUntil(now +
                      (pace.wait < 0 ? longestLook : std::clamp(3 * pace.wait + 5'000, 5'000L, longestLook)));
        } else {
            lookUntil(now + std::min(2 * pace.rouse + 10'000, pace.gap / 2));
        }
        return;
    }
    // While most waits here end quickly (events queued behind each other), the next is looked for
    // awake first.
    if (pace.quick > 512 && lookUntil(now + quickWait)) {
        return;
    }
    // The next event of a steady stream is looked for awake until a little after it is due. A stream
    // that stopped, or one whose events come at no steady pace, is not waited for: the wait sleeps
    // until woken, and idle costs nothing.
    if (pace.gap == 0 || pace.jitter > pace.gap / 2) {
        return;
    }
    const std::int64_t until = pace.lastWake + pace.gap + pace.jitter + 5'000;
    if (until > now) {
        lookUntil(until);
    }
}

} // namespace sim
