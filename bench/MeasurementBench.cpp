// The movement collector's work for one HID value and for one pointer event, while samples are stored:
// constant work, and no allocation once the collection's room is made.
#include "AllocationCounter.hpp"
#include "TemporaryHome.hpp"

#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Platform/IOKit/IOHIDManagerBridge.hpp"
#include "Platform/IOKit/IOHIDUsageTables.hpp"
#include "Simulator/Events/Event.hpp"
#include "Simulator/Input/Hand.hpp"
#include "Simulator/System/MachineScope.hpp"
#include "Tavrin/PointerMeasurement.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>

namespace {

void reportAllocations(benchmark::State& state, std::uint64_t before) {
    const auto made = bench::allocationCount() - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

sim::MachineSettings benchSettings(const bench::TemporaryHome& home) {
    sim::MachineSettings settings;
    settings.userHome = home.path;
    return settings;
}

// One report a millisecond: an X and a Y value, and a pointer event, each ms of virtual time, so that
// a window closes (and a sample is stored) every 30 iterations. The collection is cleared before it
// outgrows the room it was given, as a measurement never stores more than that.
void CollectorReportAndPointerEvent(benchmark::State& state) {
    const bench::TemporaryHome home;
    sim::MachineScope scope(benchSettings(home));
    auto collector = std::make_shared<MovementCollector>();
    {
        const ScopedLock guard(collector->lock);
        collector->phase = 2;
        collector->collected.reserve(1536);
    }
    const auto x = std::make_shared<IOHIDValue>();
    x->element = std::make_shared<IOHIDElement>(kHIDPage_GenericDesktop, kHIDUsage_GD_X);
    x->integerValue = 12;
    const auto y = std::make_shared<IOHIDValue>();
    y->element = std::make_shared<IOHIDElement>(kHIDPage_GenericDesktop, kHIDUsage_GD_Y);
    y->integerValue = -5;
    sim::Event moved(sim::eventType::mouseMoved);
    moved.setDoubleField(sim::eventField::mouseDeltaX, 18.5);
    moved.setDoubleField(sim::eventField::mouseDeltaY, -7.7);
    const auto event = makeEvent(moved);
    scope->advance(1'000'000'000);
    std::uint64_t stamp = 1;
    const auto before = bench::allocationCount();
    for (auto _ : state) {
        ++stamp;
        x->timestamp = stamp;
        y->timestamp = stamp;
        MovementCollector::deviceValue(collector.get(), kIOReturnSuccess, nullptr, x);
        MovementCollector::deviceValue(collector.get(), kIOReturnSuccess, nullptr, y);
        scope->advance(1'000'000);
        collector->pointerEvent(event);
        const ScopedLock guard(collector->lock);
        if (collector->collected.size() == 1536) {
            collector->collected.clear();
        }
    }
    reportAllocations(state, before);
    const ScopedLock guard(collector->lock);
    state.counters["samples"] = static_cast<double>(collector->collected.size());
}
BENCHMARK(CollectorReportAndPointerEvent)->Repetitions(5)->ReportAggregatesOnly(true);

// The same clock step alone: what moving virtual time costs, to set beside the collector's work.
void VirtualMillisecondBaseline(benchmark::State& state) {
    const bench::TemporaryHome home;
    sim::MachineScope scope(benchSettings(home));
    const auto before = bench::allocationCount();
    for (auto _ : state) {
        scope->advance(1'000'000);
    }
    reportAllocations(state, before);
}
BENCHMARK(VirtualMillisecondBaseline)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

// A whole guided measurement under virtual time: the panel's 40 seconds with a hand following it (one
// report a millisecond reaching the collector's HID manager and pointer tap on their threads), the
// files written, and the panel's four seconds of result.
void WholeMeasurementUnderVirtualTime(benchmark::State& state) {
    for (auto _ : state) {
        const bench::TemporaryHome home;
        sim::MachineScope scope(benchSettings(home));
        auto& machine = scope.machine();
        machine.startMainThread();
        machine.advance(1'000'000'000);
        std::unique_ptr<PointerMeasurement> measurement;
        machine.onMain([&] {
            measurement = std::make_unique<PointerMeasurement>();
            measurement->start("Precision on");
        });
        machine.part<sim::Hand>().follow("mouse", [](const std::string&) {});
        machine.onMain([&] { measurement.reset(); });
    }
}
BENCHMARK(WholeMeasurementUnderVirtualTime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
