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

// A copy moves only the fields the source wrote: what the destination held before must not survive it,
// and a field written as a double stays one.
TEST(Event, ACopyIsTheSourceWhateverTheDestinationHeld) {
    sim::Event source(sim::eventType::scrollWheel);
    source.setIntegerField(sim::eventField::scrollDeltaAxis1, -1);
    source.setDoubleField(sim::eventField::scrollFixedPtDeltaAxis1, -0.1);
    source.setIntegerField(255, 9);
    sim::Event destination(sim::eventType::keyDown);
    for (const std::uint32_t field : {0U, 11U, 64U, 93U, 200U}) {
        destination.setDoubleField(field, 2.5);
    }
    destination = source;
    EXPECT_EQ(destination, source);
    EXPECT_EQ(destination.integerField(0), 0);
    EXPECT_EQ(destination.doubleField(200), 0.0);
    EXPECT_EQ(destination.integerField(sim::eventField::scrollDeltaAxis1), -1);
    EXPECT_EQ(destination.doubleField(sim::eventField::scrollFixedPtDeltaAxis1), -0.1);

    const sim::Event copied(destination);
    EXPECT_EQ(copied, source);
    // What the copy wrote is cleared with it, as the source's own fields would be.
    destination.reset(sim::eventType::mouseMoved);
    EXPECT_EQ(destination, sim::Event(sim::eventType::mouseMoved));
    EXPECT_EQ(destination.integerField(255), 0);
}

} // namespace
