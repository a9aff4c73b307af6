/*
 * Follows each script step with its own idea of the program's state and reports the first
 * difference as a `Violation`. `launched` sets the starting state and installs the observer that
 * gathers delivered events under `deliveriesMutex_`; then `before` must run ahead of a command and
 * `after` behind it, since `after` compares the two sides, and `quitted` makes the last checks.
 * `effective_` holds the switches the program is taken to have applied; it is empty while timing
 * leaves them open, and checks that depend on it are then skipped. Measurement files are judged
 * apart from this, from their own text.
 */
#include "Explorer/Model.hpp"

#include "Explorer/Curves.hpp"

#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Input/Keyboard.hpp"
#include "Simulator/Input/ScrollDevices.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Preferences/PropertyListFile.hpp"
#include "Simulator/System/Menus.hpp"
#include "Simulator/System/Privacy.hpp"
#include "Simulator/System/UserFiles.hpp"
#include "Simulator/System/Workspace.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

namespace explore {

namespace {

constexpr std::string_view programDomain = "org.tavrin.Tavrin";
// Seconds the model waits after a device arrives before it takes the program's reapply as done. A
// device plugged in at 20 s is settled from 21.51 s on, `slack` included.
constexpr double arrivalDelay = 1.5;
// How long after a grant or revoke of Accessibility the model leaves open what the program has
// noticed; `after` adds `slack` and stores the end in `uncertainUntil_`.
constexpr double accessibilityDelay = 0.5;
constexpr double slack = 0.01;
// `checkModifiers` compares these four keys alone; other flag bits may differ without a violation.
constexpr std::uint64_t modifierMask =
    sim::eventFlag::shift | sim::eventFlag::control | sim::eventFlag::option | sim::eventFlag::command;

// A stored switch as the program reads it: a boolean, or a number holding 0 or 1; anything else is
// the default.
bool storedBool(const std::optional<::PropertyList>& value, bool fallback) {
    if (!value) {
        return fallback;
    }
    if (const auto* flag = value->boolean()) {
        return *flag;
    }
    // Stricter than `asked`: here 2 gives the default, there any number but 0 is true.
    if (const auto number = value->numberValue(); number && (*number == 0 || *number == 1)) {
        return *number == 1;
    }
    return fallback;
}

bool isMouse(sim::DeviceKind kind) {
    return kind == sim::DeviceKind::wheelMouse || kind == sim::DeviceKind::magicMouse;
}

// macOS' own curves: none, or the empty list that puts them back.
bool macOSCurves(const std::optional<::PropertyList>& curves) {
    return !curves || (curves->array() != nullptr && curves->array()->empty());
}

std::string shown(const std::optional<::PropertyList>& value) {
    if (!value) {
        return "(none)";
    }
    auto text = value->compactDescription();
    return text.size() > 160 ? text.substr(0, 160) + "..." : text;
}

// Together with `isTuningKey` this decides in `outsideWrite` how a foreign write is taken: a
// switch waits for the next reapply, a changed tuning value causes one at once.
bool isSwitchKey(std::string_view key) {
    return key == "Enabled" || key == "NoAcceleration" || key == "Scroll" || key == "Buttons";
}

bool isTuningKey(std::string_view key) {
    return key == "PointerSpeed" || key == "SpeedScale";
}

// Copies just the fields that matter for the event's type and leaves the rest at their defaults.
// `checkScroll` also passes the device's own events through here, so that both sides of its
// comparison are built alike.
Delivery deliveryOf(const std::string& application, const sim::Event& event) {
    Delivery d;
    d.application = application;
    d.type = event.type;
    d.flags = event.flags;
    using namespace sim::eventField;
    if (event.type == sim::eventType::scrollWheel) {
        d.lines1 = event.integerField(scrollDeltaAxis1);
        d.lines2 = event.integerField(scrollDeltaAxis2);
        d.fixed1 = event.doubleField(scrollFixedPtDeltaAxis1);
        d.fixed2 = event.doubleField(scrollFixedPtDeltaAxis2);
        d.points1 = event.integerField(scrollPointDeltaAxis1);
        d.points2 = event.integerField(scrollPointDeltaAxis2);
        d.continuous = event.integerField(scrollIsContinuous);
        d.phase = event.integerField(scrollPhase);
        d.momentum = event.integerField(scrollMomentumPhase);
    } else if (event.type == sim::eventType::otherMouseDown || event.type == sim::eventType::otherMouseUp) {
        d.button = event.integerField(mouseButtonNumber);
    } else if (event.type == sim::eventType::keyDown || event.type == sim::eventType::keyUp) {
        d.key = event.integerField(keyboardKeycode);
    }
    return d;
}

// The same scroll, field for field, as an application reads it.
bool sameScroll(const Delivery& a, const Delivery& b) {
    // The application and the flags are left out: the events `checkScroll` expects are made with
    // no application name. The fractions are compared exactly, as an untouched event carries the
    // same numbers.
    return a.type == b.type && a.lines1 == b.lines1 && a.lines2 == b.lines2 && a.fixed1 == b.fixed1 &&
           a.fixed2 == b.fixed2 && a.points1 == b.points1 && a.points2 == b.points2 &&
           a.continuous == b.continuous && a.phase == b.phase && a.momentum == b.momentum;
}

std::string describeDeliveries(const std::vector<Delivery>& deliveries) {
    std::ostringstream out;
    for (const auto& d : deliveries) {
        out << " [" << sim::typeName(d.type);
        if (d.type == sim::eventType::scrollWheel) {
            out << " lines=" << d.lines1 << "," << d.lines2 << " fixed=" << d.fixed1 << "," << d.fixed2
                << " points=" << d.points1 << "," << d.points2 << " continuous=" << d.continuous;
        } else if (d.button != 0) {
            out << " button=" << d.button;
        } else if (d.key != 0 || d.type == sim::eventType::keyDown) {
            // Key code 0 is a real key (A on a Mac), so a key down is shown even with 0.
            out << " key=" << d.key;
        }
        out << " flags=0x" << std::hex << d.flags << std::dec << "]";
    }
    return out.str();
}

// --- Measurement files, as the model reads them ---

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One line of a measurement's CSV, each ratio as the file writes it.
struct WindowRow {
    // The order of the fields is the order of the CSV's columns; `readWindows` fills them by
    // position, so a change here must go along with the header there.
    double countsPerSecond = 0, pointsPerCount = 0, cursorPointsPerCount = 0, countsPerReport = 0;
    double reportsPerSecond = 0;
    int phase = 0;
};

// The speed bins' edges in counts a second, as a measurement's curve bins its windows.
constexpr std::array<double, 18> speedEdges{200,  400,   700,   1000,  1500,  2200,  3200,  4500,   6500,
                                            9000, 13000, 18000, 26000, 37000, 52000, 75000, 110000, 160000};

// A bin includes its lower edge and not its upper one: 700 lies in bin 2, from 700 to 1000. Speeds
// below 200 or from 160000 up have no bin. The 18 edges bound 17 bins.
std::optional<std::size_t> binOf(double countsPerSecond) {
    for (std::size_t k = 0; k + 1 < speedEdges.size(); ++k) {
        if (speedEdges[k] <= countsPerSecond && countsPerSecond < speedEdges[k + 1]) {
            return k;
        }
    }
    return std::nullopt;
}

// The element at ⌊n × numerator / denominator⌋ of the sorted values.
double elementAt(std::vector<double> values, std::size_t numerator, std::size_t denominator) {
    // Sorts its own copy. Of 20 values, 9/10 takes index 18 and 1/2 index 10. The list must not be
    // empty, and the fraction must be below 1, or the index runs past the end.
    std::sort(values.begin(), values.end());
    return values[values.size() * numerator / denominator];
}

// A whole number the document rounded (halves away from zero) beside the same value as the CSV wrote it
// (to the nearest, halves to even): equal, or one more where the value was a half.
bool sameWhole(double document, double csv) {
    // A value of 2.5 is 3 in the document and 2 in the CSV, and passes because 2 is even. 3.5 is 4
    // in both, so 4 beside 3 is refused.
    return document == csv || (document == csv + 1 && std::fmod(csv, 2) == 0);
}

// The CSV of a measurement's windows: its header, then six numbers a line, the phase 1 to 3.
std::variant<std::vector<WindowRow>, std::string> readWindows(const std::string& text) {
    // Gives the rows, or the text of the first problem found, which callers put behind the file's
    // name.
    const std::string header =
        "countsPerSecond,pointsPerCount,cursorPointsPerCount,countsPerReport,reportsPerSecond,phase";
    // An empty file fails here too. A last line without its line feed may have been cut short, so
    // none of its numbers could be relied on.
    if (!text.ends_with('\n')) {
        return std::string("does not end in a line feed");
    }
    std::vector<WindowRow> rows;
    std::stringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (number == 1) {
            if (line != header) {
                return "begins with \"" + line + "\", not the header";
            }
            continue;
        }
        std::vector<double> cells;
        std::stringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, ',')) {
            char* end = nullptr;
            const double value = std::strtod(cell.c_str(), &end);
            // `strtod` must use the whole cell, so `12x` is refused; `nan` and `inf` do parse and
            // are caught by `isfinite`.
            if (cell.empty() || end == nullptr || *end != '\0' || !std::isfinite(value)) {
                return "line " + std::to_string(number) + " holds \"" + cell + "\", not a number";
            }
            cells.push_back(value);
        }
        if (cells.size() != 6) {
            return "line " + std::to_string(number) + " has " + std::to_string(cells.size()) +
                   " fields, not 6";
        }
        const int phase = static_cast<int>(cells[5]);
        // A phase such as 2.5 becomes 2 by the cast and differs from the cell, so it is refused.
        // `cell` still holds the line's last field for the message.
        if (cells[5] != phase || phase < 1 || phase > 3) {
            return "line " + std::to_string(number) + " has the phase " + cell + ", not 1, 2 or 3";
        }
        rows.push_back(WindowRow{cells[0], cells[1], cells[2], cells[3], cells[4], phase});
    }
    return rows;
}

