#include "Simulator/Input/Hand.hpp"

#include "Simulator/HID/Devices.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Input/MouseMotion.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/ProgramWindows.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <tuple>

namespace sim {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;

// The smooth stroke of a reaching hand: position from 0 to 1 over u from 0 to 1, with no jerk at
// either end (its speed peaks at 1.875 times the average in the middle).
double minimumJerk(double u) {
    const double u3 = u * u * u;
    return u3 * (10 - 15 * u + 6 * u * u);
}

// A flick at unit speed: the speed rises evenly for `flickRamp` seconds, holds, and from `stop`
// seconds on falls evenly for as long; how far it has gone at `t` seconds.
constexpr double flickRamp = 0.003;
double flickTravel(double t, double stop) {
    if (t < flickRamp) {
        return 0.5 * t * t / flickRamp;
    }
    if (t < stop) {
        return t - flickRamp / 2;
    }
    const double falling = std::min(t - stop, flickRamp);
    return stop - flickRamp / 2 + falling - 0.5 * falling * falling / flickRamp;
}

// Flicks that hold their speed for less than this before the pointer nears the screen's edge are too
// quick for the screen: the person flicks more slowly after one.
constexpr double shortestHold = 0.06;
// How near the screen's edge the pointer may come in a flick, as a share of the screen's width.
constexpr double edgeMargin = 0.05;

} // namespace

std::string_view nameOf(HandSpeed speed) {
    switch (speed) {
    case HandSpeed::still:
        return "still";
    case HandSpeed::slow:
        return "slow";
    case HandSpeed::normal:
        return "normal";
    case HandSpeed::fast:
        return "fast";
    }
    return "?";
}

namespace {

std::string decimals(double value, int places) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.*f", places, value);
    return text.data();
}

std::string adverb(HandSpeed speed) {
    switch (speed) {
    case HandSpeed::still:
        return "not at all";
    case HandSpeed::slow:
        return "slowly, in wide circles";
    case HandSpeed::normal:
        return "as usual";
    case HandSpeed::fast:
        return "in quick flicks";
    }
    return "?";
}

} // namespace

std::string describeMovement(const std::string& device, HandSpeed speed, double seconds,
                             const HandSummary& summary, std::string_view until) {
    return "a hand moved " + device + " " + adverb(speed) + " for " + decimals(seconds, 1) + " s" +
           (until.empty() ? std::string() : ", until " + std::string(until)) + ": " +
           std::to_string(summary.reports) + " reports, " + decimals(summary.counts, 0) +
           " counts (at most " + std::to_string(summary.mostCountsPerReport) +
           " a report), the pointer moved " + decimals(summary.points, 0) + " points";
}

HandSummary& HandSummary::operator+=(const HandSummary& more) {
    reports += more.reports;
    counts += more.counts;
    points += more.points;
    mostCountsPerReport = std::max(mostCountsPerReport, more.mostCountsPerReport);
    reportsAtEdge += more.reportsAtEdge;
    return *this;
}

Hand::Hand(Machine& machine)
    : machine_(machine), devices_(machine.part<DeviceRegistry>()), mouse_(machine.part<MouseMotion>()) {}

double Hand::uniform(Motion& motion, double low, double high) {
    return uniform(motion.random, low, high);
}

double Hand::uniform(std::uint64_t& state, double low, double high) {
    // splitmix64: the same hand makes the same movements on every run.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    const double unit = static_cast<double>(z >> 11) / static_cast<double>(1ULL << 53);
    return low + (high - low) * unit;
}

