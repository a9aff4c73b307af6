/*
 * Carries process signals out of the asynchronous handler, where taking locks is not allowed, into
 * ordinary threads. The handler tells the scheduler of the arrival and writes the signal number as
 * one byte into a pipe; a helper thread reads it and hands the matching watches' handlers to their
 * run loops. The pipe's write end and the scheduler sit in process-wide atomics, so the signals go
 * to the SignalLine constructed last. A second pipe, written at machine shutdown, ends the helper
 * thread.
 */
#include "Simulator/Runtime/Signals.hpp"

#include "Simulator/Runtime/Machine.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {

// What the signal handler may touch: the write end of the current machine's signal pipe and its
// scheduler, both read atomically.
std::atomic<int> relayFd{-1};
std::atomic<Scheduler*> relayScheduler{nullptr};

extern "C" void relaySignal(int signal) {
    // The handler can interrupt a thread between a failed call and its look at errno, and write
    // may change it.
    const int savedErrno = errno;
    if (Scheduler* scheduler = relayScheduler.load()) {
        scheduler->signalArrived();
    }
    const int fd = relayFd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const auto written = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void makePipe(int (&fds)[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("simulated machine: signal pipe");
        std::abort();
    }
}

} // namespace

SignalLine::SignalLine(Machine& machine) : machine_(machine) {
    makePipe(pipe_);
    makePipe(stop_);
    relayScheduler.store(&machine_.scheduler());
    relayFd.store(pipe_[1]);
    machine_.onShutdown([this] {
        const unsigned char byte = 0;
        [[maybe_unused]] const auto written = write(stop_[1], &byte, 1);
    });
    machine_.spawnHelper("signals", [this] { relay(); });
}

// The helper must have left relay() by now, since it polls the descriptors closed here. Clearing
// the atomics first keeps later signals from writing to a closed or reused number.
SignalLine::~SignalLine() {
    relayFd.store(-1);
    relayScheduler.store(nullptr);
    for (const int fd : {pipe_[0], pipe_[1], stop_[0], stop_[1]}) {
        close(fd);
    }
}

int SignalLine::watch(int signal, const std::shared_ptr<RunLoop>& target, std::function<void()> handler) {
    struct sigaction action = {};
    action.sa_handler = relaySignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
    const ScopedLock guard(mutex_);
    const int token = nextToken_++;
    watches_.emplace(token, Watch{signal, target, std::move(handler)});
    return token;
}

// The signal's disposition stays as watch set it: a later signal is still counted but finds no
// handler here.
void SignalLine::cancel(int token) {
    const ScopedLock guard(mutex_);
    watches_.erase(token);
}

bool SignalLine::isWatched(int signal) {
    const ScopedLock guard(mutex_);
    for (const auto& [token, watch] : watches_) {
        if (watch.signal == signal) {
            return true;
        }
    }
    return false;
}

std::uint64_t SignalLine::received() const {
    const ScopedLock guard(mutex_);
    return received_;
}

bool SignalLine::waitUntilReceived(std::uint64_t count, int milliseconds) {
    UniqueLock lock(mutex_);
    // One fixed deadline, so that wakeups without a new signal do not lengthen the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // With count 3, taken from received() before a kill, this ends once received_ is 4.
    while (received_ <= count) {
        if (arrived_.wait_until(lock.native(), until) == std::cv_status::timeout) {
            return received_ > count;
        }
    }
    return true;
}

void SignalLine::relay() {
    auto& scheduler = machine_.scheduler();
    for (;;) {
        pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            // A signal handled on this very thread interrupts poll, which SA_RESTART does not
            // restart.
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the signal pipe, so shutdown wins over signals still queued.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        unsigned char signal = 0;
        if (read(pipe_[0], &signal, 1) != 1) {
            continue;
        }
        scheduler.beginExternalWork();
        scheduler.signalTakenIn();
        deliver(signal);
        {
            const ScopedLock guard(mutex_);
            // Counted after deliver, so a thread woken by the count knows the handlers were
            // already passed to their run loops.
            ++received_;
        }
        arrived_.notify_all();
        scheduler.endExternalWork();
    }
}

void SignalLine::deliver(int signal) {
    const ScopedLock guard(mutex_);
    for (const auto& [token, watch] : watches_) {
        if (watch.signal != signal) {
            continue;
        }
        // A watch does not keep its run loop alive; once the loop is gone, the watch is passed
        // over until cancelled.
        if (const auto target = watch.target.lock()) {
            target->perform(watch.handler);
        }
    }
}

} // namespace sim
