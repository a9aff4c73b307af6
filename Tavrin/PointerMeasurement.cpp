/*
 * Measures how far the pointer moves for each mouse count and saves the result as a JSON summary
 * and a CSV table. A collector listens on two threads: an HID manager delivers the mouse's X and Y
 * counts, an event tap delivers the pointer events, and windows timed by those events pair both
 * into samples. The collector's lock guards what the threads share: the counts, the report times,
 * the phase and the collected samples. On the main run loop a timer leads the user through the
 * phases in a panel. After the last phase the collector is stopped, and its samples are copied,
 * grouped by speed and written to disk.
 */
#include "Tavrin/PointerMeasurement.hpp"

#include "Platform/AppKit/NSFont.hpp"
#include "Platform/AppKit/NSScreen.hpp"
#include "Platform/CoreFoundation/CFMachPort.hpp"
#include "Platform/CoreFoundation/CFString.hpp"
#include "Platform/Darwin/MachTime.hpp"
#include "Platform/Dispatch/Task.hpp"
#include "Platform/Foundation/NSData.hpp"
#include "Platform/Foundation/NSDate.hpp"
#include "Platform/Foundation/NSFileManager.hpp"
#include "Platform/Foundation/NSISO8601DateFormatter.hpp"
#include "Platform/Foundation/NSJSONSerialization.hpp"
#include "Platform/Foundation/NSProcessInfo.hpp"
#include "Platform/Foundation/NSString.hpp"
#include "Platform/Foundation/NSThread.hpp"
#include "Platform/IOKit/IOHIDUsageTables.hpp"
#include "Tavrin/PointerAcceleration.hpp"
#include "Tavrin/Shared.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

// --- MovementCollector ------------------------------------------------------------------------------

namespace {

// The samples a measurement can store: one per 0.03 s of the 36 s of phases 1 to 3, with room to spare,
// so that the collection does not grow while the pointer moves.
constexpr std::size_t expectedSamples = 1536;

} // namespace

// Sets up the manager, then the tap, then the device thread, and returns true once the manager is
// scheduled on that thread's run loop. The collector must already be owned by a shared pointer,
// because the tap handler and the thread are made from `weak_from_this` and `shared_from_this`.
bool MovementCollector::start() {
    IOHIDManagerRef made = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    // Every device of usage page Generic Desktop, usage Mouse.
    IOHIDManagerSetDeviceMatching(made, CFDictionary{{kIOHIDDeviceUsagePageKey, kHIDPage_GenericDesktop},
                                                     {kIOHIDDeviceUsageKey, kHIDUsage_GD_Mouse}});
    // The callback gets a plain pointer that owns nothing. It stays valid because callbacks are
    // delivered on the device thread, whose block holds a shared pointer to the collector while
    // the run loop runs.
    IOHIDManagerRegisterInputValueCallback(made, deviceValue, this);
    if (IOHIDManagerOpen(made, kIOHIDOptionsTypeNone) != kIOReturnSuccess) {
        return false; // the manager goes with `made`
    }
    // The member is set only after the open succeeded, so a refused start leaves no manager for
    // `stop` to close.
    manager = std::move(made);
    {
        const ScopedLock guard(lock);
        collected.reserve(expectedSamples);
    }

    const CGEventMask mask = CGEventMaskBit(kCGEventMouseMoved) | CGEventMaskBit(kCGEventLeftMouseDragged) |
                             CGEventMaskBit(kCGEventRightMouseDragged) |
                             CGEventMaskBit(kCGEventOtherMouseDragged);
    // The handler refers to the collector without owning it; while it runs it holds it.
    const std::weak_ptr<MovementCollector> collector = weak_from_this();
    tap = EventTapThread::start("Tavrin measurement: pointer", mask, kCGEventTapOptionListenOnly,
                                [collector](CGEventType /*type*/, const CGEventRef& event) {
                                    if (const auto self = collector.lock()) {
                                        self->pointerEvent(event);
                                    }
                                    return true;
                                });
    // Counts without pointer events would never close a window, so a missing tap fails the whole
    // start. The manager is already open here and has to be closed again.
    if (!tap) {
        IOHIDManagerClose(manager, kIOHIDOptionsTypeNone);
        manager.reset();
        return false;
    }

    const dispatch_semaphore_t started = dispatch_semaphore_create(0);
    // The "mouse" thread holds the collector until its run loop returns.
    const auto thread =
        NSThread::initWithBlock([self = shared_from_this(), started] { self->runDeviceLoop(started); });
    thread->setName("Tavrin measurement: mouse");
    thread->setQualityOfService(NSQualityOfServiceUserInteractive);
    thread->start();
    // Waits until the device thread has stored its run loop. Otherwise a `stop` soon after `start`
    // could find no `deviceRunLoop`, skip the unscheduling and leave the thread running with its
    // hold on the collector.
    dispatch_semaphore_wait(started, DISPATCH_TIME_FOREVER);
    return true;
}

