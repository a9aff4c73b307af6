// The wheel and scroll events that the machine's devices make, and how they reach the window server.
#include "Simulator/Input/ScrollDevices.hpp"

#include "support/MachineTest.hpp"

#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/System/Workspace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using sim::eventField::scrollDeltaAxis1;
using sim::eventField::scrollDeltaAxis2;
using sim::eventField::scrollFixedPtDeltaAxis1;
using sim::eventField::scrollFixedPtDeltaAxis2;
using sim::eventField::scrollIsContinuous;
using sim::eventField::scrollMomentumPhase;
using sim::eventField::scrollPhase;
using sim::eventField::scrollPointDeltaAxis1;
using sim::eventField::scrollPointDeltaAxis2;

// A slow notch is worth a tenth of a line, but the line field holds whole numbers. The tenths must
// therefore be carried from event to event until they make a line, while the point field reports 1
// for each notch.
TEST(WheelEvents, ASlowNotchMovesATenthOfALineInFixedPointAndOnePoint) {
    const auto events = sim::wheelEvents(10, sim::WheelSpeed::slow, sim::ScrollAxis::vertical, false);
    ASSERT_EQ(events.size(), 10U);
    std::int64_t lines = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(events[i].event);
        const auto& event = events[i].event;
        EXPECT_EQ(event.type, sim::eventType::scrollWheel);
        // The first notch has offset 0, so the tenth comes nine intervals later, not ten.
        EXPECT_EQ(events[i].offsetNanoseconds, static_cast<std::int64_t>(i) * sim::slowNotchNanoseconds);
        // A tenth has no exact binary form, hence the tolerance.
        EXPECT_NEAR(event.doubleField(scrollFixedPtDeltaAxis1), 0.1, 0.001);
        // Only 0 or 1 is required here, since which notch completes the line is left open; the sum
        // after the loop settles that there is exactly one.
        EXPECT_GE(event.integerField(scrollDeltaAxis1), 0);
        EXPECT_LE(event.integerField(scrollDeltaAxis1), 1);
        EXPECT_EQ(event.integerField(scrollPointDeltaAxis1), 1);
        EXPECT_EQ(event.integerField(scrollIsContinuous), 0);
        EXPECT_EQ(event.integerField(scrollPhase), 0);
        EXPECT_EQ(event.integerField(scrollMomentumPhase), 0);
        EXPECT_EQ(event.doubleField(scrollFixedPtDeltaAxis2), 0.0);
        lines += event.integerField(scrollDeltaAxis1);
    }
    EXPECT_EQ(lines, 1) << "ten tenths make one line";
}

TEST(WheelEvents, ASpinIsAcceleratedWithAboutTenPointsALine) {
    const auto events = sim::wheelEvents(6, sim::WheelSpeed::fast, sim::ScrollAxis::vertical, false);
    ASSERT_EQ(events.size(), 6U);
    EXPECT_EQ(events[1].offsetNanoseconds, sim::fastNotchNanoseconds);
    // Compares notches 1 to 4 with the one before each. The last need not grow further and only
    // has to exceed one line.
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_GT(events[i].event.doubleField(scrollFixedPtDeltaAxis1),
                  events[i - 1].event.doubleField(scrollFixedPtDeltaAxis1))
            << "notch " << i;
    }
    EXPECT_GT(events[5].event.doubleField(scrollFixedPtDeltaAxis1), 1.0);
    for (const auto& timed : events) {
        const double fixed = timed.event.doubleField(scrollFixedPtDeltaAxis1);
        // Points are whole numbers, so they may be up to one off: 1.26 lines allow 12 or 13
        // points.
        EXPECT_NEAR(static_cast<double>(timed.event.integerField(scrollPointDeltaAxis1)), 10.0 * fixed, 1.0);
    }
}

