// The session's event stream as taps see it: the order of the taps, listen-only copies, drops,
// enabling, invalidation, the refusals without Accessibility or Input Monitoring, the tap time-out,
// posting from a callback, and what the applications receive.
#include "support/MachineTest.hpp"

#include "Platform/CoreFoundation/CFMachPort.hpp"
#include "Platform/CoreFoundation/CFRunLoop.hpp"
#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Platform/CoreGraphics/CGEventTap.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/System/Privacy.hpp"
#include "Simulator/System/Workspace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A tap's callback in these tests: notes what it saw, then does what it is told.
struct Probe {
    // addLine changes the event in place, answerOther returns a new one and drop returns null. The
    // two Once actions act on the first call and from then on pass events through; without that,
    // postOnce would answer its own event with yet another.
    enum class Action { pass, addLine, drop, answerOther, postOnce, sleepOnce };
    std::string name;
    Action action = Action::pass;
    // The probes of a test share one list, so it shows the order in which the taps were called.
    std::vector<std::string>* seen = nullptr; // written on the main thread, read by the test after settling
    bool done = false;
};

// Sets the first axis alone, which is why the transcript shows such an event as lines=N,0 with
// zeros for the rest.
sim::Event wheel(std::int64_t lines) {
    sim::Event event(sim::eventType::scrollWheel);
    event.setIntegerField(sim::eventField::scrollDeltaAxis1, lines);
    return event;
}

// Notes the event before acting on it, so a line in seen holds the value the tap was given, not
// the one it made of it. userInfo is the Probe itself and not a copy, so the Probe has to live as
// long as its tap can be called.
CGEventRef probeCallback(CGEventTapProxy /*proxy*/, CGEventType type, CGEventRef event, void* userInfo) {
    auto& probe = *static_cast<Probe*>(userInfo);
    // A notice such as tapDisabledByTimeout carries no wheel value and reads as 0, hence the lines
    // ending in 0 in the tests.
    const auto lines = CGEventGetIntegerValueField(event, kCGScrollWheelEventDeltaAxis1);
    probe.seen->push_back(probe.name + " " + sim::typeName(type) + " " + std::to_string(lines));
    switch (probe.action) {
    case Probe::Action::pass:
        return event;
    case Probe::Action::addLine:
        CGEventSetIntegerValueField(event, kCGScrollWheelEventDeltaAxis1, lines + 1);
        return event;
    case Probe::Action::drop:
        return nullptr;
    case Probe::Action::answerOther:
        return makeEvent(wheel(42));
    case Probe::Action::postOnce:
        if (!probe.done) {
            // Set before posting, so that the posted event finds it true when it reaches this
            // callback.
            probe.done = true;
            sim::Machine::current().part<sim::WindowServer>().post(wheel(100));
        }
        return event;
    case Probe::Action::sleepOnce:
        if (!probe.done) {
            probe.done = true;
            // One and a half seconds in nanoseconds: longer than the tap time-out of one second,
            // and over before the two seconds the tests let pass.
            sim::Machine::current().sleepFor(1'500'000'000);
            // Written after the time-out has already struck. If 99 ever reached an application, a
            // late answer would have been used.
            CGEventSetIntegerValueField(event, kCGScrollWheelEventDeltaAxis1, 99);
        }
        return event;
    }
    return event;
}

class EventStream : public test::MachineTest {
protected:
    // Looked up on each call and not kept, since several tests boot another machine halfway
    // through.
    sim::WindowServer& server() { return machine().part<sim::WindowServer>(); }

    // A tap whose callback runs on the main thread.
    CFMachPortRef addTap(Probe& probe, CGEventTapOptions options = kCGEventTapOptionDefault,
                         CGEventTapPlacement place = kCGHeadInsertEventTap,
                         CGEventMask mask = CGEventMaskBit(kCGEventScrollWheel)) {
        // Done before the tap exists, because the callback writes through this pointer without
        // checking it.
        probe.seen = &seen;
        CFMachPortRef port;
        // port is filled in by the block and returned straight after, so this relies on onMain
        // coming back only once the block has run.
        onMain([&] {
            port = CGEventTapCreate(kCGSessionEventTap, place, options, mask, probeCallback, &probe);
            // Without the permission it needs, the tap is refused and the port is null. There is
            // then nothing to put on the run loop, and the caller gets the null to check.
            if (port) {
                // The callback is called from the run loop that holds the port's source. Without
                // this step the tap would exist but never be served.
                CFRunLoopAddSource(CFRunLoopGetMain(),
                                   CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0),
                                   kCFRunLoopCommonModes);
            }
        });
        return port;
    }

    // Settling lets the taps and applications do what they can at the present time, but does not
    // move the clock. A callback that sleeps is still asleep when this returns.
    void post(const sim::Event& event) {
        server().post(event);
        machine().settle();
    }

    // Gives one number for each event Finder received, in order. An event that is not a scroll
    // reads as 0, so a button press also takes a place in the list.
    std::vector<std::int64_t> finderLines() {
        std::vector<std::int64_t> lines;
        for (const auto& event : server().received("com.apple.finder")) {
            lines.push_back(event.integerField(sim::eventField::scrollDeltaAxis1));
        }
        return lines;
    }

    // Outlives a reboot of the machine, so tests that boot in a loop clear it for each case.
    std::vector<std::string> seen;
};