// The name a document's file must have: "mac-", the mode's letters with each blank a "-", "-", the
// polling rate, "hz.json". None for a mode beyond plain ASCII, whose letters the model does not judge.
std::optional<std::string> expectedName(const std::string& mode, double pollingHz) {
    // The mode `Precision On` at 1000 Hz gives `mac-precision-on-1000hz.json`. Digits and
    // punctuation are dropped, and the rate loses any fraction.
    std::string kept;
    for (const char c : mode) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return std::nullopt;
        }
        if (c == ' ') {
            kept += '-';
        } else if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            kept += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return "mac-" + kept + "-" + std::to_string(static_cast<long long>(pollingHz)) + "hz.json";
}

// Where the document's curve differs from the one the rows give when each row of `bins` lies in the bin
// it names (none: in no bin), with the number of the document's entries that agreed before it; none when
// they agree.
struct CurveDifference {
    // `checkMeasurement` tries several placements of the rows and reports the difference with the
    // largest number here, the one that got furthest along the curve.
    std::size_t agreed = 0;
    std::string detail;
};
std::optional<CurveDifference> curveDifference(const nlohmann::json& curve,
                                               const std::vector<WindowRow>& rows,
                                               const std::vector<std::optional<std::size_t>>& bins) {
    std::array<std::vector<const WindowRow*>, speedEdges.size() - 1> members;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (bins[i]) {
            members[*bins[i]].push_back(&rows[i]);
        }
    }
    std::size_t entry = 0;
    for (std::size_t k = 0; k < members.size(); ++k) {
        const auto& bin = members[k];
        // Bins with fewer than 5 rows have no entry in the curve. Passing over one leaves `entry`
        // where it is, so the next full bin is held against the next entry in the document, in
        // rising order of speed.
        if (bin.size() < 5) {
            continue;
        }
        const std::string where = "the bin from " + std::to_string(static_cast<int>(speedEdges[k])) +
                                  " counts a second (" + std::to_string(bin.size()) + " rows)";
        if (entry >= curve.size()) {
            return CurveDifference{entry, where + " is missing from the curve"};
        }
        const auto& e = curve[entry++];
        const auto column = [&](double WindowRow::*field) {
            std::vector<double> values;
            for (const auto* row : bin) {
                values.push_back(row->*field);
            }
            return values;
        };
        // A missing key, a value that is no number and an entry that is no object all give none,
        // so malformed entries end in a violation and not in an exception.
        const auto number = [&](const char* key) {
            return e.contains(key) && e[key].is_number() ? std::optional(e[key].get<double>()) : std::nullopt;
        };
        const auto cps = number("countsPerSecond");
        const auto ppc = number("pointsPerCount");
        const auto cursor = number("cursorPointsPerCount");
        const auto cpr = number("countsPerReport");
        const auto windows = number("windows");
        if (!cps || !ppc || !cursor || !cpr || !windows) {
            return CurveDifference{entry, where + ": its entry " + e.dump() + " lacks a number"};
        }
        // Three medians, and the 75th percentile for the cursor: in a bin of 8 rows, the elements
        // at 4 and at 6 of the sorted column.
        const double wantCps = elementAt(column(&WindowRow::countsPerSecond), 1, 2);
        const double wantPpc = elementAt(column(&WindowRow::pointsPerCount), 1, 2);
        const double wantCursor = elementAt(column(&WindowRow::cursorPointsPerCount), 3, 4);
        // The 0.0055 allowed below is half a step of 2 decimals (0.005) and half a step of 3
        // (0.0005) together; the 1e-9 covers the binary error of the subtraction.
        const double wantCpr = elementAt(column(&WindowRow::countsPerReport), 1, 2);
        // The document rounds what the CSV already rounded: to 4 decimals both (a unit apart at most), and
        // counts a report to 2 decimals from the CSV's 3.
        if (*windows != static_cast<double>(bin.size()) || !sameWhole(*cps, wantCps) ||
            std::abs(*ppc - wantPpc) > 1e-4 + 1e-9 || std::abs(*cursor - wantCursor) > 1e-4 + 1e-9 ||
            std::abs(*cpr - wantCpr) > 0.0055 + 1e-9) {
            std::ostringstream want;
            want << "{countsPerSecond " << wantCps << ", pointsPerCount " << wantPpc
                 << ", cursorPointsPerCount " << wantCursor << ", countsPerReport " << wantCpr << ", windows "
                 << bin.size() << "}";
            return CurveDifference{entry, where + ": the curve says " + e.dump() + " where the rows give " +
                                              want.str()};
        }
    }
    if (entry != curve.size()) {
        return CurveDifference{entry, "the curve has " + std::to_string(curve.size()) +
                                          " entries where the rows fill " + std::to_string(entry) +
                                          " bins of 5 or more"};
    }
    return std::nullopt;
}

