// The tap thread and the mouse tap on the simulated Mac: starting, keeping, replacing and stopping
// the tap, the tap-disabled notifications, the time-out of a slow callback, and what applications
// receive from a wheel, a trackpad and a touch-surface mouse.
#include "Tavrin/MouseTap.hpp"

#include "support/MachineTest.hpp"

#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Platform/Foundation/NSThread.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/Input/ScrollDevices.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
// Bit positions are the event type numbers: 22 is the scroll wheel, 25 and 26 are other-button
// down and up. Spelled out as shifts, the expected mask does not depend on CGEventMaskBit, so a
// wrong bit there would show up as a mismatch in the tests below.
constexpr CGEventMask wheelAndButtons =
    (CGEventMask{1} << 22) | (CGEventMask{1} << 25) | (CGEventMask{1} << 26);

// Sets only the vertical line delta, so a handler that rewrites that one field can be recognised
// by the number that arrives.
sim::Event wheel(std::int64_t lines) {
    sim::Event event(sim::eventType::scrollWheel);
    event.setIntegerField(sim::eventField::scrollDeltaAxis1, lines);
    return event;
}

// Whether the machine runs a thread of this name (under virtual time a fiber, not a host thread).
bool machineThreadExists(const std::string& name) {
    const auto names = sim::Machine::current().threadNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Fixture for both layers, EventTapThread and MouseTap. Its helpers run tap changes on the
// machine's main thread through onMain and read results only after the block has run, so tests can
// assert directly after a call.
class Taps : public test::MachineTest {
protected:
    sim::WindowServer& server() { return machine().part<sim::WindowServer>(); }
    Strings infoLog() { return machine().transcript().texts(sim::LineKind::info); }
    // Line deltas of the receipts kept for Finder so far, oldest first. The list grows over a
    // test: after one event it may be {8}, after the next {8, 2}, so expectations repeat the
    // earlier entries.
    std::vector<std::int64_t> finderLines() {
        std::vector<std::int64_t> lines;
        for (const auto& event : server().received("com.apple.finder")) {
            lines.push_back(event.integerField(sim::eventField::scrollDeltaAxis1));
        }
        return lines;
    }
    // Settling after the post lets the tap's thread answer and the event be delivered before the
    // caller looks at what arrived.
    void post(const sim::Event& event) {
        server().post(event);
        machine().settle();
    }
    bool update(MouseTap& mouse) {
        bool result = false;
        onMain([&] { result = mouse.updateTap(); });
        return result;
    }
    void stop(MouseTap& mouse) {
        onMain([&] { mouse.stopTap(); });
    }
    // Sets both switches in one main-thread block. The tests follow it with update(), which is
    // where the tap mask is brought in line with them.
    void setSwitches(MouseTap& mouse, bool scroll, bool buttons) {
        onMain([&] {
            mouse.setSwitch(&MouseTap::Switches::scroll, scroll);
            mouse.setSwitch(&MouseTap::Switches::buttons, buttons);
        });
    }
};

// --- EventTapThread ---------------------------------------------------------------------------------

TEST(EventTapThreadCallback, WithNoUserDataTheEventPassesUnchanged) {
    // With null user data there is no tap object to take a handler from, so the callback has to
    // hand back the very event it was given. The second check compares the contents with a fresh
    // wheel(5), which would catch a change made in place.
    const auto event = makeEvent(wheel(5));
    const auto answer = EventTapThread::tapCallback(nullptr, kCGEventScrollWheel, event, nullptr);
    EXPECT_EQ(answer, event);
    EXPECT_EQ(dataOf(event), wheel(5));
}

TEST_F(Taps, StartRunsTheHandlerOnANamedUserInteractiveThreadThatStopEnds) {
    // The handler writes the two values on the tap's thread while the test reads them on its own,
    // so both sides take this mutex.
    std::mutex mutex;
    std::string threadName;
    NSQualityOfService quality = NSQualityOfServiceDefault;
    std::shared_ptr<EventTapThread> tap;
    onMain([&] {
        tap = EventTapThread::start("Tavrin test tap", CGEventMaskBit(kCGEventScrollWheel),
                                    kCGEventTapOptionDefault, [&](CGEventType, const CGEventRef& event) {
                                        const std::lock_guard guard(mutex);
                                        threadName = NSThread::currentThread()->name();
                                        quality = NSThread::currentThread()->qualityOfService();
                                        // The posted event carries 1. An 8 at Finder therefore
                                        // shows that the event went through this handler and that
                                        // its change was kept; returning true lets the event
                                        // through.
                                        CGEventSetIntegerValueField(event, kCGScrollWheelEventDeltaAxis1, 8);
                                        return true;
                                    });
    });
    ASSERT_TRUE(tap);
    EXPECT_TRUE(tap->isLive());
    EXPECT_TRUE(tap->runLoop) << "start returns once the tap's run loop holds the tap";
    EXPECT_TRUE(machineThreadExists("Tavrin test tap"));
    post(wheel(1));
    {
        const std::lock_guard guard(mutex);
        EXPECT_EQ(threadName, "Tavrin test tap");
        EXPECT_EQ(quality, NSQualityOfServiceUserInteractive);
    }
    EXPECT_EQ(finderLines(), std::vector<std::int64_t>{8});

    // A weak reference does not keep the object alive. Once the test drops its own pointer, only
    // the thread's hold could remain, so expiry shows that the thread has ended and released the
    // tap.
    const std::weak_ptr<EventTapThread> running = tap;
    onMain([&] { tap->stop(); });
    EXPECT_FALSE(tap->isLive());
    onMain([&] { tap->stop(); }); // a stopped tap: nothing is done
    tap.reset();
    machine().settle();
    EXPECT_TRUE(running.expired()) << "CFRunLoopRun returned and the thread let go of its tap";
    // With the tap stopped nobody rewrites the delta: the 2 arrives as posted, behind the 8 from
    // the first event.
    post(wheel(2));
    EXPECT_EQ(finderLines(), (std::vector<std::int64_t>{8, 2}));
}

TEST_F(Taps, ARefusedTapLeavesNoThreadBehind) {
    sim::MachineSettings settings;
    settings.accessibility = sim::PermissionState::denied;
    boot(settings);
    // The handler captures this pointer by value, which raises the count to 2 for as long as a
    // copy of the handler exists. A count back at 1 means that the failed start destroyed every
    // copy.
    const auto handlerCapture = std::make_shared<int>(0);
    std::shared_ptr<EventTapThread> tap;
    onMain([&] {
        tap = EventTapThread::start("Tavrin refused", CGEventMaskBit(kCGEventScrollWheel),
                                    kCGEventTapOptionDefault,
                                    [handlerCapture](CGEventType, const CGEventRef&) { return true; });
    });
    EXPECT_FALSE(tap);
    EXPECT_EQ(handlerCapture.use_count(), 1) << "the object and its handler are gone";
    EXPECT_FALSE(machineThreadExists("Tavrin refused"));
}

TEST_F(Taps, ATapDisabledNotificationReEnablesAValidPortAndOnlyPassesWithAnInvalidOne) {
    // Atomic because the handler would run on the tap's thread. It has to stay 0, since this test
    // sends no wheel event, only notices.
    std::atomic<int> handled = 0;
    std::shared_ptr<EventTapThread> tap;
    onMain([&] {
        tap = EventTapThread::start("Tavrin test tap", CGEventMaskBit(kCGEventScrollWheel),
                                    kCGEventTapOptionDefault, [&](CGEventType, const CGEventRef&) {
                                        ++handled;
                                        return true;
                                    });
    });
    ASSERT_TRUE(tap);
    // Here the notice comes by the real route: the server disables the tap and tells it, and
    // settling gives the tap's thread the time to react.
    server().disableTapsForUserInput();
    machine().settle();
    EXPECT_TRUE(tap->isLive()) << "re-enabled on the tap's thread when told";

    const auto notice = makeEvent(sim::Event(sim::eventType::tapDisabledByTimeout));
    // Disabled by hand and followed by a direct call of the callback, with no settling between.
    // That pins the re-enabling on tapCallback itself, which finds the tap through the user data
    // pointer.
    CGEventTapEnable(tap->port, false);
    EXPECT_EQ(EventTapThread::tapCallback(nullptr, kCGEventTapDisabledByTimeout, notice, tap.get()), notice);
    EXPECT_TRUE(tap->isLive());

    // Stopping invalidates the port but the test still owns the object, so tap.get() stays usable.
    // The callback must now return the notice and leave the dead port alone.
    onMain([&] { tap->stop(); });
    EXPECT_EQ(EventTapThread::tapCallback(nullptr, kCGEventTapDisabledByUserInput, notice, tap.get()),
              notice);
    EXPECT_FALSE(CFMachPortIsValid(tap->port));
    EXPECT_EQ(handled, 0) << "notifications never reach the handler";
}

TEST_F(Taps, ASlowCallbackIsDisabledByTheTimeOutAndEnabledAgainByTheTapCallback) {
    std::atomic<int> calls = 0;
    std::shared_ptr<EventTapThread> tap;
    onMain([&] {
        tap = EventTapThread::start("Tavrin slow tap", CGEventMaskBit(kCGEventScrollWheel),
                                    kCGEventTapOptionDefault, [&](CGEventType, const CGEventRef& event) {
                                        // Only the first call is slow. It sleeps 1.5 seconds of
                                        // the machine's time, long enough for the window server to
                                        // stop waiting; later calls answer at once, so the tap can
                                        // be seen working again.
                                        if (calls++ == 0) {
                                            sim::Machine::current().sleepFor(1'500'000'000);
                                        }
                                        CGEventSetIntegerValueField(event, kCGScrollWheelEventDeltaAxis1, 7);
                                        return true;
                                    });
    });
    ASSERT_TRUE(tap);
    post(wheel(1));
    // One second in, the callback is still asleep. The event has been delivered with its original
    // 1, and the tap's thread cannot yet take the notice because it is busy inside the callback.
    advance(1.0);
    EXPECT_EQ(finderLines(), std::vector<std::int64_t>{1})
        << "the window server gave up on it and passed it on";
    EXPECT_FALSE(tap->isLive());
    // By two seconds the callback has returned at 1.5 and the thread has handled the notice. The 7
    // written late into the first event changes nothing at Finder; the second event arrives as 7.
    advance(1.0);
    EXPECT_TRUE(tap->isLive()) << "the notification re-enabled the tap";
    post(wheel(2));
    EXPECT_EQ(finderLines(), (std::vector<std::int64_t>{1, 7}));
    onMain([&] { tap->stop(); });
}

// --- MouseTap: updateTap ----------------------------------------------------------------------------

TEST_F(Taps, UpdateTapStartsKeepsReplacesAndStopsTheTapLoggingOnlyChanges) {
    // A new MouseTap starts with scroll and buttons both switched on, which is why the first
    // update asks for the full mask without any setSwitch.
    MouseTap mouse;
    EXPECT_TRUE(update(mouse));
    ASSERT_TRUE(mouse.tap);
    EXPECT_TRUE(mouse.tap->isLive());
    EXPECT_EQ(mouse.tapMask, wheelAndButtons);
    EXPECT_EQ(mouse.loggedOn, true);
    EXPECT_EQ(infoLog(), Strings{"event tap on"});
    EXPECT_TRUE(machineThreadExists("Tavrin wheel and buttons"));

    // Holding a copy keeps the first object alive after its replacement. Its address cannot be
    // reused by the new tap, so comparing pointers is meaningful, and its port can still be
    // inspected.
    const auto first = mouse.tap;
    EXPECT_TRUE(update(mouse));
    EXPECT_EQ(mouse.tap, first) << "unchanged switches and a live tap: kept";

    setSwitches(mouse, true, false);
    EXPECT_TRUE(update(mouse));
    ASSERT_TRUE(mouse.tap);
    EXPECT_NE(mouse.tap, first) << "another mask: replaced";
    EXPECT_FALSE(CFMachPortIsValid(first->port));
    EXPECT_EQ(mouse.tapMask, CGEventMaskBit(kCGEventScrollWheel));

    // With nothing to listen for, updateTap drops the tap and still returns true. The result means
    // that the tap matches the switches, not that a tap is running.
    setSwitches(mouse, false, false);
    EXPECT_TRUE(update(mouse));
    EXPECT_FALSE(mouse.tap);
    EXPECT_EQ(mouse.tapMask, 0U);
    EXPECT_EQ(mouse.loggedOn, true) << "stopping keeps the last logged state";

    // From on, through stopped, to on again there is still a single log line: stopping left
    // loggedOn at true, so the new tap is no change of the logged state.
    setSwitches(mouse, false, true);
    EXPECT_TRUE(update(mouse));
    EXPECT_EQ(mouse.tapMask, CGEventMaskBit(kCGEventOtherMouseDown) | CGEventMaskBit(kCGEventOtherMouseUp));
    EXPECT_EQ(infoLog(), Strings{"event tap on"}) << "the state never changed from on";
    stop(mouse);
}

// The mask alone does not decide whether a tap is kept. Both ways of going dead are tried in turn:
// a valid port that is disabled, and a port that has been invalidated.
TEST_F(Taps, ATapThatIsNoLongerLiveIsReplacedEvenWithAnUnchangedMask) {
    MouseTap mouse;
    update(mouse);
    ASSERT_TRUE(mouse.tap);
    const auto disabled = mouse.tap;
    CGEventTapEnable(disabled->port, false);
    EXPECT_TRUE(update(mouse));
    ASSERT_TRUE(mouse.tap);
    EXPECT_NE(mouse.tap, disabled);
    EXPECT_TRUE(mouse.tap->isLive());

    const auto invalidated = mouse.tap;
    CFMachPortInvalidate(invalidated->port);
    EXPECT_TRUE(update(mouse));
    EXPECT_NE(mouse.tap, invalidated);
    EXPECT_TRUE(mouse.tap->isLive());
    EXPECT_EQ(mouse.tapMask, wheelAndButtons);
    EXPECT_EQ(infoLog(), Strings{"event tap on"});
    stop(mouse);
}

TEST_F(Taps, ARefusedTapReturnsFalseAndLogsOnce) {
    sim::MachineSettings settings;
    settings.accessibility = sim::PermissionState::denied;
    boot(settings);
    MouseTap mouse;
    // The second attempt is refused as well but adds no line, because loggedOn is already false.
    // The mask stays 0, so a refused tap is not recorded as covering the wanted events.
    EXPECT_FALSE(update(mouse));
    EXPECT_FALSE(update(mouse));
    EXPECT_FALSE(mouse.tap);
    EXPECT_EQ(mouse.tapMask, 0U);
    EXPECT_EQ(mouse.loggedOn, false);
    EXPECT_EQ(infoLog(), Strings{"event tap refused (no Accessibility access)"});
    EXPECT_FALSE(machineThreadExists("Tavrin wheel and buttons"));

    setSwitches(mouse, false, false);
    EXPECT_TRUE(update(mouse)) << "no tap wanted";
    EXPECT_EQ(infoLog().size(), 1U);
}

TEST_F(Taps, AReplacedTapStillInItsLastCallbackSharesNoStateUnguardedWithTheNewTap) {
    // The old tap's thread is held inside its callback, in the log line of its hundredth wheel event,
    // while the tap is replaced and the new tap's thread handles a wheel event of its own: both threads
    // work on the latency window and the converted buttons at the same time. Only real time runs two
    // machine threads at once.
    sim::MachineSettings settings;
    settings.timeMode = sim::TimeMode::real;
    boot(settings);
    MouseTap mouse;
    // Turns on the latency window, whose report after a hundred wheel events is the "wheel: " line
    // the sink below waits for.
    mouse.measuresLatency = true;
    ASSERT_TRUE(update(mouse));
    std::atomic<bool> replaced = false;
    std::atomic<bool> release = false; // relaxed on purpose: it must not order the two threads
    std::atomic<int> delivered = 0;
    std::atomic<int> converted = 0; // natural scrolling: one line away leaves as three lines toward
    server().setKeepsReceipts(false);
    // Counts deliveries as they happen in place of stored receipts. An event that no tap converted
    // still raises delivered, but only a delta of -3, made from the posted 1, raises converted.
    server().setDeliveryObserver([&](const std::string&, const sim::Event& event) {
        if (event.integerField(sim::eventField::scrollDeltaAxis1) == -3) {
            converted.fetch_add(1, std::memory_order_relaxed);
        }
        delivered.fetch_add(1, std::memory_order_relaxed);
    });
    machine().transcript().setSink([&](const sim::TranscriptLine& line) {
        // The order of the two conditions matters: the exchange runs only for a "wheel: " line, so
        // other log lines do not use up the single chance. The first such line goes on and holds
        // its thread; later ones return at once.
        if (!line.text.starts_with("wheel: ") || replaced.exchange(true)) {
            return;
        }
        // Queued for the main thread, since this code runs on the old tap's thread, which is about
        // to be held. Switching buttons off changes the mask from wheel and buttons to wheel only,
        // which forces updateTap to replace the tap.
        machine().mainRunLoop()->perform([&] {
            mouse.setSwitch(&MouseTap::Switches::buttons, false);
            mouse.updateTap();
        });
        while (!release.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
    });
    const auto notch = [&] {
        sim::Event event = wheel(1);
        event.timestampNanoseconds = machine().scheduler().uptimeNow();
        return event;
    };
    // Each of these posts settles, so all 99 events are finished when converted is reset to 0 and
    // nothing of the old tap's is counted afterwards.
    for (int i = 0; i < 99; ++i) {
        post(notch());
    }
    converted = 0;          // by the old tap so far
    server().post(notch()); // the hundredth: its report holds the old tap's thread
    // Wheel events until one comes back converted by the new tap; a new tap that cannot finish its
    // event while the old one is held is given up on after two seconds.
    bool stuck = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (converted.load(std::memory_order_relaxed) == 0 && !stuck) {
        // Read before posting, so a delivery that happens during the post is not missed. If the
        // event arrives unconverted, because the new tap is not in place yet, the outer loop posts
        // another.
        const int before = delivered.load(std::memory_order_relaxed);
        server().post(notch());
        while (delivered.load(std::memory_order_relaxed) == before && !stuck) {
            std::this_thread::yield();
            stuck = std::chrono::steady_clock::now() > limit;
        }
    }
    // The release has to come before settling: until it is set, the old tap's thread keeps
    // spinning in the sink and cannot finish its callback.
    release.store(true, std::memory_order_relaxed);
    machine().settle();
    machine().transcript().setSink(nullptr);
    EXPECT_FALSE(stuck) << "the new tap's thread had to wait for the old tap's callback";
    EXPECT_EQ(mouse.tapMask, CGEventMaskBit(kCGEventScrollWheel)) << "the tap was replaced";
    {
        // The window belongs to state the tap's thread also changes, so it is read under the lock.
        // The hundred events of the old tap must not be in this count.
        const ScopedLock guard(mouse.stateLock);
        EXPECT_EQ(mouse.stats.count, converted.load())
            << "the new tap's events count in a window of their own";
    }
    stop(mouse);
}

// --- MouseTap: what applications receive ---------------------------------------------------------

struct WheelCase {
    const char* description;
    // Given both to the machine, which produces the wheel events, and to the MouseTap, which
    // converts them. The two have to agree for the direction to come out right.
    bool naturalScrolling;
    // The sign is the direction, positive for away, and the size is the number of notches: 4 means
    // four separate events away from the user.
    int notches;
    sim::WheelSpeed speed;
    sim::ScrollAxis axis;
};

TEST_F(Taps, EveryWheelNotchReachesTheApplicationAsThreeLinesPositiveForAway) {
    const WheelCase cases[] = {
        {"away, natural scrolling on", true, 1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical},
        {"toward, natural scrolling on", true, -1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical},
        {"fast, natural scrolling on", true, 4, sim::WheelSpeed::fast, sim::ScrollAxis::vertical},
        {"horizontal, natural scrolling on", true, 1, sim::WheelSpeed::slow, sim::ScrollAxis::horizontal},
        {"away, natural scrolling off", false, 1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical},
        {"toward, natural scrolling off", false, -1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical},
        {"fast, natural scrolling off", false, 4, sim::WheelSpeed::fast, sim::ScrollAxis::vertical},
        {"horizontal toward, natural scrolling off", false, -1, sim::WheelSpeed::slow,
         sim::ScrollAxis::horizontal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        sim::MachineSettings settings;
        settings.naturalScrolling = c.naturalScrolling;
        // A fresh machine for each case, so the transcript read at the end holds only the events
        // of that case.
        boot(settings);
        MouseTap mouse;
        // As the application core reads it at launch.
        mouse.setSwitch(&MouseTap::Switches::naturalScrolling, c.naturalScrolling);
        ASSERT_TRUE(update(mouse));
        ASSERT_EQ(machine().part<sim::ScrollDevices>().wheel("mouse", c.notches, c.speed, c.axis),
                  std::nullopt);
        advance(1);

        // The expected text depends on direction and axis only, not on natural scrolling or speed.
        // One notch toward, vertical, gives lines=-3,0 fixed=-3.000,0.000 points=-30,0; one away,
        // horizontal, gives lines=0,3 fixed=0.000,3.000 points=0,30.
        const std::string away = c.notches > 0 ? "" : "-";
        const std::string moved = away + "3";
        const std::string line = c.axis == sim::ScrollAxis::vertical
                                     ? "com.apple.finder scrollWheel lines=" + moved + ",0 fixed=" + moved +
                                           ".000,0.000 points=" + moved + "0,0 continuous=0"
                                     : "com.apple.finder scrollWheel lines=0," + moved + " fixed=0.000," +
                                           moved + ".000 points=0," + moved + "0 continuous=0";
        // One line per notch, all alike: the fast case with 4 notches must give four events of
        // three lines each, with neither merging nor acceleration.
        EXPECT_EQ(machine().transcript().texts(sim::LineKind::recv),
                  Strings(static_cast<std::size_t>(std::abs(c.notches)), line));
        stop(mouse);
    }
}

TEST_F(Taps, TrackpadAndTouchSurfaceScrollingArriveUnchanged) {
    sim::MachineSettings settings;
    settings.devices.push_back({"magic", sim::DeviceKind::magicMouse, 90, 1300, std::nullopt});
    boot(settings);
    MouseTap mouse;
    ASSERT_TRUE(update(mouse));
    auto& devices = machine().part<sim::ScrollDevices>();
    ASSERT_EQ(devices.scroll("trackpad", 120, -30), std::nullopt);
    // Lets the first gesture run out before the second begins, so the received events follow the
    // order in which the expected list is built.
    advance(2);
    ASSERT_EQ(devices.scroll("magic", -200, 0), std::nullopt);
    advance(2);

    // The expected events come straight from the generator and never pass a tap. Comparing the
    // whole sequence as text catches an event that was changed, lost, added or moved.
    Strings expected;
    for (const auto& timed : sim::continuousScrollEvents(sim::DeviceKind::trackpad, 120, -30, true)) {
        expected.push_back(sim::describe(timed.event));
    }
    for (const auto& timed : sim::continuousScrollEvents(sim::DeviceKind::magicMouse, -200, 0, true)) {
        expected.push_back(sim::describe(timed.event));
    }
    Strings received;
    for (const auto& event : server().received("com.apple.finder")) {
        received.push_back(sim::describe(event));
        // This flag is what sets these events apart from wheel notches, which arrive with
        // continuous=0.
        EXPECT_EQ(event.integerField(sim::eventField::scrollIsContinuous), 1);
    }
    EXPECT_EQ(received, expected);
    stop(mouse);
}

TEST_F(Taps, WithScrollOffWheelEventsPassUnchanged) {
    MouseTap mouse;
    // Only the button events are left in the mask, so the raw notch reaches Finder with its small
    // fixed delta of -0.100 instead of three lines.
    setSwitches(mouse, false, true);
    ASSERT_TRUE(update(mouse));
    machine().part<sim::ScrollDevices>().wheel("mouse", 1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical);
    advance(1);
    EXPECT_EQ(machine().transcript().texts(sim::LineKind::recv),
              Strings{"com.apple.finder scrollWheel lines=0,0 fixed=-0.100,0.000 points=-1,0 continuous=0"})
        << "the tap does not even see wheel events";

    // An event that reaches the handler while its copy says off passes as it came.
    const auto notch =
        sim::wheelEvents(1, sim::WheelSpeed::slow, sim::ScrollAxis::vertical, true).front().event;
    const auto event = makeEvent(notch);
    // handleEvent is given its switches as an argument, so this default-built copy decides here,
    // not the switches set on the MouseTap above.
    MouseTap::Switches copy;
    EXPECT_TRUE(mouse.handleEvent(kCGEventScrollWheel, event, copy));
    EXPECT_EQ(dataOf(event), notch);
    // Returning true means that the event goes on to the application. A button press under this
    // copy and a mouse move, a type outside the tap's mask, both have to pass.
    EXPECT_TRUE(mouse.handleEvent(kCGEventOtherMouseDown,
                                  makeEvent(sim::Event(sim::eventType::otherMouseDown)), copy));
    EXPECT_TRUE(
        mouse.handleEvent(kCGEventMouseMoved, makeEvent(sim::Event(sim::eventType::mouseMoved)), copy));
    stop(mouse);
}

} // namespace
