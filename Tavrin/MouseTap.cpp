/*
 * Runs event taps on threads of their own, to convert mouse wheel and back/forward button events
 * and to measure how late events arrive. A tap thread hands each event to a handler, whose result
 * decides whether the event goes on or is dropped. The wheel and button handler first copies the
 * switches under `lock`, then rewrites a wheel event in place or posts a key shortcut instead of a
 * button press. `stateLock` guards what is kept between events: the swallowed buttons and the
 * wheel's latency figures. A changed set of switches needs another event mask, and so a new tap in
 * place of the old one.
 */
#include "Tavrin/MouseTap.hpp"

#include "Platform/Carbon/Events.hpp"
#include "Platform/CoreGraphics/CGEventAccess.hpp"
#include "Platform/Darwin/MachTime.hpp"
#include "Platform/Foundation/NSThread.hpp"
#include "Tavrin/Shared.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

EventTapThread::EventTapThread(Handler eventHandler) : handler(std::move(eventHandler)) {}

std::shared_ptr<EventTapThread> EventTapThread::start(const std::string& name, CGEventMask mask,
                                                      CGEventTapOptions options, Handler handler) {
    auto thread = std::make_shared<EventTapThread>(std::move(handler));
    // The tap gets a plain pointer that keeps nothing alive; the reference held by the thread body
    // below does that while the run loop runs.
    auto tapPort =
        CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, options, mask, tapCallback, thread.get());
    if (!tapPort) {
        return nullptr;
    }
    // Must be set before the thread starts, because `runTapLoop` makes its run loop source from
    // it.
    thread->port = std::move(tapPort);
    const dispatch_semaphore_t started = dispatch_semaphore_create(0);
    // The running thread holds the object until its run loop returns.
    const auto body = NSThread::initWithBlock([thread, started] {
        runTapLoop(thread, started);
        dispatch_semaphore_signal(thread->ended);
    });
    body->setName(name);
    body->setQualityOfService(NSQualityOfServiceUserInteractive);
    body->start();
    // Waits until the new thread has stored its run loop. Without this, a `stop` right after
    // `start` could find no run loop to stop.
    dispatch_semaphore_wait(started, DISPATCH_TIME_FOREVER);
    CGEventTapEnable(thread->port, true);
    return thread;
}

void EventTapThread::runTapLoop(const std::shared_ptr<EventTapThread>& thread,
                                const dispatch_semaphore_t& started) {
    const CFRunLoopRef current = CFRunLoopGetCurrent();
    {
        // The run loop keeps the source; ours is released at the end of this block.
        const CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, thread->port, 0);
        CFRunLoopAddSource(current, source, kCFRunLoopCommonModes);
    }
    // Stored before the signal, so whoever waits for `started` sees it.
    thread->runLoop = current;
    dispatch_semaphore_signal(started);
    CFRunLoopRun();
}

CGEventRef EventTapThread::tapCallback(CGEventTapProxy /*proxy*/, CGEventType type, CGEventRef event,
                                       void* userInfo) {
    if (userInfo == nullptr) {
        return event;
    }
    // This reference keeps the object alive until the callback returns, even if its owner lets go
    // of it meanwhile.
    const std::shared_ptr<EventTapThread> self = static_cast<EventTapThread*>(userInfo)->shared_from_this();
    // The two "disabled" notices are the highest event type values, so one comparison catches
    // both. They arrive whatever the mask is and carry no input to handle.
    if (type >= kCGEventTapDisabledByTimeout) {
        // The system disabled the tap (a callback took too long, or the user's input asked for it):
        // enable it again at once, unless the tap has been stopped.
        if (CFMachPortIsValid(self->port)) {
            CGEventTapEnable(self->port, true);
        }
        return event;
    }
    if (self->handler(type, event)) {
        return event;
    }
    // Returning no event drops it, so no application receives it. Only a tap that is not
    // listen-only can do this.
    return nullptr;
}