// A measurement's JSON summary (and its CSV, when there is one) as the model reads them: the summary
// parses, its file name is its mode and rate, and what it says of the windows is what the CSV's rows
// give: how many, the polling rate (the 90th percentile of reports a second) and its median, and the
// curve, bin by bin.
std::optional<Violation> checkMeasurement(const std::string& name, const std::string& text,
                                          const std::optional<std::string>& csv) {
    const auto fail = [&](const std::string& detail) {
        return std::optional(Violation{"measurement-files", name + ": " + detail});
    };
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return fail("does not parse as a JSON object");
    }
    const auto pointer = document.find("pointer");
    const auto polling = document.find("pollingHz");
    const auto median = document.find("pollingHzMedian");
    const auto samples = document.find("samples");
    const auto curve = document.find("curve");
    if (pointer == document.end() || !pointer->is_string() || polling == document.end() ||
        !polling->is_number() || median == document.end() || !median->is_number() ||
        samples == document.end() || !samples->is_number_integer() || curve == document.end() ||
        !curve->is_array()) {
        return fail("lacks pointer, pollingHz, pollingHzMedian, samples or curve of their types");
    }
    const double pollingHz = polling->get<double>();
    if (const auto want = expectedName(pointer->get<std::string>(), pollingHz); want && *want != name) {
        return fail("the file of " + pointer->dump() + " at " + polling->dump() + " Hz should be named " +
                    *want);
    }
    if (!csv) {
        return std::nullopt;
    }
    auto read = readWindows(*csv);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        return fail("its CSV " + *problem);
    }
    const auto& rows = std::get<std::vector<WindowRow>>(read);
    if (samples->get<std::int64_t>() != static_cast<std::int64_t>(rows.size())) {
        return fail("says " + samples->dump() + " samples where its CSV has " + std::to_string(rows.size()) +
                    " rows");
    }
    std::vector<double> rates;
    for (const auto& row : rows) {
        rates.push_back(row.reportsPerSecond);
    }
    // `elementAt` cannot take an empty list; with no rows both rates are due to be 0.
    const double wantHz = rows.empty() ? 0 : elementAt(rates, 9, 10);
    const double wantMedian = rows.empty() ? 0 : elementAt(rates, 1, 2);
    if (!sameWhole(pollingHz, wantHz)) {
        return fail("says pollingHz " + polling->dump() + " where its CSV's reports a second give " +
                    std::to_string(static_cast<long long>(wantHz)));
    }
    if (!sameWhole(median->get<double>(), wantMedian)) {
        return fail("says pollingHzMedian " + median->dump() + " where its CSV's reports a second give " +
                    std::to_string(static_cast<long long>(wantMedian)));
    }
    // A row the CSV shows at an edge, rounded, may lie on either side of it (a window of 30 counts in
    // 0.03 s is 1000 counts a second, or a hair below it). The rows at one edge go below it in every
    // way when they are few, else all below or all above; the curve must match one placement.
    std::vector<std::optional<std::size_t>> bins;
    std::map<std::size_t, std::vector<std::size_t>> atEdge; // edge → its rows
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bins.push_back(binOf(rows[i].countsPerSecond));
        // Compared exactly. `binOf` has put such a row above the edge; it is noted so that the
        // loop below can try it under the edge too.
        const auto edge = std::find(speedEdges.begin(), speedEdges.end(), rows[i].countsPerSecond);
        if (edge != speedEdges.end()) {
            atEdge[static_cast<std::size_t>(edge - speedEdges.begin())].push_back(i);
        }
    }
    std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>> choices; // per edge: rows below, as bits
    std::size_t ways = 1;
    for (const auto& [edge, at] : atEdge) {
        std::vector<std::uint32_t> below;
        // Bit j stands for row j of this edge, set when the row goes below. Three rows give 8
        // patterns, 0 to 7; from five rows on, just none and all are tried, which keeps the number
        // of ways small.
        if (at.size() <= 4) {
            for (std::uint32_t bits = 0; bits < (1U << at.size()); ++bits) {
                below.push_back(bits);
            }
        } else {
            below = {0, ~0U};
        }
        // Three edges with four rows each make 16 × 16 × 16 = 4096 ways, which is still judged.
        ways *= below.size();
        choices.emplace_back(edge, std::move(below));
    }
    if (ways > 4096) {
        return std::nullopt; // too many placements to judge the curve by
    }
    std::optional<CurveDifference> deepest;
    for (std::size_t way = 0; way < ways; ++way) {
        auto placed = bins;
        // `way` is read as a number with one digit for each edge. With 4 patterns at the first
        // edge and 2 at the second, way 5 takes pattern 1 (5 mod 4) and then pattern 1 (5 / 4).
        std::size_t rest = way;
        for (const auto& [edge, below] : choices) {
            const auto bits = below[rest % below.size()];
            rest /= below.size();
            const auto& at = atEdge.at(edge);
            for (std::size_t j = 0; j < at.size(); ++j) {
                // Shifting a 32-bit number by 32 or more is undefined, so later rows all read bit
                // 31. That gives the right answer, since a list this long has the pattern 0 or all
                // ones.
                if ((bits >> std::min<std::size_t>(j, 31) & 1U) != 0) {
                    // Below the lowest edge, 200, there is no bin.
                    placed[at[j]] = edge == 0 ? std::nullopt : std::optional(edge - 1);
                }
            }
        }
        auto difference = curveDifference(*curve, rows, placed);
        // One placement that fits is enough, as the CSV's rounding does not tell which was the
        // true one.
        if (!difference) {
            return std::nullopt;
        }
        if (!deepest || difference->agreed > deepest->agreed) {
            deepest = std::move(difference);
        }
    }
    return fail(deepest->detail);
}

} // namespace

double Model::now(sim::Machine& machine) const {
    return static_cast<double>(machine.scheduler().continuousNow()) / 1e9;
}

bool Model::readNatural(sim::Machine& machine) const {
    const auto value =
        machine.part<sim::PreferencesStore>().value(sim::globalDomain, "com.apple.swipescrolldirection");
    // A missing value or one that is no boolean reads as natural scrolling on.
    return value && value->boolean() ? *value->boolean() : true;
}

// Motion is kept under `Enabled`, and `NoAcceleration` is the one switch of the four that is off
// by default. These are the values in the store now, which may differ from what `effective_` says
// is applied.
Model::Switches Model::stored(sim::Machine& machine) const {
    auto& preferences = machine.part<sim::PreferencesStore>();
    Switches s;
    s.motion = storedBool(preferences.value(programDomain, "Enabled"), true);
    s.noAcceleration = storedBool(preferences.value(programDomain, "NoAcceleration"), false);
    s.scroll = storedBool(preferences.value(programDomain, "Scroll"), true);
    s.buttons = storedBool(preferences.value(programDomain, "Buttons"), true);
    return s;
}

// Models a reapply that writes whether or not the switches changed, so the stored switches become
// the applied ones. While a refusal stands the write may have failed, and `pendingPossible_` then
// holds back the curve check.
void Model::forcedReapply(sim::Machine& machine) {
    effective_ = stored(machine);
    unnoticed_.clear(); // every mouse is written
    pendingPossible_ = anyRefusal();
}

// Models a reapply that writes the pointer settings again just where an earlier write had failed.
// Without a failure, a changed Motion or Precision stays unapplied, while the scroll and button
// switches are taken over.
void Model::unforcedReapply(sim::Machine& machine) {
    const auto now = stored(machine);
    if (pendingPossible_) {
        // An earlier write may or may not have failed, so a changed switch may or may not be
        // applied now. The model gives up its claim until a forced reapply sets `effective_`
        // again.
        if (effective_ &&
            (effective_->motion != now.motion || effective_->noAcceleration != now.noAcceleration)) {
            effective_.reset(); // applied again only if the last apply had failed
            return;
        }
        pendingPossible_ = anyRefusal();
    }
    if (effective_) {
        effective_->scroll = now.scroll;
        effective_->buttons = now.buttons;
    }
}

// Empties the shared list under its lock. Calls that ignore the result are there to drop events
// that belong to no step.
std::vector<Delivery> Model::takeDeliveries() {
    const std::lock_guard guard(deliveriesMutex_);
    std::vector<Delivery> taken;
    taken.swap(deliveries_);
    return taken;
}

// Called once the launched machine is quiet and ahead of the first `before`. Besides setting the
// state for this launch it returns a violation if the launch itself asked for a permission
// wrongly. `askedBefore_` is left as it stands, for that check.
std::optional<Violation> Model::launched(sim::Machine& machine) {
    machine.part<sim::WindowServer>().setDeliveryObserver(
        [this](const std::string& application, const sim::Event& event) {
            // No check reads pointer movement, and it could fill the list, which stops at 100000
            // events.
            if (event.type == sim::eventType::mouseMoved || event.type == sim::eventType::leftMouseDragged ||
                event.type == sim::eventType::rightMouseDragged ||
                event.type == sim::eventType::otherMouseDragged) {
                return;
            }
            const std::lock_guard guard(deliveriesMutex_);
            if (deliveries_.size() < 100'000) {
                deliveries_.push_back(deliveryOf(application, event));
            }
        });
    refusing_.clear();
    preferencesRefused_ = false;
    frozen_.clear();
    knownServices_.clear();
    // Services already here count as known; `after` would otherwise take them for new ones holding
    // macOS' defaults.
    for (const auto id : machine.part<sim::HIDEventSystem>().serviceIds()) {
        knownServices_.insert(id);
    }
    sessionActive_ = machine.part<sim::Workspace>().isSessionActive();
    asleep_ = false;
    frontmost_ = machine.part<sim::Workspace>().frontmost();
    forcedReapply(machine);
    programNatural_ = readNatural(machine);
    // The devices present at launch cause no reapply of their own (the program drains their
    // notification unanswered): the launch's reapply wrote them. A failed write stays pending until a
    // later reapply, however soon the service takes writes again.
    lastArrival_ = now(machine);
    arrivalPending_ = false;
    switchesWrittenSinceArrival_ = false;
    uncertainUntil_ = 0;
    lastTapFault_ = -100;
    slowArmed_ = false;
    menuFresh_ = false;
    heldModifiers_ = 0;
    lastFlagsChanged_.reset();
    machine.part<sim::HIDEventSystem>().clearWrites();
    takeDeliveries();
    // The launch asks on its own, as a step would: the "Asked" keys are as the last launch left them.
    const auto& settings = machine.settings();
    // Taken from the settings the machine was started with, since the program has already asked by
    // now. The counts start at 0 because each launch has a machine of its own.
    grantedBefore_ = {settings.accessibility == sim::PermissionState::granted,
                      settings.inputMonitoring == sim::PermissionState::granted};
    requestsBefore_ = {};
    panesBefore_ = 0;
    frontBefore_ = settings.frontmostApplication;
    // `prompt` is true: a launch is a moment at which the program may ask.
    return checkAsks(machine, "the launch", false, true);
}

