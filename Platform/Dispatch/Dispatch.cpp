/*
 * Builds the main queue, semaphores and signal sources on the simulated machine's run loop,
 * semaphore and signal line. A queue is a handle to a run loop, so queued blocks and signal
 * handlers both end up there. A source receives nothing until dispatch_resume registers its watch;
 * the handler is looked up at each delivery, so it can be set or replaced before or after
 * resuming.
 */
#include "Platform/Dispatch/Dispatch.hpp"

#include "Support/ThreadSafety.hpp"

#include "Platform/Dispatch/DispatchBridge.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/Runtime/Semaphore.hpp"
#include "Simulator/Runtime/Signals.hpp"

#include <algorithm>

class DispatchSemaphore {
public:
    DispatchSemaphore(sim::Scheduler& scheduler, long value) : semaphore(scheduler, value) {}
    sim::Semaphore semaphore;
};

class DispatchSource {
public:
    DispatchSource(int number, std::shared_ptr<sim::RunLoop> queue)
        : signal(number), target(std::move(queue)) {}
    // A zero token means the source was never resumed and has nothing to cancel. The machine is
    // asked for in a form that may be null because a source can outlive it.
    ~DispatchSource() {
        if (token != 0) {
            if (auto* machine = sim::Machine::currentOrNull()) {
                machine->part<sim::SignalLine>().cancel(token);
            }
        }
    }
    DispatchSource(const DispatchSource&) = delete;
    DispatchSource& operator=(const DispatchSource&) = delete;

    const int signal;
    const std::shared_ptr<sim::RunLoop> target;
    Mutex mutex;
    dispatch_block_t handler GUARDED_BY(mutex);
    bool cancelled GUARDED_BY(mutex) = false;
    // Stays 0 until dispatch_resume stores the watch's token.
    int token = 0;
};

namespace {

struct MainQueue {
    dispatch_queue_t queue;
};

} // namespace

dispatch_queue_t dispatch_get_main_queue() {
    auto& machine = sim::Machine::current();
    return machine
        .attachment<MainQueue>([&] {
            return std::make_shared<MainQueue>(
                MainQueue{std::make_shared<DispatchQueue>(machine.mainRunLoop())});
        })
        .queue;
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
    queue->runLoop->perform(std::move(block), sim::commonModes);
}

dispatch_semaphore_t dispatch_semaphore_create(long value) {
    // A count cannot start below zero, so the caller gets a null semaphore and must check for it.
    if (value < 0) {
        return nullptr;
    }
    return std::make_shared<DispatchSemaphore>(sim::Machine::current().scheduler(), value);
}

long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore) {
    return semaphore->semaphore.signal() ? 1 : 0;
}

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta) {
    if (when == DISPATCH_TIME_FOREVER) {
        return DISPATCH_TIME_FOREVER;
    }
    const auto base = when == DISPATCH_TIME_NOW
                          ? static_cast<std::int64_t>(sim::Machine::current().scheduler().uptimeNow())
                          : static_cast<std::int64_t>(when);
    // The floor of 1 keeps a moment at or before zero from turning into 0, which means NOW: base 5
    // with delta -10 gives 1, a moment already past.
    return static_cast<dispatch_time_t>(std::max<std::int64_t>(base + delta, 1));
}

long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout) {
    // FOREVER has to be sorted out before the cast below, since all bits set would become -1 as a
    // signed deadline.
    if (timeout == DISPATCH_TIME_FOREVER) {
        return semaphore->semaphore.wait() ? 0 : 1;
    }
    // NOW as a timeout: take a count only if one is there.
    const auto until = timeout == DISPATCH_TIME_NOW ? 0 : static_cast<std::int64_t>(timeout);
    return semaphore->semaphore.wait(sim::Deadline{sim::ClockKind::uptime, until}) ? 0 : 1;
}

dispatch_source_t dispatch_source_create(dispatch_source_type_t /*type*/, std::uintptr_t handle,
                                         std::uintptr_t /*mask*/, const dispatch_queue_t& queue) {
    // Signal numbers 1 to 64 pass; anything else yields a null source.
    if (handle == 0 || handle >= 65) {
        return nullptr;
    }
    return std::make_shared<DispatchSource>(static_cast<int>(handle), queue->runLoop);
}

void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler) {
    const ScopedLock guard(source->mutex);
    source->handler = std::move(handler);
}

void dispatch_resume(const dispatch_source_t& source) {
    // Resuming again does nothing, so a source has at most one watch and its handler is not run
    // twice for a signal.
    if (source->token != 0) {
        return;
    }
    // The watch holds the source weakly. A strong hold would keep the source alive through its own
    // watch, and the destructor that cancels the watch would never run.
    std::weak_ptr<DispatchSource> weak = source;
    source->token =
        sim::Machine::current().part<sim::SignalLine>().watch(source->signal, source->target, [weak] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            dispatch_block_t handler;
            {
                const ScopedLock guard(self->mutex);
                if (self->cancelled) {
                    return;
                }
                // The handler is copied under the lock and called after it is released, so it may
                // cancel its own source or replace its handler without deadlock.
                handler = self->handler;
            }
            if (handler) {
                handler();
            }
        });
}

void dispatch_source_cancel(const dispatch_source_t& source) {
    const ScopedLock guard(source->mutex);
    // Only the flag changes: the watch stays registered until the source is destroyed, and later
    // deliveries return early. A handler already copied out still runs.
    source->cancelled = true;
}
