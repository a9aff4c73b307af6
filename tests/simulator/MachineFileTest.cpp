// Machine files: what they describe, and every bad one refused with the field, what it must hold and
// what it held.
#include "Simulator/Driver/MachineFile.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using sim::driver::parseMachine;

// The machine text parses to a variant: the settings on success, a refusal message otherwise. The
// first device sits at the top of its ranges (8000 reports a second, 32000 counts an inch) and the
// second at the bottom (125 and 50), so a bound that wrongly excluded its own end would fail here.
// Tracking speed 3 and the largest seed are upper ends too.
TEST(MachineFile, DescribesTheMachineWithNumbersAtTheEndsOfTheirRanges) {
    const auto parsed = parseMachine(R"({
        "devices": [{"name": "fast", "rate": 8000, "dpi": 32000, "clickTime": 0.25},
                    {"name": "slow", "kind": "magic-mouse", "rate": 125, "dpi": 50}],
        "trackingSpeed": 3, "tapTimeout": 0.5, "lowLatencyStream": true,
        "turnOrderSeed": 9223372036854775807, "refuseNotificationPort": true, "bundle": "/Applications/Tavrin.app",
        "applications": ["com.apple.Safari"], "frontmost": null,
        "screen": {"name": "Studio Display", "width": 2560, "height": 1440, "scale": 2}
    })");
    // The message is streamed only when the assertion fails, which is when the variant holds the
    // string; taking the string from a variant that holds settings would throw. The assertion also
    // has to stop the test, because the next line takes the settings out unconditionally.
    ASSERT_TRUE(std::holds_alternative<sim::MachineSettings>(parsed)) << std::get<std::string>(parsed);
    const auto& settings = std::get<sim::MachineSettings>(parsed);
    // Both indexes used below depend on this count, so a mismatch ends the test rather than
    // reading past the list.
    ASSERT_EQ(settings.devices.size(), 2u);
    EXPECT_EQ(settings.devices[0].pollingHz, 8000);
    EXPECT_EQ(settings.devices[0].dpi, 32000);
    // Times are given in seconds and kept in whole nanoseconds: 0.25 x 1,000,000,000 =
    // 250,000,000. The tap timeout of 0.5 below becomes 500,000,000 the same way.
    EXPECT_EQ(settings.devices[0].clickTimeNanoseconds, 250'000'000);
    EXPECT_EQ(settings.devices[1].kind, sim::DeviceKind::magicMouse);
    EXPECT_EQ(settings.devices[1].pollingHz, 125);
    EXPECT_EQ(settings.devices[1].dpi, 50);
    EXPECT_EQ(settings.trackingSpeed, 3.0);
    EXPECT_EQ(settings.tapTimeoutNanoseconds, 500'000'000);
    EXPECT_TRUE(settings.lowLatencyStream);
    // This is 2^63 - 1, the largest seed the field takes. A double cannot hold it and would round
    // it up to 9223372036854775808, so the equality also shows that the number is never passed
    // through a real.
    EXPECT_EQ(settings.turnOrderSeed, 9223372036854775807ULL);
    EXPECT_TRUE(settings.refuseNotificationPort);
    EXPECT_EQ(settings.bundlePath, "/Applications/Tavrin.app");
    EXPECT_EQ(settings.applications, std::vector<std::string>{"com.apple.Safari"});
    // The explicit null stands for the desktop. It is needed with this list of applications:
    // leaving the field out would select the default com.apple.finder, which is not in the list,
    // and the file would be refused.
    EXPECT_FALSE(settings.frontmostApplication.has_value());
    EXPECT_EQ(settings.screenName, "Studio Display");
    // At scale 2 this width is 2560 x 2 = 5120 pixels, within the limit of 8192 pixels a side that
    // the refusals below check.
    EXPECT_EQ(settings.screenWidth, 2560);
}