// Can be called again without effect, since the port is invalid after the first call. It does not
// wait for the thread: a callback may still be running when it returns, and `waitUntilEnded` is
// there for callers who need the end.
void EventTapThread::stop() {
    if (!CFMachPortIsValid(port)) {
        return;
    }
    CGEventTapEnable(port, false);
    CFMachPortInvalidate(port);
    if (runLoop) {
        CFRunLoopStop(runLoop);
    }
}

bool EventTapThread::waitUntilEnded(dispatch_time_t deadline) const {
    // A result other than 0 means the deadline passed first.
    if (dispatch_semaphore_wait(ended, deadline) != 0) {
        return false;
    }
    // Another caller may wait too.
    dispatch_semaphore_signal(ended);
    // The signal taken by the wait was put back above, so later calls also return true at once.
    return true;
}

bool EventTapThread::isLive() const {
    // A valid port is not enough: the system can disable a tap and leave its port valid.
    return CFMachPortIsValid(port) && CGEventTapIsEnabled(port);
}

MouseTap::~MouseTap() {
    if (tap) {
        tap->stop();
    }
}

// Makes the running tap match the switches and returns whether that worked. With both switches on,
// the mask holds three event types: wheel, other button down and other button up. With both off no
// tap is wanted, so having none counts as success.
bool MouseTap::updateTap() {
    bool scroll = false;
    {
        const ScopedLock guard(lock);
        scroll = switches.scroll;
    }
    bool buttons = false;
    {
        const ScopedLock guard(lock);
        buttons = switches.buttons;
    }
    CGEventMask mask = 0;
    if (scroll) {
        mask |= CGEventMaskBit(kCGEventScrollWheel);
    }
    if (buttons) {
        mask |= CGEventMaskBit(kCGEventOtherMouseDown) | CGEventMaskBit(kCGEventOtherMouseUp);
    }

    // A running tap is kept only while the program may still post events: a Mac whose Accessibility
    // permission was taken away may go on passing events through the tap (or hold them until it gives
    // up on it) while nothing the tap posts arrives.
    if (tap && mask == tapMask && tap->isLive() && CGPreflightPostEventAccess() && !tapMayBeDefunct) {
        return true;
    }
    // A tap with another mask, one that is no longer live, one without Accessibility or one made
    // before Accessibility changed is replaced.
    stopTap();
    // Cleared only after the old tap has been stopped, since the mark was about that tap.
    tapMayBeDefunct = false;
    if (mask == 0) {
        return true;
    }
    // Each tap's handler has its own `Switches` copy, so the thread of a replaced tap that is
    // still finishing does not write into the new one's.
    tap = EventTapThread::start(
        "Tavrin wheel and buttons", mask, kCGEventTapOptionDefault,
        [this, copy = std::make_shared<Switches>()](CGEventType type, const CGEventRef& event) {
            return handleEvent(type, event, *copy);
        });
    const bool on = tap != nullptr;
    // After a refusal `tap` is empty, so the next call tries again instead of taking the early
    // return.
    tapMask = on ? mask : 0;
    // Logs only a change of outcome, so repeated refusals give one line.
    if (!loggedOn || *loggedOn != on) {
        loggedOn = on;
        os_log_info(log(), "%{public}s", on ? "event tap on" : "event tap refused (no Accessibility access)");
    }
    return on;
}

void MouseTap::stopTap() {
    if (tap) {
        tap->stop();
    }
    tap.reset();
    tapMask = 0;
}

bool MouseTap::finishTap(std::int64_t boundNanoseconds) {
    // `stopTap` resets the member, so this reference is taken first to have something to wait on.
    // The wait is bounded: false means the thread was still running after `boundNanoseconds`.
    const std::shared_ptr<EventTapThread> ending = tap;
    stopTap();
    return !ending || ending->waitUntilEnded(dispatch_time(DISPATCH_TIME_NOW, boundNanoseconds));
}

