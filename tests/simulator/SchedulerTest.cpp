// The scheduler's contract: virtual time moves only while the machine is quiet, and deadlines on
// different threads fire in time order, equal times in posting order.
#include "support/TemporaryHome.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/Runtime/Semaphore.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// A machine whose simulated user lives in a temporary folder.
struct TestMachine {
    explicit TestMachine(std::optional<std::uint64_t> turnOrderSeed = {})
        : scope{settings(home, turnOrderSeed)} {}
    test::TemporaryHome home;
    sim::MachineScope scope;
    static sim::MachineSettings settings(const test::TemporaryHome& home,
                                         std::optional<std::uint64_t> turnOrderSeed) {
        sim::MachineSettings made;
        made.userHome = home.path();
        made.turnOrderSeed = turnOrderSeed;
        return made;
    }
};

TEST(Scheduler, DeadlinesOnDifferentThreadsFireInTimeOrderAndEqualTimesInPostingOrder) {
    TestMachine test;
    auto& machine = test.scope.machine();
    auto& scheduler = machine.scheduler();
    std::mutex mutex;
    std::vector<std::string> fired;
    // Three run loops, each run by a thread of its own; the timers are made in the order of `plan`.
    std::vector<std::shared_ptr<sim::RunLoop>> loops;
    for (int t = 0; t < 3; ++t) {
        loops.push_back(std::make_shared<sim::RunLoop>(scheduler, "loop", false));
    }
    struct Plan {
        std::size_t thread;
        std::int64_t milliseconds;
        const char* name;
    };
    // Deadlines and readings since the run began: the clocks start hours after the machine's boot.
    const std::int64_t start = scheduler.startNanoseconds();
    EXPECT_EQ(start, 12'347'125'000'000);
    const std::vector<Plan> plan = {
        {0, 300, "a"}, {1, 100, "b"}, {2, 300, "c"}, {1, 300, "d"}, {0, 200, "e"}};
    for (const auto& step : plan) {
        const std::string name = step.name;
        auto timer = std::make_shared<sim::RunLoopTimer>(
            scheduler, sim::Deadline{sim::ClockKind::uptime, start + step.milliseconds * 1'000'000}, 0,
            [&, name] {
                const std::lock_guard guard(mutex);
                fired.push_back(name + "@" + std::to_string((scheduler.uptimeNow() - start) / 1'000'000));
            });
        loops[step.thread]->addTimer(timer, sim::defaultMode);
    }
    for (const auto& loop : loops) {
        machine.spawn("loop", [loop] { loop->run(sim::defaultMode); });
    }
    machine.advanceSeconds(1);
    EXPECT_EQ(fired, (std::vector<std::string>{"b@100", "e@200", "a@300", "c@300", "d@300"}));
    EXPECT_EQ(scheduler.uptimeNow(), start + 1'000'000'000);
}

TEST(Scheduler, TimeDoesNotMoveWhileAThreadIsBusy) {
    TestMachine test;
    auto& machine = test.scope.machine();
    auto& scheduler = machine.scheduler();
    sim::Semaphore go(scheduler, 0);
    std::int64_t seenAfterWork = -1;
    machine.spawn("worker", [&] {
        go.wait();
        // Work without any wait: time must stand still until it is done.
        volatile long sum = 0;
        for (long i = 0; i < 2'000'000; ++i) {
            sum = sum + i;
        }
        seenAfterWork = scheduler.continuousNow();
    });
    machine.settle();
    go.signal();
    machine.advanceSeconds(5);
    const std::int64_t start = scheduler.startNanoseconds();
    EXPECT_EQ(seenAfterWork, start);
    EXPECT_EQ(scheduler.continuousNow(), start + 5'000'000'000);
}

TEST(Scheduler, UnderVirtualTimeOneMachineThreadRunsAtATimeInTheOrderTheyWereMadeReady) {
    TestMachine test;
    auto& machine = test.scope.machine();
    auto& scheduler = machine.scheduler();
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    // Made before any worker starts: a worker reads its own while the list would still be growing.
    std::vector<std::unique_ptr<sim::Semaphore>> go;
    for (std::size_t t = 0; t < names.size(); ++t) {
        go.push_back(std::make_unique<sim::Semaphore>(scheduler, 0));
    }
    // Written by the machine's threads without a lock of their own: one runs at a time.
    std::vector<std::string> ran;
    int running = 0;
    int together = 0;
    for (std::size_t t = 0; t < names.size(); ++t) {
        machine.spawn("worker", [&, t] {
            for (int round = 0; round < 3; ++round) {
                go[t]->wait();
                together = std::max(together, ++running);
                volatile long sum = 0; // a while of work, for another thread to overlap it if it could
                for (long i = 0; i < 200'000; ++i) {
                    sum = sum + i;
                }
                ran.push_back(names[t]);
                --running;
            }
        });
    }
    machine.settle();
    const std::vector<std::vector<std::size_t>> orders = {{2, 0, 3, 1}, {0, 1, 2, 3}, {3, 2, 1, 0}};
    for (const auto& order : orders) {
        ran.clear();
        for (const auto t : order) {
            go[t]->signal();
        }
        // The controller's own steps come first: nobody it woke has run yet.
        EXPECT_TRUE(ran.empty());
        machine.settle();
        std::vector<std::string> expected;
        for (const auto t : order) {
            expected.push_back(names[t]);
        }
        EXPECT_EQ(ran, expected);
    }
    EXPECT_EQ(together, 1);
}

TEST(Scheduler, EachMachineThreadKeepsItsOwnRunLoopAcrossTurnsWhileTheyShareAHostThread) {
    TestMachine test;
    auto& machine = test.scope.machine();
    auto& scheduler = machine.scheduler();
    sim::Semaphore first(scheduler, 0);
    sim::Semaphore second(scheduler, 0);
    sim::Semaphore finish(scheduler, 0);
    std::shared_ptr<sim::RunLoop> loops[2][2];
    bool belong[2] = {false, false};
    // Each takes its run loop, gives the turn to the other, and takes it again.
    const auto worker = [&](int t, sim::Semaphore& mine, sim::Semaphore& other) {
        return [&, t] {
            loops[t][0] = machine.currentRunLoop();
            other.signal();
            mine.wait();
            loops[t][1] = machine.currentRunLoop();
            belong[t] = scheduler.isMachineThread();
            other.signal();
            finish.wait();
        };
    };
    machine.spawn("first", worker(0, first, second));
    machine.spawn("second", worker(1, second, first));
    machine.settle();
    EXPECT_EQ(machine.threadNames(), (std::vector<std::string>{"first", "second"}));
    finish.signal();
    finish.signal();
    machine.settle();
    EXPECT_TRUE(machine.threadNames().empty());
    for (int t = 0; t < 2; ++t) {
        EXPECT_TRUE(loops[t][0]);
        EXPECT_EQ(loops[t][1].get(), loops[t][0].get()) << "thread " << t;
        EXPECT_TRUE(belong[t]);
    }
    EXPECT_NE(loops[0][0].get(), loops[1][0].get());
    EXPECT_NE(loops[0][0].get(), machine.mainRunLoop().get());
}

// Four workers, each woken by the one before it and by the controller, in rounds: who runs when is
// decided by the turns alone. Returns the order in which they ran.
std::string interleaving(std::optional<std::uint64_t> seed) {
    TestMachine test(seed);
    auto& machine = test.scope.machine();
    auto& scheduler = machine.scheduler();
    constexpr std::size_t workers = 4;
    std::vector<std::unique_ptr<sim::Semaphore>> go;
    for (std::size_t t = 0; t < workers; ++t) {
        go.push_back(std::make_unique<sim::Semaphore>(scheduler, 0));
    }
    std::string ran; // one machine thread runs at a time
    for (std::size_t t = 0; t < workers; ++t) {
        machine.spawn("worker", [&, t] {
            for (int round = 0; round < 4; ++round) {
                go[t]->wait();
                ran += static_cast<char>('a' + static_cast<int>(t));
                go[(t + 1) % workers]->signal();
            }
        });
    }
    machine.settle();
    for (int round = 0; round < 4; ++round) {
        for (std::size_t t = 0; t < workers; ++t) {
            go[t]->signal();
        }
        machine.settle();
        ran += '|';
    }
    return ran;
}

TEST(Scheduler, ASeededTurnOrderReplaysItselfAndOtherSeedsInterleaveOtherwise) {
    const std::string unseeded = interleaving(std::nullopt);
    std::vector<std::string> seen;
    for (const std::uint64_t seed : {1U, 2U, 3U}) {
        const std::string first = interleaving(seed);
        EXPECT_EQ(interleaving(seed), first) << "seed " << seed;
        // Every worker still runs four times, one at a time.
        for (const char worker : std::string("abcd")) {
            EXPECT_EQ(std::count(first.begin(), first.end(), worker), 4) << first;
        }
        seen.push_back(first);
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_TRUE(seen[0] != unseeded || seen[1] != unseeded);
}

} // namespace
