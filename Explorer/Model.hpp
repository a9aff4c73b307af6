// The explorer's reference model: what the simulated Mac may show after each step of a run, written
// apart from the program. It reads only what the machine shows (the HID services' properties and the
// writes they saw, what applications received, the status menu's rows, the permissions, the stored
// preferences, the files) and never calls the program. The controller's thread, but for the delivery
// observer, which runs on the window server's thread.
#pragma once

#include "Support/PropertyList.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Privacy.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace explore {

// The invariants, by the name a failure reports.
inline const std::vector<std::string> invariantNames = {
    "macos-settings",       // mice hold macOS' own pointer settings when they must
    "trackpad-untouched",   // no curves or linear flag ever written to a trackpad
    "curves",               // mice hold the model's curves while the program shapes the pointer
    "refused-service",      // a service refusing writes keeps what it held; wake and plugging reset it
    "wheel-lines",          // a notch is three lines in the Windows direction; none lost or doubled
    "continuous-untouched", // gesture scrolling passes as it came
    "buttons",              // a side button gives a whole shortcut or the button as it came
    "modifiers",            // no modifier left held
    "menu-rows",            // the menu's rows show the stored switches
    "session-preferences",  // a switch flipped in the menu holds for the session, refused or not, and
                            // what the session holds reaches the file once writes are accepted
    "measurement-files",    // measurement files parse, and each summary is what its CSV implies
    "permission-asks",      // the program asks on its own only once, for what the switches need
    "grant-item",           // the menu offers its grant item exactly while a permission is missing
    "driver-refused",       // a line of the replayed script was refused
    "crash",                // the run ended by a signal, or did not end in time
};

struct Violation {
    std::string invariant;
    std::string detail;
};

// What an application received, as far as the model needs it.
struct Delivery {
    std::string application;
    std::uint32_t type = 0;
    std::int64_t lines1 = 0, lines2 = 0, points1 = 0, points2 = 0, continuous = 0, phase = 0, momentum = 0;
    double fixed1 = 0, fixed2 = 0;
    std::int64_t button = 0, key = 0;
    std::uint64_t flags = 0;
};

class Model {
public:
    explicit Model(double tapTimeoutSeconds) : tapTimeout_(tapTimeoutSeconds) {}

    // A launch began on this machine (the program has finished launching); returns what the launch
    // itself broke.
    std::optional<Violation> launched(sim::Machine& machine);
    // Before and after one line ran; `after` returns the first violation it finds.
    void before(sim::Machine& machine, const std::vector<std::string>& words);
    std::optional<Violation> after(sim::Machine& machine, const std::vector<std::string>& words);
    // The program quit (by any road); checked before the machine ends.
    std::optional<Violation> quitted(sim::Machine& machine);

    std::uint64_t checks() const { return checks_; }

private:
    struct Switches {
        bool motion = true, noAcceleration = false, scroll = true, buttons = true;
        bool operator==(const Switches&) const = default;
    };
    double now(sim::Machine& machine) const;
    Switches stored(sim::Machine& machine) const;
    // macOS' scroll direction as the program reads it ("com.apple.swipescrolldirection", true unless a
    // boolean says otherwise).
    bool readNatural(sim::Machine& machine) const;
    void forcedReapply(sim::Machine& machine);
    void unforcedReapply(sim::Machine& machine);
    // Another process wrote `key` of the program's domain (or removed it) at `t`.
    void outsideWrite(sim::Machine& machine, const std::string& key, double t);
    bool anyRefusal() const { return !refusing_.empty(); }
    std::optional<Violation> checkServices(sim::Machine& machine, bool programGone);
    // The tap was live through the step, with Accessibility, nothing disabling it lately and `wanted`.
    bool tapClean(sim::Machine& machine, std::uint32_t type, bool wanted);
    std::optional<Violation> checkWheelDeliveries(sim::Machine& machine,
                                                  const std::vector<std::string>& words);
    // Every gesture event delivered in a scroll step is one its device made, unchanged.
    std::optional<Violation> checkScroll(sim::Machine& machine, const std::vector<std::string>& words);
    std::optional<Violation> checkButton(sim::Machine& machine, const std::vector<std::string>& words);
    std::optional<Violation> checkModifiers(sim::Machine& machine);
    std::optional<Violation> checkMenu(sim::Machine& machine);
    // After a row of the menu was clicked or pressed.
    std::optional<Violation> checkSwitched(sim::Machine& machine, const std::string& title);
    std::optional<Violation> checkFiles(sim::Machine& machine);
    std::vector<Delivery> takeDeliveries();
    // The "Asked" key of a permission as the program reads it (missing is false); none for a value of a
    // kind the model does not judge.
    std::optional<bool> asked(sim::Machine& machine, sim::Permission permission) const;
    // The program's mouse tap is there and enabled.
    bool mouseTapLive(sim::Machine& machine) const;
    // The permission the switches that are on still lack, as the program decides it: Accessibility
    // while the wheel or the buttons are on and the tap does not run, else Input Monitoring while
    // Motion is on and it is not granted.
    std::optional<sim::Permission> missing(sim::Machine& machine, bool tapLive, bool inputMonitoring) const;
    // The program's own asks (system requests and panes opened) in a step or a launch, judged against
    // what the step allowed.
    // `grantItem`: the step chose the menu's grant item; `prompt`: a moment the program asks on its own
    // (a launch, a switch that needs a permission turned on).
    std::optional<Violation> checkAsks(sim::Machine& machine, const std::string& step, bool grantItem,
                                       bool prompt);
    std::optional<Violation> checkGrantItem(sim::Machine& machine);
    void check() { ++checks_; }

