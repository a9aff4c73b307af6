// Machine threads as fibers: what a fiber holds is reachable for the leak check.
#include "Simulator/Runtime/Fibers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Parks a fiber that holds memory only its stack points to, then ends with the leak check's verdict.
[[noreturn]] void endWhileAParkedFiberHoldsMemory() {
    sim::FiberCarrier carrier;
    std::atomic<bool> holding = false;
    std::function<void()> body = [&] {
        auto held = std::make_unique<std::array<char, 64>>();
        (*held)[0] = 1;
        std::atomic<std::uint32_t> word = 0;
        holding = true;
        for (;;) {
            sim::parkFiber(*sim::currentFiber(), word, 0);
        }
    };
    carrier.start(body);
    while (!holding) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::_Exit(__lsan_do_recoverable_leak_check() == 0 ? 0 : 1);
}
#endif

// The program may end (a bad script line) while fibers are parked with memory that only their stacks
// point to; the leak check at exit must not take it for lost.
TEST(FibersDeathTest, MemoryAParkedFiberHoldsIsNotALeak) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak check runs only under AddressSanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileAParkedFiberHoldsMemory(), testing::ExitedWithCode(0), "");
#endif
}

} // namespace