void MovementCollector::runDeviceLoop(const dispatch_semaphore_t& started) {
    const CFRunLoopRef current = CFRunLoopGetCurrent();
    if (manager) {
        IOHIDManagerScheduleWithRunLoop(manager, current, kCFRunLoopDefaultMode);
    }
    // Stored before the signal: the semaphore makes this write visible to the thread waiting in
    // `start`, which may later call `stop`.
    deviceRunLoop = current;
    dispatch_semaphore_signal(started);
    CFRunLoopRun();
}

// Takes down in reverse order of `start`. The members are reset as it goes, so a second call, or
// one after a failed start, finds nothing to do.
void MovementCollector::stop() {
    // Ends the tap as every tap thread is ended: disabled, invalidated, its run loop stopped. A port
    // that is invalid already is left alone.
    if (tap) {
        tap->stop();
    }
    tap.reset();
    if (manager) {
        if (deviceRunLoop) {
            // Must name the same run loop and mode as the scheduling did. Stopping the loop
            // afterwards lets `runDeviceLoop` return, which drops the thread's shared pointer to
            // the collector.
            IOHIDManagerUnscheduleFromRunLoop(manager, deviceRunLoop, kCFRunLoopDefaultMode);
            CFRunLoopStop(deviceRunLoop);
        }
        IOHIDManagerClose(manager, kIOHIDOptionsTypeNone);
    }
    manager.reset();
    deviceRunLoop.reset();
}

// Runs on the device thread once for each changed element. X and Y of one movement arrive as
// separate values, so they are gathered in `reportX` and `reportY` until a value with another time
// stamp shows that the report is over.
void MovementCollector::deviceValue(void* context, IOReturn /*result*/, void* /*sender*/,
                                    IOHIDValueRef value) {
    auto* self = static_cast<MovementCollector*>(context);
    const IOHIDElementRef element = IOHIDValueGetElement(value);
    const std::uint32_t usage = IOHIDElementGetUsage(element);
    if (IOHIDElementGetUsagePage(element) != kHIDPage_GenericDesktop ||
        (usage != kHIDUsage_GD_X && usage != kHIDUsage_GD_Y)) {
        return; // buttons, the wheel and every other element
    }
    const std::uint64_t stamp = IOHIDValueGetTimeStamp(value);
    const ScopedLock guard(self->lock);
    // A report is therefore counted only when the next one begins. After the mouse stops, its last
    // report stays pending until it moves again.
    if (stamp != self->reportStamp) {
        // A new report has begun: the one before it is complete. Values of one report share a stamp.
        if (self->reportX != 0 || self->reportY != 0) {
            // The length of the movement, not the sum of its axes: X 3 and Y 4 add 5 counts. A
            // report whose axes are both 0 was left out above and does not raise `reports` either.
            const std::int64_t squares = self->reportX * self->reportX + self->reportY * self->reportY;
            self->counts += std::sqrt(static_cast<double>(squares));
            // The reports' own times, for the rate: which window a report falls into depends on
            // whether its value or the pointer event it became reaches its thread first.
            if (self->reports == 0) {
                // The first counted report of a window sets both ends of the time span. That is
                // why `closeWindow` needs to reset only `reports` and can leave the two stamps as
                // they are.
                self->earliestStamp = self->reportStamp;
                self->latestStamp = self->reportStamp;
            } else {
                // Minimum and maximum are taken so that the span does not depend on reports
                // arriving in ascending order of their stamps.
                self->earliestStamp = std::min(self->earliestStamp, self->reportStamp);
                self->latestStamp = std::max(self->latestStamp, self->reportStamp);
            }
            self->reports += 1;
        }
        self->reportX = 0;
        self->reportY = 0;
        self->reportStamp = stamp;
    }
    const std::int64_t counts = IOHIDValueGetIntegerValue(value);
    if (usage == kHIDUsage_GD_X) {
        // Added rather than assigned, so several values for one axis under the same stamp all
        // count.
        self->reportX += counts;
    } else {
        self->reportY += counts;
    }
}

