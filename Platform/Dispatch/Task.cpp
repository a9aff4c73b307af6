/*
 * Runs a body once on the main run loop from a one-shot timer. The handle, its copies and the
 * timer's closure share one State, through which cancellation and completion are seen. Cancelling
 * brings the timer forward instead of removing it, so the body still runs and can clean up.
 */
#include "Platform/Dispatch/Task.hpp"

#include "Support/ThreadSafety.hpp"

#include "Simulator/Runtime/Machine.hpp"

#include <atomic>

class Task::State {
public:
    std::atomic<bool> cancelled = false;
    std::atomic<bool> finished = false;
    sim::ClockKind clock = sim::ClockKind::continuous;
    Mutex mutex;
    std::shared_ptr<sim::RunLoopTimer> timer GUARDED_BY(mutex); // gone once the task has run
};

Task Task::sleepingOnMain(std::chrono::nanoseconds delay, TaskClock clock,
                          std::function<void(const Task&)> body) {
    auto& machine = sim::Machine::current();
    auto& scheduler = machine.scheduler();
    auto state = std::make_shared<State>();
    state->clock = clock == TaskClock::continuous ? sim::ClockKind::continuous : sim::ClockKind::uptime;
    // A negative delay counts as zero, so the timer is due at once.
    const sim::Deadline due{state->clock,
                            scheduler.now(state->clock) + std::max<std::int64_t>(delay.count(), 0)};
    // The timer fires once; with it the closure (and its hold on the state) goes.
    auto timer = std::make_shared<sim::RunLoopTimer>(scheduler, due, 0, [state, body = std::move(body)] {
        {
            const ScopedLock guard(state->mutex);
            // State holds the timer, the timer its closure, and the closure the state; dropping
            // the timer here breaks that cycle.
            state->timer.reset();
        }
        const Task task(state);
        body(task);
        state->finished = true;
    });
    {
        const ScopedLock guard(state->mutex);
        // Stored before the timer is added to the run loop. Otherwise it could fire first, and
        // storing it afterwards would bring the cycle back.
        state->timer = timer;
    }
    machine.mainRunLoop()->addTimer(timer, sim::commonModes);
    return Task(std::move(state));
}

Task Task::onMain(std::function<void(const Task&)> body) {
    return sleepingOnMain(std::chrono::nanoseconds(0), TaskClock::continuous, std::move(body));
}

void Task::cancel() const {
    // The exchange lets only the first cancel go on to move the timer.
    if (!state_ || state_->finished || state_->cancelled.exchange(true)) {
        return;
    }
    auto& scheduler = sim::Machine::current().scheduler();
    std::shared_ptr<sim::RunLoopTimer> timer;
    {
        const ScopedLock guard(state_->mutex);
        timer = state_->timer;
    }
    // Null once the timer has fired: the body is then running and learns of the cancellation only
    // through isCancelled.
    if (timer) {
        timer->setFireDate(sim::Deadline{state_->clock, scheduler.now(state_->clock)});
    }
}

bool Task::isCancelled() const {
    return state_ && state_->cancelled;
}

bool Task::isFinished() const {
    return state_ && state_->finished;
}