// Runs on the tap's thread. Returns true to let the event through and false to drop it, the
// opposite sense of `handleButton`, which returns true when it has consumed the event.
bool MouseTap::handleEvent(CGEventType type, const CGEventRef& event, Switches& copy) {
    {
        // The lock is held for the copy only, so posting keys or converting the wheel never blocks
        // a thread that is changing the switches.
        const ScopedLock guard(lock);
        copy = switches;
    }
    if (type == kCGEventOtherMouseDown || type == kCGEventOtherMouseUp) {
        return !(copy.buttons && handleButton(type, event, copy));
    }
    if (type == kCGEventScrollWheel) {
        std::uint64_t start = 0;
        if (measuresLatency) {
            start = clock_gettime_nsec_np(CLOCK_UPTIME_RAW);
        }
        if (copy.scroll) {
            convertWheel(event, copy.naturalScrolling);
        }
        // Taken after the conversion, so the handling time includes it.
        if (measuresLatency) {
            recordWheelLatency(event, start);
        }
        return true;
    }
    return true;
}

namespace {

// Button numbers count from 0, with left 0, right 1 and middle 2, so these are the fourth and
// fifth buttons.
constexpr std::int64_t backButton = 3;
constexpr std::int64_t forwardButton = 4;

} // namespace

const std::map<std::string, MouseTap::Shortcut, std::less<>>& MouseTap::shortcutTable() {
    // Made by the first caller; a caller on another thread meanwhile waits for it.
    static const std::map<std::string, Shortcut, std::less<>> table = [] {
        std::map<std::string, Shortcut, std::less<>> built;
        // Command with the keys that type "[" and "]" in the current layout.
        const Shortcut brackets{kVK_ANSI_LeftBracket, kVK_ANSI_RightBracket, kCGEventFlagMaskCommand, true};
        for (const char* application :
             {"com.apple.Safari", "com.apple.SafariTechnologyPreview", "com.apple.finder",
              "com.apple.AppStore", "com.apple.systempreferences", "com.apple.helpviewer", "com.apple.Music",
              "com.apple.TV"}) {
            built.emplace(application, brackets);
        }
        // Control-Command with the left and right arrows, which travel as keypad and function keys.
        built.emplace("com.apple.dt.Xcode",
                      Shortcut{kVK_LeftArrow, kVK_RightArrow,
                               kCGEventFlagMaskControl | kCGEventFlagMaskCommand |
                                   kCGEventFlagMaskNumericPad | kCGEventFlagMaskSecondaryFn,
                               false});
        return built;
    }();
    return table;
}

// Turns a back or forward press into the front application's shortcut. Returning false leaves the
// event to the application, which is the answer wherever a shortcut is unknown or cannot be
// posted. Press and release must share one fate: a release is dropped exactly when its press was
// recorded in `swallowed`, so no application sees half a click.
bool MouseTap::handleButton(CGEventType type, const CGEventRef& event, const Switches& copy) {
    const std::int64_t button = CGEventGetIntegerValueField(event, kCGMouseEventButtonNumber);
    if (button != backButton && button != forwardButton) {
        return false;
    }
    if (type == kCGEventOtherMouseUp) {
        // The release of a converted press is dropped wherever the pointer or the front is by now.
        const ScopedLock guard(stateLock);
        return swallowed.erase(button) > 0;
    }
    {
        const ScopedLock guard(stateLock);
        // Forgets a record left by an earlier press whose release never came. Otherwise, if this
        // press passes through, its release would be dropped.
        swallowed.erase(button);
    }
    if (!copy.frontmostApp) {
        return false;
    }
    const auto& table = shortcutTable();
    const auto found = table.find(*copy.frontmostApp);
    if (found == table.end()) {
        return false;
    }
    const Shortcut& shortcut = found->second;
    std::uint16_t key = 0;
    if (shortcut.typesBrackets) {
        // The current layout has no known keys for the brackets, so there is nothing to post.
        if (!copy.brackets) {
            return false;
        }
        key = button == backButton ? copy.brackets->back : copy.brackets->forward;
    } else {
        key = button == backButton ? shortcut.back : shortcut.forward;
    }
    const char* direction = button == backButton ? "back" : "forward";
    // Without Accessibility nothing the tap posts arrives: the press passes rather than vanish.
    if (!CGPreflightPostEventAccess()) {
        os_log_debug(log(), "%{public}s in %{public}s: not posted, no Accessibility access", direction,
                     *copy.frontmostApp);
        return false;
    }
    if (!postShortcut(key, shortcut.flags)) {
        os_log_debug(log(), "%{public}s in %{public}s: not posted, a key event could not be made", direction,
                     *copy.frontmostApp);
        return false;
    }
    {
        const ScopedLock guard(stateLock);
        // Recorded only once the keys are posted; on each earlier return both the press and its
        // release go through.
        swallowed.insert(button);
    }
    os_log_debug(log(), "%{public}s in %{public}s", direction, *copy.frontmostApp);
    return true;
}