// Runs on the tap's thread and drives the windows: a window closes only when a pointer event
// arrives. `points`, `travelled`, `windowStart` and `lastLocation` are used on this thread alone
// and need no lock, unlike the counts the device thread adds.
void MovementCollector::pointerEvent(const CGEventRef& event) {
    const std::uint64_t now = clock_gettime_nsec_np(CLOCK_UPTIME_RAW);
    const double dx = CGEventGetDoubleValueField(event, kCGMouseEventDeltaX);
    const double dy = CGEventGetDoubleValueField(event, kCGMouseEventDeltaY);
    points += std::sqrt(dx * dx + dy * dy);
    const CGPoint location = CGEventGetLocation(event);
    if (lastLocation) {
        // Distance between successive cursor positions, kept apart from the sum of the event
        // deltas in `points`. The first event has no predecessor and only sets the position.
        travelled += std::hypot(location.x - lastLocation->x, location.y - lastLocation->y);
    }
    lastLocation = location;
    // The event that closes a window belongs to it: its delta and step are in before the test.
    const double elapsed = static_cast<double>(now - windowStart) / 1e9;
    // The first event has no window yet. It goes through `closeWindow`, which stores nothing while
    // `windowStart` is 0 but clears counts gathered earlier, so the first real window starts from
    // zero.
    if (windowStart == 0 || elapsed >= windowSeconds) {
        {
            const ScopedLock guard(lock);
            closeWindow(elapsed);
        }
        points = 0;
        travelled = 0;
        windowStart = now;
    }
}

// Turns the window into a sample if it is usable, and clears the counts either way. The caller
// must hold the lock, since the device thread changes the same fields.
void MovementCollector::closeWindow(double seconds) {
    // Phase 0 is never recorded. A window stretched by a pause is dropped because it ends only at
    // the next event, however late. The two stamps must differ so that `reportSeconds` is above 0,
    // as `reportsPerSecondOf` divides by it.
    if (windowStart != 0 && phase > 0 && seconds < longestWindowSeconds && counts >= leastCounts &&
        reports >= leastReports && latestStamp > earliestStamp) {
        // The stamps count ticks of mach absolute time.
        mach_timebase_info_data_t timebase;
        mach_timebase_info(&timebase);
        // Ticks times numer over denom gives nanoseconds. With a timebase of 125/3, for example,
        // 24,000,000 ticks become 1,000,000,000 ns, or 1 second.
        const double reportSeconds =
            static_cast<double>(latestStamp - earliestStamp) * timebase.numer / timebase.denom / 1e9;
        collected.push_back(
            Sample{seconds, counts, static_cast<double>(reports), points, travelled, phase, reportSeconds});
    }
    // The report being assembled stays: it is counted in the next window.
    counts = 0;
    reports = 0;
}

