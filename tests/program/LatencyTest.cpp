// How late events reach the program's taps: the delivery reading of a time stamp, the report text, and
// the windows of the wheel and the pointer probe.
#include "support/ProgramTest.hpp"

#include "Simulator/Events/WindowServer.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A time stamp with the clock it is read against. Ticks become nanoseconds by × numer / denom; an
// empty latency means that neither reading is plausible.
struct DeliveryCase {
    const char* description;
    std::uint64_t stamp;
    std::uint64_t now;
    std::uint32_t numer;
    std::uint32_t denom;
    std::optional<std::uint64_t> latency;
};

TEST(DeliveryLatency, ReadsTheTimeStampAsNanosecondsThenAsMachTicks) {
    // A reading counts only if it is not in the future and less than two seconds old. The stamp
    // 120'000'000 would be almost 4.9 seconds old as nanoseconds; as ticks it is 120'000'000 × 125
    // / 3 = 5'000'000'000, which is 500'000 before now.
    const DeliveryCase cases[] = {
        {"nanoseconds of uptime", 5'000'000'000, 5'000'412'000, 1, 1, 412'000},
        {"the same moment", 7'000, 7'000, 1, 1, 0},
        {"ticks of 24 MHz, converted", 120'000'000, 5'000'500'000, 125, 3, 500'000},
        {"in the future as nanoseconds, plausible as ticks", 240'000'000, 10'000'000'000, 125, 3, 0},
        {"ticks equal to nanoseconds: one reading", 9'000'000'000, 8'000'000'000, 1, 1, std::nullopt},
        {"two seconds old under both readings", 1'000'000'000, 3'000'000'000, 1, 1, std::nullopt},
        {"just under two seconds old", 1'000'000'001, 3'000'000'000, 1, 1, 1'999'999'999},
        {"too old as nanoseconds and in the future as ticks", 100, 5'000'000'000, 125, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deliveryLatency(c.stamp, c.now, c.numer, c.denom), c.latency) << c.description;
    }
}

TEST(LatencyReport, SaysCountAveragesAndMaximaInMilliseconds) {
    EXPECT_EQ(latencyReport(LatencyStats{}), "no events");
    // Count, then total and maximum of delivery, then total and maximum of handling, in
    // nanoseconds: 41'234'567 / 100 is 0.412 ms, and 412'345 / 100 is 0.004 ms. With both handling
    // values at 0, as further down, that part of the text is left out.
    LatencyStats wheel{100, 41'234'567, 1'250'000, 412'345, 21'000};
    EXPECT_EQ(latencyReport(wheel),
              "100 events, delivery avg 0.412 ms max 1.250 ms, Tavrin's handling avg 0.004 ms max 0.021 ms");
    LatencyStats pointer{1000, 1'000'000'000, 2'500'000, 0, 0};
    EXPECT_EQ(latencyReport(pointer), "1000 events, delivery avg 1.000 ms max 2.500 ms");
}

class LatencyWindows : public test::ProgramTest {
protected:
    // The first launch provides a running machine in which to write the setting; the second starts
    // the program with it already set.
    void launchMeasuring() {
        launch();
        writeDefault("MeasurePointer", true);
        launch();
    }
};

TEST_F(LatencyWindows, TheHundredthWheelEventReportsAndTheNextOpensANewWindow) {
    launchMeasuring();
    auto& windowServer = machine().part<sim::WindowServer>();
    const auto wheelEvent = [&] {
        sim::Event event(sim::eventType::scrollWheel);
        // Stamped with the current uptime, so the delivery time comes out as exactly 0.
        event.timestampNanoseconds = machine().scheduler().uptimeNow();
        event.setIntegerField(sim::eventField::scrollDeltaAxis1, 1);
        windowServer.post(event);
        machine().settle();
    };
    for (int i = 0; i < 99; ++i) {
        wheelEvent();
    }
    EXPECT_EQ(countLogged("wheel: "), 0U);
    wheelEvent();
    // Under virtual time nothing is late and handling takes no time, so the report has no handling part.
    EXPECT_TRUE(logged("wheel: 100 events, delivery avg 0.000 ms max 0.000 ms"));
    // These bring the second window to 99 events, one short of its own report. A count that was
    // not reset would already have reported again.
    for (int i = 0; i < 99; ++i) {
        wheelEvent();
    }
    EXPECT_EQ(countLogged("wheel: "), 1U) << "the 101st event opened a window of its own";
}

TEST_F(LatencyWindows, ProbeReportsEveryThousandPointerEventsWithTheirRate) {
    launchMeasuring();
    EXPECT_TRUE(logged("pointer probe on"));
    auto& windowServer = machine().part<sim::WindowServer>();
    // A thousand events within less than a millisecond: the rate's floor of a millisecond applies.
    for (int i = 0; i < 1000; ++i) {
        sim::Event event(sim::eventType::mouseMoved);
        event.timestampNanoseconds = machine().scheduler().uptimeNow();
        windowServer.post(event);
    }
    // Settling only after the whole loop keeps the thousand events at practically one moment. With
    // the floor of a millisecond the rate is 1000 / 0.001 = 1'000'000 a second.
    machine().settle();
    EXPECT_TRUE(logged("pointer: 1000 events, delivery avg 0.000 ms max 0.000 ms, 1000000 events a second"));
}

TEST_F(LatencyWindows, WithoutInputMonitoringTheProbesListenOnlyTapIsRefused) {
    sim::MachineSettings settings;
    settings.inputMonitoring = sim::PermissionState::denied;
    launch(settings);
    // The permission is denied at both launches, so the probe is asked for but cannot start.
    writeDefault("MeasurePointer", true);
    launch(settings);
    EXPECT_TRUE(logged("pointer probe refused"));
    EXPECT_TRUE(logged("event tap on")) << "the wheel's active tap needs Accessibility only";
}

TEST_F(LatencyWindows, WithoutMeasurePointerNothingIsTimed) {
    launch();
    EXPECT_EQ(countLogged("pointer probe"), 0U);
    // Starts as true, so the check below fails if the lambda never runs.
    bool measures = true;
    onProgram([&](AppDelegate& app) { measures = app.tap.measuresLatency || app.probe.tap != nullptr; });
    EXPECT_FALSE(measures);
}

} // namespace
