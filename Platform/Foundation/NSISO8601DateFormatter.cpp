#include "Platform/Foundation/NSISO8601DateFormatter.hpp"

#include <array>
#include <cmath>
#include <ctime>

std::string NSISO8601DateFormatter::stringFromDate(const NSDate& date) const {
    // Fractions of a second are left out, as the default format has none.
    const auto seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm utc = {};
    gmtime_r(&seconds, &utc);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text.data();
}
