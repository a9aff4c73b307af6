// The reader of machine files: any bytes give a machine whose every value lies in its range, or a
// message that says what is wrong.
#include "Simulator/Driver/MachineFile.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

// Aborts rather than returns, because libFuzzer records an input as a failure when the process
// dies on it. The text in `what` finishes the sentence begun in the format string, so it names the
// condition that was found.
void expect(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "accepted a machine where %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = sim::driver::parseMachine(text);
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        expect(!message->empty() && message->size() < 1024, "(refused) the message is empty or floods");
        return 0;
    }
    const auto& settings = std::get<sim::MachineSettings>(parsed);
    std::set<std::string> names;
    for (const auto& device : settings.devices) {
        // The test for an empty name comes first, so such a name does not reach the set. `insert`
        // gives false in `second` for a name already there: with devices m and m, the second one
        // aborts.
        expect(!device.name.empty() && names.insert(device.name).second,
               "a device name is empty or used twice");
        expect(device.pollingHz >= 125 && device.pollingHz <= 8000, "a rate is out of range");
        expect(device.dpi >= 50 && device.dpi <= 32000, "a dpi is out of range");
        // An absent click time passes; one that is given must be above 0 and at most
        // 10'000'000'000 nanoseconds, which is 10 seconds.
        expect(!device.clickTimeNanoseconds ||
                   (*device.clickTimeNanoseconds > 0 && *device.clickTimeNanoseconds <= 10'000'000'000),
               "a click time is out of range");
    }
    expect(!settings.trackingSpeed || (*settings.trackingSpeed >= 0 && *settings.trackingSpeed <= 3),
           "the tracking speed is out of range");
    // With a frontmost application named and an empty list of applications, `find` gives `end()`
    // and the check fails.
    expect(!settings.frontmostApplication ||
               std::find(settings.applications.begin(), settings.applications.end(),
                         *settings.frontmostApplication) != settings.applications.end(),
           "the frontmost application is not running");
    expect(settings.tapTimeoutNanoseconds > 0 && settings.tapTimeoutNanoseconds <= 60'000'000'000,
           "the tap timeout is out of range");
    expect(settings.screenWidth >= 100 && settings.screenWidth <= 16384 && settings.screenHeight >= 100 &&
               settings.screenHeight <= 16384 && settings.screenScale >= 1 && settings.screenScale <= 4,
           "the screen is out of range");
    return 0;
}
