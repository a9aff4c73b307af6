// The movement collector: windows of pointer motion with the HID reports completed in them, the rules
// that drop a window, the assembly of reports from their values, and its two threads.
#include "support/ProgramTest.hpp"

#include "Platform/CoreFoundation/CFMachPort.hpp"
#include "Platform/CoreGraphics/CGBridge.hpp"
#include "Platform/IOKit/IOHIDManagerBridge.hpp"
#include "Platform/IOKit/IOHIDUsageTables.hpp"
#include "Simulator/HID/HIDManagers.hpp"
#include "Simulator/Input/Hand.hpp"
#include "Tavrin/PointerMeasurement.hpp"

#include <gtest/gtest.h>

#include <cmath>

// Samples print their fields in failure messages.
void PrintTo(const Sample& s, std::ostream* out) {
    *out << "Sample{" << s.seconds << ", " << s.counts << ", " << s.reports << ", " << s.points << ", "
         << s.travelled << ", " << s.phase << "}";
}

namespace {

// The collector's callbacks called straight from the test, with the machine's clock for the windows.
class Windows : public test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        advance(1); // windows are timed from a clock that has left 0
    }

    static void value(MovementCollector& collector, std::uint32_t usage, CFIndex counts, std::uint64_t stamp,
                      std::uint32_t page = kHIDPage_GenericDesktop) {
        const auto made = std::make_shared<IOHIDValue>();
        made->element = std::make_shared<IOHIDElement>(page, usage);
        made->integerValue = counts;
        made->timestamp = stamp;
        MovementCollector::deviceValue(&collector, kIOReturnSuccess, nullptr, made);
    }
    // One report of X and Y values; each report gets a stamp of its own.
    void report(CFIndex x, CFIndex y) {
        ++stamp;
        value(*collector, kHIDUsage_GD_X, x, stamp);
        value(*collector, kHIDUsage_GD_Y, y, stamp);
    }
    // A pointer event `seconds` after the last one, with a delta of (3, 4) (5 points) and the cursor
    // 10 points further right.
    void pointer(double seconds) {
        advance(seconds);
        location += 10;
        sim::Event event(sim::eventType::mouseMoved);
        event.setDoubleField(sim::eventField::mouseDeltaX, 3);
        event.setDoubleField(sim::eventField::mouseDeltaY, 4);
        event.x = location;
        event.y = 500;
        collector->pointerEvent(makeEvent(event));
    }
    // A window of three pointer steps of 10 ms (the last one `close` long), with the reports given
    // spread over them in order.
    void window(const std::vector<std::pair<CFIndex, CFIndex>>& reports, double close = 0.01) {
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t k = i * reports.size() / 3; k < (i + 1) * reports.size() / 3; ++k) {
                report(reports[k].first, reports[k].second);
            }
            pointer(i == 2 ? close : 0.01);
        }
    }
    std::vector<Sample> collected() {
        const ScopedLock guard(collector->lock);
        return collector->collected;
    }
    void setPhase(int phase) {
        const ScopedLock guard(collector->lock);
        collector->phase = phase;
    }

    std::shared_ptr<MovementCollector> collector = std::make_shared<MovementCollector>();
    std::uint64_t stamp = 1000;
    double location = 100;
};

TEST_F(Windows, AWindowHoldsBothSidesOfItsMotionAndTheReportBeingAssembledGoesToTheNext) {
    setPhase(2);
    report(30, 40); // completed before the first pointer event: discarded with it
    report(0, 0);
    pointer(0);
    EXPECT_TRUE(collected().empty()) << "the first event only opens a window";
    // Reports of length 5 and 10; the last one is still being assembled when the window closes.
    window({{3, 4}, {6, 8}, {3, 4}, {6, -8}});
    ASSERT_EQ(collected().size(), 1U);
    // Three steps: 15 points of deltas and 30 points of cursor path, the step from the opening event
    // included; three completed reports of 5, 10 and 5 counts.
    EXPECT_EQ(collected()[0], (Sample{0.03, 20, 3, 15, 30, 2}));
    EXPECT_NEAR(collected()[0].seconds, 0.03, 1e-12);

    window({{1, 1}, {0, 2}});
    ASSERT_EQ(collected().size(), 2U);
    EXPECT_EQ(collected()[1].counts, 10 + std::sqrt(2.0)) << "the report of (6, -8) is counted here";
    EXPECT_EQ(collected()[1].reports, 2);
}