// One turn of the wheel with the direction setting, and the sign its deltas must have. The sign of
// the notches gives the direction of the turn, and natural scrolling reverses it: -3 notches with
// it on give positive deltas.
struct SignCase {
    const char* description;
    int notches;
    sim::ScrollAxis axis;
    bool naturalScrolling;
    int sign; // of every delta on the axis that moves
};

TEST(WheelEvents, SignsFollowTheTurnAndFlipWithNaturalScrolling) {
    const SignCase cases[] = {
        {"away, natural scrolling off", 1, sim::ScrollAxis::vertical, false, 1},
        {"away, natural scrolling on", 1, sim::ScrollAxis::vertical, true, -1},
        {"toward, natural scrolling off", -1, sim::ScrollAxis::vertical, false, -1},
        {"toward, natural scrolling on", -1, sim::ScrollAxis::vertical, true, 1},
        {"horizontal away, natural scrolling off", 1, sim::ScrollAxis::horizontal, false, 1},
        {"horizontal toward, natural scrolling on", -3, sim::ScrollAxis::horizontal, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Chooses which axis's fields must move; the other axis's fields are then required to stay
        // at zero.
        const bool vertical = c.axis == sim::ScrollAxis::vertical;
        for (const auto& timed :
             sim::wheelEvents(c.notches, sim::WheelSpeed::fast, c.axis, c.naturalScrolling)) {
            const auto& event = timed.event;
            const double fixed =
                event.doubleField(vertical ? scrollFixedPtDeltaAxis1 : scrollFixedPtDeltaAxis2);
            const auto points = event.integerField(vertical ? scrollPointDeltaAxis1 : scrollPointDeltaAxis2);
            const auto lines = event.integerField(vertical ? scrollDeltaAxis1 : scrollDeltaAxis2);
            EXPECT_EQ(fixed > 0 ? 1 : -1, c.sign);
            EXPECT_EQ(points > 0 ? 1 : -1, c.sign);
            // The line delta can still be 0 while fractions build up, so only the wrong sign is
            // refused: -1 times a sign of -1 passes, and so does 0.
            EXPECT_GE(lines * c.sign, 0);
            EXPECT_EQ(event.doubleField(vertical ? scrollFixedPtDeltaAxis2 : scrollFixedPtDeltaAxis1), 0.0)
                << "the other axis does not move";
            EXPECT_EQ(event.integerField(vertical ? scrollPointDeltaAxis2 : scrollPointDeltaAxis1), 0);
        }
    }
}

// What differs between the touch devices: the time between events, about 120 a second for the
// trackpad and 60 for the mouse, and whether a mayBegin phase comes before the gesture.
struct GestureCase {
    const char* description;
    sim::DeviceKind kind;
    std::int64_t frameNanoseconds;
    bool startsWithMayBegin;
};

// Collects the phases of a whole gesture, then walks them in order: an optional mayBegin, began,
// any number of changed, ended, and after that momentum with begin, any number of continuing, and
// end.
TEST(ContinuousScroll, PhasesThenMomentumEveryEventContinuous) {
    const GestureCase cases[] = {
        {"trackpad", sim::DeviceKind::trackpad, 8'333'333, true},
        {"touch-surface mouse", sim::DeviceKind::magicMouse, 16'666'667, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const auto events = sim::continuousScrollEvents(c.kind, 120, -40, false);
        // Seven events are just enough for one of each trackpad step, from mayBegin to the end of
        // momentum. The walk below indexes into the lists, so a shorter result has to stop the
        // test here.
        ASSERT_GT(events.size(), 6U);
        std::vector<std::int64_t> phases;
        std::vector<std::int64_t> momenta;
        std::int64_t fingerPoints = 0;
        std::int64_t fingerPointsAcross = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& event = events[i].event;
            EXPECT_EQ(event.integerField(scrollIsContinuous), 1);
            // One even frame interval runs through the whole list, so momentum follows the fingers
            // without a gap.
            EXPECT_EQ(events[i].offsetNanoseconds, static_cast<std::int64_t>(i) * c.frameNanoseconds);
            phases.push_back(event.integerField(scrollPhase));
            momenta.push_back(event.integerField(scrollMomentumPhase));
            // A momentum phase of 0 means the fingers are still scrolling. Only those events count
            // toward the distance asked for; what momentum adds comes on top.
            if (momenta.back() == 0) {
                fingerPoints += event.integerField(scrollPointDeltaAxis1);
                fingerPointsAcross += event.integerField(scrollPointDeltaAxis2);
            } else {
                EXPECT_EQ(phases.back(), 0) << "momentum has no scroll phase";
            }
            const double points = static_cast<double>(event.integerField(scrollPointDeltaAxis1));
            // Ten points make a line, and points are whole, so the fixed-point value may be about
            // a tenth of a line away: 12 points allow 1.09 to 1.31.
            EXPECT_NEAR(event.doubleField(scrollFixedPtDeltaAxis1), points / 10.0, 0.11);
        }
        // One index walks both lists, which have an entry for each event. Each step uses up what
        // it matched, so a phase that is missing, repeated or out of order fails at the step after
        // it.
        std::size_t i = 0;
        if (c.startsWithMayBegin) {
            EXPECT_EQ(phases[i++], sim::scrollPhase::mayBegin);
        }
        EXPECT_EQ(phases[i++], sim::scrollPhase::began);
        while (phases[i] == sim::scrollPhase::changed) {
            ++i;
        }
        EXPECT_EQ(phases[i++], sim::scrollPhase::ended);
        // Reads the other list at the same position: the event right after ended must already
        // begin momentum.
        EXPECT_EQ(momenta[i++], sim::momentumPhase::begin);
        while (momenta[i] == sim::momentumPhase::continuing) {
            ++i;
        }
        EXPECT_EQ(momenta[i++], sim::momentumPhase::end);
        // Nothing may follow the end of momentum.
        EXPECT_EQ(i, events.size());
        // The sum is exact, so what is lost by rounding each event to whole points has to be made
        // up within the gesture.
        EXPECT_EQ(fingerPoints, 120) << "the fingers' points add up to the distance";
        EXPECT_EQ(fingerPointsAcross, -40);
    }
    const auto natural = sim::continuousScrollEvents(sim::DeviceKind::trackpad, 120, 0, true);
    // Index 2 is past mayBegin and began, where the fingers are already moving.
    EXPECT_LT(natural[2].event.integerField(scrollPointDeltaAxis1), 0) << "natural scrolling flips the signs";
}

class ScrollDevicesOnTheMachine : public test::MachineTest {
protected:
    // Both parts are looked up on each call instead of being kept, so a test that boots again gets
    // those of the machine then running.
    sim::ScrollDevices& devices() { return machine().part<sim::ScrollDevices>(); }
    sim::WindowServer& server() { return machine().part<sim::WindowServer>(); }
};

TEST_F(ScrollDevicesOnTheMachine, EventsReachTheQueueAtTheirTimesWithThePointerLocation) {
    server().setPointerLocation(300, 200);
    // An empty optional means the request was accepted; otherwise it holds the error text.
    EXPECT_EQ(devices().wheel("mouse", 3, sim::WheelSpeed::slow, sim::ScrollAxis::vertical), std::nullopt);
    // Settling runs what is due now without moving time on, so only the notch at offset 0 can
    // arrive.
    machine().settle();
    EXPECT_EQ(server().received("com.apple.finder").size(), 1U) << "the first notch comes at once";
    advance(1);
    const auto received = server().received("com.apple.finder");
    ASSERT_EQ(received.size(), 3U);
    // The third notch is two intervals after the start; the stamp is the time it was due, not the
    // later time at which the test looks.
    EXPECT_EQ(received[2].timestampNanoseconds,
              machine().scheduler().startNanoseconds() + 2 * sim::slowNotchNanoseconds);
    EXPECT_EQ(received[2].x, 300);
    EXPECT_EQ(received[2].y, 200);
    std::vector<std::string> times;
    for (const auto& line : machine().transcript().lines()) {
        // The first five characters of a transcript line are its time in seconds, such as "0.100".
        times.push_back(line.formatted().substr(0, 5));
    }
    // The exact list also shows that the three notches wrote one line each and nothing else was
    // logged.
    EXPECT_EQ(times, (std::vector<std::string>{"0.000", "0.100", "0.200"}));

    EXPECT_EQ(devices().scroll("trackpad", 50, 0), std::nullopt);
    advance(2);
    // The received list keeps growing, so the three wheel events from above are part of this
    // count.
    EXPECT_GT(server().received("com.apple.finder").size(), 10U);
}

// A turn sent in parts, as a person's terminal sends a long one so that it can be stopped, makes the
// same events at the same moments as the whole turn at once: the spin's build-up and the carried
// lines run across the parts.
TEST_F(ScrollDevicesOnTheMachine, ATurnInPartsIsTheWholeTurn) {
    constexpr int notches = 12;
    // Sends one turn in the given parts and returns the time, lines, fixed-point value and points
    // of each event it made.
    const auto spin = [&](const std::vector<int>& parts) {
        // Events of earlier spins stay in the list, so this spin's begin at the count before it.
        const std::size_t before = server().received("com.apple.finder").size();
        // Times are taken from here, as the spins run one after another and could not be compared
        // by their absolute stamps.
        const std::int64_t start = machine().scheduler().uptimeNow();
        int sent = 0;
        for (const int part : parts) {
            // Each part is told the length of the whole turn and how many notches went before,
            // which places it within the spin.
            EXPECT_EQ(devices().wheelPart("mouse", notches, sim::WheelSpeed::fast, sim::ScrollAxis::vertical,
                                          sent, part),
                      std::nullopt);
            // Moves on by exactly the time the part takes, so the next one starts when its first
            // notch would be due in an undivided turn. Parts of 1, 4 and 7 start at 0, 1 and 5
            // intervals.
            machine().advance(sim::fastNotchNanoseconds * part);
            sent += part;
        }
        advance(1);
        std::vector<std::vector<double>> seen;
        const auto received = server().received("com.apple.finder");
        for (std::size_t i = before; i < received.size(); ++i) {
            seen.push_back({static_cast<double>(received[i].timestampNanoseconds - start),
                            static_cast<double>(received[i].integerField(scrollDeltaAxis1)),
                            received[i].doubleField(scrollFixedPtDeltaAxis1),
                            static_cast<double>(received[i].integerField(scrollPointDeltaAxis1))});
        }
        return seen;
    };
    const auto whole = spin({notches});
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(notches));
    // Compared without tolerance: the split must not change even the last bit of a delta.
    EXPECT_EQ(spin({1, 4, 7}), whole);
    EXPECT_EQ(spin({5, 5, 2}), whole);
}