using Strings = std::vector<std::string>;
using Lines = std::vector<std::int64_t>;

// Each tap adds one line, so the numbers show the path: second gets 1 and makes it 2, first makes
// it 3, last makes it 4, and Finder receives 4.
TEST_F(EventStream, EventsPassTheNewestHeadInsertTapFirstAndTailAppendTapsLast) {
    Probe first{"first", Probe::Action::addLine};
    Probe second{"second", Probe::Action::addLine};
    Probe last{"last", Probe::Action::addLine};
    addTap(first);
    addTap(second);
    addTap(last, kCGEventTapOptionDefault, kCGTailAppendEventTap);
    post(wheel(1));
    EXPECT_EQ(seen, (Strings{"second scrollWheel 1", "first scrollWheel 2", "last scrollWheel 3"}));
    EXPECT_EQ(finderLines(), Lines{4})
        << "each tap's change in place goes on to the next and to the application";
}

// All three taps see 1, although changes adds a line to its copy and drops returns null. Only the
// active tap's line counts, so Finder receives 2.
TEST_F(EventStream, ListenOnlyTapsGetCopiesWhatTheyDoWithThemChangesNothing) {
    Probe active{"active", Probe::Action::addLine};
    Probe changes{"changes", Probe::Action::addLine};
    Probe drops{"drops", Probe::Action::drop};
    addTap(active);
    addTap(changes, kCGEventTapOptionListenOnly);
    addTap(drops, kCGEventTapOptionListenOnly);
    post(wheel(1));
    EXPECT_EQ(seen, (Strings{"drops scrollWheel 1", "changes scrollWheel 1", "active scrollWheel 1"}));
    EXPECT_EQ(finderLines(), Lines{2});
}

TEST_F(EventStream, ABacklogReachesAListenOnlyTapWholeAndInOrderBesideAnActiveTap) {
    // The window server passes every event before the taps' thread gets its turn: the listen-only
    // tap's copies pile up and are taken together, the active tap's events one at a time.
    Probe active{"active", Probe::Action::addLine};
    Probe listener{"listener"};
    addTap(active);
    addTap(listener, kCGEventTapOptionListenOnly);
    Strings expected;
    Lines lines;
    // Posts straight to the server, without the settling that post does after each event;
    // otherwise no backlog would build up. Steps of ten keep a posted value apart from one the
    // active tap has raised: 10 becomes 11, 20 becomes 21.
    for (std::int64_t i = 1; i <= 40; ++i) {
        server().post(wheel(i * 10));
        expected.push_back("listener scrollWheel " + std::to_string(i * 10));
        lines.push_back(i * 10 + 1);
    }
    machine().settle();
    // How the two taps' calls interleave is left open. Sorting the lines by tap checks the
    // listener's own order without depending on it.
    Strings heard;
    Strings answered;
    for (const auto& line : seen) {
        (line.starts_with("listener") ? heard : answered).push_back(line);
    }
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(answered.size(), 40U);
    EXPECT_EQ(finderLines(), lines) << "every event changed by the active tap, in order";
}

// Null from an active tap ends the event's journey. The older tap, which comes after the newer
// one, is not called, and neither Finder nor the transcript gets anything.
TEST_F(EventStream, AnActiveTapAnsweringNoneDropsTheEventSilently) {
    Probe older{"older", Probe::Action::pass};
    Probe dropper{"dropper", Probe::Action::drop};
    addTap(older);
    addTap(dropper);
    post(wheel(1));
    EXPECT_EQ(seen, Strings{"dropper scrollWheel 1"}) << "taps after the one that dropped it never see it";
    EXPECT_TRUE(finderLines().empty());
    EXPECT_TRUE(machine().transcript().texts(sim::LineKind::recv).empty());
}