void Hand::nextStroke(Motion& motion) {
    motion.fromX = motion.x;
    motion.fromY = motion.y;
    motion.strokeStart = motion.time;
    if (motion.speed == HandSpeed::fast) {
        // A person learns how fast a flick may be on this screen: after a flick that had to stop
        // almost at once the next ones are slower, after one that ran its length they may be faster.
        if (motion.strokeLength > 0) {
            if (motion.flickCut && motion.flickStop - flickRamp < shortestHold) {
                motion.fastest = std::max(5.0, motion.fastest * 0.85);
            } else if (!motion.flickCut) {
                motion.fastest = std::min(190.0, motion.fastest * 1.1);
            }
        }
        // Flicks back and forth, towards the side of the screen with more room: a sharp start, a
        // burst at an even speed of up to 190 inches a second (as often fast as slow, on a ratio
        // scale), a sharp stop, at the latest when the pointer nears the screen's edge.
        const double slowest = std::min(37.0, motion.fastest / 2);
        const double speed = std::exp(uniform(motion, std::log(slowest), std::log(motion.fastest)));
        motion.strokeLength = uniform(motion, 0.12, 0.22);
        motion.flickStop = motion.strokeLength - flickRamp;
        motion.flickCut = false;
        const bool leftwards = motion.pointerSeen ? motion.pointerX > motion.screenWidth / 2 : motion.x > 0;
        motion.flickSpeedX = leftwards ? -speed : speed;
        // A little up or down, back towards the middle when the pointer has drifted.
        double upDown = speed * uniform(motion, -0.04, 0.04);
        if (motion.pointerSeen && motion.pointerY < motion.screenHeight / 4) {
            upDown = std::abs(upDown);
        } else if (motion.pointerSeen && motion.pointerY > motion.screenHeight * 3 / 4) {
            upDown = -std::abs(upDown);
        }
        motion.flickSpeedY = upDown;
        motion.pause = uniform(motion, 0.1, 0.2);
        return;
    }
    // Ordinary strokes in any direction, turned back towards the middle of the mouse pad when the hand
    // has wandered off.
    const double distance = uniform(motion, 0.5, 6.0);
    double heading = uniform(motion, 0, twoPi);
    if (std::hypot(motion.x, motion.y) > 3) {
        heading = std::atan2(-motion.y, -motion.x) + uniform(motion, -1, 1);
    }
    motion.toX = motion.x + distance * std::cos(heading);
    motion.toY = motion.y + distance * std::sin(heading);
    motion.strokeLength = uniform(motion, 0.18, 0.5);
    motion.pause = uniform(motion, 0.04, 0.25);
}

void Hand::advance(Motion& motion, double dt) {
    if (motion.speed == HandSpeed::fast && motion.strokeLength > 0) {
        // The person watches the pointer: a flick whose pointer nears the screen's edge stops now,
        // allowing for how far it goes while the hand slows down.
        const double into = motion.time - motion.strokeStart;
        if (motion.pointerSeen && motion.screenWidth > 0 && into < motion.flickStop) {
            const double room =
                motion.flickSpeedX > 0 ? motion.screenWidth - 1 - motion.pointerX : motion.pointerX;
            const double stopping = motion.lastPointsX * (flickRamp / dt / 2 + 1);
            if (room <= stopping + edgeMargin * motion.screenWidth) {
                motion.flickStop = std::max(into, flickRamp);
                motion.flickCut = true;
            }
        }
    }
    motion.time += dt;
    switch (motion.speed) {
    case HandSpeed::still:
        return;
    case HandSpeed::slow: {
        // Circles of about 1.3 inches whose size and pace drift, so the speed wanders from about half
        // an inch to four inches a second.
        const double radius = 1.3 * (1 + 0.25 * std::sin(twoPi * motion.time / 3.7));
        const double turning = 1.54 * (1 + 0.65 * std::sin(twoPi * motion.time / 5.3));
        motion.angle += turning * dt;
        motion.x = motion.centreX + radius * std::cos(motion.angle);
        motion.y = motion.centreY + radius * std::sin(motion.angle);
        return;
    }
    case HandSpeed::normal: {
        if (motion.time - motion.strokeStart >= motion.strokeLength + motion.pause) {
            nextStroke(motion);
        }
        const double into = motion.time - motion.strokeStart;
        const double along = into >= motion.strokeLength ? 1.0 : minimumJerk(into / motion.strokeLength);
        motion.x = motion.fromX + (motion.toX - motion.fromX) * along;
        motion.y = motion.fromY + (motion.toY - motion.fromY) * along;
        return;
    }
    case HandSpeed::fast: {
        if (motion.strokeLength == 0 ||
            motion.time - motion.strokeStart >= motion.flickStop + flickRamp + motion.pause) {
            nextStroke(motion);
        }
        const double travel = flickTravel(motion.time - motion.strokeStart, motion.flickStop);
        motion.x = motion.fromX + motion.flickSpeedX * travel;
        motion.y = motion.fromY + motion.flickSpeedY * travel;
        return;
    }
    }
}