// Records what the step may change, for `after` to compare with. It must run with nothing between
// it and the command, and needs at least one word in `words`.
void Model::before(sim::Machine& machine, const std::vector<std::string>& words) {
    // Drops what arrived since the last step, so that the next `takeDeliveries` holds this step's
    // events.
    takeDeliveries();
    auto& windowServer = machine.part<sim::WindowServer>();
    // The wheel and the buttons can be tapped apart, so the tap that matters for this command is
    // looked up; commands other than `button` get the scroll tap.
    const auto type = words[0] == "button" ? sim::eventType::otherMouseDown : sim::eventType::scrollWheel;
    tapLiveBefore_ = windowServer.liveActiveTaps(type) > 0;
    accessibilityBefore_ = machine.part<sim::Privacy>().isGranted(sim::Permission::accessibility);
    effectiveBefore_ = effective_;
    storedBefore_ = stored(machine);
    auto& privacy = machine.part<sim::Privacy>();
    for (const auto permission : {sim::Permission::accessibility, sim::Permission::inputMonitoring}) {
        const auto i = static_cast<std::size_t>(permission);
        askedBefore_[i] = asked(machine, permission);
        grantedBefore_[i] = privacy.isGranted(permission);
        requestsBefore_[i] = privacy.requests(permission);
    }
    panesBefore_ = machine.part<sim::Workspace>().urlsOpened();
    menuOpenBefore_ = false;
    rowEnabledBefore_ = false;
    if (words[0] == "click" || words[0] == "press") {
        // The menus are read on the machine's main thread. With no menu open or no row of that
        // title, `rowEnabledBefore_` stays false and `checkSwitched` is not run.
        machine.onMain([&] {
            auto& menus = machine.part<sim::Menus>();
            menuOpenBefore_ = menus.isOpen();
            if (const auto open = menus.openMenu()) {
                for (const auto& row : sim::Menus::describe(*open)) {
                    if (words.size() > 1 && row.title == words[1]) {
                        rowEnabledBefore_ = row.enabled;
                    }
                }
            }
        });
    }
    frontBefore_ = machine.part<sim::Workspace>().frontmost();
    tuningBefore_.clear();
    auto& preferences = machine.part<sim::PreferencesStore>();
    // The order matters: `outsideWrite` reads `PointerSpeed` at 0 and `SpeedScale` at 1.
    for (const char* key : {"PointerSpeed", "SpeedScale"}) {
        tuningBefore_.push_back(preferences.value(programDomain, key));
    }
}

// Takes in one key written by another process. A switch key causes no reapply by itself, so the
// stored and the applied switch may differ from here on. Keys that are neither switch nor tuning
// change nothing.
void Model::outsideWrite(sim::Machine& machine, const std::string& key, double t) {
    if (isSwitchKey(key)) {
        // An open menu still shows the old switch, so `checkMenu` must wait until the menu is
        // opened again.
        menuFresh_ = false;
        // If a device arrived shortly before, its reapply may fall on either side of this write;
        // `after` then drops `effective_` instead of choosing.
        switchesWrittenSinceArrival_ = true;
        // Inside the window after a permission change the program may apply the switches before or
        // after this write, so the model cannot say which it holds.
        if (t < uncertainUntil_) {
            effective_.reset();
        }
    } else if (isTuningKey(key)) {
        auto& preferences = machine.part<sim::PreferencesStore>();
        const auto before = tuningBefore_[key == "PointerSpeed" ? 0 : 1];
        const auto nowValue = preferences.value(programDomain, key);
        // The kind counts as well as the value, so an integer 1 replaced by a real 1.0 is a
        // change.
        const bool changed =
            before.has_value() != nowValue.has_value() ||
            (before && nowValue && !(before->kind() == nowValue->kind() && *before == *nowValue));
        if (changed) {
            // A new tuning value is taken to make the program write the curves anew, and any
            // switch written before goes in with it.
            forcedReapply(machine);
        } else if (effective_) {
            const auto s = stored(machine);
            if (s.motion != effective_->motion || s.noAcceleration != effective_->noAcceleration) {
                effective_.reset();
            }
        }
    }
}

