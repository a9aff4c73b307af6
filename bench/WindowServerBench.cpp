// The event stream in real time, as a mouse feeds it: events posted at a steady rate by a thread of
// their own, passed by the window server, delivered to the application under the pointer. Two roads:
// pointer motion, which no tap wants, and wheel notches through the mouse tap, each handed to the
// tap's thread, converted there, answered and delivered. Side by side at 1000 and 8000 events a
// second, and at 8000 with the machine's low-latency stream.
//
// Reported per case, in microseconds from posting to delivery: p50, p99 and max; the same split in
// two, so that a stall of the host is not read as the design's cost: `backlog`, how long an event
// waited behind the one before it (the window server was still busy when it was posted), and
// `service`, the rest (waking up, the hops to the tap and back, the work). Events lost, delivered out
// of order or not converted, which must all be zero. A host that takes the tap's thread away for longer
// than the tap timeout makes the window server disable the tap, as macOS does: the event it held and
// those that come before the program enables the tap again pass as they came. Those are counted apart
// (`tap_disables`, `unconverted_while_disabled`); `unconverted` counts only the events that passed an
// enabled tap unconverted. A case waits 2 seconds after its last event for the rest to be delivered;
// a host that starves the stream for longer leaves a backlog, which reaches the application after the
// case has taken its tap away: those events are `late`, neither converted nor counted as unconverted.
// (Counted as unconverted, they were once read as the tap's failure.) The stream's threads (the window server
// and the tap's): their processor time as a share of one core over the run, their kernel wake-ups (the times
// they went to sleep) per event, and how the host treated them: `queued_pct`, the share of the run they spent
// ready to run but waiting for a processor (a busy host's stalls, which show as backlog), and `preemptions`,
// how often the host took the processor away from them.
//
// Each case runs for 2.5 seconds unless TAVRIN_STREAM_SECONDS says otherwise.
#include "AllocationCounter.hpp"
#include "LockCounter.hpp"
#include "Seconds.hpp"
#include "TemporaryHome.hpp"

#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/Input/MouseMotion.hpp"
#include "Simulator/Input/ScrollDevices.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/Runtime/Transcript.hpp"
#include "Simulator/System/MachineScope.hpp"
#include "Tavrin/MouseTap.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

enum Road : std::int64_t { pointer = 0, wheelThroughTap = 1, pointerWithProbe = 2 };

double caseSeconds() {
    return bench::secondsFromEnvironment("TAVRIN_STREAM_SECONDS", 2.5);
}

// What the delivery observer sees, on the window server's thread.
struct Deliveries {
    std::vector<std::int64_t> latencies; // nanoseconds from posting to delivery
    std::vector<std::int64_t> backlogs;  // of it, waiting behind the event before
    std::vector<std::int64_t> services;  // the rest
    std::int64_t lastNumber = -1;
    std::int64_t lastDelivered = 0;
    std::int64_t reordered = 0;
    std::int64_t unconverted = 0;
    std::int64_t unconvertedWhileDisabled = 0;
    std::atomic<std::int64_t> count = 0;
    // The tap's state as the window server reports it: disabled by timeout until the program enables it.
    std::atomic<bool> tapDisabled = false;
    std::atomic<std::int64_t> tapDisables = 0;
    // Set once the case stops waiting for deliveries, before the tap is taken away: what the window
    // server delivers after that (a backlog on a starved host) went past no tap and is only counted.
    std::atomic<bool> closed = false;
    std::int64_t late = 0;
};

double percentile(std::vector<std::int64_t> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return static_cast<double>(values[index]);
}

// A thread of this process as the host counts it: processor time and the times it went to sleep.
struct ThreadUse {
    std::int64_t cpuNanoseconds = 0;
    std::int64_t sleeps = 0;
    std::int64_t queued = 0;      // nanoseconds runnable but waiting for a processor
    std::int64_t preemptions = 0; // times the host took the processor away
};

