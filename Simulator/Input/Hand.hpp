// A hand on a mouse: it moves the mouse as a person does, slowly in wide circles, in ordinary strokes
// from one place to another, or in quick flicks back and forth that keep the pointer on the screen, and
// the mouse turns the motion into HID reports at its polling rate and resolution, stamped with the
// times of that rate (in real time with the small jitter of a USB bus). Any thread (the driver calls it as
// the machine's controller); the reports reach the machine at their times as its clock runs, each made then.
#pragma once

#include "Simulator/Input/MouseMotion.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Machine;
class DeviceRegistry;
class MouseMotion;

enum class HandSpeed {
    still,  // the hand rests on the mouse: no reports
    slow,   // wide circles, about 0.5 to 4 inches a second
    normal, // strokes of 0.5 to 6 inches with short pauses, up to about 60 inches a second
    fast,   // flicks back and forth across the screen, at up to 190 inches a second, 0.12 to 0.22 s each,
            // cut short before the pointer reaches the screen's edge
};

// "slow", "normal", "fast" or "still".
std::string_view nameOf(HandSpeed speed);

// What a stretch of movement did, for the person watching.
struct HandSummary {
    int reports = 0;             // reports sent (a report is sent only when the mouse moved)
    double counts = 0;           // the length of the count vectors, summed
    double points = 0;           // the length of the pointer's deltas, summed
    int mostCountsPerReport = 0; // the longest report, in counts along its larger axis
    int reportsAtEdge = 0;       // reports whose pointer the screen's edge held back

    // Adds what a later stretch of the same movement did.
    HandSummary& operator+=(const HandSummary& more);
};

// A stretch of movement as a person watching tells it: "a hand moved mouse slowly, in wide circles for
// 12.0 s: 9234 reports, 11282 counts (at most 2 a report), the pointer moved 3337 points"; with
// `until`, what ended it: "... for 12.0 s, until the panel asked for NORMAL movement: ...".
std::string describeMovement(const std::string& device, HandSpeed speed, double seconds,
                             const HandSummary& summary, std::string_view until = {});

// The title every measurement panel's title begins with.
inline constexpr std::string_view measurementPanelTitle = "Tavrin: measuring the pointer";

// What the measurement panel on the screen shows: its title, and the texts of its labels in the order
// they were put on it (the instruction first).
struct MeasurementPanel {
    std::string title;
    std::vector<std::string> lines;
};
// The measurement panel in front, read on the main thread; none when none is on the screen. For the
// controller.
std::optional<MeasurementPanel> measurementPanel(Machine& machine);
// What an instruction asks of a hand: "SLOW: ..." slow, "NORMAL: ..." normal, "FAST: ..." fast, and
// anything else (getting ready, the result) keeping still.
HandSpeed speedAskedFor(std::string_view instruction);

class Hand {
public:
    explicit Hand(Machine& machine);

    // The hand moves the named mouse at `speed` for `seconds`, from now on, one report per polling
    // interval with whole counts (the fraction carried to the next report). The motion goes on where
    // the hand's last movement of that mouse left off, so steps of one movement join up. An error
    // text for a device that is not plugged in or is a trackpad, or for a length outside 0 to 600 s.
    // `progress`, when given, receives what the movement has done so far.
    std::optional<std::string> move(const std::string& device, HandSpeed speed, double seconds,
                                    std::shared_ptr<const MovementProgress<HandSummary>>* progress = nullptr);

    // Why the hand cannot move that device for `seconds`; none when it can.
    std::optional<std::string> refusal(const std::string& device, double seconds = 0) const;

    // For the controller: the hand does what the measurement panel asks, looking at it every tenth of a
    // second, until the panel closes or `stop` asks it to let go; each stretch of one kind of movement
    // is told to `report` as it ends, with what ended it (the measurement's own lines of that moment,
    // such as its files written, come before), and `looked` is shown the panel at every look. An error
    // text when no measurement panel is on the screen, or for a device `move` refuses.
    std::optional<std::string> follow(const std::string& device,
                                      const std::function<void(const std::string&)>& report,
                                      std::stop_token stop = {},
                                      const std::function<void(const MeasurementPanel&)>& looked = {});

    static constexpr double longestMove = 600;

private:
    // Where the hand is in its motion on one mouse.
    struct Motion {
        HandSpeed speed = HandSpeed::still;
        double time = 0; // seconds since this kind of motion began
        double x = 0;    // the hand's position, inches
        double y = 0;
        double carryX = 0; // counts not yet sent
        double carryY = 0;
        double angle = 0;   // slow: where on the circle, radians
        double centreX = 0; // slow: the circle's centre, inches
        double centreY = 0;
        double strokeStart = 0;  // normal and fast: when the current stroke began, seconds
        double strokeLength = 0; // seconds the stroke lasts (its pause follows)
        double pause = 0;
        double fromX = 0; // where the stroke began and where it goes, inches
        double fromY = 0;
        double toX = 0;
        double toY = 0;
        // fast: a flick's hand speed in inches a second along x (its sign the direction) and y, the
        // time its speed begins to fall, and the fastest flick that last kept the pointer on the screen
        double flickSpeedX = 0;
        double flickSpeedY = 0;
        double flickStop = 0;
        bool flickCut = false;
        double fastest = 190;
        // fast: where the pointer is (points, once the first report of the motion has gone) and how far
        // the last report moved it along x, as the person watching the screen sees it
        bool pointerSeen = false;
        double pointerX = 0;
        double pointerY = 0;
        double lastPointsX = 0;
        double screenWidth = 0;
        double screenHeight = 0;
        std::uint64_t random = 0x2545F4914F6CDD1DULL;
        std::uint64_t busRandom = 0x9E3779B97F4A7C15ULL; // the bus's jitter, apart from the hand's moves
    };
    // A hand's movements of one mouse: where its motion is (worked on by the movements as they are
    // played, on the window server's thread), and when its next report is due (the controller's).
    struct Played {
        std::shared_ptr<Motion> motion = std::make_shared<Motion>();
        std::int64_t nextReport = 0; // uptime, nanoseconds
    };
    class Stretch;

    // Moves the motion on by `dt` seconds; the hand's new position is in `motion`.
    static void advance(Motion& motion, double dt);
    static void nextStroke(Motion& motion);
    static double uniform(Motion& motion, double low, double high);
    static double uniform(std::uint64_t& state, double low, double high);

    Machine& machine_;
    DeviceRegistry& devices_;
    MouseMotion& mouse_;
    std::map<std::string, Played, std::less<>> played_; // by device name; used by the controller only
};

} // namespace sim
