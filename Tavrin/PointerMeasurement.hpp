// The pointer measurement: the collector that watches the mouse's HID reports and the pointer's motion
// side by side, the guided measurement, and the measurement files. Main thread, but for the collector's
// callbacks, which run on its two threads as their declarations say; the pure functions of the files
// (the statistics, the document, the file name and the CSV text) may be called from any thread.
#pragma once

#include "Platform/AppKit/NSPanel.hpp"
#include "Platform/AppKit/NSTextField.hpp"
#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/CoreFoundation/CFRunLoop.hpp"
#include "Platform/CoreGraphics/CGEvent.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Foundation/NSDate.hpp"
#include "Platform/Foundation/NSLock.hpp"
#include "Platform/Foundation/NSObject.hpp"
#include "Platform/Foundation/NSTimer.hpp"
#include "Platform/IOKit/IOHIDManager.hpp"
#include "Tavrin/MouseTap.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One sampling window of a measurement: both sides of the motion for that window.
struct Sample {
    double seconds = 0;   // length of the window; at least 0.03 and below 0.09 in every stored sample
    double counts = 0;    // the Euclidean lengths of the (X, Y) counts of the reports completed in it
    double reports = 0;   // non-empty reports completed in it (a whole number)
    double points = 0;    // the lengths of the pointer events' deltas, in points
    double travelled = 0; // the path of the cursor from location to location, in points
    int phase = 0;        // the measurement phase when the window closed: 1, 2 or 3
    // From the first to the last report completed in the window, in seconds by the reports' own time
    // stamps; above 0 in every stored sample. The mouse's report rate is (reports − 1) / reportSeconds,
    // which does not depend on the window a report at its edge fell into.
    double reportSeconds = 0;

    friend bool operator==(const Sample&, const Sample&) = default;
};

// Watches one measurement's mouse motion from both sides at once: the relative counts of the mouse's
// HID reports (a HID manager on the "Tavrin measurement: mouse" thread) and the pointer events macOS
// makes of them (a listen-only tap on the "Tavrin measurement: pointer" thread), and stores a `Sample`
// for every window of pointer motion that qualifies. It never changes, delays or drops an event. Started
// once and stopped once, on the main thread; owned through a shared handle, since the "mouse" thread
// keeps the collector for as long as it runs.
class MovementCollector : public std::enable_shared_from_this<MovementCollector> {
public:
    // A window closes at the first pointer event at least this long after it opened, in seconds.
    static constexpr double windowSeconds = 0.03;
    // A closed window is stored only if it is shorter than this (seconds), its reports' count lengths
    // sum to at least `leastCounts`, and it completed at least `leastReports` reports with time stamps
    // that differ.
    static constexpr double longestWindowSeconds = 0.09;
    static constexpr double leastCounts = 4;
    static constexpr std::int64_t leastReports = 2;

    MovementCollector() = default;
    MovementCollector(const MovementCollector&) = delete;
    MovementCollector& operator=(const MovementCollector&) = delete;

    // Main thread, once: sets up the HID manager, the pointer tap and both threads; true when both run.
    // False when either cannot be set up (Input Monitoring missing), with nothing left running.
    bool start();
    // Main thread, once: ends the tap, the HID manager and both threads; a missing handle is skipped.
    // `collected` stays readable.
    void stop();

    // The body of the "mouse" thread: schedules the manager on the thread's run loop, signals
    // `started` and runs the loop until it is stopped.
    void runDeviceLoop(const dispatch_semaphore_t& started);
    // The HID manager's input value callback, on the "mouse" thread; `context` is the collector.
    static void deviceValue(void* context, IOReturn result, void* sender, IOHIDValueRef value);
    // The pointer tap's work, on the "pointer" thread, once per pointer-motion event.
    void pointerEvent(const CGEventRef& event);
    // Ends the open window of `seconds` and stores it if it qualifies.
    void closeWindow(double seconds) REQUIRES(lock);

    NSLock lock;
    double counts GUARDED_BY(lock) = 0;        // count length gathered in the open window
    std::int64_t reports GUARDED_BY(lock) = 0; // reports completed in the open window
    std::int64_t reportX GUARDED_BY(lock) = 0; // X counts of the report being assembled
    std::int64_t reportY GUARDED_BY(lock) = 0; // Y counts of the report being assembled
    std::uint64_t
        reportStamp GUARDED_BY(lock) = 0; // time stamp of the report being assembled; 0 at the start
    std::uint64_t earliestStamp GUARDED_BY(lock) = 0; // of the reports completed in the open window
    std::uint64_t latestStamp GUARDED_BY(lock) = 0;   // of the reports completed in the open window
    int phase GUARDED_BY(lock) = 0;                   // the measurement phase, written by the measurement
    std::vector<Sample> collected GUARDED_BY(lock);   // the stored samples, in the order their windows closed
    double points = 0;                   // pointer thread: delta length gathered in the open window
    double travelled = 0;                // pointer thread: cursor path gathered in the open window
    std::optional<CGPoint> lastLocation; // pointer thread: the last cursor location seen
    std::uint64_t windowStart = 0; // pointer thread: uptime nanoseconds the window opened at; 0: none yet
    std::shared_ptr<EventTapThread> tap; // main thread: the listen-only tap and its thread
    IOHIDManagerRef manager;             // main thread: the HID manager
    CFRunLoopRef deviceRunLoop;          // set by the "mouse" thread, cleared by the main thread
};

