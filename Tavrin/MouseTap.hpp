// The program's event taps: `start`, `stop` and `updateTap` run on the main thread; `tapCallback`, the
// handlers and `convertWheel` run on a tap's own thread; `isLive` on the main thread.
#pragma once

#include "Platform/Carbon/TextInputSources.hpp"
#include "Platform/Carbon/UnicodeUtilities.hpp"
#include "Platform/CoreFoundation/CFMachPort.hpp"
#include "Platform/CoreFoundation/CFRunLoop.hpp"
#include "Platform/CoreGraphics/CGEvent.hpp"
#include "Platform/CoreGraphics/CGEventSource.hpp"
#include "Platform/CoreGraphics/CGEventTap.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Foundation/NSLock.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// One Quartz event tap of the session, with a thread of its own whose run loop receives the tap's
// events. It never restarts itself: an owner that wants another mask, or whose tap died, stops it and
// starts a new one.
class EventTapThread : public std::enable_shared_from_this<EventTapThread> {
public:
    // On the tap's thread, for every event but the tap-disabled notifications: true lets the event
    // pass (changed in place or not), false drops it.
    using Handler = std::function<bool(CGEventType type, const CGEventRef& event)>;

    // Main thread. A running tap for the event types of `mask` on a thread called `name`, or none when
    // the system refuses the tap (then no thread is made). Returns once the tap's thread holds the
    // tap on its run loop.
    static std::shared_ptr<EventTapThread> start(const std::string& name, CGEventMask mask,
                                                 CGEventTapOptions options, Handler handler);

    // A tap thread with no tap yet; `start` makes and runs one.
    explicit EventTapThread(Handler eventHandler);
    EventTapThread(const EventTapThread&) = delete;
    EventTapThread& operator=(const EventTapThread&) = delete;

    // Main thread: ends the tap and its thread; nothing is done when the port is already invalid.
    void stop();
    // Main thread, after `stop`: waits until the tap's thread has finished the callback it may be in
    // and ended, at most until `deadline`; false when it had not ended by then.
    bool waitUntilEnded(dispatch_time_t deadline) const;
    // The port is valid and the tap enabled.
    bool isLive() const;

    // The callback of every tap; its user data is the EventTapThread (not owned by the tap).
    static CGEventRef tapCallback(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* userInfo);
    // The body of the tap's thread.
    static void runTapLoop(const std::shared_ptr<EventTapThread>& thread,
                           const dispatch_semaphore_t& started);

    const Handler handler;
    CFMachPortRef port;   // the tap; none until it is made, then set once, before the thread starts
    CFRunLoopRef runLoop; // the tap thread's run loop; none until the tap's source is on it
    // Signalled by the tap's thread once its run loop has returned, as the thread ends.
    const dispatch_semaphore_t ended = dispatch_semaphore_create(0);
};

// How late events reach a tap and how long the tap takes with them, over a window of events.
struct LatencyStats {
    std::int64_t count = 0;        // events counted in the window
    std::uint64_t delivery = 0;    // sum of delivery latencies, nanoseconds
    std::uint64_t deliveryMax = 0; // nanoseconds
    std::uint64_t handling = 0;    // sum of handling times, nanoseconds
    std::uint64_t handlingMax = 0; // nanoseconds
};

// A set of mouse button numbers that keeps its members in place, so that adding one allocates nothing.
// It holds the numbers 0 to 63 (a mouse reports at most 32 buttons); no other number is ever a member.
// One thread at a time.
class ButtonSet {
public:
    bool contains(std::int64_t button) const { return fits(button) && (bits_ & bit(button)) != 0; }
    // True when the button was not a member before; false also for a number outside 0 to 63.
    bool insert(std::int64_t button) {
        if (!fits(button) || contains(button)) {
            return false;
        }
        bits_ |= bit(button);
        return true;
    }
    // How many members were removed: 1, or 0 when the button was not one.
    std::size_t erase(std::int64_t button) {
        if (!contains(button)) {
            return 0;
        }
        bits_ &= ~bit(button);
        return 1;
    }
    std::size_t size() const { return static_cast<std::size_t>(std::popcount(bits_)); }
    bool empty() const { return bits_ == 0; }

private:
    static bool fits(std::int64_t button) { return button >= 0 && button < 64; }
    static std::uint64_t bit(std::int64_t button) { return std::uint64_t{1} << button; }