// The new event takes over completely: 1 goes in, 42 reaches Finder, and the 1 is not delivered as
// well.
TEST_F(EventStream, AnActiveTapMayAnswerAnotherEventInItsPlace) {
    Probe replacer{"replacer", Probe::Action::answerOther};
    addTap(replacer);
    post(wheel(1));
    EXPECT_EQ(finderLines(), Lines{42});
}

// The mask and the enabled flag decide what the tap sees, not what the application gets. Events
// the tap does not see still go on to Finder.
TEST_F(EventStream, OnlyEnabledTapsSeeTheEventsOfTheirMask) {
    Probe wheelOnly{"wheel", Probe::Action::pass};
    const auto port = addTap(wheelOnly);
    post(sim::Event(sim::eventType::otherMouseDown));
    EXPECT_TRUE(seen.empty()) << "a button event is not in the mask";
    EXPECT_EQ(server().received("com.apple.finder").size(), 1U);

    CGEventTapEnable(port, false);
    EXPECT_FALSE(CGEventTapIsEnabled(port));
    post(wheel(1));
    EXPECT_TRUE(seen.empty());
    CGEventTapEnable(port, true);
    post(wheel(2));
    EXPECT_EQ(seen, Strings{"wheel scrollWheel 2"});
    // The 0 is the button press, which has no scroll value; 1 passed while the tap was disabled
    // and 2 after it was enabled again.
    EXPECT_EQ(finderLines(), (Lines{0, 1, 2}));
}

TEST_F(EventStream, ATapWhosePortIsInvalidatedIsGone) {
    // The tap would drop what it sees, so an event arriving at Finder proves that it was not
    // asked.
    Probe gone{"gone", Probe::Action::drop};
    const auto port = addTap(gone);
    CFMachPortInvalidate(port);
    EXPECT_FALSE(CGEventTapIsEnabled(port));
    CGEventTapEnable(port, true);
    EXPECT_FALSE(CGEventTapIsEnabled(port)) << "enabling a gone tap does nothing";
    post(wheel(1));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(finderLines(), Lines{1});
}

// Either refusal shows up as a null port when the tap is created, and leaves the other kind of tap
// working. A permission never asked for counts like a denied one.
TEST_F(EventStream, AnActiveTapNeedsAccessibilityAListenOnlyTapInputMonitoring) {
    struct Case {
        const char* description;
        sim::PermissionState accessibility;
        sim::PermissionState inputMonitoring;
        Strings seen;
    };
    const Case cases[] = {
        {"no Accessibility",
         sim::PermissionState::denied,
         sim::PermissionState::granted,
         {"listener scrollWheel 1"}},
        {"no Input Monitoring",
         sim::PermissionState::granted,
         sim::PermissionState::denied,
         {"active scrollWheel 1"}},
        {"Input Monitoring never asked for",
         sim::PermissionState::granted,
         sim::PermissionState::notAsked,
         {"active scrollWheel 1"}},
    };
    for (const auto& c : cases) {
        sim::MachineSettings settings;
        settings.accessibility = c.accessibility;
        settings.inputMonitoring = c.inputMonitoring;
        // Each case needs a machine of its own, as settings are given at boot. It also replaces
        // the last case's taps, whose callbacks point to probes that ended with that pass of the
        // loop.
        boot(settings);
        seen.clear();
        Probe active{"active"};
        Probe listener{"listener"};
        EXPECT_EQ(addTap(active) != nullptr, c.accessibility == sim::PermissionState::granted)
            << c.description;
        EXPECT_EQ(addTap(listener, kCGEventTapOptionListenOnly) != nullptr,
                  c.inputMonitoring == sim::PermissionState::granted)
            << c.description;
        post(wheel(1));
        EXPECT_EQ(seen, c.seen) << c.description;
    }
}

// The event posted from inside does not overtake the one in hand: 1 is finished and delivered
// first, then 100 goes through the same tap. By then done is set, so the callback just passes it
// on.
TEST_F(EventStream, ATapMayPostFromInsideItsCallback) {
    Probe poster{"poster", Probe::Action::postOnce};
    addTap(poster);
    post(wheel(1));
    EXPECT_EQ(seen, (Strings{"poster scrollWheel 1", "poster scrollWheel 100"}));
    EXPECT_EQ(finderLines(), (Lines{1, 100}));
}