// Posts the key with the modifiers in `flags`, as a keyboard would send them. With nothing held,
// Control-Command and an arrow gives six events: Control down, Command down, arrow down, arrow up,
// Command up, Control up. With Command already held, a Command shortcut gives only the key down
// and up. The tap's own mask has no key events, so these do not come back to `handleEvent`.
bool MouseTap::postShortcut(std::uint16_t key, CGEventFlags flags) {
    const CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    // Read before anything is posted, so it shows what the user holds and not this function's own
    // presses.
    const CGEventFlags held = CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState);

    // The modifier keys to press around the key: only Control and Command, and only those not held
    // already. NumericPad and SecondaryFn travel in the flags alone.
    struct ModifierPress {
        std::uint16_t key = 0;
        CGEventFlags flag = 0;
    };
    std::array<ModifierPress, 2> presses{};
    std::size_t pressCount = 0;
    if ((flags & kCGEventFlagMaskControl) != 0 && (held & kCGEventFlagMaskControl) == 0) {
        presses[pressCount++] = {kVK_Control, kCGEventFlagMaskControl};
    }
    if ((flags & kCGEventFlagMaskCommand) != 0 && (held & kCGEventFlagMaskCommand) == 0) {
        presses[pressCount++] = {kVK_Command, kCGEventFlagMaskCommand};
    }

    // Every event is made first: a sequence cut short would leave a modifier held.
    struct KeyStroke {
        std::uint16_t key = 0;
        bool down = false;
        CGEventFlags flags = 0;
    };
    // Six is the most there can be: two modifiers down, the key down and up, two modifiers up.
    std::array<KeyStroke, 6> strokes{};
    std::size_t strokeCount = 0;
    // The modifiers go down carrying what is held with them; the key itself carries exactly `flags`,
    // so a held Shift does not turn the shortcut into another one.
    CGEventFlags accumulated = held;
    // With Shift held and a Command shortcut, Command goes down carrying Shift and Command, the
    // key carries Command alone, and Command goes up carrying Shift.
    for (std::size_t i = 0; i < pressCount; ++i) {
        accumulated |= presses[i].flag;
        strokes[strokeCount++] = {presses[i].key, true, accumulated};
    }
    strokes[strokeCount++] = {key, true, flags};
    strokes[strokeCount++] = {key, false, flags};
    // Releases in reverse order, which brings the flags back to `held`. The decrement sits in the
    // condition because an unsigned index can never be below 0.
    for (std::size_t i = pressCount; i-- > 0;) {
        accumulated &= ~presses[i].flag;
        strokes[strokeCount++] = {presses[i].key, false, accumulated};
    }
    std::array<CGEventRef, 6> events{};
    for (std::size_t i = 0; i < strokeCount; ++i) {
        events[i] = CGEventCreateKeyboardEvent(source, strokes[i].key, strokes[i].down);
        if (!events[i]) {
            // Nothing has been posted yet, so giving up here leaves no key or modifier down.
            return false;
        }
        CGEventSetFlags(events[i], strokes[i].flags);
    }
    for (std::size_t i = 0; i < strokeCount; ++i) {
        CGEventPost(kCGHIDEventTap, events[i]);
    }
    return true;
}