// A sleeping Mac's devices send nothing: notches turned while it sleeps and the rest of a spin begun
// before it fell asleep go nowhere, at wake or later.
TEST_F(ScrollDevicesOnTheMachine, WhatComesDueWhileTheMachineSleepsGoesNowhere) {
    auto& workspace = machine().part<sim::Workspace>();
    // Three notches fall due at 0, 0.1 and 0.2 seconds. Settling delivers the first, so two are
    // outstanding when the machine falls asleep.
    EXPECT_EQ(devices().wheel("mouse", 3, sim::WheelSpeed::slow, sim::ScrollAxis::vertical), std::nullopt);
    machine().settle();
    ASSERT_EQ(server().received("com.apple.finder").size(), 1U);
    workspace.sleep();
    advance(1);
    // Turning the wheel during sleep is not an error; the request is accepted and its event is
    // dropped.
    EXPECT_EQ(devices().wheel("mouse", 1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical), std::nullopt);
    advance(1);
    workspace.wake();
    // Leaves time after waking, so that events merely held back during sleep would show up in the
    // count.
    advance(1);
    EXPECT_EQ(server().received("com.apple.finder").size(), 1U);
    devices().wheel("mouse", 1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical);
    machine().settle();
    EXPECT_EQ(server().received("com.apple.finder").size(), 2U) << "awake, the wheel scrolls again";
}

