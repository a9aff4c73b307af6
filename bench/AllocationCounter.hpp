// Counts the allocations of the whole benchmark program (global operator new is replaced), so that a
// benchmark can show that a per-event path allocates nothing, and splits those of one run of a piece
// of work between the program's own code and the platform's calls it makes. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace bench {

// Allocations made so far by every thread.
std::uint64_t allocationCount();

// The allocations of one run of some work, by whose code made them: the program's (Tavrin/), or the
// platform's that it called (Platform/ and the simulated machine below it). Each allocation's call
// stack is read, innermost frame first, up to the first frame in a function of one of those layers;
// frames in code they share (the standard library, templates and inline functions that several
// layers' objects instantiate, the vocabulary of Support/) are looked through. `unattributed` are
// those whose stack reached no such frame, or that came beyond what one run records.
struct AllocationSplit {
    std::uint64_t program = 0;
    std::uint64_t platform = 0;
    std::uint64_t unattributed = 0;
};
// Runs `work` once with every thread's allocations recorded. Takes the layers' code from the link
// map the build writes beside the benchmark program; without it every allocation is unattributed.
AllocationSplit splitAllocations(const std::function<void()>& work);

// The recording underneath: from `startRecording` to `stopRecording` (which says how many were
// recorded) every allocation's call stack is kept, in fixed storage; `recordedMissed` counts those
// beyond it.
void startRecording();
std::size_t stopRecording();
std::size_t recordedMissed();
std::span<void* const> recordedStack(std::size_t index);

} // namespace bench
