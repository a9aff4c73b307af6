// The mouse tap's work for one side-button press: converted into Safari's Back shortcut (four key
// events made and posted, the debug line logged), or passed (an application outside the table, the
// middle button); and the lookup of the bracket keys after a keyboard layout change.
#include "AllocationCounter.hpp"
#include "TemporaryHome.hpp"

#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/Input/KeyboardLayouts.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"
#include "Tavrin/MouseTap.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

void reportAllocations(benchmark::State& state, std::uint64_t before) {
    const auto made = bench::allocationCount() - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

sim::MachineSettings benchMachine(const bench::TemporaryHome& home, const std::string& layout = "us") {
    sim::MachineSettings settings;
    settings.userHome = home.path;
    settings.keyboardLayout = layout;
    return settings;
}

CGEventRef buttonPress(std::int64_t button) {
    sim::Event press(sim::eventType::otherMouseDown);
    press.setIntegerField(sim::eventField::mouseButtonNumber, button);
    return makeEvent(press);
}

// Every press is converted again: a press clears the entry of the one before it. The window server
// delivers the posted keys on its own thread meanwhile, keeping no receipts; the debug lines are let
// go of now and then. The allocation count covers every thread: the program's share is the event
// source and the four events it makes, and the debug line; the rest is the simulated window server
// and log.
void HandleButtonConvertedPress(benchmark::State& state) {
    const bench::TemporaryHome home;
    sim::MachineScope scope(benchMachine(home));
    auto& machine = scope.machine();
    machine.part<sim::WindowServer>().setKeepsReceipts(false);
    MouseTap mouse;
    MouseTap::Switches copy;
    copy.frontmostApp = "com.apple.Safari";
    const auto press = buttonPress(3);
    mouse.handleButton(kCGEventOtherMouseDown, press, copy); // the shortcut table is made on first use
    machine.settle();
    std::int64_t presses = 0;
    const auto before = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(mouse.handleButton(kCGEventOtherMouseDown, press, copy));
        if (++presses % 1024 == 0) {
            machine.transcript().clear();
        }
    }
    reportAllocations(state, before);
    machine.settle();
}
BENCHMARK(HandleButtonConvertedPress)->Repetitions(5)->ReportAggregatesOnly(true);

// Presses that pass: nothing is made, posted or logged, and nothing is allocated.
void HandleButtonPassingPress(benchmark::State& state, const char* application, std::int64_t button) {
    const bench::TemporaryHome home;
    sim::MachineScope scope(benchMachine(home));
    MouseTap mouse;
    MouseTap::Switches copy;
    copy.frontmostApp = application;
    const auto press = buttonPress(button);
    mouse.handleButton(kCGEventOtherMouseDown, press, copy);
    const auto before = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(mouse.handleButton(kCGEventOtherMouseDown, press, copy));
    }
    reportAllocations(state, before);
}
BENCHMARK_CAPTURE(HandleButtonPassingPress, chrome, "com.google.Chrome", 3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(HandleButtonPassingPress, middleButtonInSafari, "com.apple.Safari", 2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The lookup as a layout change runs it, with the result unchanged from the last lookup (nothing is
// logged): U.S. matches on the default keys, Dvorak scans for both, German scans every key for "["
// twice (the layout is its own ASCII-capable companion), Russian scans and then looks up its U.S.
// companion.
void RefreshBrackets(benchmark::State& state, const char* layout) {
    const bench::TemporaryHome home;
    sim::MachineScope scope(benchMachine(home, layout));
    MouseTap mouse;
    mouse.refreshBrackets(); // the layout's bytes are made on first use
    const auto before = bench::allocationCount();
    for (auto _ : state) {
        mouse.refreshBrackets();
    }
    reportAllocations(state, before);
}
BENCHMARK_CAPTURE(RefreshBrackets, us, "us");
BENCHMARK_CAPTURE(RefreshBrackets, dvorak, "us(dvorak)");
BENCHMARK_CAPTURE(RefreshBrackets, german, "de");
BENCHMARK_CAPTURE(RefreshBrackets, russian, "ru");

} // namespace
