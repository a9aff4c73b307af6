// What a keyboard layout change costs the program: translating every key code of a layout with
// Command, as the lookup of the bracket keys scans them.
#include "Platform/Carbon/Events.hpp"
#include "Platform/Carbon/TextInputSources.hpp"
#include "Platform/Carbon/UnicodeUtilities.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <benchmark/benchmark.h>

namespace {

void translateEveryKeyCode(benchmark::State& state, const char* layoutName) {
    sim::MachineSettings settings;
    settings.keyboardLayout = layoutName;
    const sim::MachineScope scope(settings);
    // The layout is fetched once, outside the timed loop, so only translation is measured.
    // `layout` points into the bytes of `data`, which must outlive the loop.
    const CFDataRef data = TISGetInputSourceProperty(TISCopyCurrentKeyboardLayoutInputSource(),
                                                     kTISPropertyUnicodeKeyLayoutData);
    const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
    const UInt32 keyboardType = LMGetKbdType();
    for (auto _ : state) {
        for (UInt16 keyCode = 0; keyCode < 128; ++keyCode) {
            // Starts at zero for each key, so no dead key carries over into the next translation.
            UInt32 deadKeyState = 0;
            UniChar units[4];
            UniCharCount length = 0;
            // The call takes modifiers as the event's modifier bits shifted right by 8: cmdKey,
            // 0x100, becomes 1.
            const OSStatus status =
                UCKeyTranslate(layout, keyCode, kUCKeyActionDown, cmdKey >> 8, keyboardType,
                               kUCKeyTranslateNoDeadKeysMask, &deadKeyState, 4, &length, units);
            benchmark::DoNotOptimize(status);
            benchmark::DoNotOptimize(units);
        }
    }
    // Items are single key translations: 10 iterations count as 1280.
    state.SetItemsProcessed(state.iterations() * 128);
}

BENCHMARK_CAPTURE(translateEveryKeyCode, us, "us");
BENCHMARK_CAPTURE(translateEveryKeyCode, french, "fr");

} // namespace
