/*
 * Runs the life of one simulated machine: its clocks, threads, transcript and end. Threads are
 * announced to the scheduler before they start, and threadsMutex_ guards the lists that spawn(),
 * the ending threads and shutdown() share. Shutdown stops the scheduler, wakes the helpers, then
 * ends fibers and host threads, in that order; the destructor drops attachments and parts only
 * after that. Times come from the scheduler's continuous clock, to which a fixed boot moment is
 * added for wall-clock dates.
 */
#include "Simulator/Runtime/Machine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

namespace sim {

namespace {

// The one process-wide pointer to the simulated machine that Platform/ talks to.
std::atomic<Machine*> installed{nullptr};

void nameHostThread(const std::string& name) {
    // Linux keeps 15 characters of a thread's name; the full name stays with the NSThread object.
    const std::string cut = name.substr(0, 15);
    // The call refuses a longer name with an error and does not cut it, so an uncut name would
    // never be set.
    pthread_setname_np(pthread_self(), cut.c_str());
}

} // namespace

// Members are built in declaration order: the scheduler and transcript read settings_, and the
// main run loop takes scheduler_, so moving a declaration can make one read another before it
// exists.
Machine::Machine(MachineSettings settings)
    : processor_(settings.timeMode == TimeMode::virtualTime ? std::make_unique<OneProcessor>() : nullptr),
      settings_(std::move(settings)), scheduler_(settings_.timeMode, settings_.uptimeAtStartNanoseconds,
                                                 settings_.lowLatencyStream, settings_.turnOrderSeed),
      transcript_(settings_.record.lines), mainRunLoop_(std::make_shared<RunLoop>(scheduler_, "main", true)) {
    if (settings_.userHome.empty()) {
        settings_.userHome = defaultUserHome();
    }
    // One zero resets both halves, so 125/0 becomes 1/1 and never a ratio that divides by zero.
    if (settings_.timebaseDenom == 0 || settings_.timebaseNumer == 0) {
        settings_.timebaseNumer = 1;
        settings_.timebaseDenom = 1;
    }
    const double atStart =
        settings_.timeMode == TimeMode::virtualTime
            ? settings_.wallClockAtStart
            : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Taking the uptime off here lets wallClock() add the continuous clock back. A start at
    // 1,715,679,660 s with 12,347.125 s of uptime gives a boot at 1,715,667,312.875 s.
    bootWallClock_ = atStart - static_cast<double>(scheduler_.startNanoseconds()) / 1e9;
}

double Machine::wallClock() const {
    return bootWallClock_ + static_cast<double>(scheduler_.continuousNow()) / 1e9;
}

std::tm Machine::localTime(double wallSeconds) const {
    std::tm local{};
    if (settings_.timeMode == TimeMode::virtualTime) {
        // Shifting the seconds and reading them as UTC keeps the host's time zone out: 9:41 UTC
        // with an offset of 7200 reads 11:41. The floor takes -0.5 to -1, where a plain cast would
        // give 0. gmtime_r reports an offset of 0, hence the assignment after it.
        const auto seconds = static_cast<std::time_t>(std::floor(wallSeconds)) + settings_.utcOffsetSeconds;
        gmtime_r(&seconds, &local);
        local.tm_gmtoff = settings_.utcOffsetSeconds;
    } else {
        const auto seconds = static_cast<std::time_t>(std::floor(wallSeconds));
        localtime_r(&seconds, &local);
    }
    return local;
}

void Machine::stampFile(const std::filesystem::path& file) const {
    if (settings_.timeMode != TimeMode::virtualTime) {
        return;
    }
    const double now = wallClock();
    const double whole = std::floor(now);
    // Taking the floor keeps the nanoseconds from going negative, and the cap keeps them below a
    // full second, as utimensat requires: 12.25 s becomes 12 s and 250,000,000 ns.
    const timespec moment{static_cast<std::time_t>(whole),
                          std::min(999'999'999L, static_cast<long>((now - whole) * 1e9))};
    const timespec both[2] = {moment, moment};
    utimensat(AT_FDCWD, file.c_str(), both, 0);
}

Machine::~Machine() {
    shutdown();
    // Objects of the layers above go first, newest first, while the machine's parts still exist.
    while (!attachments_.empty()) {
        // An object joins its list only after it is made, so whatever it asked for from the same
        // list meanwhile stands before it and outlives it.
        attachments_.pop_back();
    }
    while (!parts_.empty()) {
        parts_.pop_back();
    }
    processor_.reset();
    // Cleared last, so destructors run above can still reach the machine through current(); if
    // another machine has been installed since, its pointer stays.
    if (installed.load() == this) {
        installed.store(nullptr);
    }
}

Machine& Machine::current() {
    Machine* machine = installed.load();
    if (machine == nullptr) {
        std::fprintf(stderr, "simulated machine: no machine is running\n");
        std::abort();
    }
    return *machine;
}

Machine* Machine::currentOrNull() {
    return installed.load();
}

void Machine::install(Machine* machine) {
    installed.store(machine);
}

std::shared_ptr<RunLoop> Machine::currentRunLoop() {
    if (isMainThread()) {
        return mainRunLoop_;
    }
    ThreadState& thread = currentThreadState();
    // A host thread can outlive one machine and then call another, so a run loop kept from a
    // different machine is replaced.
    if (thread.runLoopMachine != this || !thread.runLoop) {
        thread.runLoop = std::make_shared<RunLoop>(scheduler_, "thread", false);
        thread.runLoopMachine = this;
    }
    return thread.runLoop;
}

bool Machine::isMainThread() const {
    const ScopedLock guard(threadsMutex_);
    return mainThread_ == std::this_thread::get_id();
}

void Machine::adoptMainThread() {
    {
        const ScopedLock guard(threadsMutex_);
        mainThread_ = std::this_thread::get_id();
    }
    WaitPoint start;
    scheduler_.threadStarting(start);
    scheduler_.enterMachineThread(start);
}

void Machine::startMainThread() {
    // Shared with the new thread, which still uses it after this function has returned.
    auto start = std::make_shared<WaitPoint>();
    scheduler_.threadStarting(*start);
    std::thread thread([this, start] {
        {
            const ScopedLock guard(threadsMutex_);
            mainThread_ = std::this_thread::get_id();
        }
        nameHostThread("main");
        const MachineThreadScope scope(scheduler_, *start);
        while (!scheduler_.isShutDown()) {
            mainRunLoop_->run(defaultMode);
        }
    });
    const ScopedLock guard(threadsMutex_);
    threads_.push_back(std::move(thread));
}

void Machine::spawn(const std::string& osName, std::function<void()> body) {
    auto start = std::make_shared<WaitPoint>();
    scheduler_.threadStarting(*start);
    std::function<void()> run = [this, osName, start, body = std::move(body)]() mutable {
        // Declared first and so destroyed last: the thread leaves the machine only after its body,
        // run loop and name are gone and threadsMutex_ is free.
        const MachineThreadScope scope(scheduler_, *start);
        body();
        // What the body captured goes while the thread still counts as the machine's, and its name
        // with it, so that a machine that has settled lists no thread that has ended.
        body = nullptr;
        ThreadState& thread = currentThreadState();
        thread.runLoop.reset();
        thread.runLoopMachine = nullptr;
        const ScopedLock guard(threadsMutex_);
        // Names may repeat, so one entry goes: with two threads called "tap", one stays listed
        // when the other ends.
        if (const auto named = std::find(threadNames_.begin(), threadNames_.end(), osName);
            named != threadNames_.end()) {
            threadNames_.erase(named);
        }
    };
    const ScopedLock guard(threadsMutex_);
    // Listed before the thread starts and under the lock its ending takes, so the name cannot be
    // looked for before it is there.
    threadNames_.push_back(osName);
    // Under virtual time one machine thread runs at a time: a fiber does, unless the machine is
    // ending and its carrier takes no more.
    if (settings_.timeMode == TimeMode::virtualTime && !shutDown_) {
        if (!carrier_) {
            carrier_ = std::make_unique<FiberCarrier>();
        }
        // Passed without a move, because a refusal leaves `run` to the host thread below.
        if (carrier_->start(run)) {
            return;
        }
    }
    threads_.emplace_back([osName, run = std::move(run)] {
        nameHostThread(osName);
        run();
    });
}

std::vector<std::string> Machine::threadNames() const {
    const ScopedLock guard(threadsMutex_);
    return threadNames_;
}

void Machine::spawnHelper(const std::string& osName, std::function<void()> body) {
    std::thread thread([osName, body = std::move(body)] {
        nameHostThread(osName);
        body();
    });
    const ScopedLock guard(threadsMutex_);
    threads_.push_back(std::move(thread));
}

void Machine::onShutdown(std::function<void()> wake) {
    const ScopedLock guard(threadsMutex_);
    shutdownHooks_.push_back(std::move(wake));
}

void Machine::onMain(std::function<void()> work) {
    mainRunLoop_->perform(std::move(work));
    scheduler_.settle();
}

void Machine::advanceSeconds(double seconds) {
    // Rounded so that a product just under a whole nanosecond does not lose one; 0.25 gives
    // 250,000,000.
    scheduler_.advance(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

void Machine::sleepFor(std::int64_t nanoseconds) {
    WaitPoint point; // nobody else knows it: only the deadline or shutdown ends the wait
    AdaptiveLock lock(scheduler_.mutex());
    // An absolute moment fixed before the loop, so waking early does not lengthen the sleep: 2 s
    // asked for at 5 s ends at 7 s however often block() returns. A negative length counts as 0.
    const Deadline until{ClockKind::continuous, scheduler_.readClock(ClockKind::continuous) +
                                                    std::max<std::int64_t>(nanoseconds, 0)};
    const std::uint64_t order = scheduler_.nextOrder();
    for (;;) {
        const auto reason = scheduler_.block(point, until, order);
        if (reason == WakeReason::deadline || reason == WakeReason::shutdown) {
            return;
        }
    }
}

void Machine::report(LineKind kind, std::string text) {
    if (!transcript_.listened()) {
        return;
    }
    TranscriptLine line;
    // Counted from the start of the run, not from boot: a clock at 12,347.625 s after a start at
    // 12,347.125 s stamps 500,000,000.
    line.continuousNanoseconds = scheduler_.continuousNow() - scheduler_.startNanoseconds();
    line.kind = kind;
    line.text = std::move(text);
    transcript_.add(std::move(line));
}

void Machine::log(LineKind level, std::string subsystem, std::string category, std::string text) {
    if (!transcript_.listened()) {
        return;
    }
    TranscriptLine line;
    line.continuousNanoseconds = scheduler_.continuousNow() - scheduler_.startNanoseconds();
    line.kind = level;
    line.text = std::move(text);
    line.subsystem = std::move(subsystem);
    line.category = std::move(category);
    transcript_.add(std::move(line));
}

void Machine::shutdown() {
    std::vector<std::thread> threads;
    {
        const ScopedLock guard(threadsMutex_);
        // A second call returns at once, even while the first is still joining threads.
        if (shutDown_) {
            return;
        }
        shutDown_ = true;
    }
    // Comes before the hooks: a helper woken first could find the scheduler still running and go
    // back to its host wait.
    scheduler_.shutdown();
    std::vector<std::function<void()>> hooks;
    {
        const ScopedLock guard(threadsMutex_);
        hooks.swap(shutdownHooks_);
    }
    for (const auto& hook : hooks) {
        hook();
    }
    // The fibers end first (every wait now returns at once); a thread started meanwhile is a host
    // thread, joined below.
    FiberCarrier* carrier = nullptr;
    {
        const ScopedLock guard(threadsMutex_);
        carrier = carrier_.get();
    }
    // Joined without the lock, since ending fibers take it to remove their names. The pointer
    // stays good because carrier_ is not replaced once made, and spawn() makes none after
    // shutDown_ is set.
    if (carrier != nullptr) {
        carrier->close();
        carrier->join();
    }
    // Threads may start others while they end; join until none is left.
    for (;;) {
        {
            const ScopedLock guard(threadsMutex_);
            // Swapped out so the joins run unlocked. If A starts B while ending, the first pass
            // joins A, the second finds B, and the third finds nothing and stops.
            threads.swap(threads_);
        }
        if (threads.empty()) {
            break;
        }
        for (auto& thread : threads) {
            // A thread cannot join itself, and destroying a joinable std::thread ends the process,
            // so a machine thread that calls shutdown() is detached.
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else if (thread.joinable()) {
                thread.join();
            }
        }
        threads.clear();
    }
}

} // namespace sim
