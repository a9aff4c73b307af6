// Signals sent to the process, delivered into the machine the way dispatch signal sources receive
// them on macOS: whatever the signal's disposition, the watched signal reaches its handler, on the
// run loop the handler was registered for. Any thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Runtime/RunLoop.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace sim {

class Machine;

class SignalLine {
public:
    explicit SignalLine(Machine& machine);
    ~SignalLine();
    SignalLine(const SignalLine&) = delete;
    SignalLine& operator=(const SignalLine&) = delete;

    // Runs `handler` on `target` each time the process receives `signal`; returns a token for `cancel`.
    int watch(int signal, const std::shared_ptr<RunLoop>& target, std::function<void()> handler);
    void cancel(int token);
    // Whether some source watches the signal.
    bool isWatched(int signal);

    // How many signals have been taken in so far. A signal sent with kill() reaches the process a
    // moment later, on whichever thread the kernel picks: `waitUntilReceived` (from a thread outside
    // the machine) waits, in real time and at most `milliseconds`, until more than `count` arrived.
    std::uint64_t received() const;
    bool waitUntilReceived(std::uint64_t count, int milliseconds);

private:
    struct Watch {
        int signal;
        std::weak_ptr<RunLoop> target;
        std::function<void()> handler;
    };
    void relay();
    void deliver(int signal);

    Machine& machine_;
    int pipe_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    mutable Mutex mutex_;
    std::condition_variable arrived_;
    std::uint64_t received_ GUARDED_BY(mutex_) = 0;
    std::map<int, Watch> watches_ GUARDED_BY(mutex_);
    int nextToken_ GUARDED_BY(mutex_) = 1;
};

} // namespace sim