TEST_F(Windows, WindowsThatDoNotQualifyAreDroppedAndTheirCountsWithThem) {
    struct Case {
        const char* description;
        int phase;
        std::vector<std::pair<CFIndex, CFIndex>> reports; // the last one stays incomplete
        double close;                                     // seconds of the last step
        bool stored;
    };
    const Case cases[] = {
        {"a qualifying window", 1, {{2, 0}, {2, 0}, {1, 0}}, 0.01, true},
        {"in phase 0", 0, {{20, 0}, {20, 0}, {1, 0}}, 0.01, false},
        {"after a pause: 0.09 s", 3, {{20, 0}, {20, 0}, {1, 0}}, 0.07, false},
        {"just under 0.09 s", 3, {{20, 0}, {20, 0}, {1, 0}}, 0.0699, true},
        {"counts below 4", 1, {{2, 0}, {1, 1}, {1, 0}}, 0.01, false},
        {"one completed report", 1, {{20, 0}, {1, 0}}, 0.01, false},
        {"no HID reports at all", 1, {}, 0.01, false},
    };
    for (const auto& c : cases) {
        collector = std::make_shared<MovementCollector>();
        setPhase(c.phase);
        pointer(0.5);
        window(c.reports, c.close);
        EXPECT_EQ(collected().size(), c.stored ? 1U : 0U) << c.description;
        // What a dropped window gathered does not reach the next one.
        setPhase(1);
        window({});
        EXPECT_EQ(collected().size(), c.stored ? 1U : 0U) << c.description;
    }
}

TEST_F(Windows, ValuesOfOneReportAreSummedAndAReportThatSumsToNothingIsNotCounted) {
    setPhase(1);
    pointer(0);
    ++stamp;
    value(*collector, kHIDUsage_GD_X, 3, stamp);
    value(*collector, kHIDUsage_GD_X, -1, stamp);
    value(*collector, 1, 1, stamp, kHIDPage_Button); // a button and the wheel are ignored
    value(*collector, kHIDUsage_GD_Wheel, 7, stamp);
    report(5, 0);
    report(0, 0); // sums to nothing: completes the one before, is not counted itself
    ++stamp;
    value(*collector, kHIDUsage_GD_Y, 4, stamp);
    value(*collector, kHIDUsage_GD_Y, -4, stamp);
    report(1, 0);
    pointer(0.03);
    ASSERT_EQ(collected().size(), 1U);
    EXPECT_EQ(collected()[0].counts, 2 + 5);
    EXPECT_EQ(collected()[0].reports, 2);
}

// The collector started as the measurement starts it, with its two threads.
class Collector : public test::ProgramTest {
protected:
    std::shared_ptr<MovementCollector> start() {
        auto collector = std::make_shared<MovementCollector>();
        bool started = false;
        onMain([&] { started = collector->start(); });
        EXPECT_TRUE(started);
        return collector;
    }
    void stop(const std::shared_ptr<MovementCollector>& collector) {
        onMain([&] { collector->stop(); });
    }
    static std::vector<Sample> collected(MovementCollector& collector) {
        const ScopedLock guard(collector.lock);
        return collector.collected;
    }
    std::size_t openManagers() { return machine().part<sim::HIDManagers>().openCount(); }
};