    double tapTimeout_;
    std::uint64_t checks_ = 0;

    // What the program has in effect, as the model follows it; none where the model cannot tell.
    std::optional<Switches> effective_;
    bool sessionActive_ = true;
    bool programNatural_ = true; // natural scrolling as the program last read it
    bool asleep_ = false;
    // A reapply that may have failed (a service refused a write) leaves the mode pending: the next
    // reapply of any kind applies the mode of its moment.
    bool pendingPossible_ = false;
    double lastArrival_ = 0;      // when the last device was plugged in (or the launch)
    bool arrivalPending_ = false; // the reapply 1.5 s after it has not yet been accounted for
    bool switchesWrittenSinceArrival_ = false;
    double uncertainUntil_ = 0;  // a reapply is due at a moment the model does not pin down
    double lastTapFault_ = -100; // the last step that disabled or revoked the tap
    bool slowArmed_ = false;     // the tap's next callback will be too slow
    std::optional<std::string> frontmost_;

    // Services refusing writes, by product (every key, or the curves), and what each must keep.
    std::map<std::string, std::optional<std::string>> refusing_;
    std::map<std::uint64_t, std::optional<::PropertyList>> frozen_;
    std::set<std::uint64_t> knownServices_;
    std::set<std::uint64_t> unnoticed_; // mice plugged in unheard of (no notification port)
    bool preferencesRefused_ = false;   // the program's preferences writes fail
    bool menuOpenBefore_ = false;       // the status menu was open before the step
    bool rowEnabledBefore_ = false;     // the row the step clicks was there and not greyed

    bool menuFresh_ = false;
    bool tapLiveBefore_ = false;
    bool accessibilityBefore_ = false;
    std::optional<Switches> effectiveBefore_;
    std::optional<Switches> storedBefore_;
    std::vector<std::optional<::PropertyList>> tuningBefore_; // PointerSpeed, SpeedScale
    std::vector<Delivery> stepDeliveries_;
    // The events of the latest gestures as their devices made them, not yet seen delivered (a gesture
    // held up at a tap may reach its application in a later step).
    std::deque<std::vector<Delivery>> gestures_;
    std::uint64_t heldModifiers_ = 0;
    std::optional<std::uint64_t> lastFlagsChanged_;

    // Before each step (and before each launch, for the "Asked" keys): what the program's asks are
    // judged by.
    std::array<std::optional<bool>, 2> askedBefore_{false, false};
    std::array<bool, 2> grantedBefore_{};
    std::array<std::size_t, 2> requestsBefore_{};
    std::size_t panesBefore_ = 0;
    std::optional<std::string> frontBefore_;

    // The measurement files as the model last read them (a hash of the summary and its CSV, by name).
    std::map<std::string, std::size_t> checkedFiles_;

    std::mutex deliveriesMutex_;
    std::vector<Delivery> deliveries_;
};

} // namespace explore