// A date gives two separate values: the instant, in seconds since 1970 in UTC, and the offset of
// the written zone. The offset must be taken out of the first and kept in the second, so one
// instant written in several zones gives equal seconds and differing offsets.
TEST(MachineFile, TheDateIsTheWallClockAtTheStartAndItsOffsetFromUtc) {
    struct Case {
        const char* date;
        double seconds;
        int offset;
    };
    // The first three rows are one instant. 11:41 at +02:00 is 11:41 - 2:00 = 09:41 UTC, and 00:11
    // at -09:30 is 00:11 + 9:30 = 09:41 UTC, with an offset of -(9 x 3600 + 30 x 60) = -34200
    // seconds. The minutes of a negative offset therefore carry its sign too. The fourth row is
    // the last second of a leap day, one before 1,709,251,200, and the last row is the zero of the
    // count.
    const Case cases[] = {
        {"2024-05-14T09:41:00Z", 1'715'679'660, 0},
        {"2024-05-14T11:41:00+02:00", 1'715'679'660, 7200},
        {"2024-05-14T00:11:00-09:30", 1'715'679'660, -34200},
        {"2024-02-29T23:59:59Z", 1'709'251'199, 0},
        {"1970-01-01T00:00:00Z", 0, 0},
    };
    for (const auto& c : cases) {
        // The raw string ends just after the opening quote of the value, so the date and the
        // closing quote and brace complete an object such as {"date": "1970-01-01T00:00:00Z"}.
        const auto parsed = parseMachine(std::string(R"({"date": ")") + c.date + "\"}");
        ASSERT_TRUE(std::holds_alternative<sim::MachineSettings>(parsed)) << std::get<std::string>(parsed);
        // Exact comparison of doubles is sound here, since whole seconds of this size are far
        // below 2^53 and have no rounding.
        EXPECT_EQ(std::get<sim::MachineSettings>(parsed).wallClockAtStart, c.seconds) << c.date;
        EXPECT_EQ(std::get<sim::MachineSettings>(parsed).utcOffsetSeconds, c.offset) << c.date;
    }
    // An empty object is a valid machine, and its clock starts at the same instant as the first
    // row above. If it were refused, taking the settings out of the variant would throw and fail
    // the test.
    EXPECT_EQ(std::get<sim::MachineSettings>(parseMachine("{}")).wallClockAtStart, 1'715'679'660);
}

// Each row pairs one bad text with the complete message it must give, so a change to a limit, a
// default, the list of known fields or the wording has to be made here as well. Messages name a
// nested field by its path, such as devices[0].rate or screen.width, and faults in the JSON itself
// by line and column.
TEST(MachineFile, RefusesWhatItCannotHoldNamingTheFieldAndWhatWasExpected) {
    struct Case {
        const char* description;
        // A string object rather than a character pointer, because one row holds a NUL byte and
        // gives its length of 4 explicitly; a pointer would end the text at that byte and leave a
        // valid empty object.
        std::string json;
        std::string message; // the whole message
    };
    // Several numbers would look valid if narrowed before the range check: 4294968296 is 2^32 +
    // 1000, which cut to 32 bits is a rate of 1000, and -4294966896 is -2^32 + 400, a dpi of 400.
    // The screen limit counts pixels: 8192 / 3 = 2730.67 points at scale 3, so 2731 is refused,
    // and 4097 points at the default scale 2 make 8194 pixels. 1e400 exceeds a double and fails as
    // JSON, while 1e300 fits one and reaches the field's own range check.
    const Case cases[] = {
        {"a list, not an object", "[1]",
         "the machine must be a JSON object of fields ({\"devices\": [...], ...}), not a list"},
        {"not JSON", "{ devices: ", "line 1, column 3: this is not JSON (near \"{ d\")"},
        {"JSON cut off", "{\n  \"devices\": [\n", "line 3, column 1: the JSON ends before its value does"},
        {"a number too large for any field", "1e400",
         "line 1, column 5: the number 1e400 is out of the range of numbers"},
        {"a real too large in a field", R"({"trackingSpeed": 1e400})",
         "line 1, column 23: the number 1e400 is out of the range of numbers"},
        {"bytes after the object", "{} x", "line 1, column 4: something follows the end of the JSON value"},
        {"a NUL byte after the object", std::string("{}\0x", 4),
         "line 1, column 3: a NUL byte, which JSON text cannot hold"},
        {"a rate beyond 32 bits", R"({"devices": [{"name": "m", "rate": 4294968296}]})",
         "devices[0].rate must be a whole number between 125 and 8000 reports a second, not 4294968296"},
        {"a dpi below 32 bits", R"({"devices": [{"name": "m", "dpi": -4294966896}]})",
         "devices[0].dpi must be a whole number between 50 and 32000 counts an inch, not -4294966896"},
        {"a rate beyond 64 bits", R"({"devices": [{"name": "m", "rate": 18446744073709551615}]})",
         "devices[0].rate must be a whole number between 125 and 8000 reports a second, not "
         "18446744073709551615"},
        {"a negative turn order seed", R"({"turnOrderSeed": -1})",
         "turnOrderSeed must be a whole number between 0 and 9223372036854775807, not -1"},
        {"a rate that is not whole", R"({"devices": [{"name": "m", "rate": 1000.5}]})",
         "devices[0].rate must be a whole number between 125 and 8000 reports a second, not 1000.5"},
        {"a tracking speed out of range", R"({"trackingSpeed": 3.5})",
         "trackingSpeed must be a number between 0 and 3, not 3.5"},
        {"a click time of zero", R"({"devices": [{"name": "m", "clickTime": 0}]})",
         "devices[0].clickTime must be above 0 seconds, not 0"},
        {"a screen too wide", R"({"screen": {"width": 1e300}})",
         "screen.width must be a number between 100 and 8192 points, not 1e+300"},
        {"more pixels a side than a Mac's screen",
         R"({"screen": {"width": 2000, "height": 2731, "scale": 3}})",
         "screen.height must be at most 2730.67 points at scale 3 (a screen has at most 8192 pixels a side), "
         "not 2731"},
        {"too many pixels at the default scale", R"({"screen": {"width": 4097}})",
         "screen.width must be at most 4096 points at scale 2 (a screen has at most 8192 pixels a side), not "
         "4097"},
        {"a scale of no Mac", R"({"screen": {"scale": 4}})",
         "screen.scale must be a number between 1 and 3, not 4"},
        {"a field given twice", R"({"trackingSpeed": 1, "trackingSpeed": 2})",
         "\"trackingSpeed\" is given twice; each field is given once"},
        {"a nested field given twice",
         R"({"devices": [{"name": "a"}, {"name": "b", "rate": 125, "rate": 8000}]})",
         "\"devices[1].rate\" is given twice; each field is given once"},
        {"a window of an application that is not running",
         R"({"applications": ["com.apple.finder"], "windows": [{"application": "com.apple.Safari"}]})",
         "windows[0].application must be one of the applications (a window belongs to a running "
         "application), "
         "not \"com.apple.Safari\""},
        {"an application twice",
         R"({"applications": ["com.apple.finder", "com.apple.Safari", "com.apple.finder"]})",
         "applications[2] \"com.apple.finder\" is an earlier application; each runs once"},
        {"a device name with a blank", R"({"devices": [{"name": "my mouse"}]})",
         "devices[0].name must be a name without blanks, \"/\" or control characters, not \"my mouse\""},
        {"a device name with a slash", R"({"devices": [{"name": "usb/mouse"}]})",
         "devices[0].name must be a name without blanks, \"/\" or control characters, not \"usb/mouse\""},
        {"a device name with a NUL byte", R"({"devices": [{"name": "m\u0000x"}]})",
         "devices[0].name must be a text that is not empty and has no control characters, not \"m\\u0000x\""},
        {"a device without a name", R"({"devices": [{"kind": "mouse"}]})", "devices[0].name is missing"},
        {"a device name with a control character", R"({"devices": [{"name": "m\u001b"}]})",
         "devices[0].name must be a text that is not empty and has no control characters, not \"m\\u001b\""},
        {"two devices of one name", R"({"devices": [{"name": "m"}, {"name": "m"}]})",
         "devices[1].name \"m\" is the name of an earlier device; each device needs a name of its own"},
        {"a kind of no device", R"({"devices": [{"name": "m", "kind": "pen"}]})",
         "devices[0].kind must be \"mouse\", \"magic-mouse\" or \"trackpad\", not \"pen\""},
        {"a frontmost application that is not running", R"({"frontmost": "com.apple.Music"})",
         "frontmost must be one of the applications (or null for the desktop), not \"com.apple.Music\""},
        {"applications without the default frontmost one", R"({"applications": ["com.apple.Safari"]})",
         "frontmost is missing, and its default \"com.apple.finder\" is not among the applications; name one "
         "of "
         "them, or null for the desktop"},
        {"an empty bundle identifier", R"({"applications": ["com.apple.finder", ""]})",
         "applications[1] must be a text that is not empty and has no control characters, not \"\""},
        {"devices that are not a list", R"({"devices": {"name": "m"}})",
         "devices must be a list, not an object"},
        {"permissions that are not an object", R"({"permissions": "granted"})",
         "permissions must be an object of fields, not \"granted\""},
        {"a misspelt field", R"({"devcies": []})",
         "unknown field \"devcies\" (known: devices, naturalScrolling, "
         "trackingSpeed, applications, frontmost, layout, permissions, "
         "answer, loginItemLaunch, refuseMonitorClient, timebase, "
         "timestamps, tapTimeout, screen, uptime, date, revokedTap, windows, keyboard, downloadsWritable, "
         "lowLatencyStream, turnOrderSeed, refuseNotificationPort, bundle)"},
        {"a field name too long to show whole", "{\"" + std::string(2000, 'x') + "\": 1}",
         "unknown field \"" + std::string(39, 'x') +
             "... (known: devices, naturalScrolling, trackingSpeed, applications, frontmost, layout, "
             "permissions, answer, loginItemLaunch, refuseMonitorClient, timebase, timestamps, tapTimeout, "
             "screen, uptime, date, revokedTap, windows, keyboard, downloadsWritable, lowLatencyStream, "
             "turnOrderSeed, refuseNotificationPort, bundle)"},
        {"a misspelt nested field", R"({"screen": {"widht": 100}})",
         "unknown field \"screen.widht\" (known: name, width, height, scale)"},
        {"a boolean of the wrong kind", R"({"naturalScrolling": "yes"})",
         "naturalScrolling must be true or false, not \"yes\""},
        {"a date without its zone", R"({"date": "2024-05-14T09:41:00"})",
         "date must be a date and time such as \"2024-05-14T09:41:00Z\" (UTC) or "
         "\"2024-05-14T09:41:00+02:00\" (its offset from UTC), not \"2024-05-14T09:41:00\""},
        {"a day no month has", R"({"date": "2023-02-29T09:41:00Z"})",
         "date must be a date and time such as \"2024-05-14T09:41:00Z\" (UTC) or "
         "\"2024-05-14T09:41:00+02:00\" (its offset from UTC), not \"2023-02-29T09:41:00Z\""},
        {"a keyboard layout of no machine", R"({"layout": "klingon"})",
         "layout must be a keyboard layout of this machine (us, us(dvorak), de, fr, ch, ru, jp, ...), not "
         "\"klingon\""},
    };
    for (const auto& c : cases) {
        const auto parsed = parseMachine(c.json);
        // A text that was accepted by mistake holds settings, so the test stops here instead of
        // throwing at the next line; the description tells which row it was.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.description;
        EXPECT_EQ(std::get<std::string>(parsed), c.message) << c.description;
    }
}

} // namespace