    std::uint64_t bits_ = 0;
};

// The program's only active tap: every wheel event that is not continuous becomes three lines in the
// direction Windows scrolls, side-button events go to the back and forward conversion, everything
// else passes untouched. The tap is started, replaced and stopped by `updateTap`.
class MouseTap {
public:
    // The virtual key codes that type "[" and "]" with Command in the current keyboard layout.
    struct Brackets {
        std::uint16_t back = 33;    // kVK_ANSI_LeftBracket on the US layout
        std::uint16_t forward = 30; // kVK_ANSI_RightBracket
    };

    // The keyboard shortcut an application goes back and forward with.
    struct Shortcut {
        std::uint16_t back = 0;    // virtual key code posted for Back
        std::uint16_t forward = 0; // virtual key code posted for Forward
        CGEventFlags flags = 0;    // the flags of the posted down and up events of that key
        // The keys are the layout's "[" and "]" keys (`Switches::brackets`), not `back` and `forward`.
        bool typesBrackets = false;
    };

    // What the tap must do; written field by field under `lock` on the main thread, copied whole once
    // per event by the handler.
    struct Switches {
        bool naturalScrolling = true;                  // macOS' scroll direction
        bool scroll = true;                            // convert the wheel
        bool buttons = true;                           // convert the side buttons
        std::optional<std::string> frontmostApp;       // bundle identifier of the frontmost application
        std::optional<Brackets> brackets = Brackets{}; // none: the layout has no such keys
    };

    MouseTap() = default;
    // Stops a tap that still runs, whose handler refers to this object.
    ~MouseTap();
    MouseTap(const MouseTap&) = delete;
    MouseTap& operator=(const MouseTap&) = delete;

    // Main thread. Starts, keeps or stops the tap so that it matches `scroll` and `buttons`. True when
    // no tap is wanted or the wanted tap runs; false when the tap was refused.
    bool updateTap();
    // Main thread: ends the running tap and its thread, then holds no tap and no mask. Nothing happens
    // without a tap.
    void stopTap();
    // Main thread, for the quit path: `stopTap`, then waits at most `boundNanoseconds` for the tap's
    // thread to finish a callback it may still be in (a shortcut half posted) and end. False when it
    // had not ended by then.
    bool finishTap(std::int64_t boundNanoseconds);
    // Main thread: writes one field of `switches` in a hold of `lock` of its own, so the handler sees
    // either the old or the new value, e.g. `setSwitch(&Switches::scroll, false)`.
    template <typename Field>
    void setSwitch(Field Switches::*field, Field value) {
        const ScopedLock guard(lock);
        switches.*field = std::move(value);
    }
    // The tap's handler, on the tap's thread: true lets the event pass. `copy` is the thread's own
    // record of the switches, kept from event to event so that copying them reuses its text's storage
    // instead of allocating. Each tap has one of its own: a replaced tap's thread may still be in its
    // last callback while the new one starts.
    bool handleEvent(CGEventType type, const CGEventRef& event, Switches& copy);
    // On the tap's thread: turns a press of button 3 (Back) or 4 (Forward) into the frontmost
    // application's shortcut when the application is in `shortcutTable`, and drops that press and its
    // release. True when the button event was consumed and must be dropped.
    bool handleButton(CGEventType type, const CGEventRef& event, const Switches& copy);
    // Any thread: posts one shortcut at the HID level: the key going down and up with exactly `flags`,
    // between presses of the Control and Command keys that `flags` has and the keyboard does not hold.
    // Every event is made before the first is posted; when one cannot be made, none is posted (a
    // modifier pressed without its release would stay held) and the answer is false.
    static bool postShortcut(std::uint16_t key, CGEventFlags flags);
    // Any thread: the applications whose Back and Forward shortcuts the side buttons send, by bundle
    // identifier. Made on first use and never changed.
    static const std::map<std::string, Shortcut, std::less<>>& shortcutTable();
    // On the tap's thread: counts one wheel event whose handling began at `start` (nanoseconds of uptime).
    void recordWheelLatency(const CGEventRef& event, std::uint64_t start);
    // Main thread: looks up the bracket keys of the current keyboard layout and logs them when they
    // changed.
    void refreshBrackets();

