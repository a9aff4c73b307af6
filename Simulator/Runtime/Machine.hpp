// The simulated Mac: one object that owns every part of the simulated computer. Platform/ reaches the
// running machine through `Machine::current()`; each test makes a fresh one with `MachineScope`, which
// also boots it (Simulator/System/MachineScope.hpp).
// Any thread may call it; `onMain`, `settle` and `advance` belong to the controller (a test or the driver).
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Runtime/Fibers.hpp"
#include "Simulator/Runtime/MachineSettings.hpp"
#include "Simulator/Runtime/RunLoop.hpp"
#include "Simulator/Runtime/Scheduler.hpp"
#include "Simulator/Runtime/Transcript.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

namespace sim {

class Machine {
public:
    explicit Machine(MachineSettings settings = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The running machine; stops the process with a clear message when there is none.
    static Machine& current();
    static Machine* currentOrNull();

    const MachineSettings& settings() const { return settings_; }
    Scheduler& scheduler() { return scheduler_; }
    Transcript& transcript() { return transcript_; }

    // The main thread and its run loop (the main queue).
    const std::shared_ptr<RunLoop>& mainRunLoop() const { return mainRunLoop_; }
    // The calling thread's run loop, made on first use.
    std::shared_ptr<RunLoop> currentRunLoop();
    bool isMainThread() const;
    // The calling thread becomes the machine's main thread (the `tavrin` program's own main thread).
    void adoptMainThread();
    // Starts a thread that becomes the main thread and runs the main run loop until shutdown; for tests.
    void startMainThread();

    // Starts a thread that belongs to the machine: counted while it runs, joined at shutdown.
    // `body` runs with the thread marked as the machine's; `osName` is cut to what the host allows.
    // Under virtual time the thread is a fiber on the machine's carrier (Fibers.hpp).
    void spawn(const std::string& osName, std::function<void()> body);

    // The names of the threads `spawn` started that have not ended yet, in the order they started
    // (whole, where the host keeps 15 characters of a host thread's name).
    std::vector<std::string> threadNames() const;

    // Starts a thread that serves the machine from outside (it waits on host events such as signals or
    // file changes, not on the machine's clocks): not counted, so it never keeps the machine busy; it
    // counts the work it brings in through the scheduler's external work. Joined at shutdown; `body`
    // must return once the scheduler is shut down and `wakeHelpers` has been called.
    void spawnHelper(const std::string& osName, std::function<void()> body);
    // Called at shutdown to make helper threads look up from their host waits.
    void onShutdown(std::function<void()> wake);

    // The wall-clock moment the machine booted (the uptime before the run began), in seconds since 1970.
    // Under virtual time the machine keeps a clock of its own, set from its settings and advancing with
    // virtual time, so that every run reads the same dates; in real time it is the host's clock.
    double bootWallClock() const { return bootWallClock_; }
    // Now on the machine's wall clock, in seconds since 1970 (UTC).
    double wallClock() const;
    // A moment of the wall clock in the machine's local time: under virtual time at the settings' own
    // offset from UTC, in real time in the host's time zone.
    std::tm localTime(double wallSeconds) const;
    // Gives a file the machine just wrote the wall clock's time as its modification and access times:
    // the host already did in real time, and under virtual time the file then carries the machine's
    // date. A file that cannot be touched keeps the host's times.
    void stampFile(const std::filesystem::path& file) const;

    // Controller helpers. `onMain` runs `work` on the main thread and returns once the machine has
    // settled again; `advance` lets virtual (or real) time pass; `settle` waits for quiet.
    void onMain(std::function<void()> work);
    void settle() { scheduler_.settle(); }
    void advance(std::int64_t nanoseconds) { scheduler_.advance(nanoseconds); }
    void advanceSeconds(double seconds);
    // Machine threads: blocks the calling thread while `nanoseconds` of the continuous clock pass (under
    // virtual time, until the controller lets that much time pass), or until shutdown. For a thread
    // that must be slow on purpose, such as a tap callback that holds its event too long.
    void sleepFor(std::int64_t nanoseconds);

    // A line of the transcript stamped with the machine's current time.
    void report(LineKind kind, std::string text);
    void log(LineKind level, std::string subsystem, std::string category, std::string text);

    // Ends every thread of the machine: waits return at once and run loops stop. Idempotent.
    void shutdown();

    // The parts of the simulated computer (window server, HID event system, preferences...): each is
    // a class with a constructor taking the machine, made on first use and destroyed with the machine
    // after the objects of the layers above, newest first.
    template <typename Part>
    Part& part() {
        return findOrMake<Part>(partsMutex_, parts_, [this] { return std::make_shared<Part>(*this); });
    }

    // Per-machine objects of the layers above (the shared application, the standard user defaults):
    // made on first use, destroyed with the machine after its threads ended, newest first.
    template <typename T, typename Make>
    T& attachment(Make&& make) {
        return findOrMake<T>(attachmentsMutex_, attachments_, std::forward<Make>(make));
    }

private:
    using Objects = std::vector<std::pair<std::type_index, std::shared_ptr<void>>>;

    // The object of type T kept in `objects`, made on first use. The lock is recursive: making one
    // object may ask for another.
    template <typename T, typename Make>
    static T& findOrMake(RecursiveMutex& mutex, Objects& objects, Make&& make) {
        const ScopedLock guard(mutex);
        for (auto& [type, object] : objects) {
            if (type == std::type_index(typeid(T))) {
                return *static_cast<T*>(object.get());
            }
        }
        std::shared_ptr<T> made = make();
        T& reference = *made;
        objects.emplace_back(std::type_index(typeid(T)), std::move(made));
        return reference;
    }

    friend class MachineScope;
    static void install(Machine* machine);

    // Under virtual time, the processor the machine's host threads share (HostWait.hpp), from before
    // the first of them starts until every one has ended.
    std::unique_ptr<OneProcessor> processor_;
    MachineSettings settings_;
    Scheduler scheduler_;
    Transcript transcript_;
    std::shared_ptr<RunLoop> mainRunLoop_;
    std::thread::id mainThread_ GUARDED_BY(threadsMutex_);
    mutable Mutex threadsMutex_;
    std::vector<std::thread> threads_ GUARDED_BY(threadsMutex_);
    // Under virtual time, the host thread that the threads `spawn` starts run on, made on first use.
    std::unique_ptr<FiberCarrier> carrier_ GUARDED_BY(threadsMutex_);
    std::vector<std::string> threadNames_ GUARDED_BY(threadsMutex_);
    RecursiveMutex attachmentsMutex_;
    Objects attachments_;
    std::vector<std::function<void()>> shutdownHooks_ GUARDED_BY(threadsMutex_);
    RecursiveMutex partsMutex_;
    Objects parts_;
    double bootWallClock_ = 0;
    bool shutDown_ GUARDED_BY(threadsMutex_) = false;
};

} // namespace sim