// One movement of a hand, played on the mouse's stream when its turn comes: the motion is worked
// out report by report as the clock reaches each.
class Hand::Stretch : public ReportStretch {
public:
    // Where the pointer is and how large the screen is, as the person sees them when the stretch
    // begins; `busJitter` the most a report's time stamp strays from the device's rate, nanoseconds.
    struct Sight {
        double pointerX = 0;
        double pointerY = 0;
        double screenWidth = 0;
        double screenHeight = 0;
    };
    Stretch(std::shared_ptr<Motion> motion, HandSpeed speed, std::int64_t start, std::int64_t end,
            std::int64_t interval, double dpi, Sight sight, std::int64_t busJitter,
            std::shared_ptr<MovementProgress<HandSummary>> progress)
        : motion_(std::move(motion)), speed_(speed), next_(start), end_(end), interval_(interval),
          dt_(static_cast<double>(interval) / 1e9), dpi_(dpi), sight_(sight), busJitter_(busJitter),
          progress_(std::move(progress)) {}

    std::optional<CountsReport> next() override {
        Motion& motion = *motion_;
        if (!begun_) {
            begun_ = true;
            motion.screenWidth = sight_.screenWidth;
            motion.screenHeight = sight_.screenHeight;
            if (!motion.pointerSeen) {
                motion.pointerSeen = sight_.screenWidth > 0;
                motion.pointerX = sight_.pointerX;
                motion.pointerY = sight_.pointerY;
            }
            if (motion.speed != speed_) {
                // Another kind of motion begins where the hand is.
                motion.speed = speed_;
                motion.time = 0;
                motion.strokeStart = 0;
                motion.strokeLength = 0;
                motion.pause = 0;
                motion.toX = motion.x;
                motion.toY = motion.y;
                motion.angle = 0;
                motion.flickStop = 0;
                motion.flickCut = false;
                motion.lastPointsX = 0;
                const double radius = 1.3;
                motion.centreX = motion.x - radius;
                motion.centreY = motion.y;
            }
        }
        constexpr double most = MouseMotion::maximumCountsPerReport;
        for (; next_ < end_; next_ += interval_) {
            const double fromX = motion.x;
            const double fromY = motion.y;
            advance(motion, dt_);
            const double wantX = (motion.x - fromX) * dpi_ + motion.carryX;
            const double wantY = (motion.y - fromY) * dpi_ + motion.carryY;
            const double countsX = std::clamp(std::round(wantX), -most, most);
            const double countsY = std::clamp(std::round(wantY), -most, most);
            motion.carryX = wantX - countsX;
            motion.carryY = wantY - countsY;
            if (countsX != 0 || countsY != 0) {
                // The bus delivers each report a little early or late, never out of its turn.
                const std::int64_t stamp = busJitter_ == 0
                                               ? next_
                                               : next_ + std::llround(uniform(motion.busRandom, -1, 1) *
                                                                      static_cast<double>(busJitter_));
                const CountsReport report{stamp, static_cast<int>(countsX), static_cast<int>(countsY)};
                next_ += interval_;
                return report;
            }
            // A mouse that did not move sends no report.
        }
        return std::nullopt;
    }

