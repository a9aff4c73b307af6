/*
 * Looks up the light appearance's colours by role name in a table fixed at compile time. Nothing
 * is modified after that, so lookups need no lock.
 */
#include "Simulator/System/Appearance.hpp"

#include <array>
#include <utility>

namespace sim::appearance {

namespace {

// Being constexpr lets the table below be a constant; the roles made with it differ only in
// opacity.
constexpr Color black(double alpha) {
    return {0, 0, 0, alpha};
}

// The values the light appearance gives each role (sRGB, alpha not premultiplied).
constexpr std::array<std::pair<std::string_view, Color>, 20> roles = {{
    {"labelColor", black(0.85)},
    {"secondaryLabelColor", black(0.5)},
    {"tertiaryLabelColor", black(0.26)},
    {"quaternaryLabelColor", black(0.1)},
    {"textColor", black(1)},
    {"controlTextColor", black(0.85)},
    {"disabledControlTextColor", black(0.25)},
    {"headerTextColor", black(0.85)},
    {"windowFrameTextColor", black(0.85)},
    {"separatorColor", black(0.1)},
    {"gridColor", {0.9, 0.9, 0.9, 1}},
    {"controlAccentColor", {0, 122 / 255.0, 1, 1}},
    {"selectedContentBackgroundColor", {0, 100 / 255.0, 225 / 255.0, 1}},
    {"windowBackgroundColor", {236 / 255.0, 236 / 255.0, 236 / 255.0, 1}},
    {"underPageBackgroundColor", {150 / 255.0, 150 / 255.0, 150 / 255.0, 0.9}},
    {"controlBackgroundColor", {1, 1, 1, 1}},
    {"controlColor", {1, 1, 1, 1}},
    {"textBackgroundColor", {1, 1, 1, 1}},
    {"shadowColor", black(1)},
    {"highlightColor", {1, 1, 1, 1}},
}};

} // namespace

std::optional<Color> colorNamed(std::string_view role) {
    // A linear scan with exact, case-sensitive matching: "gridColor" gives {0.9, 0.9, 0.9, 1},
    // while "GridColor" or an empty name passes all 20 entries and gives nullopt.
    for (const auto& [name, color] : roles) {
        if (name == role) {
            return color;
        }
    }
    return std::nullopt;
}

} // namespace sim::appearance