// The measurement files.

// The speed bins' edges in counts a second: bin k holds edge k ≤ counts a second < edge k + 1.
inline constexpr std::array<double, 18> speedBinEdges{200,   400,   700,   1000,  1500,   2200,
                                                      3200,  4500,  6500,  9000,  13000,  18000,
                                                      26000, 37000, 52000, 75000, 110000, 160000};
// The bin of a speed in counts a second; none below the first edge or at or above the last.
std::optional<std::size_t> speedBin(double countsPerSecond);

// The element at index ⌊n/2⌋ of the sorted list (the upper middle one for an even n); 0 when empty.
double median(std::vector<double> list);
// The element at index ⌊n × numerator / denominator⌋ of the sorted list; 0 when empty.
double quantile(std::vector<double> list, std::size_t numerator, std::size_t denominator);
// Rounded to the nearest whole number, halves away from zero.
double roundedWhole(double value);
// Rounded to `decimals` places (the value times 10^decimals rounded, divided again).
double rounded(double value, int decimals);

// What the document records of the system it was measured on.
struct MeasurementSetting {
    std::string measuredAt;         // ISO 8601 in UTC, ending in Z
    std::string macOS;              // the system's version text
    double trackingSpeedSlider = 0; // the slider's position
    std::string displayName = "?";  // the main screen
    double displayWidth = 0;        // points
    double displayHeight = 0;       // points
    double displayScale = 0;        // backing pixels per point
};
// The setting now: the time, the system's version, the tracking speed and the main screen. Main thread.
MeasurementSetting currentSetting();

// The JSON document of a measurement under `mode`, for `setting`. Any thread.
CFDictionary summary(const std::vector<Sample>& samples, const std::string& mode,
                     const MeasurementSetting& setting);
// The same for the setting now.
CFDictionary summary(const std::vector<Sample>& samples, const std::string& mode);

// "mac-" + the mode in lower case with only its letters and blanks, each blank a "-", + "-" + the
// document's "pollingHz" + "hz": "mac-precision-on-1000hz". It never holds a "/" or a ".". Any thread.
std::string baseName(const std::string& mode, const CFDictionary& document);
// The CSV text of the windows: a header line, then one line per sample in collection order. Any thread.
std::string windowsCSV(const std::vector<Sample>& samples);

struct SavedMeasurement {
    bool saved = false;
    std::string baseName;
};
// Writes "~/Downloads/mouse-curve-mac/" + base name + ".json" and + "-windows.csv", and logs the
// outcome (and first the reason, when a step failed). Never fails outward.
SavedMeasurement saveMeasurement(const std::vector<Sample>& samples, const std::string& mode);

// The guided measurement: one at a time, in a floating panel that leads the user through four timed
// phases (get ready, slow, normal and fast movement) with a countdown, then stops the collector, saves
// the files and shows the result for four seconds. Main thread only.
class PointerMeasurement : public NSObject {
public:
    struct Phase {
        const char* instruction; // the panel's large line
        double seconds;          // how long the phase lasts
    };
    static constexpr std::array<Phase, 4> phases{{
        {"Get ready", 4},
        {"SLOW: move the mouse slowly, in wide circles", 12},
        {"NORMAL: move the mouse as you usually do", 12},
        {"FAST: quick flicks, left and right", 12},
    }};

    PointerMeasurement();
    // A measurement still running when the program ends is stopped with it.
    ~PointerMeasurement() override;
    PointerMeasurement(const PointerMeasurement&) = delete;
    PointerMeasurement& operator=(const PointerMeasurement&) = delete;

    // Begins a measurement under the pointer mode `mode` names ("Precision on", "Precision off",
    // "Motion off"); does nothing while one runs.
    void start(const std::string& mode);
    // The timer's action, every 0.1 s: the countdown, and the next phase or the end when one is over.
    void tick();
    void enterPhase(std::size_t index);
    void finish();

    std::shared_ptr<MovementCollector> collector; // the running measurement's; none when idle
    std::shared_ptr<NSPanel> panel;               // the running measurement's
    const std::shared_ptr<NSTextField> title;     // large line: the phase instruction, then the result
    const std::shared_ptr<NSTextField> countdown; // small line: seconds left and samples, then the file
    NSTimerRef timer;                             // the repeating timer that drives the phases
    std::size_t phase = 0;                        // index into `phases`
    NSDate phaseStart;                            // when the current phase began
    std::string mode;                             // the mode text of the last start
};
