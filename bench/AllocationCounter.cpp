#include "AllocationCounter.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <execinfo.h>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};

// One run's allocations' call stacks, recorded by operator new while `tracing` is on; fixed storage,
// since recording must not allocate.
constexpr std::size_t traceCapacity = 4096;
constexpr int traceDepth = 48;
struct Trace {
    int depth = 0;
    void* frames[traceDepth];
};
Trace traces[traceCapacity];
std::atomic<std::size_t> traced{0};
std::atomic<bool> tracing{false};
// Reading a stack may come back to operator new on the same thread: that one is not recorded.
thread_local bool recording = false;

void record() {
    if (!tracing.load(std::memory_order_relaxed) || recording) {
        return;
    }
    recording = true;
    const std::size_t index = traced.fetch_add(1, std::memory_order_relaxed);
    if (index < traceCapacity) {
        traces[index].depth = backtrace(traces[index].frames, traceDepth);
    }
    recording = false;
}

} // namespace

namespace bench {

std::uint64_t allocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

void startRecording() {
    void* warm[1];
    backtrace(warm, 1); // its first call loads the unwinder
    traced.store(0);
    tracing.store(true);
}

std::size_t stopRecording() {
    tracing.store(false);
    return std::min(traced.load(), traceCapacity);
}

std::size_t recordedMissed() {
    const std::size_t made = traced.load();
    return made > traceCapacity ? made - traceCapacity : 0;
}

std::span<void* const> recordedStack(std::size_t index) {
    return {traces[index].frames, static_cast<std::size_t>(traces[index].depth)};
}

} // namespace bench

// The replaceable allocation functions; arrays and the aligned forms go through these or through
// the library's own pairs.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    record();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    record();
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t& /*tag*/) noexcept {
    std::free(memory);
}