// First brings the model's state up to date with the command, then with what followed from it
// (System Settings left, the arrival delay over, refusals), and checks after that. The order
// matters: a check made sooner would hold the machine against the state before the step. The first
// violation ends the function.
std::optional<Violation> Model::after(sim::Machine& machine, const std::vector<std::string>& words) {
    const double t = now(machine);
    const auto& command = words[0];
    auto& hid = machine.part<sim::HIDEventSystem>();
    const auto arg = [&](std::size_t i) { return i < words.size() ? words[i] : std::string(); };

    if (command == "sleep") {
        asleep_ = true;
    } else if (command == "wake") {
        if (asleep_) {
            // macOS starts every service from its defaults after wake, and the program reapplies.
            for (auto& [id, value] : frozen_) {
                // A service that refuses writes cannot get its curves back after wake, so from now
                // on it must hold none.
                value.reset();
            }
            programNatural_ = readNatural(machine);
            forcedReapply(machine);
        }
        asleep_ = false;
    } else if (command == "session") {
        sessionActive_ = arg(1) == "activate";
        if (sessionActive_) {
            programNatural_ = readNatural(machine);
        }
        // Both directions reapply. While the session is inactive `checkServices` expects macOS'
        // own curves, as `shaped` is then false.
        forcedReapply(machine);
    } else if (command == "plug" && !machine.settings().refuseNotificationPort) {
        // A second device plugged in before the delay is over starts it again, and the checks of
        // the curves wait for the later one.
        lastArrival_ = t;
        arrivalPending_ = true;
        switchesWrittenSinceArrival_ = false;
    } else if (command == "click" || command == "press") {
        const auto title = arg(1);
        // A switched row reapplies with force; a greyed one ignores the click. Where the program's
        // writes fail the switch flips all the same: the session keeps what the disk refused.
        if (storedBefore_ && !(stored(machine) == *storedBefore_)) {
            forcedReapply(machine);
        }
    } else if (command == "menu") {
        if (arg(1) == "close") {
            menuFresh_ = false;
        } else {
            menuFresh_ = true;
            unforcedReapply(machine);
        }
    } else if ((command == "defaults" && (arg(1) == "write" || arg(1) == "delete") &&
                arg(2) == programDomain) ||
               (command == "fault" && arg(1) == "preferences" && arg(2) == "damage")) {
        // Another process wrote a key, or left the file damaged, which reads as every key missing.
        const std::vector<std::string> keys =
            command == "defaults" ? std::vector<std::string>{arg(3)}
                                  : std::vector<std::string>{"Enabled", "NoAcceleration", "Scroll",
                                                             "Buttons", "PointerSpeed",   "SpeedScale"};
        for (const auto& key : keys) {
            outsideWrite(machine, key, t);
        }
    } else if (command == "grant" || command == "revoke") {
        if (arg(1) == "accessibility") {
            // At 10 s this opens a window to 10.51 s in which the curve, wheel and button checks
            // hold back. The tap may go or come as well, so `lastTapFault_` is set too.
            uncertainUntil_ = t + accessibilityDelay + slack;
            lastTapFault_ = t;
            unforcedReapply(machine);
        }
    } else if (command == "tap") {
        lastTapFault_ = t;
        // The next event through the tap waits out the timeout and passes as it came.
        slowArmed_ = slowArmed_ || arg(1) == "timeout";
    } else if (command == "settings" && arg(1) == "natural-scrolling") {
        // System Settings posts its notification, and the program reads the setting again.
        programNatural_ = readNatural(machine);
    } else if (command == "fault" && arg(1) == "preferences" && arg(2) != "damage") {
        preferencesRefused_ = arg(2) == "refuse";
    } else if (command == "fault" && arg(1) == "hid") {
        const auto product = arg(3);
        if (arg(2) == "refuse") {
            std::optional<std::string> key;
            // Without a key the refusal covers all properties, kept as none in `refusing_`.
            if (words.size() > 4) {
                key = words[4];
            }
            refusing_[product] = key;
            // From here a write can fail. Lifting the refusal does not reset this: a failed write
            // waits for a later reapply, and until then the curves are not judged.
            pendingPossible_ = true;
        } else {
            refusing_.erase(product);
        }
    }
    // Leaving System Settings reapplies with force, whoever comes to the front: an application the
    // step activated, or the program itself as it asks for a permission.
    const auto front = machine.part<sim::Workspace>().frontmost();
    if (frontmost_ == "com.apple.systempreferences" && front != frontmost_) {
        programNatural_ = readNatural(machine);
        forcedReapply(machine);
    }
    frontmost_ = front;
    if (arrivalPending_ && t >= lastArrival_ + arrivalDelay + slack) {
        arrivalPending_ = false;
        if (switchesWrittenSinceArrival_) {
            effective_.reset();
        } else {
            forcedReapply(machine);
        }
    }
    // Services that refuse the curves keep what they held when the refusal began; a new one starts
    // from macOS' defaults.
    for (const auto& service : hid.services()) {
        const bool fresh = knownServices_.insert(service.id).second;
        if (fresh && machine.settings().refuseNotificationPort) {
            // Without a notification port the program does not hear of the device: it keeps macOS'
            // settings until the next forced reapply writes every mouse.
            unnoticed_.insert(service.id);
        }
        const auto product = service.properties.find(std::string(sim::productKey));
        if (product == service.properties.end() || product->second.string() == nullptr) {
            continue;
        }
        const auto refusal = refusing_.find(*product->second.string());
        // Freezes when the refusal covers everything or names the curves; a refusal of another key
        // leaves the curves writable.
        const bool freezes =
            refusal != refusing_.end() && (!refusal->second || *refusal->second == sim::userCurvesKey);
        if (!freezes) {
            frozen_.erase(service.id);
            continue;
        }
        // Recorded at the first step that sees the refusal and then left alone, so later steps
        // compare with this value. A service just plugged in starts with none, whatever it shows
        // now.
        if (!frozen_.contains(service.id)) {
            const auto curves = service.properties.find(std::string(sim::userCurvesKey));
            frozen_[service.id] = fresh || curves == service.properties.end()
                                      ? std::nullopt
                                      : std::optional<::PropertyList>(curves->second);
        }
    }

    auto deliveries = takeDeliveries();
    if (auto violation = checkServices(machine, false)) {
        return violation;
    }
    // The wheel and button checks read this step's deliveries.
    stepDeliveries_ = std::move(deliveries);
    if (slowArmed_ && (command == "wheel" || command == "button")) {
        if (!tapLiveBefore_ || !sessionActive_ || asleep_) {
            return checkModifiers(machine); // the event did not meet the tap: the slow callback waits
        }
        // This step's first event met the slow callback: the tap was disabled and enabled again.
        slowArmed_ = false;
        // The tap was off for a while, so `tapClean` holds the wheel and button checks back until
        // the timeout and a second more have passed.
        lastTapFault_ = t;
        return checkModifiers(machine);
    }
    if (command == "wheel") {
        if (auto violation = checkWheelDeliveries(machine, words)) {
            return violation;
        }
    } else if (command == "scroll") {
        if (auto violation = checkScroll(machine, words)) {
            return violation;
        }
    } else if (command == "button" && words.size() == 3) {
        if (auto violation = checkButton(machine, words)) {
            return violation;
        }
    }
    if (auto violation = checkModifiers(machine)) {
        return violation;
    }
    if (auto violation = checkMenu(machine)) {
        return violation;
    }
    // A click counts as switching just where the row could be clicked: a menu was open and the row
    // not greyed as the step began.
    if ((command == "click" || command == "press") && menuOpenBefore_ && rowEnabledBefore_) {
        if (auto violation = checkSwitched(machine, arg(1))) {
            return violation;
        }
    }
    if (command == "menu" && arg(1) != "close") {
        if (auto violation = checkGrantItem(machine)) {
            return violation;
        }
    }
    {
        const bool clicked = command == "click" || command == "press";
        const auto title = arg(1);
        const bool grantItem = clicked && title.starts_with("Allow ");
        // A row of a switch that needs a permission, switched on.
        bool switchedOn = false;
        if (clicked && storedBefore_) {
            // Whether the write took or not (a full disk): the program asks as it switches.
            switchedOn = (title == "Motion" && !storedBefore_->motion) ||
                         (title == "Scroll Wheel" && !storedBefore_->scroll) ||
                         (title == "Buttons" && !storedBefore_->buttons);
        }
        std::string line;
        for (const auto& word : words) {
            line += (line.empty() ? "" : " ") + word;
        }
        if (auto violation = checkAsks(machine, "`" + line + "`", grantItem, switchedOn)) {
            return violation;
        }
    }
    if (command == "hand" || command == "measure") {
        if (auto violation = checkFiles(machine)) {
            return violation;
        }
    }
    return std::nullopt;
}

// Three answers: false when nothing is stored, the stored flag or number, and none for a type the
// model does not judge, such as a text. `checkAsks` compares with `== true` and `== false`, and
// none equals neither.
std::optional<bool> Model::asked(sim::Machine& machine, sim::Permission permission) const {
    const auto value = machine.part<sim::PreferencesStore>().value(
        programDomain,
        permission == sim::Permission::accessibility ? "AskedAccessibility" : "AskedInputMonitoring");
    if (!value) {
        return false;
    }
    if (const auto* flag = value->boolean()) {
        return *flag;
    }
    if (const auto number = value->numberValue()) {
        return *number != 0;
    }
    return std::nullopt;
}

// One live tap for either kind of event is enough. `missing` goes by this and not by the
// permission, which may be granted while no tap has come up yet.
bool Model::mouseTapLive(sim::Machine& machine) const {
    auto& windowServer = machine.part<sim::WindowServer>();
    return windowServer.liveActiveTaps(sim::eventType::scrollWheel) +
               windowServer.liveActiveTaps(sim::eventType::otherMouseDown) >
           0;
}

// Names one permission at a time, Accessibility first. With Motion and Scroll Wheel on and neither
// permission there, it gives Accessibility; Input Monitoring comes up once a tap is live or both
// tap switches are off.
std::optional<sim::Permission> Model::missing(sim::Machine& machine, bool tapLive,
                                              bool inputMonitoring) const {
    const auto s = stored(machine);
    if ((s.scroll || s.buttons) && !tapLive) {
        return sim::Permission::accessibility;
    }
    if (s.motion && !inputMonitoring) {
        return sim::Permission::inputMonitoring;
    }
    return std::nullopt;
}

