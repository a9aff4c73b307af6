// Machine threads as fibers: fibers hand the carrier to each other directly, and what a fiber holds is
// reachable for the leak check.
#include "Simulator/Runtime/Fibers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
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

// Two fibers hand the carrier to each other without a round through its own context, and one ends
// while the other is parked: the carrier sees which fiber came back to it, so that it still ends
// once both have (a carrier that took the ended one for the other would wait for it for ever).
TEST(Fibers, FibersHandTheCarrierToEachOtherAndEndAsTheyWould) {
    constexpr int rounds = 1000;
    sim::FiberCarrier carrier;
    const std::atomic<std::uint32_t> never = 0;
    std::atomic<sim::Fiber*> first = nullptr;
    std::atomic<sim::Fiber*> second = nullptr;
    std::atomic<bool> secondEnded = false;
    std::string order; // carrier thread only until it has ended
    std::function<void()> secondBody = [&] {
        sim::Fiber& self = *sim::currentFiber();
        second = &self;
        // Parked once; from then on it is let run by the first's hand-overs alone.
        sim::parkFiber(self, never, 0);
        for (int round = 0;; ++round) {
            order += 'b';
            if (round + 1 == rounds) {
                break;
            }
            ASSERT_TRUE(sim::prepareHandOver(self, *first.load(), never, 0));
            sim::handOver(self, *first.load());
        }
        secondEnded = true;
    };
    std::function<void()> firstBody = [&] {
        sim::Fiber& self = *sim::currentFiber();
        first = &self;
        EXPECT_FALSE(sim::prepareHandOver(self, self, never, 0)) << "a fiber does not hand over to itself";
        for (int round = 0; round < rounds; ++round) {
            order += 'a';
            ASSERT_TRUE(sim::prepareHandOver(self, *second.load(), never, 0));
            sim::handOver(self, *second.load());
        }
    };
    ASSERT_TRUE(carrier.start(secondBody));
    while (second.load() == nullptr) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(carrier.start(firstBody));
    while (!secondEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The first is parked where it last handed over: let go, it ends too.
    sim::unparkFiber(*first.load());
    carrier.close();
    carrier.join();
    std::string expected;
    for (int round = 0; round < rounds; ++round) {
        expected += "ab";
    }
    EXPECT_EQ(order, expected);
}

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
