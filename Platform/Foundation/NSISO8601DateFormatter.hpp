// Dates as ISO 8601 internet date-times. Any thread; one formatter is used by one thread at a time.
#pragma once

#include "Platform/Foundation/NSDate.hpp"

#include <string>

class NSISO8601DateFormatter {
public:
    // With the default settings: the date and time in UTC, to the whole second, ending in "Z", for
    // example "2024-05-06T14:03:59Z".
    std::string stringFromDate(const NSDate& date) const;
};