    bool measuresLatency = false; // written once at launch, before the tap first starts
    NSLock lock;                  // guards `switches` and nothing else
    Switches switches GUARDED_BY(lock);
    // Guards `stats` and `swallowed`: a replaced tap's thread may still be in its last callback while
    // the new tap's thread handles its first event. Never held while another lock is taken or while an
    // event is changed, posted or logged.
    NSLock stateLock;
    LatencyStats stats GUARDED_BY(stateLock);  // tap threads
    ButtonSet swallowed GUARDED_BY(stateLock); // tap threads: buttons whose press was converted
    std::shared_ptr<EventTapThread> tap;       // main thread only; none when no tap runs
    std::uint64_t tapMask = 0;                 // main thread only: the mask of `tap`, 0 without one
    // Main thread only: Accessibility changed since `tap` was made, so that the tap may be one macOS no
    // longer takes answers from, even where the permission is granted again; the next update makes a
    // new one.
    bool tapMayBeDefunct = false;
    std::optional<bool> loggedOn; // main thread only: the tap state last logged
};

// When "MeasurePointer" is on at launch: a listen-only tap of its own that times pointer-motion
// events (how late they arrive) and logs a report every 1000 events. `start` on the main thread;
// `probeEvent` on the probe's thread.
class PointerProbe {
public:
    PointerProbe() = default;
    ~PointerProbe();
    PointerProbe(const PointerProbe&) = delete;
    PointerProbe& operator=(const PointerProbe&) = delete;

    void start();
    // The probe tap's handler: counts the event; always lets it pass.
    bool probeEvent(CGEventType type, const CGEventRef& event);

    LatencyStats stats;                  // the current window; handling stays 0
    std::uint64_t started = 0;           // clock reading of the window's first event, nanoseconds
    std::shared_ptr<EventTapThread> tap; // none before `start` or when refused
};

// How late an event reached a tap at `now` (nanoseconds of uptime): its time stamp read as nanoseconds
// of uptime, else as mach ticks; none when neither reading is plausible (in the future, or 2 s or
// more old). Any thread.
std::optional<std::uint64_t> deliveryLatency(const CGEventRef& event, std::uint64_t now);
// The same for a time stamp, with the mach timebase given (numer / denom; denom not 0).
std::optional<std::uint64_t> deliveryLatency(std::uint64_t stamp, std::uint64_t now, std::uint32_t numer,
                                             std::uint32_t denom);
// "no events", or the count with delivery (and handling, when there was any) average and maximum.
// Any thread.
std::string latencyReport(const LatencyStats& stats);

// The keys that type "[" and "]" with Command in a keyboard layout; none when the source has no
// Unicode layout data or the layout types either character only with other modifiers. Any thread.
std::optional<MouseTap::Brackets> bracketsOf(const TISInputSourceRef& source);
// The key code that types `character` under the modifier state: `defaultKeyCode` when it does, else the
// lowest of the key codes 0 to 127 that does; none when no key types it. Any thread.
std::optional<std::uint16_t> keyCodeFor(char16_t character, std::uint16_t defaultKeyCode,
                                        const UCKeyboardLayout* layout, UInt32 modifierState,
                                        UInt32 keyboardType);
// The one UTF-16 unit a key types going down, with dead keys typing their accent at once; none for an
// error, no output or more than one unit. Any thread.
std::optional<char16_t> translateKey(std::uint16_t keyCode, const UCKeyboardLayout* layout,
                                     UInt32 modifierState, UInt32 keyboardType);

// What one wheel notch scrolls, as Windows scrolls it: three lines, of ten points each.
inline constexpr std::int64_t linesPerNotch = 3;
inline constexpr std::int64_t pointsPerLine = 10;

// Rewrites one wheel event in place: unless it is continuous or has a scroll or momentum phase, each
// axis that moved leaves with exactly `linesPerNotch` lines (as many in fixed point, and
// `pointsPerLine` points a line) in the direction of its delta, reversed when natural scrolling is on.
// Any thread; no machine needed.
void convertWheel(const CGEventRef& event, bool naturalScrolling);