// Three parts: requests that were made must have been allowed, panes that were opened must have
// been due, and a request that was due must have been made. `grantItem` says the user chose the
// menu's `Allow` row, `prompt` that the launch or a switch turned on gave a reason to ask.
std::optional<Violation> Model::checkAsks(sim::Machine& machine, const std::string& step, bool grantItem,
                                          bool prompt) {
    auto& privacy = machine.part<sim::Privacy>();
    auto& workspace = machine.part<sim::Workspace>();
    // Index 0 is Accessibility and 1 Input Monitoring here and in `needed`, while `requests` is
    // indexed by the enum's value; the two orders must agree.
    const std::array<const char*, 2> names{"Accessibility", "Input Monitoring"};
    std::array<std::size_t, 2> requests{};
    for (const auto permission : {sim::Permission::accessibility, sim::Permission::inputMonitoring}) {
        const auto i = static_cast<std::size_t>(permission);
        requests[i] = privacy.requests(permission) - requestsBefore_[i];
    }
    const auto panes = workspace.urlsOpened() - panesBefore_;
    // Leaving System Settings asks too; so does the program itself, which comes to the front as it asks.
    const bool settingsLeft =
        frontBefore_ == "com.apple.systempreferences" && workspace.frontmost() != frontBefore_;
    const auto s = stored(machine);
    const std::array<bool, 2> needed{s.scroll || s.buttons, s.motion};
    const auto fail = [&](const std::string& detail) {
        return std::optional(Violation{"permission-asks", detail});
    };
    check();
    for (std::size_t i = 0; i < 2; ++i) {
        if (requests[i] == 0) {
            continue;
        }
        const std::string what = std::string("asked for ") + names[i] + " at " + step;
        if (!grantItem && !prompt && !settingsLeft) {
            return fail(what + ", which is no moment to ask on its own");
        }
        // Twice only where the program asked as the user chose or a switch turned on, came to the front
        // and so left System Settings, and could not store that it had asked (its writes failing).
        const bool unrecorded = settingsLeft && (grantItem || prompt) &&
                                asked(machine, i == 0 ? sim::Permission::accessibility
                                                      : sim::Permission::inputMonitoring) != true;
        if (requests[i] > (unrecorded ? 2U : 1U)) {
            return fail(what + " " + std::to_string(requests[i]) + " times");
        }
        // A permission asked for once is not asked for again; from then on the menu's row is to
        // open its pane of System Settings instead.
        if (askedBefore_[i] == true) {
            return fail(what + " though it had asked before" +
                        (grantItem ? " (its pane of System Settings was due)" : ""));
        }
        if (!needed[i]) {
            return fail(what + ", which none of the switches that are on needs");
        }
        // The user's own choice is let through, since the row can be offered for a permission that
        // is granted while the tap is not live.
        if (!grantItem && grantedBefore_[i]) {
            return fail(what + ", which was granted");
        }
    }
    if (panes > 0) {
        const auto pane = workspace.lastURLOpened().value_or("");
        const std::string what = "opened " + pane + " at " + step;
        if (!grantItem) {
            return fail(what + ", on its own");
        }
        std::optional<std::size_t> of;
        if (pane.ends_with("?Privacy_Accessibility")) {
            of = 0;
        } else if (pane.ends_with("?Privacy_ListenEvent")) {
            of = 1;
        }
        if (panes > 1 || !of) {
            return fail(what +
                        (panes > 1 ? ", " + std::to_string(panes) + " addresses" : ", no privacy pane"));
        }
        if (askedBefore_[*of] == false) {
            return fail(what + ", though it never asked for " + names[*of] + " (its request was due)");
        }
        if (!needed[*of]) {
            return fail(what + ", which none of the switches that are on needs");
        }
    }
    // One moment to ask alone (not two in one step, as where the program's coming to the front leaves
    // System Settings): the permission the switches lack is asked for exactly once if never before.
    if (prompt != settingsLeft && !grantItem) {
        const auto lacking =
            missing(machine, mouseTapLive(machine),
                    grantedBefore_[static_cast<std::size_t>(sim::Permission::inputMonitoring)]);
        for (std::size_t i = 0; i < 2; ++i) {
            if (!askedBefore_[i]) {
                continue;
            }
            // With Motion and Buttons on, nothing granted and nothing asked, one request for
            // Accessibility is due and none for Input Monitoring. Once Accessibility was asked
            // for, neither is due, as `missing` still names Accessibility.
            const bool due =
                lacking && static_cast<std::size_t>(*lacking) == i && !*askedBefore_[i] && !grantedBefore_[i];
            if (requests[i] != (due ? 1U : 0U)) {
                return fail(std::string("asked for ") + names[i] + " " + std::to_string(requests[i]) +
                            " times at " + step + " where " +
                            (lacking ? std::string(names[static_cast<std::size_t>(*lacking)]) : "nothing") +
                            " was missing and " + names[i] + " was " + (*askedBefore_[i] ? "" : "never ") +
                            "asked for before");
            }
        }
    }
    return std::nullopt;
}

// Holds the open menu against `missing`: exactly one `Allow` row when a permission is lacking and
// none when nothing is. Without an open menu it judges nothing.
std::optional<Violation> Model::checkGrantItem(sim::Machine& machine) {
    std::vector<sim::MenuItemDescription> rows;
    machine.onMain([&] {
        if (const auto open = machine.part<sim::Menus>().openMenu()) {
            rows = sim::Menus::describe(*open);
        }
    });
    if (rows.empty()) {
        return std::nullopt;
    }
    const auto lacking = missing(machine, mouseTapLive(machine),
                                 machine.part<sim::Privacy>().isGranted(sim::Permission::inputMonitoring));
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::optional<std::string> expected =
        !lacking ? std::nullopt
                 : std::optional(*lacking == sim::Permission::accessibility
                                     ? "Allow Accessibility Access" + ellipsis
                                     : "Allow Input Monitoring" + ellipsis);
    std::vector<std::string> offered;
    for (const auto& row : rows) {
        if (row.title.starts_with("Allow ")) {
            offered.push_back(row.title);
        }
    }
    check();
    // The order of the conditions matters: by the time `offered[0]` is read, exactly one row is
    // known to be there.
    if (offered.size() > 1 || (offered.size() == 1) != expected.has_value() ||
        (expected && offered[0] != *expected)) {
        return Violation{"grant-item",
                         "the menu offers " + (offered.empty() ? std::string("no grant item") : offered[0]) +
                             (offered.size() > 1 ? " and more" : "") + " where " +
                             (expected ? "\"" + *expected + "\" was due" : "no permission is missing")};
    }
    return std::nullopt;
}

// Runs after the program has quit but while its machine still stands. Notes the `Asked` keys
// first, because the check in the next `launched` takes them from `askedBefore_`.
std::optional<Violation> Model::quitted(sim::Machine& machine) {
    takeDeliveries();
    for (const auto permission : {sim::Permission::accessibility, sim::Permission::inputMonitoring}) {
        askedBefore_[static_cast<std::size_t>(permission)] = asked(machine, permission);
    }
    if (auto violation = checkServices(machine, true)) {
        return violation;
    }
    return checkFiles(machine);
}

// Judges what the services hold. While the program runs, mice must have the curves of
// `expectedCurves`, or macOS' own where the pointer is left alone; once `programGone` is set,
// macOS' own. Services that refuse the curves are judged apart.
std::optional<Violation> Model::checkServices(sim::Machine& machine, bool programGone) {
    auto& hid = machine.part<sim::HIDEventSystem>();
    const double t = now(machine);
    const auto services = hid.services();
    // A trackpad is never given curves or the linear flag.
    check();
    for (const auto& write : hid.writes()) {
        if (write.key != sim::userCurvesKey && write.key != sim::linearScalingKey) {
            continue;
        }
        for (const auto& service : services) {
            if (service.id == write.serviceId && service.kind == sim::DeviceKind::trackpad) {
                return Violation{"trackpad-untouched", write.target + " was written " + write.key};
            }
        }
    }
    hid.clearWrites();

    // True when no reapply can be under way or in doubt: no failed write waiting, the Mac awake,
    // the last arrival over by 1.51 s, and no permission change just made.
    const bool settled = effective_ && !pendingPossible_ && !asleep_ && !arrivalPending_ &&
                         t >= lastArrival_ + arrivalDelay + slack && t >= uncertainUntil_;
    const bool shaped = effective_ && effective_->motion && sessionActive_;
    auto& preferences = machine.part<sim::PreferencesStore>();
    const auto scale = tuning(preferences.value(programDomain, "SpeedScale"));
    const auto speed = tuning(preferences.value(programDomain, "PointerSpeed"));
    std::optional<::PropertyList> expected;
    // `tuning` gives none for a type the model does not judge; `expected` then stays empty and the
    // curves go unchecked.
    if (settled && shaped && scale && speed) {
        expected = expectedCurves(!effective_->noAcceleration, *scale, *speed);
    }
    for (const auto& service : services) {
        if (!isMouse(service.kind)) {
            continue;
        }
        const auto productAt = service.properties.find(std::string(sim::productKey));
        const std::string product = productAt != service.properties.end() && productAt->second.string()
                                        ? *productAt->second.string()
                                        : "?";
        const auto curvesAt = service.properties.find(std::string(sim::userCurvesKey));
        const std::optional<::PropertyList> curves = curvesAt == service.properties.end()
                                                         ? std::nullopt
                                                         : std::optional<::PropertyList>(curvesAt->second);
        // Tested ahead of `settled`, as a service that takes no curves must hold the same value at
        // any moment.
        if (const auto frozen = frozen_.find(service.id); frozen != frozen_.end()) {
            check();
            if (curves != frozen->second) {
                return Violation{"refused-service", product + " refuses writes, so it must hold " +
                                                        shown(frozen->second) +
                                                        " (what it held, or macOS' defaults "
                                                        "after wake), but it holds " +
                                                        shown(curves)};
            }
            continue;
        }
        // A refusal that does not cover the curves. Whether the program wrote the curves beside a
        // refused key is left open.
        if (refusing_.contains(product)) {
            continue;
        }
        // After the program has gone nothing more will be written, so no settling is waited for.
        if (programGone || (settled && !shaped)) {
            check();
            if (!macOSCurves(curves)) {
                return Violation{"macos-settings",
                                 product + (programGone ? " after quit" : " with the pointer macOS'") +
                                     " holds curves " + shown(curves)};
            }
        } else if (expected && !unnoticed_.contains(service.id)) {
            // Mice the program was not told of are left out until a forced reapply takes them from
            // `unnoticed_`.
            check();
            if (curves != expected) {
                return Violation{"curves", product + " holds " + shown(curves) + " where the model expects " +
                                               shown(expected) + " (" +
                                               (effective_->noAcceleration ? "constant speed" : "precision") +
                                               ")"};
            }
        }
    }
    return std::nullopt;
}

