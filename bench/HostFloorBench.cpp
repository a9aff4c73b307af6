// The host's own floor for the real-time event stream: one sleeping hop, a thread that sleeps on a
// futex woken by another, as the stream's threads hand an event on (the poster to the window server,
// the window server to the tap's thread and back). Two threads play ping-pong on one futex word, each
// asleep while it is the other's turn; an iteration is two hops.
//
// Reported: `hop_us`, the wall time of one hop (from the wake to the woken thread running), and
// `hop_cpu_us`, the processor time one hop costs both threads together (the waker's system call and the
// sleeper's wake-up and return). The event stream's figures are read as multiples of these, since a
// busy or virtualised host may make a hop cost ten times what a quiet one does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

long futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value,
                   nullptr, nullptr, 0);
}

// Sleeps while the word holds `value`.
void waitWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
    while (word.load(std::memory_order_acquire) == value) {
        futex(word, FUTEX_WAIT, value);
    }
}

void handTo(std::atomic<std::uint32_t>& word, std::uint32_t value) {
    word.store(value, std::memory_order_release);
    futex(word, FUTEX_WAKE, 1);
}

std::int64_t processCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

constexpr std::uint32_t ping = 0; // the benchmark's thread runs
constexpr std::uint32_t pong = 1; // the other thread runs
constexpr std::uint32_t stop = 2;

void SleepingHop(benchmark::State& state) {
    std::atomic<std::uint32_t> turn = ping;
    std::thread other([&] {
        for (;;) {
            waitWhile(turn, ping);
            if (turn.load(std::memory_order_acquire) == stop) {
                return;
            }
            handTo(turn, ping);
        }
    });
    std::int64_t hops = 0;
    const auto began = std::chrono::steady_clock::now();
    const std::int64_t cpuBefore = processCpuNanoseconds();
    for (auto _ : state) {
        handTo(turn, pong);
        waitWhile(turn, pong);
        hops += 2;
    }
    const std::int64_t cpu = processCpuNanoseconds() - cpuBefore;
    const double wall =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
    handTo(turn, stop);
    other.join();
    state.counters["hop_us"] = wall / static_cast<double>(hops);
    state.counters["hop_cpu_us"] = static_cast<double>(cpu) / 1000.0 / static_cast<double>(hops);
}
BENCHMARK(SleepingHop)->UseRealTime()->MinTime(0.5);

} // namespace
