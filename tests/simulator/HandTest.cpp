// A hand on the mouse: whole counts at the device's rate and resolution, the speeds of its three ways
// of moving, and movements that join up.
#include "Simulator/Input/Hand.hpp"

#include "support/MachineTest.hpp"

#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/HID/HIDManagers.hpp"
#include "Simulator/Input/MouseMotion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct Report {
    std::int64_t at = 0; // uptime nanoseconds
    std::int64_t x = 0;
    std::int64_t y = 0;
};

class HandTest : public test::MachineTest {
protected:
    void SetUp() override { bootIn(sim::TimeMode::virtualTime); }

    void bootIn(sim::TimeMode timeMode) {
        sim::MachineSettings settings;
        settings.timeMode = timeMode;
        settings.devices = {{"mouse", sim::DeviceKind::wheelMouse, 1000, 400, std::nullopt},
                            {"desk", sim::DeviceKind::wheelMouse, 125, 800, std::nullopt},
                            {"trackpad", sim::DeviceKind::trackpad, 125, 400, std::nullopt}};
        boot(settings);
        // A listener on the main run loop that gathers every report of every mouse.
        auto& managers = machine().part<sim::HIDManagers>();
        const auto id = managers.create();
        managers.setValueCallback(id, [this](const sim::HIDInputValue& value) {
            const std::lock_guard guard(mutex_);
            if (reports_.empty() || reports_.back().at != static_cast<std::int64_t>(value.timestamp)) {
                reports_.push_back(Report{static_cast<std::int64_t>(value.timestamp), 0, 0});
            }
            if (value.element->usage == sim::usageX) {
                reports_.back().x += value.integerValue;
            } else if (value.element->usage == sim::usageY) {
                reports_.back().y += value.integerValue;
            }
        });
        managers.open(id);
        managers.schedule(id, machine().mainRunLoop(), sim::defaultMode);
        advance(1);
    }

    std::vector<Report> move(const std::string& device, sim::HandSpeed speed, double seconds) {
        {
            const std::lock_guard guard(mutex_);
            reports_.clear();
        }
        EXPECT_EQ(machine().part<sim::Hand>().move(device, speed, seconds), std::nullopt);
        advance(seconds);
        const std::lock_guard guard(mutex_);
        return reports_;
    }

    // Counts a second over the 30-millisecond stretches of `reports` that have any.
    static std::vector<double> windowSpeeds(const std::vector<Report>& reports) {
        std::map<std::int64_t, double> counts;
        for (const auto& report : reports) {
            counts[report.at / 30'000'000] +=
                std::hypot(static_cast<double>(report.x), static_cast<double>(report.y));
        }
        std::vector<double> speeds;
        for (const auto& [window, sum] : counts) {
            speeds.push_back(sum / 0.03);
        }
        return speeds;
    }

    std::mutex mutex_;
    std::vector<Report> reports_;
};