// Says whether the step can be judged by what the tap made of its events. Permission, tap and
// switch must hold on both sides of the step, since a change in its midst leaves open which events
// were converted, and the last fault must be more than the timeout and a second ago.
bool Model::tapClean(sim::Machine& machine, std::uint32_t type, bool wanted) {
    const double t = now(machine);
    const bool tapLive = machine.part<sim::WindowServer>().liveActiveTaps(type) > 0;
    const bool granted = machine.part<sim::Privacy>().isGranted(sim::Permission::accessibility);
    return !asleep_ && sessionActive_ && tapLiveBefore_ && tapLive && granted && accessibilityBefore_ &&
           effectiveBefore_ && effective_ && wanted && t - lastTapFault_ > tapTimeout_ + 1 &&
           t >= uncertainUntil_;
}

// A notch must arrive as a scroll of exactly three lines, 30 points and 3.0 in fixed point on its
// own axis, with no lines on the other. Returns without judging where `tapClean` is false.
std::optional<Violation> Model::checkWheelDeliveries(sim::Machine& machine,
                                                     const std::vector<std::string>& words) {
    const auto& deliveries = stepDeliveries_;
    const bool wanted = effectiveBefore_ && effective_ && effectiveBefore_->scroll && effective_->scroll;
    if (!tapClean(machine, sim::eventType::scrollWheel, wanted)) {
        return std::nullopt;
    }
    const int notches = std::stoi(words[2]);
    bool fast = false;
    bool horizontal = false;
    for (std::size_t i = 3; i < words.size(); ++i) {
        fast = fast || words[i] == "fast";
        horizontal = horizontal || words[i] == "horizontal";
    }
    // The program turns the sign that reached it by its own reading of natural scrolling; the wheel
    // flips it by the setting as the device finds it. Where a write from another process changed the
    // setting unannounced, the two differ and so does the direction.
    const auto global =
        machine.part<sim::PreferencesStore>().value(sim::globalDomain, "com.apple.swipescrolldirection");
    const bool deviceNatural = global && global->boolean() ? *global->boolean() : true;
    // With a value that is no boolean the direction is left unjudged, while the three lines are
    // still required.
    const bool known = !global || global->boolean() != nullptr;
    // Two notches down with equal settings give -1, so each event must hold -3 lines. If the
    // device and the program read natural scrolling differently, the factor -1 makes it 3.
    const int sign = (notches > 0 ? 1 : -1) * (deviceNatural == programNatural_ ? 1 : -1);
    std::size_t wheels = 0;
    check();
    for (const auto& d : deliveries) {
        if (d.type != sim::eventType::scrollWheel || d.continuous != 0) {
            continue; // a gesture's momentum may still be running
        }
        ++wheels;
        // Sideways, the direction is not held against `sign`; the lines and the points just have
        // to point the same way.
        const bool right = horizontal
                               ? (d.lines1 == 0 && std::abs(d.lines2) == 3 && std::abs(d.points2) == 30 &&
                                  std::abs(d.fixed2) == 3.0 && d.lines2 * d.points2 > 0)
                               : (d.lines2 == 0 && std::abs(d.lines1) == 3 && std::abs(d.points1) == 30 &&
                                  std::abs(d.fixed1) == 3.0 && (!known || d.lines1 == 3 * sign));
        if (!right || d.continuous != 0) {
            return Violation{"wheel-lines", "a notch of " + words[1] + " arrived as" +
                                                describeDeliveries({d}) + " where three lines " +
                                                (sign > 0 ? "up" : "down") + " were due"};
        }
    }
    // A count of -2 needs exactly 2 events. With `fast` the number is left open and one event is
    // enough.
    if (fast ? wheels == 0 : wheels != static_cast<std::size_t>(std::abs(notches))) {
        return Violation{"wheel-lines", std::to_string(std::abs(notches)) + " notches gave " +
                                            std::to_string(wheels) +
                                            " scroll events:" + describeDeliveries(deliveries)};
    }
    return std::nullopt;
}

std::optional<Violation> Model::checkScroll(sim::Machine& machine, const std::vector<std::string>& words) {
    // The device made its gesture as the step began, in the scroll direction of that moment. A
    // converted event is three lines on each axis that moved, which a gesture may also make by itself
    // (a finger's fastest frame of exactly 30 points): only the device's own events tell them apart.
    if (const auto device = machine.part<sim::DeviceRegistry>().find(words[1]);
        device && sim::hasTouchSurface(device->description.kind)) {
        const double dy = std::stod(words[2]);
        const double dx = words.size() > 3 ? std::stod(words[3]) : 0.0;
        std::vector<Delivery> made;
        for (const auto& timed : sim::continuousScrollEvents(device->description.kind, dy, dx,
                                                             sim::naturalScrollingEnabled(machine))) {
            made.push_back(deliveryOf({}, timed.event));
        }
        gestures_.push_back(std::move(made));
        // Momentum of an earlier gesture may arrive in later steps, so the last four are kept as
        // candidates.
        if (gestures_.size() > 4) {
            gestures_.pop_front();
        }
    }
    check();
    for (const auto& d : stepDeliveries_) {
        // A gesture's events (with a phase or a momentum phase) pass as they came: continuous, and not
        // made into three lines.
        if (d.type != sim::eventType::scrollWheel || (d.phase == 0 && d.momentum == 0)) {
            continue;
        }
        bool asMade = false;
        // The oldest gesture is searched first, and a match is taken out, so that one event of the
        // device accounts for one delivery and an extra copy is noticed once the equal ones are
        // used up.
        for (auto& gesture : gestures_) {
            const auto same = std::find_if(gesture.begin(), gesture.end(),
                                           [&](const Delivery& m) { return sameScroll(m, d); });
            if (same != gesture.end()) {
                gesture.erase(same);
                asMade = true;
                break;
            }
        }
        if (!asMade) {
            return Violation{"continuous-untouched",
                             "a gesture scroll arrived as" + describeDeliveries({d}) + ", changed"};
        }
    }
    return std::nullopt;
}

std::optional<Violation> Model::checkButton(sim::Machine& machine, const std::vector<std::string>& words) {
    const auto number = std::stoll(words[2]);
    // Buttons 3 and 4 are the ones that may become shortcuts; any other must pass as it came.
    const bool side = number == 3 || number == 4;
    std::vector<Delivery> relevant;
    for (const auto& d : stepDeliveries_) {
        if (d.type == sim::eventType::otherMouseDown || d.type == sim::eventType::otherMouseUp ||
            d.type == sim::eventType::keyDown || d.type == sim::eventType::keyUp) {
            relevant.push_back(d);
        }
    }
    // Exactly one down and one up of the same button, in that order and with no keys.
    const bool asCame = relevant.size() == 2 && relevant[0].type == sim::eventType::otherMouseDown &&
                        relevant[1].type == sim::eventType::otherMouseUp && relevant[0].button == number &&
                        relevant[1].button == number;
    const bool wanted = effectiveBefore_ && effective_ && effectiveBefore_->buttons && effective_->buttons;
    const bool converting = side && tapClean(machine, sim::eventType::otherMouseDown, wanted);
    // No tap of the program's at all (and none revoked that holds events): the button passes as it came.
    const bool noTap =
        !tapLiveBefore_ &&
        machine.part<sim::WindowServer>().liveActiveTaps(sim::eventType::otherMouseDown) == 0 &&
        accessibilityBefore_ && machine.part<sim::Privacy>().isGranted(sim::Permission::accessibility) &&
        now(machine) - lastTapFault_ > tapTimeout_ + 1 && !asleep_ && sessionActive_;
    // Three cases are judged: a side button with a clean tap, any button without a tap, and a
    // button that is no side button. A side button whose tap is in doubt is not.
    if (!converting && !(noTap || !side)) {
        return std::nullopt;
    }
    // For other buttons the switch does not matter, so `wanted` is given as true; what counts is a
    // tap steady through the step, or none.
    if (!side && !tapClean(machine, sim::eventType::otherMouseDown, true) && !noTap) {
        return std::nullopt;
    }
    check();
    if (asCame) {
        return std::nullopt;
    }
    if (converting) {
        // A whole shortcut: each key that goes down comes up again after it (its modifier keys
        // included), nothing but keys, and no half of the button.
        bool whole = !relevant.empty();
        // The keys now held. A down, B down, B up, A up leaves it empty; without the last up A
        // stays in it and the step fails.
        std::vector<std::int64_t> down;
        for (const auto& d : relevant) {
            if (d.type == sim::eventType::keyDown) {
                down.push_back(d.key);
            } else if (d.type == sim::eventType::keyUp) {
                const auto at = std::find(down.begin(), down.end(), d.key);
                if (at == down.end()) {
                    whole = false;
                    break;
                }
                down.erase(at);
            } else {
                whole = false;
                break;
            }
        }
        if (whole && down.empty()) {
            return std::nullopt;
        }
    }
    return Violation{"buttons", "button " + words[2] + " of " + words[1] + " gave" +
                                    describeDeliveries(relevant) +
                                    (converting ? ", neither a whole shortcut nor the button as it came"
                                                : ", not the button as it came")};
}

