// The pointer's settings: building a curve set, writing a pointer mode into an event system with four
// mice, and the simulated ballistics of one HID report.
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"
#include "Tavrin/PointerAcceleration.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

void AccelerationCurves(benchmark::State& state) {
    const bool enhance = state.range(0) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(accelerationCurves(enhance, 0, 0));
    }
}
BENCHMARK(AccelerationCurves)->ArgName("enhance")->Arg(1)->Arg(0);

// A home of its own for the simulated user, removed again at the end.
class BenchHome {
public:
    BenchHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~BenchHome() {
        std::error_code ignored;
        if (!path.empty()) {
            std::filesystem::remove_all(path, ignored);
        }
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

    std::filesystem::path path;
};

sim::MachineSettings fourMice(const BenchHome& home) {
    sim::MachineSettings settings;
    settings.userHome = home.path;
    settings.devices = {
        {"mouse 1", sim::DeviceKind::wheelMouse, 1000, 400, std::nullopt},
        {"mouse 2", sim::DeviceKind::wheelMouse, 1000, 800, std::nullopt},
        {"mouse 3", sim::DeviceKind::wheelMouse, 8000, 1600, 500'000'000},
        {"mouse 4", sim::DeviceKind::magicMouse, 125, 1300, std::nullopt},
    };
    return settings;
}

// Every apply switches between the two curve sets, so each one writes and logs four curve sets.
void ApplyOnFourMice(benchmark::State& state) {
    const BenchHome home;
    sim::MachineScope scope(fourMice(home));
    PointerAcceleration pointer;
    bool precision = true;
    long applied = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            pointer.apply(precision ? PointerMode::precision : PointerMode::constantSpeed));
        precision = !precision;
        if (++applied % 256 == 0) {
            state.PauseTiming();
            scope->transcript().clear();
            scope->part<sim::HIDEventSystem>().clearWrites();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(ApplyOnFourMice);

// Nothing to write: every value is already in place.
void ApplyUnchangedOnFourMice(benchmark::State& state) {
    const BenchHome home;
    sim::MachineScope scope(fourMice(home));
    PointerAcceleration pointer;
    pointer.apply(PointerMode::precision);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pointer.apply(PointerMode::precision));
    }
}
BENCHMARK(ApplyUnchangedOnFourMice);

// One HID report through the Windows-like curve, as the window server asks for it per report.
void PointerMotionOfOneReport(benchmark::State& state) {
    const BenchHome home;
    sim::MachineScope scope(fourMice(home));
    PointerAcceleration pointer;
    pointer.apply(PointerMode::precision);
    auto& hid = scope->part<sim::HIDEventSystem>();
    const auto mouse = hid.serviceIds().front();
    std::int32_t counts = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hid.pointerMotion(mouse, counts, -counts));
        counts = counts % 64 + 1;
    }
}
BENCHMARK(PointerMotionOfOneReport);

} // namespace
