// The guided measurement: its panel and the two lines through the phases, the timer and the closing,
// a second request while one runs, the refusal without Input Monitoring, and the result line.
#include "support/ProgramTest.hpp"

#include "Platform/AppKit/NSFont.hpp"
#include "Platform/CoreFoundation/CFRunLoop.hpp"
#include "Platform/Foundation/NSTimer.hpp"
#include "Simulator/Input/Hand.hpp"
#include "Simulator/System/ProgramWindows.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Both text lines of the panel as one value, so that a single comparison covers them at the same
// moment and a failure prints the two together.
struct Lines {
    std::string title;
    std::string countdown;
    friend bool operator==(const Lines&, const Lines&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Lines& lines) {
        return out << "\"" << lines.title << "\" / \"" << lines.countdown << "\"";
    }
};

class GuidedMeasurement : public test::ProgramTest {
protected:
    // Asks for a measurement and returns the uptime, in seconds, at which it began.
    double measure() {
        // The time is taken just before the write that makes the request, so until() counts from
        // the request itself.
        advance(1);
        const double at = now();
        writeDefault("Measure", at);
        return at;
    }
    double now() { return static_cast<double>(machine().scheduler().uptimeNow()) / 1e9; }
    // Lets time pass until `seconds` after `start`.
    void until(double start, double seconds) { advance(start + seconds - now()); }
    Lines lines() {
        Lines shown;
        // The labels are read inside onProgram and their text is copied out, so the test compares
        // its own strings and not the program's objects.
        onProgram([&](AppDelegate& app) {
            shown = Lines{app.measurement.title->stringValue(), app.measurement.countdown->stringValue()};
        });
        return shown;
    }
    std::vector<sim::WindowRecord> panels() {
        std::vector<sim::WindowRecord> shown;
        onMain([&] { shown = machine().part<sim::ProgramWindows>().shown(); });
        return shown;
    }
    std::size_t countSystem(const std::string& text) {
        const auto all = systemLines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
    }
    // move answers with an empty optional when it accepts the movement. A failed ASSERT in here
    // leaves only this helper; the calling test goes on.
    void hand(sim::HandSpeed speed, double seconds) {
        ASSERT_EQ(machine().part<sim::Hand>().move("mouse", speed, seconds), std::nullopt);
    }

    const std::string panelTitle = "Tavrin: measuring the pointer (Precision on)";
};

// Four seconds of getting ready are followed by three phases of twelve, so the borders lie at 4,
// 16, 28 and 40 seconds, and the panel closes at 44. The test looks shortly after each border, so
// that a tick has already updated the text.
TEST_F(GuidedMeasurement, ThePanelLeadsThroughThePhasesAndShowsTheSavedFileForFourSeconds) {
    launch();
    const double start = measure();
    EXPECT_EQ(countSystem("panel shown: " + panelTitle), 1U);
    EXPECT_EQ(lines(), (Lines{"Get ready", ""}))
        << "the title at once; the second line is empty until the first tick";
    const auto shown = panels();
    // An ASSERT, because the checks below read shown[0].
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].title, panelTitle);
    EXPECT_EQ(shown[0].level, 3);
    EXPECT_TRUE(shown[0].titled);
    EXPECT_FALSE(shown[0].closable) << "no close, minimise or resize control";
    onProgram([&](AppDelegate& app) {
        EXPECT_FALSE(app.measurement.panel->isReleasedWhenClosed());
        EXPECT_EQ(app.measurement.title->font(), NSFont::boldSystemFontOfSize(20));
        EXPECT_EQ(app.measurement.countdown->font(), NSFont::systemFontOfSize(15));
        EXPECT_EQ(app.measurement.title->frame().origin.y, 80);
        EXPECT_EQ(app.measurement.countdown->frame().size.height, 30);
        EXPECT_EQ(NSWidth(app.measurement.panel->contentView()->frame()), 640);
    });

    // The seconds left are rounded up: 3.85 shows as 4, and 0.05 at 3.95 still shows as 1. The
    // countdown therefore doesn't reach 0 before the phase ends.
    until(start, 0.15);
    EXPECT_EQ(lines(), (Lines{"Get ready", "4 s left     samples so far: 0"}));
    hand(sim::HandSpeed::normal, 3.5); // moving while getting ready stores nothing
    until(start, 3.95);
    EXPECT_EQ(lines(), (Lines{"Get ready", "1 s left     samples so far: 0"}));
    // Started at 3.95 and lasting 12.1 seconds, this movement covers the whole slow phase from 4
    // to 16.
    hand(sim::HandSpeed::slow, 12.1);
    until(start, 4.45);
    const auto slow = lines();
    EXPECT_EQ(slow.title, "SLOW: move the mouse slowly, in wide circles");
    // Only the start is compared, since the sample count depends on how the simulated hand moves.
    EXPECT_TRUE(slow.countdown.starts_with("12 s left     samples so far: ")) << slow;
    EXPECT_NE(slow.countdown, "12 s left     samples so far: 0") << "the count rises from phase 1 on";
    until(start, 16.45);
    EXPECT_EQ(lines().title, "NORMAL: move the mouse as you usually do");
    until(start, 28.45);
    EXPECT_EQ(lines().title, "FAST: quick flicks, left and right");

    until(start, 40.5);
    // The file name carries the mode and the measured rate. Without any movement the rate is 0, as
    // the next test shows.
    EXPECT_EQ(lines(), (Lines{"Done. Saved.", "~/Downloads/mouse-curve-mac/mac-precision-on-1000hz.json"}));
    EXPECT_TRUE(std::filesystem::is_regular_file(home_.path() / "Downloads" / "mouse-curve-mac" /
                                                 "mac-precision-on-1000hz-windows.csv"));
    // This look and the next bracket the closing at 44 seconds, four after the result.
    until(start, 43.95);
    EXPECT_EQ(panels().size(), 1U);
    until(start, 44.5);
    EXPECT_TRUE(panels().empty());
    EXPECT_EQ(countSystem("panel closed: " + panelTitle), 1U);
}