// --- Measurement files ------------------------------------------------------------------------------

std::optional<std::size_t> speedBin(double countsPerSecond) {
    // Each bin includes its lower edge and excludes its upper one, so a speed on an inner edge
    // belongs to the faster bin. Speeds below the first edge, at or above the last one, or not a
    // number get no bin.
    for (std::size_t k = 0; k + 1 < speedBinEdges.size(); ++k) {
        if (speedBinEdges[k] <= countsPerSecond && countsPerSecond < speedBinEdges[k + 1]) {
            return k;
        }
    }
    return std::nullopt;
}

// Picks an actual element of the sorted list and never averages two. The fraction must be below 1,
// or the index would run past the end. The list is taken by value, so sorting does not disturb the
// caller's order.
double quantile(std::vector<double> list, std::size_t numerator, std::size_t denominator) {
    if (list.empty()) {
        return 0;
    }
    std::sort(list.begin(), list.end());
    // Integer division rounds the index down: 9/10 of 10 values gives index 9, the largest, and
    // 3/4 of 5 values gives index 3, the second largest.
    return list[list.size() * numerator / denominator];
}

double median(std::vector<double> list) {
    // For an even number of values this is the upper of the middle two: index 2 of 4.
    return quantile(std::move(list), 1, 2);
}

double roundedWhole(double value) {
    return std::round(value);
}

// Scales, rounds half away from zero and scales back: 1.23456 with 4 decimals becomes 12345.6,
// then 12346, then 1.2346.
double rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

namespace {

// The per-sample ratios of both files.
double countsPerSecondOf(const Sample& s) {
    return s.counts / s.seconds;
}
double pointsPerCountOf(const Sample& s) {
    return s.points / s.counts;
}
double cursorPointsPerCountOf(const Sample& s) {
    return s.travelled / s.counts;
}
double countsPerReportOf(const Sample& s) {
    return s.counts / s.reports;
}
// The intervals between the window's reports over the time they took, by their own stamps.
double reportsPerSecondOf(const Sample& s) {
    // Nine reports enclose eight intervals, so nine reports over 0.008 s give 8 / 0.008 = 1000 a
    // second.
    return (s.reports - 1) / s.reportSeconds;
}

// Applies one ratio to a group of samples, in their order. The samples are passed as pointers, so
// the full list and the speed bins share them without copies.
template <typename Ratio>
std::vector<double> each(const std::vector<const Sample*>& samples, Ratio ratio) {
    std::vector<double> values;
    values.reserve(samples.size());
    for (const Sample* sample : samples) {
        values.push_back(ratio(*sample));
    }
    return values;
}

// `value` with a fixed number of decimals, the point as separator whatever the locale.
void appendFixed(std::string& out, double value, int decimals) {
    std::array<char, 64> text{};
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    // `to_chars` writes no terminating zero, so the end of the text comes from the pointer it
    // returns.
    out.append(text.data(), result.ptr);
}

} // namespace

MeasurementSetting currentSetting() {
    MeasurementSetting setting;
    setting.measuredAt = NSISO8601DateFormatter().stringFromDate(NSDate::date());
    setting.macOS = NSProcessInfo::processInfo().operatingSystemVersionString();
    setting.trackingSpeedSlider = trackingSpeed();
    // Without a main screen the display fields keep the defaults of `MeasurementSetting`, and the
    // measurement can still be saved.
    if (const auto screen = NSScreen::mainScreen()) {
        setting.displayName = screen->localizedName();
        setting.displayWidth = NSWidth(screen->frame());
        setting.displayHeight = NSHeight(screen->frame());
        setting.displayScale = screen->backingScaleFactor();
    }
    return setting;
}

