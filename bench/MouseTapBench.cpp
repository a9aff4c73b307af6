// The mouse tap's work for one wheel event, next to the least a handler must do: take the lock, copy
// the switches, let go, answer.
#include "AllocationCounter.hpp"

#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Simulator/Input/ScrollDevices.hpp"
#include "Tavrin/MouseTap.hpp"

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

// A frontmost application whose identifier is too long to be stored inside the text object itself:
// copying it would allocate if the copy did not reuse its storage.
void setSwitches(MouseTap& mouse) {
    mouse.setSwitch(&MouseTap::Switches::frontmostApp,
                    std::optional<std::string>("com.apple.SafariTechnologyPreview"));
}

void reportAllocations(benchmark::State& state, std::uint64_t before) {
    const auto made = bench::allocationCount() - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

void HandleEventOnAWheelNotch(benchmark::State& state) {
    MouseTap mouse;
    setSwitches(mouse);
    // A slow notch toward the user with natural scrolling on, as the wheel mouse makes it. Converting
    // it again each time does the same work: every field is read and the same three are written.
    const auto notch =
        sim::wheelEvents(1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical, true).front().event;
    const auto event = makeEvent(notch);
    MouseTap::Switches copy;
    mouse.handleEvent(kCGEventScrollWheel, event, copy); // the handler's copy of the switches is made once
    const auto before = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(mouse.handleEvent(kCGEventScrollWheel, event, copy));
    }
    reportAllocations(state, before);
}
BENCHMARK(HandleEventOnAWheelNotch)->Repetitions(10)->ReportAggregatesOnly(true);

bool lockCopyReturn(MouseTap& mouse, MouseTap::Switches& copy) {
    {
        const ScopedLock guard(mouse.lock);
        copy = mouse.switches;
    }
    benchmark::DoNotOptimize(copy);
    return true;
}

void LockCopyReturnBaseline(benchmark::State& state) {
    MouseTap mouse;
    setSwitches(mouse);
    MouseTap::Switches copy;
    lockCopyReturn(mouse, copy);
    const auto before = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lockCopyReturn(mouse, copy));
    }
    reportAllocations(state, before);
}
BENCHMARK(LockCopyReturnBaseline)->Repetitions(10)->ReportAggregatesOnly(true);

} // namespace
