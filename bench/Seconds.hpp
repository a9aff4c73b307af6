// How long a benchmark case runs, as an environment variable may set it; called from the benchmark's
// main thread.
#pragma once

#include <cstdlib>

namespace bench {

// The seconds that environment variable `name` gives, or `otherwise` when it gives none.
inline double secondsFromEnvironment(const char* name, double otherwise) {
    if (const char* text = std::getenv(name)) {
        const double seconds = std::atof(text);
        if (seconds > 0) {
            return seconds;
        }
    }
    return otherwise;
}

} // namespace bench