void MouseTap::recordWheelLatency(const CGEventRef& event, std::uint64_t start) {
    // An event whose timestamp makes no sense counts neither for delivery nor for handling, so
    // both averages share one count.
    const auto delivery = deliveryLatency(event, start);
    if (!delivery) {
        return;
    }
    const std::uint64_t handlingTime = clock_gettime_nsec_np(CLOCK_UPTIME_RAW) - start;
    // A full window is taken out and closed under the lock, and reported outside it.
    std::optional<LatencyStats> full;
    {
        const ScopedLock guard(stateLock);
        stats.count += 1;
        stats.delivery += *delivery;
        stats.deliveryMax = std::max(stats.deliveryMax, *delivery);
        stats.handling += handlingTime;
        stats.handlingMax = std::max(stats.handlingMax, handlingTime);
        // A window is 100 events; the next event starts a new one from zero.
        if (stats.count >= 100) {
            full = stats;
            stats = LatencyStats{};
        }
    }
    if (full) {
        os_log_info(log(), "wheel: %{public}s", latencyReport(*full));
    }
}

namespace {

// One axis of a wheel event: the fixed-point delta gives the direction, or the line delta where the
// fixed-point delta is 0 (or not a number, which tells nothing).
inline void convertAxis(const CGEventRef& event, std::int64_t sign, CGEventField fixedField,
                        CGEventField lineField, CGEventField pointField) {
    const double fixed = CGEventGetDoubleValueField(event, fixedField);
    std::int64_t direction = 0;
    if (fixed > 0) {
        direction = 1;
    } else if (fixed < 0) {
        direction = -1;
    } else {
        const std::int64_t lines = CGEventGetIntegerValueField(event, lineField);
        direction = lines > 0 ? 1 : (lines < 0 ? -1 : 0);
    }
    if (direction == 0) {
        return;
    }
    // Only the direction survives, not the size. A fixed-point delta of 7.5 with `sign` -1 gives
    // direction 1 and d -1, so the line delta becomes minus `linesPerNotch`, just as it would for
    // 0.1.
    const std::int64_t d = sign * direction;
    // The line delta has to be written first: setting it makes Core Graphics recompute the other
    // two, which would undo them if they were written before it.
    CGEventSetIntegerValueField(event, lineField, linesPerNotch * d);
    CGEventSetDoubleValueField(event, fixedField, static_cast<double>(linesPerNotch * d));
    CGEventSetIntegerValueField(event, pointField, linesPerNotch * pointsPerLine * d);
}

} // namespace

void convertWheel(const CGEventRef& event, bool naturalScrolling) {
    // Continuous events and those with a scroll or momentum phase come from trackpads and similar
    // devices; they pass unchanged.
    if (CGEventGetIntegerValueField(event, kCGScrollWheelEventIsContinuous) != 0 ||
        CGEventGetIntegerValueField(event, kCGScrollWheelEventScrollPhase) != 0 ||
        CGEventGetIntegerValueField(event, kCGScrollWheelEventMomentumPhase) != 0) {
        return;
    }
    // With natural scrolling on, macOS has already reversed the deltas, so reversing them again
    // gives the Windows direction.
    const std::int64_t sign = naturalScrolling ? -1 : 1;
    convertAxis(event, sign, kCGScrollWheelEventFixedPtDeltaAxis1, kCGScrollWheelEventDeltaAxis1,
                kCGScrollWheelEventPointDeltaAxis1);
    convertAxis(event, sign, kCGScrollWheelEventFixedPtDeltaAxis2, kCGScrollWheelEventDeltaAxis2,
                kCGScrollWheelEventPointDeltaAxis2);
}

// The character a key types under the given modifiers, or none when the key types nothing or more
// than one UTF-16 unit. Dead keys are switched off, so each call stands alone and no state carries
// over to the next.
std::optional<char16_t> translateKey(std::uint16_t keyCode, const UCKeyboardLayout* layout,
                                     UInt32 modifierState, UInt32 keyboardType) {
    UInt32 deadKeyState = 0;
    UniCharCount length = 0;
    std::array<UniChar, 4> units{};
    const OSStatus status =
        UCKeyTranslate(layout, keyCode, kUCKeyActionDown, modifierState, keyboardType,
                       kUCKeyTranslateNoDeadKeysMask, &deadKeyState, units.size(), &length, units.data());
    if (status != noErr || length != 1) {
        return std::nullopt;
    }
    return static_cast<char16_t>(units[0]);
}