    void sent(const CountsReport& report, const PointerMotion& moved) override {
        Motion& motion = *motion_;
        motion.pointerSeen = true;
        motion.pointerX = moved.x;
        motion.pointerY = moved.y;
        motion.lastPointsX = std::abs(moved.deltaX);
        progress_->update([&](HandSummary& total) {
            total.reports += 1;
            total.counts += std::hypot(static_cast<double>(report.dx), static_cast<double>(report.dy));
            total.points += std::hypot(moved.deltaX, moved.deltaY);
            total.mostCountsPerReport =
                std::max({total.mostCountsPerReport, std::abs(report.dx), std::abs(report.dy)});
            if (sight_.screenWidth > 0 && (atEdge(moved.x, moved.deltaX, sight_.screenWidth) ||
                                           atEdge(moved.y, moved.deltaY, sight_.screenHeight))) {
                total.reportsAtEdge += 1;
            }
        });
    }

private:
    // Whether the pointer, now at `position` of a screen `size` points long, was held back by its edge
    // from moving `delta`.
    static bool atEdge(double position, double delta, double size) {
        return (delta < 0 && position <= 0) || (delta > 0 && position >= size - 1);
    }

    const std::shared_ptr<Motion> motion_;
    const HandSpeed speed_;
    std::int64_t next_; // uptime of the next report, nanoseconds
    const std::int64_t end_;
    const std::int64_t interval_;
    const double dt_; // seconds between reports
    const double dpi_;
    const Sight sight_;
    const std::int64_t busJitter_;
    const std::shared_ptr<MovementProgress<HandSummary>> progress_;
    bool begun_ = false;
};

std::optional<std::string> Hand::refusal(const std::string& device, double seconds) const {
    const auto found = devices_.find(device);
    if (!found) {
        return "no device is named \"" + device + "\"";
    }
    if (!sendsCounts(found->description.kind)) {
        return "\"" + device + "\" is a trackpad, which a hand moves by gestures, not counts";
    }
    if (!(seconds >= 0 && seconds <= longestMove)) {
        return "SECONDS must be between 0 and 600";
    }
    return std::nullopt;
}