// Builds the JSON document from the samples and a given setting, so the result depends on its
// arguments alone. The bins point into `samples`, which is not changed meanwhile.
CFDictionary summary(const std::vector<Sample>& samples, const std::string& mode,
                     const MeasurementSetting& setting) {
    CFDictionary document;
    document.emplace("measuredAt", setting.measuredAt);
    document.emplace("macOS", setting.macOS);
    document.emplace("pointer", mode);
    document.emplace("trackingSpeedSlider", setting.trackingSpeedSlider);
    document.emplace("display", CFDictionary{{"name", setting.displayName},
                                             {"points", CFArray{setting.displayWidth, setting.displayHeight}},
                                             {"scale", setting.displayScale}});
    document.emplace("samples", static_cast<std::int64_t>(samples.size()));

    std::vector<const Sample*> all;
    all.reserve(samples.size());
    for (const auto& sample : samples) {
        all.push_back(&sample);
    }
    const auto rates = each(all, reportsPerSecondOf);
    if (samples.empty()) {
        document.emplace("pollingHz", std::int64_t{0});
    } else {
        // A high quantile rather than the median: reports without movement are not counted, so a
        // window with brief stops shows a lower rate than the mouse reaches while it moves.
        document.emplace("pollingHz", roundedWhole(quantile(rates, 9, 10)));
    }
    document.emplace("pollingHzMedian", roundedWhole(median(rates)));

    std::array<std::vector<const Sample*>, speedBinEdges.size() - 1> bins;
    for (const auto& sample : samples) {
        // A sample outside the bins is missing from the curve but still counts in "samples" and in
        // both polling rates.
        if (const auto bin = speedBin(countsPerSecondOf(sample))) {
            bins[*bin].push_back(&sample);
        }
    }
    CFArray curve;
    for (const auto& bin : bins) {
        // A bin with fewer than five windows adds no point, so the curve may have gaps or be
        // empty.
        if (bin.size() < 5) {
            continue;
        }
        curve.emplace_back(CFDictionary{
            {"countsPerSecond", roundedWhole(median(each(bin, countsPerSecondOf)))},
            {"pointsPerCount", rounded(median(each(bin, pointsPerCountOf)), 4)},
            {"cursorPointsPerCount", rounded(quantile(each(bin, cursorPointsPerCountOf), 3, 4), 4)},
            {"countsPerReport", rounded(median(each(bin, countsPerReportOf)), 2)},
            {"windows", static_cast<std::int64_t>(bin.size())},
        });
    }
    document.emplace("curve", std::move(curve));
    return document;
}

CFDictionary summary(const std::vector<Sample>& samples, const std::string& mode) {
    return summary(samples, mode, currentSetting());
}

// Derives the file name from the mode and the polling rate: "Fast 2" at 125 Hz gives
// "mac-fast--125hz", the blank becoming a hyphen and the digit being dropped. Modes that differ
// only in dropped characters or in case share a name at the same rate, and the later measurement
// replaces the earlier.
std::string baseName(const std::string& mode, const CFDictionary& document) {
    std::string lowered = mode;
    CFStringLowercase(lowered, nullptr);
    const CFCharacterSetRef letters = CFCharacterSetGetPredefined(kCFCharacterSetLetter);
    // Only letters and blanks are kept, so the name can hold no separator, no dot and no control.
    std::string kept;
    std::size_t i = 0;
    while (i < lowered.size()) {
        // `decodeUtf8` yields the character and its length in bytes. The length is used both to
        // copy the letter whole and to step past it.
        const auto scalar = decodeUtf8(lowered, i);
        if (!scalar) {
            ++i; // a byte that does not start a character is dropped
            continue;
        }
        if (scalar->first == ' ') {
            kept += '-';
        } else if (CFCharacterSetIsLongCharacterMember(letters, scalar->first)) {
            kept.append(lowered, i, scalar->second);
        }
        i += scalar->second;
    }
    std::int64_t hz = 0;
    if (const auto found = document.find("pollingHz"); found != document.end() && found->second.real()) {
        const double value = *found->second.real();
        // Converting a number that does not fit a 64-bit integer is undefined, so infinite,
        // missing or huge rates leave 0 in the name.
        if (std::isfinite(value) && std::abs(value) < 1e15) {
            hz = static_cast<std::int64_t>(value);
        }
    }
    return "mac-" + kept + "-" + std::to_string(hz) + "hz";
}