TEST_F(GuidedMeasurement, ASecondRequestWhileOneRunsChangesNothingAndAnOldPanelClosesOnItsOwnTime) {
    launch();
    const double first = measure();
    // The setting changes in the middle of a measurement, which must keep the mode it began with.
    // The change shows only in the title of the next panel, "Precision off".
    writeDefault("NoAcceleration", true);
    writeDefault("Measure", 2);
    EXPECT_EQ(countSystem("panel shown: " + panelTitle), 1U);
    EXPECT_EQ(panels().size(), 1U);
    std::string mode;
    onProgram([&](AppDelegate& app) { mode = app.measurement.mode; });
    EXPECT_EQ(mode, "Precision on");

    until(first, 40.5);
    EXPECT_EQ(lines().title, "Done. Saved.") << "no movement: every window rejected, still saved";
    EXPECT_EQ(lines().countdown, "~/Downloads/mouse-curve-mac/mac-precision-on-0hz.json");
    // The first panel is still up with its result, so this request is accepted and two panels
    // overlap until 44 seconds. Closing the old one must leave the new one standing.
    writeDefault("Measure", 3);
    EXPECT_EQ(lines(), (Lines{"Get ready", "~/Downloads/mouse-curve-mac/mac-precision-on-0hz.json"}))
        << "the second line keeps the last result until the first tick";
    EXPECT_EQ(panels().size(), 2U);
    until(first, 44.5);
    const auto left = panels();
    ASSERT_EQ(left.size(), 1U) << "the old panel closed four seconds after its result";
    EXPECT_EQ(left[0].title, "Tavrin: measuring the pointer (Precision off)");
}

TEST_F(GuidedMeasurement, TheCountdownGoesOnWhileTheStatusMenuIsOpen) {
    launch();
    const double start = measure();
    // The menu is open: the main thread runs in the event-tracking mode for two seconds.
    machine().mainRunLoop()->perform([] { CFRunLoopRunInMode(NSEventTrackingRunLoopMode, 2.0, false); });
    // At 1.95 seconds the main thread is still inside the two-second tracking loop. A timer added
    // for the default mode only would not have fired, and the line would still be empty. The 2.05
    // seconds left round up to 3.
    until(start, 1.95);
    EXPECT_EQ(lines().countdown, "3 s left     samples so far: 0");
}

TEST_F(GuidedMeasurement, WithoutInputMonitoringTheMeasurementIsRefusedAndNoPanelShows) {
    sim::MachineSettings settings;
    settings.inputMonitoring = sim::PermissionState::denied;
    launch(settings);
    measure();
    EXPECT_TRUE(logged("measurement refused (Input Monitoring missing)"));
    EXPECT_TRUE(panels().empty());
    // Longer than the 44 seconds of a whole measurement, so one that had started in spite of the
    // refusal would have logged its result by now.
    advance(45);
    EXPECT_EQ(countLogged("measurement "), 1U) << "nothing more";
}

TEST_F(GuidedMeasurement, FilesThatCannotBeSavedLeaveTheSecondLineEmpty) {
    sim::MachineSettings settings;
    settings.downloadsWritable = false;
    launch(settings);
    const double start = measure();
    // No hand moves here, so there are 0 samples. Saving is tried all the same, and the failure
    // changes the title and leaves no path to show.
    until(start, 40.5);
    EXPECT_EQ(lines(), (Lines{"Done, but the files could not be saved.", ""}));
    EXPECT_TRUE(logged("measurement Precision on: 0 samples, saved=false"));
}

} // namespace
