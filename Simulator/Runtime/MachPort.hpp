// A port that delivers messages on whichever run loop holds its source. Any thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Runtime/RunLoop.hpp"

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

    // What runs on the source's thread each time a message waits; set by the port's owner.
    void setReceiver(std::function<void()> receiver);
    // A message waits: the source is signalled and its run loop wakes. A signal that comes before the
    // source exists is kept for it.
    void signal();

    // The port's run-loop source, made on first use; later calls return the same one.
    std::shared_ptr<RunLoopSource> source(std::int64_t order);
    // The run loop the source was added to, if it is on one.
    std::shared_ptr<RunLoop> runLoop() const;

private:
    Scheduler& scheduler_;
    mutable Mutex mutex_;
    bool valid_ GUARDED_BY(mutex_) = true;
    bool pendingSignal_ GUARDED_BY(mutex_) = false; // signalled before the source was made
    // Shared, so that each message runs it without copying (and allocating) the function.
    std::shared_ptr<const std::function<void()>> receiver_ GUARDED_BY(mutex_);
    std::shared_ptr<RunLoopSource> source_ GUARDED_BY(mutex_);
    std::vector<std::function<void()>> invalidationHooks_ GUARDED_BY(mutex_);
};

} // namespace sim