TEST_F(ScrollDevicesOnTheMachine, TheMachinesScrollDirectionDecidesTheSigns) {
    for (const bool natural : {true, false}) {
        sim::MachineSettings settings;
        settings.naturalScrolling = natural;
        // A fresh machine for each direction, so the list checked below holds this round's single
        // event.
        boot(settings);
        devices().wheel("mouse", 1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical);
        machine().settle();
        const auto received = server().received("com.apple.finder");
        ASSERT_EQ(received.size(), 1U);
        EXPECT_EQ(received[0].integerField(scrollPointDeltaAxis1), natural ? -1 : 1);
    }
}

// The setting is changed between two notches on one running machine, with no restart. Settling
// after each notch delivers it before the next change, so each event shows the direction in force
// when it was made.
TEST_F(ScrollDevicesOnTheMachine, AChangedScrollDirectionHoldsFromTheNextGesture) {
    auto& preferences = machine().part<sim::PreferencesStore>();
    ASSERT_TRUE(preferences.setValue(sim::globalDomain, sim::naturalScrollingKey, PropertyList(false)));
    devices().wheel("mouse", 1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical);
    machine().settle();
    // Setting no value removes the key, which is different from storing false: a missing
    // preference means natural scrolling.
    ASSERT_TRUE(preferences.setValue(sim::globalDomain, sim::naturalScrollingKey, std::nullopt));
    devices().wheel("mouse", 1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical);
    machine().settle();
    const auto received = server().received("com.apple.finder");
    ASSERT_EQ(received.size(), 2U);
    EXPECT_EQ(received[0].integerField(scrollPointDeltaAxis1), 1) << "natural scrolling off";
    EXPECT_EQ(received[1].integerField(scrollPointDeltaAxis1), -1)
        << "natural when the preference is missing";
}

