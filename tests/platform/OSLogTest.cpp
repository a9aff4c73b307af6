// Messages of the unified log as the log shows them.
#include "Platform/OSLog/OSLog.hpp"

#include "support/MachineTest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct RenderCase {
    const char* description;
    const char* format;
    // Typed values in place of C varargs. The texts are views and do not own their characters,
    // which works here because they point to literals.
    std::vector<OSLogArgument> arguments;
    const char* shown;
};

// Needs no machine, since rendering depends only on the format and its arguments.
TEST(OSLog, FormatsRenderAsTheLogShowsThem) {
    // Some results hang on a detail. The double nearest to 0.4125 lies slightly below it, so three
    // decimals give 0.412 and not 0.413. The large unsigned value is 2^64 - 1, which a signed
    // 64-bit integer could not hold. A boolean reads as true or false under {bool} but as YES
    // under {BOOL}.
    const RenderCase cases[] = {
        {"public text", "switches: %{public}s", {std::string_view("Precision on")}, "switches: Precision on"},
        {"text that is not public is redacted", "user %s", {std::string_view("secret")}, "user <private>"},
        {"boolean true", "back=%{bool}d", {std::int64_t{1}}, "back=true"},
        {"boolean false", "back=%{bool}d", {std::int64_t{0}}, "back=false"},
        {"Objective-C boolean", "%{BOOL}d", {std::int64_t{1}}, "YES"},
        {"long decimal", "%ld events a second", {std::int64_t{1000000}}, "1000000 events a second"},
        {"negative decimal", "%d", {std::int64_t{-42}}, "-42"},
        {"large unsigned", "%llu", {std::uint64_t{18446744073709551615ULL}}, "18446744073709551615"},
        {"three decimals", "%.3f ms", {0.4125}, "0.412 ms"},
        {"width and zero padding", "[%05d]", {std::int64_t{42}}, "[00042]"},
        {"hexadecimal", "flags=0x%lx", {std::uint64_t{0x100000}}, "flags=0x100000"},
        {"percent sign", "100%% sure", {}, "100% sure"},
        {"several arguments in order",
         "set %{public}s %{public}s %{public}s accepted=%{bool}d inPlace=%{bool}d",
         {std::string_view("mouse"), std::string_view("HIDClickTime"), std::string_view("= 500000000"),
          std::int64_t{1}, std::int64_t{0}},
         "set mouse HIDClickTime = 500000000 accepted=true inPlace=false"},
        {"a missing argument reads as nothing", "%{public}s|%ld", {}, "|0"},
        {"an unknown conversion stays as written", "%k and %{public}s", {std::string_view("x")}, "%k and x"},
    };
    // Malformed input renders too. With no arguments "%{public}s|%ld" gives an empty text and a 0,
    // and "%k" uses up no argument, so the "x" goes to the conversion after it.
    for (const auto& c : cases) {
        EXPECT_EQ(os_log_render(c.format, c.arguments), c.shown) << c.description;
    }
}

// Gives the tests a running machine, whose transcript receives what is logged.
class OSLogToMachine : public test::MachineTest {};

TEST_F(OSLogToMachine, LinesReachTheMachinesLogWithTheirLevelSubsystemAndCategory) {
    const OSLog log("org.tavrin.Tavrin", "Tavrin");
    // The calls take plain values: a bool here, a literal and a std::string below. All three have
    // to become arguments the renderer knows.
    os_log_info(log, "quit: macOS' own pointer settings back=%{bool}d", true);
    os_log_debug(log, "%{public}s in %{public}s", "back", std::string("com.apple.Safari"));
    const auto lines = machine().transcript().lines();
    // Fixes the number of lines before they are indexed, and shows that the debug level is kept as
    // well.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].kind, sim::LineKind::info);
    EXPECT_EQ(lines[0].text, "quit: macOS' own pointer settings back=true");
    EXPECT_EQ(lines[0].subsystem, "org.tavrin.Tavrin");
    EXPECT_EQ(lines[0].category, "Tavrin");
    EXPECT_EQ(lines[1].kind, sim::LineKind::debug);
    EXPECT_EQ(lines[1].text, "back in com.apple.Safari");
    // The one-line form has the time in seconds, the level and the text, but not the subsystem or
    // category. The time is 0.000 because the test never advances the clock.
    EXPECT_EQ(lines[1].formatted(), "0.000 debug back in com.apple.Safari");
}

} // namespace
