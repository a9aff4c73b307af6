// Tasks bound to the main thread that first wait on a clock, with a handle that cancels them.
// Start, cancel and ask from any thread; the body runs on the main thread, in the common modes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

// The continuous clock runs on while the machine sleeps; the suspending clock (uptime) does not.
enum class TaskClock { continuous, suspending };

class Task {
public:
    class State;

    // No task.
    Task() = default;

    // Waits `delay` on `clock`, then runs `body` on the main thread. Cancelling ends the wait at once
    // (as a cancelled sleep throws at once); the body still runs and sees `isCancelled`. Cancelling a
    // finished task does nothing.
    static Task sleepingOnMain(std::chrono::nanoseconds delay, TaskClock clock,
                               std::function<void(const Task&)> body);
    // Runs `body` on the main thread as soon as it gets there, after the work posted before it.
    static Task onMain(std::function<void(const Task&)> body);

    explicit operator bool() const { return state_ != nullptr; }
    void cancel() const;
    bool isCancelled() const;
    bool isFinished() const;

private:
    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};
