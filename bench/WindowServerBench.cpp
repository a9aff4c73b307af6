// The round trip of wheel events through the window server and the mouse tap, in real time: posted
// 8000 a second, each handed to the tap's thread, converted there, answered and delivered. Reports
// the latency from posting to delivery (p50, p99, max, microseconds) and counts events lost, out of
// order or not converted, which must all be zero.
//
// The argument is the number of events, 20000 unless TAVRIN_ROUND_TRIP_EVENTS says otherwise; a
// million takes about two minutes:
//   TAVRIN_ROUND_TRIP_EVENTS=1000000 build/release/bench/tavrin_bench --benchmark_filter=RoundTrip
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/Input/ScrollDevices.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"
#include "Tavrin/MouseTap.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto postingInterval = 125us; // 8000 events a second

std::int64_t eventCount() {
    if (const char* text = std::getenv("TAVRIN_ROUND_TRIP_EVENTS")) {
        const long long count = std::atoll(text);
        if (count > 0) {
            return count;
        }
    }
    return 20'000;
}

// What the delivery observer sees, on the window server's thread.
struct Deliveries {
    std::vector<std::int64_t> latencies; // nanoseconds from posting to delivery
    std::int64_t last = -1;
    std::int64_t reordered = 0;
    std::int64_t unconverted = 0;
    std::atomic<std::int64_t> count = 0;
};

double percentile(std::vector<std::int64_t> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return static_cast<double>(values[index]);
}

void WindowServerRoundTrip(benchmark::State& state) {
    const std::int64_t events = state.range(0);
    const auto home = std::filesystem::temp_directory_path() / "tavrin-bench-home";
    std::filesystem::create_directories(home);
    for (auto _ : state) {
        sim::MachineSettings settings;
        settings.timeMode = sim::TimeMode::real;
        settings.userHome = home;
        sim::MachineScope scope(settings);
        auto& machine = scope.machine();
        machine.startMainThread();
        auto& scheduler = machine.scheduler();
        auto& server = machine.part<sim::WindowServer>();
        server.setKeepsReceipts(false);

        Deliveries seen;
        seen.latencies.reserve(static_cast<std::size_t>(events));
        server.setDeliveryObserver([&](const std::string& /*application*/, const sim::Event& event) {
            seen.latencies.push_back(scheduler.uptimeNow() - event.timestampNanoseconds);
            const auto number = event.integerField(sim::eventField::mouseEventNumber);
            if (number <= seen.last) {
                ++seen.reordered;
            }
            seen.last = number;
            if (event.integerField(sim::eventField::scrollDeltaAxis1) != 3) {
                ++seen.unconverted;
            }
            seen.count.fetch_add(1, std::memory_order_release);
        });

        MouseTap mouse;
        bool running = false;
        machine.onMain([&] { running = mouse.updateTap(); });
        if (!running) {
            state.SkipWithError("the mouse tap did not start");
            return;
        }

        // A notch toward the user, natural scrolling on: the tap turns it into three lines.
        sim::Event notch =
            sim::wheelEvents(1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical, true).front().event;
        auto next = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < events; ++i) {
            next += postingInterval;
            // Sleep most of the way, then wait out the rest, so that the rate holds.
            std::this_thread::sleep_until(next - 60us);
            while (std::chrono::steady_clock::now() < next) {
            }
            notch.setIntegerField(sim::eventField::mouseEventNumber, i);
            notch.timestampNanoseconds = scheduler.uptimeNow();
            server.post(notch);
        }
        const auto giveUp = std::chrono::steady_clock::now() + 2s;
        while (seen.count.load(std::memory_order_acquire) < events &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
        }
        machine.onMain([&] {
            mouse.tap->stop();
            mouse.tap.reset();
        });
        server.setDeliveryObserver(nullptr);

        const auto delivered = seen.count.load(std::memory_order_acquire);
        state.counters["events"] = static_cast<double>(events);
        state.counters["lost"] = static_cast<double>(events - delivered);
        state.counters["reordered"] = static_cast<double>(seen.reordered);
        state.counters["unconverted"] = static_cast<double>(seen.unconverted);
        state.counters["p50_us"] = percentile(seen.latencies, 0.50) / 1000.0;
        state.counters["p99_us"] = percentile(seen.latencies, 0.99) / 1000.0;
        state.counters["max_us"] = percentile(seen.latencies, 1.0) / 1000.0;
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(WindowServerRoundTrip)
    ->Arg(eventCount())
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