// One line for each sample in the order of collection, including those the summary's curve leaves
// out. It uses the same ratio functions as the summary, so both files agree.
std::string windowsCSV(const std::vector<Sample>& samples) {
    std::string text =
        "countsPerSecond,pointsPerCount,cursorPointsPerCount,countsPerReport,reportsPerSecond,phase\n";
    for (const auto& sample : samples) {
        appendFixed(text, countsPerSecondOf(sample), 0);
        text += ',';
        appendFixed(text, pointsPerCountOf(sample), 4);
        text += ',';
        appendFixed(text, cursorPointsPerCountOf(sample), 4);
        text += ',';
        appendFixed(text, countsPerReportOf(sample), 3);
        text += ',';
        appendFixed(text, reportsPerSecondOf(sample), 0);
        text += ',';
        text += std::to_string(sample.phase);
        text += '\n';
    }
    return text;
}

// The base name is returned even when saving fails; `saved` turns true only once both files are
// written.
SavedMeasurement saveMeasurement(const std::vector<Sample>& samples, const std::string& mode) {
    NSFileManager& files = NSFileManager::defaultManager();
    const NSURL folder =
        files.homeDirectoryForCurrentUser().URLByAppendingPathComponent("Downloads/mouse-curve-mac");
    const CFDictionary document = summary(samples, mode);
    SavedMeasurement result;
    result.baseName = baseName(mode, document);

    // Each step only when every one before it succeeded; what the earlier ones wrote stays. Both files
    // are written atomically: a write that fails (a full disk) leaves the earlier measurement of the
    // same name whole, and a link put in a file's place is replaced, never written through.
    std::optional<NSError> error;
    if (files.createDirectoryAtURL(folder, true, std::nullopt, &error)) {
        const auto json = NSJSONSerialization::dataWithJSONObject(
            document, NSJSONWritingPrettyPrinted | NSJSONWritingSortedKeys, &error);
        if (json &&
            json->writeToURL(folder.URLByAppendingPathComponent(result.baseName + ".json"),
                             NSDataWritingAtomic, &error) &&
            NSString(windowsCSV(samples))
                .writeToURL(folder.URLByAppendingPathComponent(result.baseName + "-windows.csv"), true,
                            NSUTF8StringEncoding, &error)) {
            result.saved = true;
        }
    }
    if (!result.saved) {
        const std::string reason = error ? error->localizedDescription() : std::string("unknown error");
        os_log_info(log(), "measurement not saved: %{public}s", reason);
    }
    os_log_info(log(), "measurement %{public}s: %ld samples, saved=%{bool}d", mode,
                static_cast<long>(samples.size()), result.saved);
    return result;
}

// --- PointerMeasurement ------------------------------------------------------------------------------

PointerMeasurement::PointerMeasurement()
    : title(NSTextField::labelWithString("")), countdown(NSTextField::labelWithString("")),
      phaseStart(NSDate::date()) {}

// The timer calls back into this object and must end with it. Dropping the collector alone would
// not end it, because the device thread holds it too.
PointerMeasurement::~PointerMeasurement() {
    if (timer) {
        timer->invalidate();
    }
    if (collector) {
        collector->stop();
    }
}