std::optional<std::string> Hand::move(const std::string& device, HandSpeed speed, double seconds,
                                      std::shared_ptr<const MovementProgress<HandSummary>>* progress) {
    if (auto refused = refusal(device, seconds)) {
        return refused;
    }
    const auto found = devices_.find(device);
    Played& played = played_[device];
    const std::int64_t interval = 1'000'000'000 / found->description.pollingHz;
    const std::int64_t now = machine_.scheduler().uptimeNow();
    const bool realTime = machine_.settings().timeMode == TimeMode::real;
    std::int64_t start = std::max(played.nextReport, now);
    // In real time the controller comes back a little late from each step, while the mouse keeps its
    // own rate: its reports go on at that rate from where the last movement's ended, unless it rested.
    constexpr std::int64_t rested = 250'000'000;
    if (realTime && played.nextReport > 0 && now - played.nextReport < rested) {
        start = played.nextReport;
    }
    const std::int64_t end = now + std::llround(seconds * 1e9);
    // A report each interval from `start` while before `end`; the next movement goes on from there.
    if (end > start) {
        played.nextReport = start + (end - start + interval - 1) / interval * interval;
    }
    auto made = std::make_shared<MovementProgress<HandSummary>>();
    if (progress != nullptr) {
        *progress = made;
    }
    Stretch::Sight sight;
    const MachineSettings& settings = machine_.settings();
    if (settings.hasScreen) {
        std::tie(sight.pointerX, sight.pointerY) = machine_.part<HIDEventSystem>().cursorLocation();
        sight.screenWidth = settings.screenWidth;
        sight.screenHeight = settings.screenHeight;
    }
    // A USB bus delivers a report within a few microseconds of its turn: a hundredth of the interval,
    // at most 10 µs. In virtual time the reports keep the device's rate exactly.
    const std::int64_t busJitter = realTime ? std::min<std::int64_t>(interval / 100, 10'000) : 0;
    mouse_.play(found->id,
                std::make_unique<Stretch>(played.motion, speed, start, end, interval, found->description.dpi,
                                          sight, busJitter, std::move(made)));
    return std::nullopt;
}

namespace {

// The texts of the labels among `nodes` and their children, in order.
void collectTexts(const std::vector<AccessibilityNode>& nodes, std::vector<std::string>& texts) {
    for (const auto& node : nodes) {
        if (node.role == "AXStaticText" && node.value && node.value->string()) {
            texts.push_back(*node.value->string());
        }
        collectTexts(node.children, texts);
    }
}

} // namespace

std::optional<MeasurementPanel> measurementPanel(Machine& machine) {
    std::optional<MeasurementPanel> found;
    // The screen's windows belong to the main thread: they are read there.
    machine.onMain([&] {
        for (const auto& window : machine.part<ProgramWindows>().shown()) {
            if (!window.panel || !window.title.starts_with(measurementPanelTitle) || !window.content) {
                continue;
            }
            MeasurementPanel panel;
            panel.title = window.title;
            collectTexts(window.content->accessibilityNodes(), panel.lines);
            found = std::move(panel);
        }
    });
    return found;
}

HandSpeed speedAskedFor(std::string_view instruction) {
    if (instruction.starts_with("SLOW")) {
        return HandSpeed::slow;
    }
    if (instruction.starts_with("NORMAL")) {
        return HandSpeed::normal;
    }
    if (instruction.starts_with("FAST")) {
        return HandSpeed::fast;
    }
    return HandSpeed::still;
}

std::optional<std::string> Hand::follow(const std::string& device,
                                        const std::function<void(const std::string&)>& report,
                                        std::stop_token stop,
                                        const std::function<void(const MeasurementPanel&)>& looked) {
    if (auto refused = refusal(device)) {
        return refused;
    }
    if (!measurementPanel(machine_)) {
        return std::string("no measurement panel is on the screen (`measure` asks for one)");
    }
    constexpr double step = 0.1; // how often the person looks at the panel, seconds
    HandSpeed doing = HandSpeed::still;
    HandSummary stretch;
    double stretchSeconds = 0;
    // What the panel says when a stretch ends: the next movement it asks for, its result, or nothing
    // more once it has closed; or that the hand was told to let go.
    const auto endStretch = [&](const std::optional<MeasurementPanel>& panel, HandSpeed next) {
        if (doing != HandSpeed::still) {
            std::string until = "the panel closed";
            if (stop.stop_requested()) {
                until = "it was stopped";
            } else if (panel && next != HandSpeed::still) {
                until = "the panel asked for " + std::string(nameOf(next)) + " movement";
            } else if (panel) {
                until = "the panel showed " + (panel->lines.empty() ? std::string("nothing to do")
                                                                    : "\"" + panel->lines.front() + "\"");
            }
            report(describeMovement(device, doing, stretchSeconds, stretch, until));
        }
        stretch = HandSummary{};
        stretchSeconds = 0;
    };
    for (double followed = 0; followed < longestMove; followed += step) {
        const auto panel = measurementPanel(machine_);
        if (!panel) {
            break;
        }
        if (stop.stop_requested()) {
            // The hand lets go where it is; the panel goes on without it.
            endStretch(panel, HandSpeed::still);
            return std::nullopt;
        }
        if (looked) {
            looked(*panel);
        }
        const HandSpeed asked =
            speedAskedFor(panel->lines.empty() ? std::string_view() : panel->lines.front());
        if (asked != doing) {
            endStretch(panel, asked);
            doing = asked;
        }
        std::shared_ptr<const MovementProgress<HandSummary>> progress;
        move(device, doing, step, &progress);
        machine_.advanceSeconds(step);
        stretch += progress->summary();
        stretchSeconds += step;
    }
    endStretch(std::nullopt, HandSpeed::still);
    return std::nullopt;
}

} // namespace sim
