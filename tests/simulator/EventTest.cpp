// The window server's events as storage that is reused event after event: a reset event is a new one.
#include "Simulator/Events/Event.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Event, AResetEventIsANewEventOfItsTypeAndEqualityIgnoresWhatWasOnceWritten) {
    sim::Event used(sim::eventType::scrollWheel);
    used.timestampNanoseconds = 5;
    used.x = 1;
    used.y = 2;
    used.flags = sim::eventFlag::command;
    // Fields in each word of the table, as integers and as doubles, the last one included.
    for (const std::uint32_t field : {0U, 11U, 63U, 64U, 93U, 128U, 200U, 255U}) {
        used.setIntegerField(field, 7);
    }
    used.setDoubleField(sim::eventField::scrollFixedPtDeltaAxis1, 0.5);
    used.reset(sim::eventType::mouseMoved);
    EXPECT_EQ(used, sim::Event(sim::eventType::mouseMoved));
    EXPECT_EQ(used.integerField(255), 0);

    sim::Event zeroed(sim::eventType::mouseMoved);
    zeroed.setIntegerField(sim::eventField::mouseDeltaX, 0);
    EXPECT_EQ(zeroed, sim::Event(sim::eventType::mouseMoved)) << "a field set to 0 is as one never set";
}

} // namespace