// The callback sleeps from 0 to 1.5 seconds. At 1.0 the time-out disables the tap and sends the
// event on as 1; at 1.5 the callback returns with 99, which is ignored, and is then told. After
// two seconds seen holds both lines.
TEST_F(EventStream, ACallbackSlowerThanTheTimeOutIsDisabledAndToldSoAndTheEventGoesOnUnchanged) {
    Probe slow{"slow", Probe::Action::sleepOnce};
    const auto port = addTap(slow);
    post(wheel(1));
    EXPECT_TRUE(finderLines().empty()) << "the event waits for the callback";
    advance(1.0);
    EXPECT_EQ(finderLines(), Lines{1}) << "passed on unchanged after the one-second time-out";
    EXPECT_TRUE(machine().transcript().contains(sim::LineKind::recv,
                                                "com.apple.finder scrollWheel lines=1,0 "
                                                "fixed=0.000,0.000 points=0,0 continuous=0"));
    // The first five characters of a formatted line are its time, so the delivery is pinned to the
    // very moment of the time-out.
    EXPECT_EQ(machine().transcript().lines().back().formatted().substr(0, 5), "1.000");
    EXPECT_FALSE(CGEventTapIsEnabled(port));
    advance(1.0);
    EXPECT_EQ(seen, (Strings{"slow scrollWheel 1", "slow tapDisabledByTimeout 0"}))
        << "the callback is told once it is back on its run loop";
    EXPECT_EQ(finderLines(), Lines{1}) << "what the late callback did is not used";
    post(wheel(2));
    EXPECT_EQ(seen.size(), 2U) << "a disabled tap sees nothing";
    EXPECT_EQ(finderLines(), (Lines{1, 2}));
}

// No time is advanced here. The tap turns 1 into 2, but the answer counts as late, so Finder gets
// 1 and the tap is disabled. Once enabled again, it turns 2 into 3 and that answer is used.
TEST_F(EventStream, ACallbackMadeSlowOnPurposeTimesOutAsSoonAsItAnswers) {
    Probe tap{"tap", Probe::Action::addLine};
    const auto port = addTap(tap);
    EXPECT_EQ(server().slowNextCallbacks(), 1U);
    post(wheel(1));
    EXPECT_EQ(finderLines(), Lines{1}) << "its answer is not used: the event goes on as it came, at once";
    EXPECT_FALSE(CGEventTapIsEnabled(port));
    EXPECT_EQ(seen, (Strings{"tap scrollWheel 1", "tap tapDisabledByTimeout 0"}));
    CGEventTapEnable(port, true);
    post(wheel(2));
    EXPECT_EQ(finderLines(), (Lines{1, 3})) << "only the next callback was slow";
    EXPECT_EQ(machine().transcript().texts(sim::LineKind::system),
              (Strings{"event tap disabled: its callback took longer than the tap timeout",
                       "event tap enabled again by the program"}));
}