TEST_F(HandTest, ReportsComeAtTheDevicesRateWithWholeCountsAndOnlyWhenTheMouseMoved) {
    const std::int64_t start = machine().scheduler().uptimeNow();
    const auto reports = move("desk", sim::HandSpeed::normal, 3);
    ASSERT_GT(reports.size(), 50U);
    for (const auto& report : reports) {
        EXPECT_EQ((report.at - start) % 8'000'000, 0) << "a report each 8 ms at 125 Hz";
        EXPECT_TRUE(report.x != 0 || report.y != 0) << "a mouse that did not move sends nothing";
    }
    EXPECT_LT(reports.size(), 375U) << "the pauses between strokes send no reports";
    EXPECT_LT(reports.back().at - start, 3'000'000'000);
    EXPECT_TRUE(move("mouse", sim::HandSpeed::still, 1).empty());
}

TEST_F(HandTest, TheThreeSpeedsTogetherCoverEveryBinFromAFewHundredToBeyondThirtyThousandCountsASecond) {
    std::vector<double> speeds;
    for (const auto speed : {sim::HandSpeed::slow, sim::HandSpeed::normal, sim::HandSpeed::fast}) {
        const auto some = windowSpeeds(move("mouse", speed, 12));
        const double fastest = *std::max_element(some.begin(), some.end());
        switch (speed) {
        case sim::HandSpeed::slow:
            EXPECT_LT(fastest, 2500) << "slow circles";
            break;
        case sim::HandSpeed::normal:
            EXPECT_GT(fastest, 9000) << "ordinary strokes";
            EXPECT_LT(fastest, 30000);
            break;
        default:
            // As fast as the pointer can go and stay on the screen for a few windows.
            EXPECT_GT(fastest, 30000) << "quick flicks";
            break;
        }
        speeds.insert(speeds.end(), some.begin(), some.end());
    }
    // The measurement's bins from 200 to 37000 counts a second each get at least five windows.
    const double edges[] = {200,  400,  700,  1000,  1500,  2200,  3200,
                            4500, 6500, 9000, 13000, 18000, 26000, 37000};
    for (std::size_t k = 0; k + 1 < std::size(edges); ++k) {
        const auto inBin = std::count_if(speeds.begin(), speeds.end(),
                                         [&](double s) { return s >= edges[k] && s < edges[k + 1]; });
        EXPECT_GE(inBin, 5) << edges[k] << " to " << edges[k + 1] << " counts a second";
    }
}

TEST_F(HandTest, FlicksGoBackAndForthWithinTheScreen) {
    // On macOS' own curves, on the 400-dpi mouse and the 800-dpi one, from the screen's middle and
    // from its edge: the pointer never meets the edge, and the flicks go both ways.
    for (const auto* device : {"mouse", "desk"}) {
        for (const double startX : {756.0, 0.0}) {
            SetUp();
            {
                const std::lock_guard guard(mutex_);
                reports_.clear();
            }
            machine().part<sim::HIDEventSystem>().moveCursorTo(startX, 491);
            std::shared_ptr<const sim::MovementProgress<sim::HandSummary>> progress;
            ASSERT_EQ(machine().part<sim::Hand>().move(device, sim::HandSpeed::fast, 12, &progress),
                      std::nullopt);
            advance(12);
            const sim::HandSummary summary = progress->summary();
            EXPECT_GT(summary.reports, 300) << device;
            EXPECT_EQ(summary.reportsAtEdge, 0) << device << " from " << startX;
            std::int64_t left = 0;
            std::int64_t right = 0;
            const std::lock_guard guard(mutex_);
            for (const auto& report : reports_) {
                (report.x < 0 ? left : right) += std::abs(report.x);
            }
            EXPECT_NEAR(static_cast<double>(left), static_cast<double>(right),
                        0.2 * static_cast<double>(right))
                << device;
        }
    }
}

TEST_F(HandTest, InRealTimeReportsKeepTheDevicesRateWithAFewMicrosecondsOfJitter) {
    // The hand moves in steps of a tenth of a second, as it does when it follows the panel, and the
    // host wakes the controller late from each: the reports go on at the mouse's own rate all the same.
    bootIn(sim::TimeMode::real);
    {
        const std::lock_guard guard(mutex_);
        reports_.clear();
    }
    for (int step = 0; step < 5; ++step) {
        ASSERT_EQ(machine().part<sim::Hand>().move("mouse", sim::HandSpeed::slow, 0.1), std::nullopt);
        advance(0.1);
    }
    advance(0.05);
    const std::lock_guard guard(mutex_);
    ASSERT_GT(reports_.size(), 300U);
    const std::int64_t first = reports_.front().at;
    bool jittered = false;
    for (const auto& report : reports_) {
        const std::int64_t off = (report.at - first + 500'000) % 1'000'000 - 500'000;
        EXPECT_LE(std::abs(off), 20'000) << "a report " << off << " ns off the 1-ms grid";
        jittered = jittered || off != 0;
    }
    EXPECT_TRUE(jittered) << "the bus's jitter";
}

TEST_F(HandTest, StepsOfOneMovementJoinUpAndTheFractionsAreCarried) {
    // The same circles in one go and in ten steps: the hand goes on where it left off, so the counts
    // add up to the same path.
    std::int64_t whole = 0;
    for (const auto& report : move("mouse", sim::HandSpeed::slow, 2)) {
        whole += report.x;
    }
    SetUp(); // a fresh machine and hand
    std::int64_t stepped = 0;
    std::size_t reports = 0;
    for (int i = 0; i < 10; ++i) {
        const auto some = move("mouse", sim::HandSpeed::slow, 0.2);
        reports += some.size();
        for (const auto& report : some) {
            stepped += report.x;
        }
    }
    EXPECT_EQ(stepped, whole);
    EXPECT_GT(reports, 1000U) << "slow circles at about a thousand counts a second send most reports";
}

TEST_F(HandTest, MovesOnlyAMouseThatIsThereForASensibleTime) {
    auto& hand = machine().part<sim::Hand>();
    EXPECT_EQ(hand.move("nothing", sim::HandSpeed::slow, 1), "no device is named \"nothing\"");
    EXPECT_EQ(hand.move("trackpad", sim::HandSpeed::slow, 1),
              "\"trackpad\" is a trackpad, which a hand moves by gestures, not counts");
    EXPECT_EQ(hand.move("mouse", sim::HandSpeed::slow, -1), "SECONDS must be between 0 and 600");
    EXPECT_EQ(hand.move("mouse", sim::HandSpeed::slow, 601), "SECONDS must be between 0 and 600");
}

TEST_F(HandTest, AMovementIsMadeReportByReportAsTheClockReachesThemAndItsMotionIsNotKept) {
    auto& hid = machine().part<sim::HIDEventSystem>();
    const double startX = hid.cursorLocation().first;
    std::shared_ptr<const sim::MovementProgress<sim::MovementSummary>> progress;
    ASSERT_EQ(machine().part<sim::MouseMotion>().move("mouse", 1, 0, 1000, &progress), std::nullopt);
    const auto heard = [this] {
        const std::lock_guard guard(mutex_);
        return reports_.size();
    };
    EXPECT_EQ(heard(), 0U);
    EXPECT_EQ(hid.cursorLocation().first, startX) << "the pointer waits for the reports";
    advance(0.5);
    EXPECT_EQ(heard(), 501U) << "the reports up to half a second, both ends included";
    const auto half = progress->summary();
    EXPECT_NEAR(hid.cursorLocation().first, startX + half.pointsX, 1e-6);
    advance(0.5);
    const auto whole = progress->summary();
    EXPECT_EQ(heard(), 1000U);
    EXPECT_NEAR(whole.pointsX, half.pointsX * 1000 / 501, 1e-6) << "the same gain for every report";
    EXPECT_DOUBLE_EQ(whole.x, hid.cursorLocation().first);
    EXPECT_TRUE(machine().part<sim::WindowServer>().receipts().empty()) << "pointer motion is not kept";
}

} // namespace