TEST_F(Collector, SamplesTheHandsMotionOnItsThreadsAndStopEndsThem) {
    launch();
    advance(1);
    auto collector = start();
    EXPECT_EQ(openManagers(), 1U);
    EXPECT_TRUE(collector->tap && collector->deviceRunLoop) << "both threads run when start returns";
    {
        const ScopedLock guard(collector->lock);
        collector->phase = 2;
    }
    ASSERT_EQ(machine().part<sim::Hand>().move("mouse", sim::HandSpeed::normal, 3), std::nullopt);
    advance(3);
    stop(collector);
    EXPECT_EQ(openManagers(), 0U);
    EXPECT_FALSE(collector->tap || collector->manager || collector->deviceRunLoop);
    const auto samples = collected(*collector);
    ASSERT_GT(samples.size(), 20U);
    std::vector<double> rates;
    for (const auto& sample : samples) {
        EXPECT_GE(sample.seconds, 0.03);
        EXPECT_LT(sample.seconds, 0.09);
        EXPECT_GE(sample.counts, 4);
        EXPECT_GE(sample.reports, 2);
        EXPECT_EQ(sample.phase, 2);
        rates.push_back(sample.reports / sample.seconds);
    }
    EXPECT_NEAR(quantile(rates, 9, 10), 1000, 40) << "a report a millisecond while the mouse moves";
    const std::weak_ptr<MovementCollector> gone = collector;
    collector.reset();
    machine().settle();
    EXPECT_TRUE(gone.expired()) << "the \"mouse\" thread let go of the collector as it ended";
}

TEST_F(Collector, StopWithAnInvalidTapPortStillClosesTheManagerAndEndsTheMouseThread) {
    launch();
    auto collector = start();
    CFMachPortInvalidate(collector->tap->port);
    stop(collector);
    EXPECT_EQ(openManagers(), 0U);
    const std::weak_ptr<MovementCollector> gone = collector;
    collector.reset();
    machine().settle();
    EXPECT_TRUE(gone.expired());
}

TEST_F(Collector, WithoutInputMonitoringNothingStarts) {
    sim::MachineSettings settings;
    settings.inputMonitoring = sim::PermissionState::denied;
    launch(settings);
    auto collector = std::make_shared<MovementCollector>();
    bool started = true;
    onMain([&] { started = collector->start(); });
    EXPECT_FALSE(started);
    EXPECT_FALSE(collector->tap || collector->manager || collector->deviceRunLoop);
    EXPECT_EQ(openManagers(), 0U);
}

} // namespace

namespace {

TEST_F(Collector, UnderPrecisionTheMeasuredCurveIsTheCurveTheHIDServiceHolds) {
    launch();
    advance(1);
    auto collector = start();
    int phase = 0;
    for (const auto speed : {sim::HandSpeed::slow, sim::HandSpeed::normal, sim::HandSpeed::fast}) {
        {
            const ScopedLock guard(collector->lock);
            collector->phase = ++phase;
        }
        ASSERT_EQ(machine().part<sim::Hand>().move("mouse", speed, 12), std::nullopt);
        advance(12);
    }
    stop(collector);
    const auto document = summary(collected(*collector), "Precision on");
    const auto& curve = *document.at("curve").array();
    // The flicks stay on the screen, which bounds how fast they can be.
    EXPECT_GE(curve.size(), 13U) << "bins from a few hundred to beyond twenty-six thousand counts a second";
    auto& hid = machine().part<sim::HIDEventSystem>();
    const auto mouse = *hid.serviceNamed("mouse");
    for (const auto& entry : curve) {
        const auto& bin = *entry.dictionary();
        const double countsPerReport = *bin.at("countsPerReport").numberValue();
        const double measured = *bin.at("pointsPerCount").numberValue();
        // The event system takes each report's magnitude in whole counts, so a bin whose reports average
        // 1.65 counts mixes reports of 1 and 2 counts: the expectation is the gain of the two whole
        // counts around the average, weighted by how near the average lies to each.
        const double below = std::floor(countsPerReport);
        const double weight = countsPerReport - below;
        const double ballistics =
            (1 - weight) * hid.pointsPerCount(mouse, below) + weight * hid.pointsPerCount(mouse, below + 1);
        EXPECT_NEAR(measured / ballistics, 1, 0.05)
            << "at " << *bin.at("countsPerSecond").numberValue() << " counts a second, " << countsPerReport
            << " counts a report: measured " << measured << ", the service's curve " << ballistics;
    }
}

} // namespace
