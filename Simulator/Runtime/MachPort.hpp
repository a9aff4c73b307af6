// A port that delivers messages on whichever run loop holds its source. Any thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Runtime/RunLoop.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace sim {

class MachPort {
public:
    explicit MachPort(Scheduler& scheduler) : scheduler_(scheduler) {}
    MachPort(const MachPort&) = delete;
    MachPort& operator=(const MachPort&) = delete;

    bool isValid() const;
    // For good: the port's source leaves its run loop and every invalidation hook runs once.
    void invalidate();
    void onInvalidate(std::function<void()> hook);

    // What receives the port's messages on the source's thread each time a message waits; set by the
    // port's owner, which keeps it (the port does not).
    void setReceiver(std::weak_ptr<MessageReceiver> receiver);
    // A message waits: the source is signalled and its run loop wakes. A signal that comes before the
    // source exists is kept for it. Once the source is made, a signal takes no lock of the port's.
    void signal();
    // The same for a caller that holds the scheduler's lock (so that queueing a message and signalling
    // its port take one hold): true when done; false, and nothing done, while the port has no source
    // yet, for which the caller calls `signal` once it has let the lock go.
    // `scheduler` is the one the port was made with (named here for the analysis, which cannot see
    // that the source's scheduler is the port's).
    bool signalHeld(Scheduler& scheduler) REQUIRES(scheduler.mutex()) NO_THREAD_SAFETY_ANALYSIS;

    // The port's run-loop source, made on first use; later calls return the same one.
    std::shared_ptr<RunLoopSource> source(std::int64_t order);
    // The run loop the source was added to, if it is on one.
    std::shared_ptr<RunLoop> runLoop() const;

private:
    Scheduler& scheduler_;
    mutable Mutex mutex_;
    // Written under the lock; read without it by a signal, which a source's own validity settles.
    std::atomic<bool> valid_ = true;
    bool pendingSignal_ GUARDED_BY(mutex_) = false;              // signalled before the source was made
    std::weak_ptr<MessageReceiver> receiver_ GUARDED_BY(mutex_); // given to the source once made
    std::shared_ptr<RunLoopSource> source_ GUARDED_BY(mutex_);
    // `source_` once made (it is never replaced and lives as long as the port), for signals.
    std::atomic<RunLoopSource*> madeSource_ = nullptr;
    std::vector<std::function<void()>> invalidationHooks_ GUARDED_BY(mutex_);
};

} // namespace sim