// A request that must be refused, as a call on the devices, with the exact text it has to return.
struct ErrorCase {
    const char* description;
    std::function<std::optional<std::string>(sim::ScrollDevices&)> act;
    std::string error;
};

TEST_F(ScrollDevicesOnTheMachine, BadRequestsGetAClearErrorAndMakeNoEvents) {
    // The limits apply to the size, not the sign, so -1001 notches are too many. NaN needs care
    // because each ordered comparison with it is false: a check that only asks whether the
    // distance is greater than the limit would let it through.
    const ErrorCase cases[] = {
        {"unknown device",
         [](auto& d) { return d.wheel("ball", 1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical); },
         "no device named \"ball\" (the devices are mouse, trackpad)"},
        {"wheel of a trackpad",
         [](auto& d) { return d.wheel("trackpad", 1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical); },
         "\"trackpad\" is a trackpad and has no wheel"},
        {"scroll on a wheel mouse", [](auto& d) { return d.scroll("mouse", 10, 0); },
         "\"mouse\" is a wheel mouse and has no touch surface"},
        {"too many notches",
         [](auto& d) { return d.wheel("mouse", -1001, sim::WheelSpeed::fast, sim::ScrollAxis::vertical); },
         "a wheel turns at most 1000 notches at once"},
        {"a distance that is not a number", [](auto& d) { return d.scroll("trackpad", std::nan(""), 0); },
         "a scroll moves at most 100000 points"},
        {"too far", [](auto& d) { return d.scroll("trackpad", 0, 1e6); },
         "a scroll moves at most 100000 points"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // An accepted request returns an empty optional, which equals no text and so fails here
        // too.
        EXPECT_EQ(c.act(devices()), c.error);
    }
    // The rows share one machine, so waiting once at the end is enough for an event from any of
    // them to come due.
    advance(5);
    EXPECT_TRUE(server().receipts().empty());
}

} // namespace
