// The pointer's settings: building a curve set and its property list, writing a pointer mode into an
// event system with four mice, and the simulated ballistics of one HID report. Each reports the
// allocations it made per iteration.
#include "AllocationCounter.hpp"
#include "TemporaryHome.hpp"

#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"
#include "Tavrin/PointerAcceleration.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace {

void reportAllocations(benchmark::State& state, std::uint64_t made) {
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

void AccelerationCurves(benchmark::State& state) {
    const bool enhance = state.range(0) != 0;
    const auto before = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(accelerationCurves(enhance, 0, 0));
    }
    reportAllocations(state, bench::allocationCount() - before);
}
BENCHMARK(AccelerationCurves)->ArgName("enhance")->Arg(1)->Arg(0);

// The property list a service is written, made once per apply that writes.
void PropertyListOfCurves(benchmark::State& state) {
    const auto curves = accelerationCurves(state.range(0) != 0, 0, 0);
    const auto before = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(propertyList(curves));
    }
    reportAllocations(state, bench::allocationCount() - before);
}
BENCHMARK(PropertyListOfCurves)->ArgName("enhance")->Arg(1)->Arg(0);

sim::MachineSettings fourMice(const bench::TemporaryHome& home) {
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

// Applies that switch between the two curve sets, so each one writes and logs four curve sets (a
// user switching "Precision" on and off): by one object, which makes each mode's property list once,
// or each by an object that has made no list yet, so each apply makes the list it writes (as the
// first apply of each mode does).
enum class Lists { madeOnce, madeEachApply };

void applySwitchingModes(benchmark::State& state, Lists lists, bool eachAtItsResolution = false) {
    const bench::TemporaryHome home;
    sim::MachineScope scope(fourMice(home));
    std::optional<PointerAcceleration> pointer;
    bool precision = true;
    long applied = 0;
    std::uint64_t made = 0;
    auto before = bench::allocationCount();
    for (auto _ : state) {
        if (!pointer || lists == Lists::madeEachApply) {
            pointer.emplace();
            pointer->setIgnoresResolution(eachAtItsResolution);
        }
        benchmark::DoNotOptimize(
            pointer->apply(precision ? PointerMode::precision : PointerMode::constantSpeed));
        precision = !precision;
        if (++applied % 256 == 0) {
            state.PauseTiming();
            made += bench::allocationCount() - before;
            scope->transcript().clear();
            scope->part<sim::HIDEventSystem>().clearWrites();
            before = bench::allocationCount();
            state.ResumeTiming();
        }
    }
    reportAllocations(state, made + (bench::allocationCount() - before));
}

void ApplyOnFourMice(benchmark::State& state) {
    applySwitchingModes(state, Lists::madeOnce);
}
BENCHMARK(ApplyOnFourMice);

void ApplyOnFourMiceMakingTheList(benchmark::State& state) {
    applySwitchingModes(state, Lists::madeEachApply);
}
BENCHMARK(ApplyOnFourMiceMakingTheList);

// The same with "IgnoreResolution" on: each mouse gets the set of its own resolution, four lists of
// each mode made once and kept.
void ApplyOnFourMiceEachAtItsResolution(benchmark::State& state) {
    applySwitchingModes(state, Lists::madeOnce, true);
}
BENCHMARK(ApplyOnFourMiceEachAtItsResolution);

// Nothing to write: every value is already in place (in the second, with resolutions ignored,
// each mouse's set made and compared for its own resolution).
void applyUnchanged(benchmark::State& state, bool eachAtItsResolution) {
    const bench::TemporaryHome home;
    sim::MachineScope scope(fourMice(home));
    PointerAcceleration pointer;
    pointer.setIgnoresResolution(eachAtItsResolution);
    pointer.apply(PointerMode::precision);
    const auto before = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pointer.apply(PointerMode::precision));
    }
    reportAllocations(state, bench::allocationCount() - before);
    // One more apply, its allocations split between the program's own code and the platform's
    // calls it makes.
    const auto split =
        bench::splitAllocations([&] { benchmark::DoNotOptimize(pointer.apply(PointerMode::precision)); });
    state.counters["program_allocations"] = static_cast<double>(split.program);
    state.counters["platform_allocations"] = static_cast<double>(split.platform);
    if (split.unattributed > 0) {
        state.counters["unattributed_allocations"] = static_cast<double>(split.unattributed);
    }
}

void ApplyUnchangedOnFourMice(benchmark::State& state) {
    applyUnchanged(state, false);
}
BENCHMARK(ApplyUnchangedOnFourMice);

void ApplyUnchangedOnFourMiceEachAtItsResolution(benchmark::State& state) {
    applyUnchanged(state, true);
}
BENCHMARK(ApplyUnchangedOnFourMiceEachAtItsResolution);

// One HID report through the Windows-like curve, as the window server asks for it per report.
void PointerMotionOfOneReport(benchmark::State& state) {
    const bench::TemporaryHome home;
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