std::optional<Violation> Model::checkModifiers(sim::Machine& machine) {
    // Keeps the last report, which stays valid through later steps that bring none.
    for (const auto& d : stepDeliveries_) {
        if (d.type == sim::eventType::flagsChanged) {
            lastFlagsChanged_ = d.flags & modifierMask;
        }
    }
    if (!lastFlagsChanged_) {
        return std::nullopt;
    }
    check();
    const auto held = machine.part<sim::Keyboard>().heldFlags() & modifierMask;
    // A shortcut that ended with Command still reported as down would show here, as the keyboard
    // itself holds no key.
    if (*lastFlagsChanged_ != held) {
        return Violation{"modifiers", "applications were last told of modifiers " +
                                          sim::modifierNames(*lastFlagsChanged_) +
                                          " while the keyboard holds " +
                                          (held == 0 ? std::string("none") : sim::modifierNames(held))};
    }
    return std::nullopt;
}

std::optional<Violation> Model::checkMenu(sim::Machine& machine) {
    // The rows are compared while the open menu is known to be up to date: opening it sets
    // `menuFresh_`; closing it or a switch written by another process clears it.
    if (!menuFresh_) {
        return std::nullopt;
    }
    std::vector<sim::MenuItemDescription> rows;
    machine.onMain([&] {
        auto& menus = machine.part<sim::Menus>();
        if (const auto open = menus.openMenu()) {
            rows = sim::Menus::describe(*open);
        }
    });
    if (rows.empty()) {
        menuFresh_ = false;
        return std::nullopt;
    }
    const auto s = stored(machine);
    // The row Precision shows the opposite of the stored `NoAcceleration`. Rows not listed here
    // and rows without a switch are passed over.
    const std::map<std::string, bool> expected = {{"Motion", s.motion},
                                                  {"Precision", !s.noAcceleration},
                                                  {"Scroll Wheel", s.scroll},
                                                  {"Buttons", s.buttons}};
    for (const auto& row : rows) {
        const auto want = expected.find(row.title);
        if (want == expected.end() || !row.switchOn) {
            continue;
        }
        check();
        if (*row.switchOn != want->second) {
            return Violation{"menu-rows", "the row " + row.title + " shows " +
                                              (*row.switchOn ? "on" : "off") +
                                              " where the stored switch is " + (want->second ? "on" : "off")};
        }
    }
    return std::nullopt;
}

// Checks a click on an enabled row three times over: its own switch flipped, the other three did
// not, and, where writes are accepted, the file on disk agrees with the session. Titles that are
// no switch row return early.
std::optional<Violation> Model::checkSwitched(sim::Machine& machine, const std::string& title) {
    if (!storedBefore_) {
        return std::nullopt;
    }
    const auto s = stored(machine);
    const auto& b = *storedBefore_;
    // The row's switch, as the session holds it before and after (the row was not greyed).
    std::optional<std::pair<bool, bool>> flipped;
    if (title == "Motion") {
        flipped = {b.motion, s.motion};
    } else if (title == "Precision") {
        flipped = {b.noAcceleration, s.noAcceleration};
    } else if (title == "Scroll Wheel") {
        flipped = {b.scroll, s.scroll};
    } else if (title == "Buttons") {
        flipped = {b.buttons, s.buttons};
    }
    if (!flipped) {
        return std::nullopt;
    }
    check();
    if (flipped->first == flipped->second) {
        // Precision is the opposite of its key, so its words are turned round: `noAcceleration`
        // true reads "off", while for the other rows true reads "on".
        return Violation{"session-preferences",
                         "the row " + title + " was clicked but its switch stays " +
                             (flipped->second == (title == "Precision") ? "off" : "on") +
                             (preferencesRefused_ ? " while the disk refuses the program's writes" : "")};
    }
    // The other switches stay as the session held them, whatever the file holds.
    check();
    // Held in terms of the rows, so Precision is negated on both sides; the clicked row is passed
    // over in the loop.
    const std::array<std::pair<const char*, std::pair<bool, bool>>, 4> others{{
        {"Motion", {b.motion, s.motion}},
        {"Precision", {!b.noAcceleration, !s.noAcceleration}},
        {"Scroll Wheel", {b.scroll, s.scroll}},
        {"Buttons", {b.buttons, s.buttons}},
    }};
    for (const auto& [row, values] : others) {
        if (row != title && values.first != values.second) {
            return Violation{"session-preferences", "the row " + title + " was clicked, and the switch " +
                                                        row + " went " + (values.second ? "on" : "off") +
                                                        " with it"};
        }
    }
    // While the disk refuses, the session rightly runs ahead of the file, so the two are not
    // compared.
    if (preferencesRefused_) {
        return std::nullopt;
    }
    // Writes are accepted: this one took with it whatever the session kept while they were refused.
    // The file is read as another process reads it.
    check();
    auto& preferences = machine.part<sim::PreferencesStore>();
    // Parsed straight from the file and not through the store, so that values held just in the
    // session cannot hide a write that was lost.
    const auto file = sim::parsePropertyList(readText(preferences.fileOf(programDomain)));
    const auto* onDisk = file ? file->dictionary() : nullptr;
    if (onDisk == nullptr) {
        return Violation{"session-preferences", "the row " + title +
                                                    " was clicked with writes accepted, but the program's "
                                                    "preferences file does not read"};
    }
    const auto session = preferences.domain(programDomain);
    for (const char* key : {"Enabled", "NoAcceleration", "Scroll", "Buttons"}) {
        const auto inSession = session.find(key);
        const auto inFile = onDisk->find(key);
        const auto sessionValue =
            inSession == session.end() ? std::nullopt : std::optional<::PropertyList>(inSession->second);
        const auto fileValue =
            inFile == onDisk->end() ? std::nullopt : std::optional<::PropertyList>(inFile->second);
        // Both absent counts as equal; otherwise presence, kind and value must match, so a boolean
        // true beside the number 1 is a violation.
        if (sessionValue.has_value() != fileValue.has_value() ||
            (sessionValue && !(sessionValue->kind() == fileValue->kind() && *sessionValue == *fileValue))) {
            return Violation{"session-preferences",
                             "after the row " + title +
                                 " was clicked with writes accepted, the session holds " + key + " " +
                                 shown(sessionValue) + " but the file " + shown(fileValue)};
        }
    }
    return std::nullopt;
}

// Goes through the folder the measurements are saved in. Without the folder there is nothing to
// judge, and the `error` argument keeps its absence from throwing.
std::optional<Violation> Model::checkFiles(sim::Machine& machine) {
    const auto folder = machine.part<sim::UserFiles>().downloads() / "mouse-curve-mac";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto path = entry.path();
        const auto name = path.filename().string();
        const std::string suffix = ".json";
        if (!name.ends_with(suffix)) {
            // A CSV is read with its summary; one without a summary on its own.
            const std::string windows = "-windows.csv";
            // A CSV named `a-windows.csv` is left to its summary `a.json` where that exists, and
            // is otherwise checked for its form alone.
            if (name.ends_with(windows) &&
                !std::filesystem::exists(folder / (name.substr(0, name.size() - windows.size()) + suffix),
                                         error)) {
                check();
                const auto read = readWindows(readText(path));
                if (const auto* problem = std::get_if<std::string>(&read)) {
                    return Violation{"measurement-files", name + " " + *problem};
                }
            }
            continue;
        }
        const auto text = readText(path);
        const auto csvPath = folder / (name.substr(0, name.size() - suffix.size()) + "-windows.csv");
        const auto csv = std::filesystem::is_regular_file(csvPath, error) ? std::optional(readText(csvPath))
                                                                          : std::nullopt;
        // Files the model has read as they are now are not read again.
        const auto seen = text + '\0' + csv.value_or("");
        const auto hash = std::hash<std::string>{}(seen);
        if (const auto known = checkedFiles_.find(name);
            known != checkedFiles_.end() && known->second == hash) {
            continue;
        }
        checkedFiles_[name] = hash;
        check();
        if (auto violation = checkMeasurement(name, text, csv)) {
            return violation;
        }
    }
    return std::nullopt;
}

} // namespace explore