std::optional<std::uint16_t> keyCodeFor(char16_t character, std::uint16_t defaultKeyCode,
                                        const UCKeyboardLayout* layout, UInt32 modifierState,
                                        UInt32 keyboardType) {
    // The usual key is tried first, so it wins when several keys type the same character. After
    // that the lowest matching code is taken. A key that types nothing compares unequal to every
    // character.
    if (translateKey(defaultKeyCode, layout, modifierState, keyboardType) == character) {
        return defaultKeyCode;
    }
    for (std::uint16_t keyCode = 0; keyCode <= 127; ++keyCode) {
        if (translateKey(keyCode, layout, modifierState, keyboardType) == character) {
            return keyCode;
        }
    }
    return std::nullopt;
}

std::optional<MouseTap::Brackets> bracketsOf(const TISInputSourceRef& source) {
    // `layout` below points into these bytes, so the data has to stay alive until both keys have
    // been looked up.
    const CFDataRef data = TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData);
    if (!data) {
        return std::nullopt;
    }
    const UInt8* bytes = CFDataGetBytePtr(data);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(bytes);
    const UInt32 keyboardType = LMGetKbdType();
    // `cmdKey` is 256, so the shift gives 1.
    const UInt32 command = cmdKey >> 8U; // the Command modifier in the form UCKeyTranslate takes
    const auto back = keyCodeFor(u'[', kVK_ANSI_LeftBracket, layout, command, keyboardType);
    if (!back) {
        return std::nullopt;
    }
    const auto forward = keyCodeFor(u']', kVK_ANSI_RightBracket, layout, command, keyboardType);
    // Both keys are needed; a layout with only one of them counts as having none.
    if (!forward) {
        return std::nullopt;
    }
    return MouseTap::Brackets{*back, *forward};
}

// Finds the keys for the back and forward shortcuts in the current keyboard layout and stores them
// in the switches, where the next button event picks them up. It has to run again after a layout
// change, or the presses would use the old layout's keys.
void MouseTap::refreshBrackets() {
    std::optional<Brackets> result;
    if (const auto source = TISCopyCurrentKeyboardLayoutInputSource()) {
        result = bracketsOf(source);
    }
    // An input method or a non-Latin layout types no brackets: its ASCII-capable companion does.
    if (!result) {
        if (const auto ascii = TISCopyCurrentASCIICapableKeyboardLayoutInputSource()) {
            result = bracketsOf(ascii);
        }
    }
    std::optional<Brackets> old;
    {
        // The lookups are finished by now, so the tap's thread, which takes this lock for every
        // event, waits only for the swap.
        const ScopedLock guard(lock);
        old = switches.brackets;
        switches.brackets = result;
    }
    const bool same =
        (!old && !result) || (old && result && old->back == result->back && old->forward == result->forward);
    if (same) {
        return;
    }
    const std::string text =
        result ? std::to_string(result->back) + " " + std::to_string(result->forward) : "none in this layout";
    os_log_info(log(), "back/forward keys: %{public}s", text);
}

namespace {

// mach_timebase_info, read once; a denominator of 0 counts as 1.
const mach_timebase_info_data_t& timebase() {
    static const mach_timebase_info_data_t value = [] {
        mach_timebase_info_data_t info;
        mach_timebase_info(&info);
        if (info.denom == 0) {
            info.denom = 1;
        }
        return info;
    }();
    return value;
}

// Two seconds. A delay this long or longer is taken as a sign that the timestamp was read in the
// wrong unit.
constexpr std::uint64_t implausible = 2'000'000'000; // nanoseconds

std::string milliseconds(std::uint64_t nanoseconds) {
    std::array<char, 32> text{};
    // 1234567 nanoseconds become "1.235 ms". The largest 64-bit value also fits in the 32
    // characters.
    std::snprintf(text.data(), text.size(), "%.3f ms", static_cast<double>(nanoseconds) / 1'000'000.0);
    return text.data();
}

} // namespace