// The use of the threads whose host names begin with one of `names`, summed.
ThreadUse threadUse(const std::vector<std::string>& names) {
    ThreadUse total;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string name;
        std::getline(std::ifstream(entry.path() / "comm"), name);
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& n) { return name.starts_with(n); })) {
            continue;
        }
        std::int64_t cpu = 0;
        std::int64_t queued = 0;
        std::ifstream(entry.path() / "schedstat") >> cpu >> queued;
        total.cpuNanoseconds += cpu;
        total.queued += queued;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                total.sleeps += std::atoll(line.substr(line.find(':') + 1).c_str());
            } else if (line.starts_with("nonvoluntary_ctxt_switches:")) {
                total.preemptions += std::atoll(line.substr(line.find(':') + 1).c_str());
            }
        }
    }
    return total;
}

void EventStream(benchmark::State& state) {
    const auto road = static_cast<Road>(state.range(0));
    const std::int64_t rate = state.range(1);
    const bool lowLatency = state.range(2) != 0;
    const auto events = static_cast<std::int64_t>(static_cast<double>(rate) * caseSeconds());
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / rate);
    const bench::TemporaryHome temporaryHome;
    const auto& home = temporaryHome.path;
    for (auto _ : state) {
        sim::MachineSettings settings;
        settings.timeMode = sim::TimeMode::real;
        settings.userHome = home;
        settings.lowLatencyStream = lowLatency;
        sim::MachineScope scope(settings);
        auto& machine = scope.machine();
        machine.startMainThread();
        auto& scheduler = machine.scheduler();
        auto& server = machine.part<sim::WindowServer>();
        server.setKeepsReceipts(false);

        Deliveries seen;
        seen.latencies.reserve(static_cast<std::size_t>(events));
        seen.backlogs.reserve(static_cast<std::size_t>(events));
        seen.services.reserve(static_cast<std::size_t>(events));
        server.setDeliveryObserver([&](const std::string& /*application*/, const sim::Event& event) {
            if (seen.closed.load()) {
                ++seen.late;
                return;
            }
            const std::int64_t delivered = scheduler.uptimeNow();
            const std::int64_t posted = event.timestampNanoseconds;
            const std::int64_t free = std::max(posted, seen.lastDelivered);
            seen.latencies.push_back(delivered - posted);
            seen.backlogs.push_back(free - posted);
            seen.services.push_back(delivered - free);
            seen.lastDelivered = delivered;
            const auto number = event.integerField(sim::eventField::mouseEventNumber);
            if (number <= seen.lastNumber) {
                ++seen.reordered;
            }
            seen.lastNumber = number;
            if (road == wheelThroughTap && event.integerField(sim::eventField::scrollDeltaAxis1) != 3) {
                ++(seen.tapDisabled.load() ? seen.unconvertedWhileDisabled : seen.unconverted);
            }
            seen.count.fetch_add(1, std::memory_order_release);
        });

        // The window server says when it disables the tap (on its own thread, before it passes the event
        // it held) and when the program enables it again.
        machine.transcript().setSink([&](const sim::TranscriptLine& line) {
            if (line.kind != sim::LineKind::system) {
                return;
            }
            if (line.text.starts_with("event tap disabled")) {
                seen.tapDisabled.store(true);
                seen.tapDisables.fetch_add(1);
            } else if (line.text.starts_with("event tap enabled again")) {
                seen.tapDisabled.store(false);
            }
        });

        MouseTap mouse;
        std::vector<std::string> streamThreads = {"WindowServer"};
        sim::Event sent(sim::eventType::mouseMoved);
        if (road == wheelThroughTap) {
            bool running = false;
            machine.onMain([&] { running = mouse.updateTap(); });
            if (!running) {
                state.SkipWithError("the mouse tap did not start");
                return;
            }
            streamThreads.emplace_back("Tavrin wheel an");
            // A notch toward the user, natural scrolling on: the tap turns it into three lines.
            sent = sim::wheelEvents(1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical, true).front().event;
        } else {
            sent.setDoubleField(sim::eventField::mouseDeltaX, 1.5);
        }

        const auto before = threadUse(streamThreads);
        const auto began = std::chrono::steady_clock::now();
        auto next = began;
        // The posting thread keeps time as a mouse does: it sleeps most of the way with the host's
        // finest timers, then waits out the rest awake.
        prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
        for (std::int64_t i = 0; i < events; ++i) {
            next += interval;
            if (next - std::chrono::steady_clock::now() > 200us) {
                std::this_thread::sleep_until(next - 150us);
            }
            while (std::chrono::steady_clock::now() < next) {
            }
            sent.setIntegerField(sim::eventField::mouseEventNumber, i);
            sent.timestampNanoseconds = scheduler.uptimeNow();
            server.post(sent);
        }
        const auto giveUp = std::chrono::steady_clock::now() + 2s;
        while (seen.count.load(std::memory_order_acquire) < events &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
        }
        const auto ended = std::chrono::steady_clock::now();
        const auto after = threadUse(streamThreads);
        seen.closed.store(true);
        if (road == wheelThroughTap) {
            machine.onMain([&] {
                mouse.tap->stop();
                mouse.tap.reset();
            });
        }
        server.setDeliveryObserver(nullptr);
        machine.transcript().setSink(nullptr);

        const auto delivered = seen.count.load(std::memory_order_acquire);
        const double wall = std::chrono::duration<double, std::nano>(ended - began).count();
        state.counters["events"] = static_cast<double>(events);
        state.counters["lost"] = static_cast<double>(events - delivered - seen.late);
        state.counters["late"] = static_cast<double>(seen.late);
        state.counters["reordered"] = static_cast<double>(seen.reordered);
        state.counters["unconverted"] = static_cast<double>(seen.unconverted);
        state.counters["tap_disables"] = static_cast<double>(seen.tapDisables.load());
        state.counters["unconverted_while_disabled"] = static_cast<double>(seen.unconvertedWhileDisabled);
        state.counters["p50_us"] = percentile(seen.latencies, 0.50) / 1000.0;
        state.counters["p99_us"] = percentile(seen.latencies, 0.99) / 1000.0;
        state.counters["max_us"] = percentile(seen.latencies, 1.0) / 1000.0;
        state.counters["backlog_p99_us"] = percentile(seen.backlogs, 0.99) / 1000.0;
        state.counters["service_p50_us"] = percentile(seen.services, 0.50) / 1000.0;
        state.counters["service_p99_us"] = percentile(seen.services, 0.99) / 1000.0;
        state.counters["cpu_pct"] =
            100.0 * static_cast<double>(after.cpuNanoseconds - before.cpuNanoseconds) / wall;
        state.counters["wakeups_per_event"] = static_cast<double>(after.sleeps - before.sleeps) /
                                              static_cast<double>(std::max<std::int64_t>(events, 1));
        state.counters["queued_pct"] = 100.0 * static_cast<double>(after.queued - before.queued) / wall;
        state.counters["preemptions"] = static_cast<double>(after.preemptions - before.preemptions);
    }
}
BENCHMARK(EventStream)
    ->ArgNames({"road", "rate", "lowLatency"})
    ->Args({pointer, 1000, 0})
    ->Args({pointer, 8000, 0})
    ->Args({wheelThroughTap, 1000, 0})
    ->Args({wheelThroughTap, 8000, 0})
    ->Args({pointer, 8000, 1})
    ->Args({wheelThroughTap, 8000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The window server's report path alone, per report: an 8 kHz mouse's reports (or wheel notches) that
// have all come due, taken one after the other by the window server's thread in one turn, each through
// the ballistics, the HID managers, the session taps (the program's mouse tap runs, as it does
// whenever Tavrin is on) and the delivery to the application under the pointer. Under virtual time,
// so that nothing waits between reports: what is measured is the path, not the clock. Counted per
// report: the time, the allocations and the locks taken (lock/unlock pairs) by every thread. With
// TAVRIN_LOCK_SITES set, each case also prints where its locks were taken, per report, by the offset of
// the caller in this program (`addr2line -f -C -e tavrin_bench OFFSET` names it).
constexpr std::int64_t reportsEachTime = 8000; // one second of an 8 kHz mouse
constexpr std::int64_t reportInterval = 125'000;

// A second of reports that has come due, to and fro so that the pointer keeps moving; each report
// does what a `move` command's does, the summary of the movement kept up to date included.
class DueReports : public sim::ReportStretch {
public:
    DueReports(std::int64_t start, std::int64_t count, sim::MovementProgress<sim::MovementSummary>& progress)
        : left_(count), next_(start), progress_(progress) {}

    std::optional<sim::CountsReport> next() override {
        if (left_ == 0) {
            return std::nullopt;
        }
        return sim::CountsReport{next_, 3 * direction_, direction_};
    }
    void sent(const sim::CountsReport& /*report*/, const sim::PointerMotion& motion) override {
        --left_;
        next_ += reportInterval;
        if (--untilTurn_ == 0) {
            untilTurn_ = 500;
            direction_ = -direction_;
        }
        progress_.update([&](sim::MovementSummary& total) {
            total.pointsX += motion.deltaX;
            total.pointsY += motion.deltaY;
            total.x = motion.x;
            total.y = motion.y;
        });
    }

private:
    std::int64_t left_;
    std::int64_t next_;
    int direction_ = 1;
    int untilTurn_ = 500; // reports before the hand turns back
    sim::MovementProgress<sim::MovementSummary>& progress_;
};

// `server_cpu_per_report`: the processor time of the host thread that runs the window server, which a
// busy host's stalls do not inflate as they do the wall time of `per_report`. Under virtual time that is
// the machine's carrier, on which the window server's thread and the taps' threads are fibers.
struct PathCounts {
    std::uint64_t allocations = 0;
    std::uint64_t locks = 0;
    std::int64_t serverNanoseconds = 0;
    std::int64_t reports = 0;

    // Around the measured work, with the timing paused: reading the threads' times allocates.
    void begin() {
        serverAt_ = threadUse(serverThreads_).cpuNanoseconds;
        allocationsAt_ = bench::allocationCount();
        locksAt_ = bench::lockCount();
        bench::recordLockSites(sitesAsked_);
    }
    void end(std::int64_t count) {
        bench::recordLockSites(false);
        allocations += bench::allocationCount() - allocationsAt_;
        locks += bench::lockCount() - locksAt_;
        serverNanoseconds += threadUse(serverThreads_).cpuNanoseconds - serverAt_;
        reports += count;
    }
    // `name`: the case, for the lock sites' lines.
    void report(benchmark::State& state, const std::string& name) const {
        const auto each = static_cast<double>(std::max<std::int64_t>(reports, 1));
        state.counters["allocations_per_report"] = static_cast<double>(allocations) / each;
        state.counters["locks_per_report"] = static_cast<double>(locks) / each;
        state.counters["server_cpu_per_report"] = static_cast<double>(serverNanoseconds) / each * 1e-9;
        state.counters["per_report"] = benchmark::Counter(
            static_cast<double>(reports), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        if (sitesAsked_) {
            for (const auto& site : bench::takeLockSites()) {
                std::fprintf(stderr, "%s: %.4f locks a report at 0x%jx\n", name.c_str(),
                             static_cast<double>(site.locks) / each,
                             static_cast<std::uintmax_t>(site.offset));
            }
        }
    }

private:
    const std::vector<std::string> serverThreads_ = {"WindowServer", "machine"};
    // TAVRIN_LOCK_SITES set: where the measured locks were taken is printed with the counts.
    const bool sitesAsked_ = std::getenv("TAVRIN_LOCK_SITES") != nullptr;
    std::uint64_t allocationsAt_ = 0;
    std::uint64_t locksAt_ = 0;
    std::int64_t serverAt_ = 0;
};

sim::MachineSettings eightKilohertzMachine(const std::filesystem::path& home) {
    sim::MachineSettings settings;
    settings.userHome = home;
    settings.devices = {{"fast", sim::DeviceKind::wheelMouse, 8000, 1600, std::nullopt}};
    return settings;
}

void ReportPath(benchmark::State& state) {
    const auto road = static_cast<Road>(state.range(0));
    // A listen-only tap misses what comes beyond the messages its thread may have waiting, and its
    // thread has its turn only once the window server's is over: its rounds are a quarter second.
    const std::int64_t reports = road == pointerWithProbe ? reportsEachTime / 4 : reportsEachTime;
    const bench::TemporaryHome temporaryHome;
    const auto& home = temporaryHome.path;
    {
        sim::MachineScope scope(eightKilohertzMachine(home));
        auto& machine = scope.machine();
        machine.startMainThread();
        auto& server = machine.part<sim::WindowServer>();
        auto& motion = machine.part<sim::MouseMotion>();
        const auto mouse = machine.part<sim::DeviceRegistry>().find("fast");
        server.setKeepsReceipts(false);
        MouseTap tap;
        PointerProbe probe;
        bool running = false;
        machine.onMain([&] {
            running = tap.updateTap();
            if (road == pointerWithProbe) {
                probe.start();
                running = running && probe.tap;
            }
        });
        if (!running || !mouse) {
            state.SkipWithError("the taps did not start");
            return;
        }
        sim::MovementProgress<sim::MovementSummary> progress;
        const auto notch =
            sim::wheelEvents(1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical, true).front().event;
        // Each round is a second of reports that came due at once.
        const auto round = [&] {
            machine.advance(reports * reportInterval);
            const std::int64_t start = machine.scheduler().uptimeNow() - reports * reportInterval;
            if (road != wheelThroughTap) {
                motion.play(mouse->id, std::make_unique<DueReports>(start, reports, progress));
            } else {
                sim::Event event = notch;
                for (std::int64_t i = 0; i < reports; ++i) {
                    event.timestampNanoseconds = start + i * reportInterval;
                    server.postAt(event.timestampNanoseconds, event);
                }
            }
            machine.settle();
        };
        round(); // the queues and stores grow to their size
        PathCounts counts;
        for (auto _ : state) {
            state.PauseTiming();
            machine.advance(reports * reportInterval);
            counts.begin();
            state.ResumeTiming();
            round();
            state.PauseTiming();
            counts.end(reports);
            state.ResumeTiming();
        }
        counts.report(state, "ReportPath/road:" + std::to_string(road));
        machine.onMain([&] {
            tap.tap->stop();
            tap.tap.reset();
            if (probe.tap) {
                probe.tap->stop();
                probe.tap.reset();
            }
        });
    }
}
// Road 2: the pointer probe's listen-only tap hears every report besides, on its own thread, which
// takes what is queued for it at each wake-up.
BENCHMARK(ReportPath)
    ->ArgName("road")
    ->Arg(pointer)
    ->Arg(wheelThroughTap)
    ->Arg(pointerWithProbe)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same second of an 8 kHz mouse as a `move` command plays it, the clock letting each report come
// when it is due: the report path together with the machine's turns between the clock and the window
// server's thread, as a script spends it.
void MovementAt8kHzUnderVirtualTime(benchmark::State& state) {
    const bench::TemporaryHome temporaryHome;
    const auto& home = temporaryHome.path;
    {
        sim::MachineScope scope(eightKilohertzMachine(home));
        auto& machine = scope.machine();
        machine.startMainThread();
        auto& server = machine.part<sim::WindowServer>();
        auto& motion = machine.part<sim::MouseMotion>();
        server.setKeepsReceipts(false);
        MouseTap tap;
        machine.onMain([&] { tap.updateTap(); });
        const auto second = [&] {
            motion.move("fast", 3, 1, static_cast<int>(reportsEachTime) / 2);
            motion.move("fast", -3, -1, static_cast<int>(reportsEachTime) / 2);
            machine.advance(reportsEachTime * reportInterval);
        };
        second();
        PathCounts counts;
        for (auto _ : state) {
            state.PauseTiming();
            counts.begin();
            state.ResumeTiming();
            second();
            state.PauseTiming();
            counts.end(reportsEachTime);
            state.ResumeTiming();
        }
        counts.report(state, "MovementAt8kHzUnderVirtualTime");
        machine.onMain([&] {
            if (tap.tap) {
                tap.tap->stop();
                tap.tap.reset();
            }
        });
    }
}
BENCHMARK(MovementAt8kHzUnderVirtualTime)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