// Tells the three behaviours apart by value and time. The tap adds a line, so a 2 at Finder means
// its answer was used and a 1 means it was not; whether the 1 comes at once or after a second
// separates stops from timesOut.
TEST_F(EventStream, WhatAnActiveTapDoesOnceAccessibilityIsRevokedIsTheMachinesSetting) {
    struct Case {
        const char* description;
        sim::RevokedTapBehaviour behaviour;
        Strings seenAtOnce;   // what the tap's callback saw
        Lines receivedAtOnce; // what Finder received before any time passed
        Lines receivedLater;  // after a second
        bool enabledLater;
    };
    const Case cases[] = {
        {"times out: called, but the event waits out the time-out and goes on as it came",
         sim::RevokedTapBehaviour::timesOut,
         {"tap scrollWheel 1"},
         {},
         {1},
         false},
        {"keeps running: its answer still counts",
         sim::RevokedTapBehaviour::keepsRunning,
         {"tap scrollWheel 1"},
         {2},
         {2},
         true},
        {"stops: it sees nothing more and is not told", sim::RevokedTapBehaviour::stops, {}, {1}, {1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        sim::MachineSettings settings;
        settings.revokedTap = c.behaviour;
        boot(settings);
        seen.clear();
        Probe tap{"tap", Probe::Action::addLine};
        const auto port = addTap(tap);
        // Comes after addTap, because without Accessibility the active tap could not have been
        // created at all.
        machine().part<sim::Privacy>().revoke(sim::Permission::accessibility);
        post(wheel(1));
        EXPECT_EQ(seen, c.seenAtOnce);
        EXPECT_EQ(finderLines(), c.receivedAtOnce);
        // One second is the tap time-out, just long enough for an event that is being held to be
        // let go.
        advance(1);
        EXPECT_EQ(finderLines(), c.receivedLater);
        EXPECT_EQ(CGEventTapIsEnabled(port), c.enabledLater);
    }
}

// Invalidating the port has to release the event the tap is holding; otherwise it would wait for
// the callback or the time-out.
TEST_F(EventStream, ATapInvalidatedWhileItHoldsAnEventLetsTheEventGoOnUnchanged) {
    Probe slow{"slow", Probe::Action::sleepOnce};
    const auto port = addTap(slow);
    post(wheel(1));
    CFMachPortInvalidate(port);
    machine().settle();
    EXPECT_EQ(finderLines(), Lines{1}) << "delivered at once, before the callback is back";
    // Long enough for the callback to wake at 1.5 seconds and return. Its 99 must not turn up, nor
    // may the event be delivered twice.
    advance(2.0);
    post(wheel(2));
    EXPECT_EQ(finderLines(), (Lines{1, 2}));
    // A single line: the invalidated tap gets no time-out notice and does not see the second
    // event.
    EXPECT_EQ(seen, Strings{"slow scrollWheel 1"});
}

// No event is posted. The notice itself calls the active tap's callback, while the listen-only tap
// stays enabled and hears nothing.
TEST_F(EventStream, UserInputDisablesEveryActiveTapAndTellsIt) {
    Probe active{"active"};
    Probe listener{"listener"};
    const auto activePort = addTap(active);
    const auto listenerPort = addTap(listener, kCGEventTapOptionListenOnly);
    server().disableTapsForUserInput();
    machine().settle();
    EXPECT_EQ(seen, Strings{"active tapDisabledByUserInput 0"});
    EXPECT_FALSE(CGEventTapIsEnabled(activePort));
    EXPECT_TRUE(CGEventTapIsEnabled(listenerPort));
}

// Scroll events are routed by position and window order, key events by the application in front.
// Activating an application raises its windows, so the same point can lead to another application
// afterwards.
TEST_F(EventStream, PointerEventsGoToTheWindowUnderThePointerAndKeysToTheApplicationInFront) {
    // Safari fills the screen; Chrome's smaller window lies over it, away from the top left corner.
    sim::MachineSettings settings;
    settings.frontmostApplication = "com.google.Chrome";
    // The list runs from front to back. Chrome covers 200 to 600 across and 200 to 500 down, so
    // (300, 300) hits it, while (100, 100) falls through to Safari.
    settings.windows = std::vector<sim::WindowDescription>{{"com.google.Chrome", 200, 200, 400, 300},
                                                           {"com.apple.Safari", 0, 0, 1512, 982}};
    boot(settings);
    auto& workspace = machine().part<sim::Workspace>();
    const auto notchAt = [](double x, double y) {
        sim::Event notch = wheel(3);
        notch.x = x;
        notch.y = y;
        return notch;
    };
    sim::Event key(sim::eventType::keyDown);
    key.setIntegerField(sim::eventField::keyboardKeycode, 33);
    key.flags = 0x100000;
    post(notchAt(300, 300));
    post(notchAt(100, 100));
    workspace.activate("com.apple.Safari");
    post(notchAt(300, 300)); // Safari's window is in front of Chrome's now
    workspace.activate("com.google.Chrome");
    post(key);
    // With no application active, keys go to Finder. The window order is untouched, so Chrome
    // still gets the scroll at (300, 300).
    workspace.activate(std::nullopt);
    post(notchAt(300, 300)); // the desktop in front: the windows stay as they were
    post(key);
    workspace.activate("com.apple.TV");
    // This point is outside Chrome's window but inside Safari's, so TV receives the event only if
    // its new window lies on top and reaches this far.
    post(notchAt(1000, 900)); // a launched application opens a window the size of the screen
    const auto wheelTo = [](const std::string& application) {
        return application + " scrollWheel lines=3,0 fixed=0.000,0.000 points=0,0 continuous=0";
    };
    EXPECT_EQ(machine().transcript().texts(sim::LineKind::recv),
              (Strings{wheelTo("com.google.Chrome"), wheelTo("com.apple.Safari"), wheelTo("com.apple.Safari"),
                       "com.google.Chrome keyDown key=33 flags=0x100000", wheelTo("com.google.Chrome"),
                       "com.apple.finder keyDown key=33 flags=0x100000", wheelTo("com.apple.TV")}));
}

// The window starts at 0 and is 500 wide: x = 800 lies beyond it and goes to Finder, while x = 499
// is still inside and goes to Safari.
TEST_F(EventStream, WhereNoWindowIsThePointerIsOverFindersDesktop) {
    sim::MachineSettings settings;
    settings.windows = std::vector<sim::WindowDescription>{{"com.apple.Safari", 0, 0, 500, 500}};
    boot(settings);
    sim::Event notch = wheel(1);
    notch.x = 800;
    post(notch);
    notch.x = 499;
    post(notch);
    EXPECT_EQ(server().received("com.apple.finder").size(), 1U);
    EXPECT_EQ(server().received("com.apple.Safari").size(), 1U);
}

} // namespace
