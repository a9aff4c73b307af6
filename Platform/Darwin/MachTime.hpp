// The kernel's clocks as the program sees them. Any thread.
#pragma once

#include <cstdint>

struct mach_timebase_info_data_t {
    std::uint32_t numer = 0;
    std::uint32_t denom = 0;
};
using mach_timebase_info_t = mach_timebase_info_data_t*;

inline constexpr int KERN_SUCCESS = 0;

// Ticks of mach_absolute_time times numer / denom give nanoseconds.
int mach_timebase_info(mach_timebase_info_t info);
// Uptime in ticks: stops while the machine sleeps.
std::uint64_t mach_absolute_time();
// Continuous time in ticks: runs on while the machine sleeps.
std::uint64_t mach_continuous_time();

// The clock identifiers of clock_gettime_nsec_np that the program reads.
enum darwin_clockid_t {
    CLOCK_UPTIME_RAW = 8,           // uptime, nanoseconds, stops during sleep
    CLOCK_MONOTONIC_RAW_DARWIN = 4, // continuous time, nanoseconds, runs on during sleep
};

// Nanoseconds of the given clock.
std::uint64_t clock_gettime_nsec_np(darwin_clockid_t clock);