// One measurement at a time: a call while a collector exists is ignored. The collector is stored
// only after it has started, so a refused start can simply be tried again.
void PointerMeasurement::start(const std::string& newMode) {
    if (collector) {
        return;
    }
    auto started = std::make_shared<MovementCollector>();
    if (!started->start()) {
        os_log_info(log(), "%{public}s", "measurement refused (Input Monitoring missing)");
        return;
    }
    collector = std::move(started);
    mode = newMode;

    panel = std::make_shared<NSPanel>(NSMakeRect(0, 0, 640, 150), NSWindowStyleMaskTitled,
                                      NSBackingStoreBuffered, false);
    panel->setTitle("Tavrin: measuring the pointer (" + mode + ")");
    panel->setLevel(NSFloatingWindowLevel);
    // The shared pointer owns the panel. With the default for windows, closing it would release it
    // a second time.
    panel->setReleasedWhenClosed(false);
    title->setFont(NSFont::boldSystemFontOfSize(20));
    title->setFrame(NSMakeRect(20, 80, 600, 40));
    countdown->setFont(NSFont::systemFontOfSize(15));
    countdown->setFrame(NSMakeRect(20, 30, 600, 30));
    // The two labels belong to this object and are reused. A view has a single superview, so
    // adding them here takes them out of an earlier panel that is still waiting to close.
    panel->contentView()->addSubview(title);
    panel->contentView()->addSubview(countdown);
    panel->center();
    panel->orderFrontRegardless();

    enterPhase(0);
    timer = NSTimer::scheduledTimerWithTimeInterval(0.1, this, &PointerMeasurement::tick, nullptr, true);
    // The timer is already scheduled in the default mode. The common modes keep the countdown and
    // the phase changes going while a menu is open or a control is being tracked.
    NSRunLoop::mainRunLoop().addTimer(timer, NSRunLoopCommonModes);
}

void PointerMeasurement::enterPhase(std::size_t index) {
    phase = index;
    phaseStart = NSDate::date();
    title->setStringValue(phases[index].instruction);
    if (collector) {
        // The tap's thread reads the phase when it closes a window. A window that spans the change
        // is therefore credited to the new phase.
        const ScopedLock guard(collector->lock);
        collector->phase = static_cast<int>(index);
    }
}

// Runs ten times a second and either updates the countdown, moves to the next phase or finishes.
// The end of a phase is judged by elapsed time, not by counting ticks, so late ticks do not add
// up.
void PointerMeasurement::tick() {
    const double remaining = phases[phase].seconds - NSDate::date().timeIntervalSinceDate(phaseStart);
    if (remaining > 0) {
        std::size_t count = 0;
        if (collector) {
            const ScopedLock guard(collector->lock);
            count = collector->collected.size();
        }
        // Rounded up, so 2.3 seconds show as 3 and the countdown does not reach 0 while time
        // remains.
        const auto seconds = static_cast<long>(std::ceil(remaining));
        countdown->setStringValue(std::to_string(seconds) +
                                  " s left     samples so far: " + std::to_string(count));
    } else if (phase + 1 >= phases.size()) {
        finish();
    } else {
        enterPhase(phase + 1);
    }
}

void PointerMeasurement::finish() {
    if (timer) {
        timer->invalidate();
    }
    timer.reset();
    if (!collector) {
        return;
    }
    // Moving the collector out marks the measurement as over, so `start` accepts a new one and
    // another call of `finish` returns early.
    const auto finished = std::move(collector);
    finished->stop();
    std::vector<Sample> samples;
    {
        const ScopedLock guard(finished->lock);
        // Copied under the lock because stopping a run loop does not wait for its thread, which
        // may still be in a last callback. The window still open at this moment is not part of the
        // samples.
        samples = finished->collected;
    }
    const auto saved = saveMeasurement(samples, mode);
    title->setStringValue(saved.saved ? "Done. Saved." : "Done, but the files could not be saved.");
    countdown->setStringValue(saved.saved ? "~/Downloads/mouse-curve-mac/" + saved.baseName + ".json" : "");
    // The panel closes four seconds later, whatever happens meanwhile (a new measurement included), and
    // also when the wait ends early.
    Task::sleepingOnMain(std::chrono::seconds(4), TaskClock::continuous,
                         [shown = std::exchange(panel, nullptr)](const Task& /*task*/) { shown->close(); });
}
