// A port's messages on its run loop: what waits is taken and answered in the run loop's own pass, and
// what arrives while the pass handles is handled in that same pass, before the run loop looks at
// anything else (a stop, the end of a run that returns after one source).
#include "support/TemporaryHome.hpp"

#include "Simulator/Runtime/MachPort.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct PortPassMachine {
    PortPassMachine() : scope{settings(home)} {}
    test::TemporaryHome home;
    sim::MachineScope scope;
    static sim::MachineSettings settings(const test::TemporaryHome& home) {
        sim::MachineSettings made;
        made.userHome = home.path();
        return made;
    }
};

// Messages are numbers; handling the first one asks the run loop to stop and sends two more, as a
// program that quits while its port is busy would. Under virtual time one machine thread runs at a
// time, so the record needs no lock of its own.
class CountingReceiver final : public sim::MessageReceiver {
public:
    bool receive(sim::Scheduler& scheduler) override { return reply(scheduler); }
    void handle() override {
        for (const int message : taken_) {
            record.push_back("handled " + std::to_string(message));
            if (message == 1) {
                runLoop->stop();
                send(2);
                send(3);
            }
        }
        handled_ = taken_.size();
    }
    bool reply(sim::Scheduler& /*scheduler*/) override {
        if (handled_ > 0) {
            record.push_back("answered " + std::to_string(handled_));
        }
        handled_ = 0;
        taken_.swap(waiting_);
        waiting_.clear();
        return !taken_.empty();
    }

    // Queues a message and signals the port, as the window server does for a tap.
    void send(int message) {
        waiting_.push_back(message);
        port->signal();
    }

    std::shared_ptr<sim::MachPort> port;
    std::shared_ptr<sim::RunLoop> runLoop;
    std::vector<std::string> record;

private:
    std::vector<int> waiting_;
    std::vector<int> taken_;
    std::size_t handled_ = 0;
};

TEST(PortPass, WhatArrivesWhileThePassHandlesIsHandledInThatPassBeforeTheRunEnds) {
    struct Case {
        const char* description;
        bool returnAfterSourceHandled;
        sim::RunResult expected;
    };
    const Case cases[] = {
        {"a stop asked meanwhile ends the run after the pass", false, sim::RunResult::stopped},
        {"a run that returns after one source returns after the whole pass", true,
         sim::RunResult::handledSource},
    };
    for (const auto& row : cases) {
        PortPassMachine test;
        auto& machine = test.scope.machine();
        const auto receiver = std::make_shared<CountingReceiver>();
        receiver->port = std::make_shared<sim::MachPort>(machine.scheduler());
        receiver->port->setReceiver(receiver);
        std::optional<sim::RunResult> result;
        machine.spawn("port", [&] {
            receiver->runLoop = machine.currentRunLoop();
            receiver->runLoop->addSource(receiver->port->source(0), sim::defaultMode);
            receiver->send(1);
            result = receiver->runLoop->run(sim::defaultMode, {}, row.returnAfterSourceHandled);
        });
        machine.settle();
        EXPECT_EQ(result, row.expected) << row.description;
        EXPECT_EQ(receiver->record, (std::vector<std::string>{"handled 1", "answered 1", "handled 2",
                                                              "handled 3", "answered 2"}))
            << row.description;
        receiver->port->invalidate();
    }
}

TEST(PortPass, AReceiverItsOwnerLetGoReceivesNothingAndTheRunLoopGoesOn) {
    PortPassMachine test;
    auto& machine = test.scope.machine();
    auto receiver = std::make_shared<CountingReceiver>();
    const auto port = std::make_shared<sim::MachPort>(machine.scheduler());
    receiver->port = port;
    port->setReceiver(receiver);
    const std::weak_ptr<CountingReceiver> gone = receiver;
    receiver.reset();
    std::optional<sim::RunResult> result;
    machine.spawn("port", [&] {
        const auto runLoop = machine.currentRunLoop();
        runLoop->addSource(port->source(0), sim::defaultMode);
        port->signal();
        result = runLoop->run(sim::defaultMode, {}, true);
    });
    machine.settle();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(result, sim::RunResult::handledSource);
    port->invalidate();
}

} // namespace