// Accepts a timestamp in nanoseconds or in clock ticks and takes the first reading that gives a
// plausible delay. With 125/3 and a stamp of 240000000, a `now` of 10004000000 is over 9 s away as
// nanoseconds, but the ticks come to 10000000000, so the result is 4000000, or 4 ms. `denom` must
// not be 0.
std::optional<std::uint64_t> deliveryLatency(std::uint64_t stamp, std::uint64_t now, std::uint32_t numer,
                                             std::uint32_t denom) {
    // Dividing first keeps the product from overflowing on large stamps, at the cost of less than
    // `denom` ticks.
    const std::uint64_t asTicks = (stamp / denom) * numer;
    // The order test comes first because the subtraction is unsigned and would wrap for a stamp
    // later than `now`.
    if (now >= stamp && now - stamp < implausible) {
        return now - stamp;
    }
    if (now >= asTicks && now - asTicks < implausible) {
        return now - asTicks;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> deliveryLatency(const CGEventRef& event, std::uint64_t now) {
    const auto& base = timebase();
    return deliveryLatency(CGEventGetTimestamp(event), now, base.numer, base.denom);
}

std::string latencyReport(const LatencyStats& stats) {
    // Also keeps the averages below from dividing by 0.
    if (stats.count < 1) {
        return "no events";
    }
    const auto count = static_cast<std::uint64_t>(stats.count);
    std::string text = std::to_string(stats.count) + " events, delivery avg " +
                       milliseconds(stats.delivery / count) + " max " + milliseconds(stats.deliveryMax);
    // The pointer probe records no handling time, so its reports leave this part out.
    if (stats.handlingMax != 0) {
        text += ", Tavrin's handling avg " + milliseconds(stats.handling / count) + " max " +
                milliseconds(stats.handlingMax);
    }
    return text;
}

PointerProbe::~PointerProbe() {
    if (tap) {
        tap->stop();
    }
}

void PointerProbe::start() {
    // A second call changes nothing while a tap exists. After a refusal `tap` is still empty, so a
    // later call tries again.
    if (tap) {
        return;
    }
    const CGEventMask mask = CGEventMaskBit(kCGEventMouseMoved) | CGEventMaskBit(kCGEventLeftMouseDragged) |
                             CGEventMaskBit(kCGEventRightMouseDragged) |
                             CGEventMaskBit(kCGEventOtherMouseDragged);
    // Listen-only: the probe sees pointer movement but can neither change nor hold back an event.
    tap = EventTapThread::start(
        "Tavrin pointer probe", mask, kCGEventTapOptionListenOnly,
        [this](CGEventType type, const CGEventRef& event) { return probeEvent(type, event); });
    os_log_info(log(), "pointer probe %{public}s", tap ? "on" : "refused");
}

// Needs no lock, because the tap calls it only on its own thread and the figures are used nowhere
// else here. It always returns true, as there is nothing to drop.
bool PointerProbe::probeEvent(CGEventType /*type*/, const CGEventRef& event) {
    const std::uint64_t now = clock_gettime_nsec_np(CLOCK_UPTIME_RAW);
    const auto delivery = deliveryLatency(event, now);
    if (!delivery) {
        return true;
    }
    // The window's clock starts with its first counted event, not with the end of the previous
    // window.
    if (stats.count == 0) {
        started = now;
    }
    stats.count += 1;
    stats.delivery += *delivery;
    stats.deliveryMax = std::max(stats.deliveryMax, *delivery);
    if (stats.count >= 1000) {
        const double seconds = static_cast<double>(now - started) / 1e9;
        // 1000 events in 8 s give 125 a second. The lower bound of 0.001 s keeps the division from
        // hitting 0 and caps the rate at 1000000.
        const auto rate = static_cast<long>(1000.0 / std::max(seconds, 0.001));
        os_log_info(log(), "pointer: %{public}s, %ld events a second", latencyReport(stats), rate);
        stats = LatencyStats{};
    }
    return true;
}
