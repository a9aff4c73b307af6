/*
 * Reports the simulated machine's uptime and continuous clocks, which the scheduler keeps in
 * nanoseconds. The mach calls scale them to ticks by the timebase in the machine's settings; the
 * nanosecond call returns them unscaled.
 */
#include "Platform/Darwin/MachTime.hpp"

#include "Simulator/Runtime/Machine.hpp"

namespace {

__extension__ using Wide = unsigned __int128;

std::uint64_t toTicks(std::int64_t nanoseconds) {
    const auto& settings = sim::Machine::current().settings();
    // The product needs 128 bits to avoid overflow, and dividing last loses less than one tick:
    // 1000 ns at 125/3 gives 3000 / 125 = 24.
    const Wide wide = static_cast<Wide>(nanoseconds) * settings.timebaseDenom / settings.timebaseNumer;
    return static_cast<std::uint64_t>(wide);
}

} // namespace

int mach_timebase_info(mach_timebase_info_t info) {
    const auto& settings = sim::Machine::current().settings();
    info->numer = settings.timebaseNumer;
    info->denom = settings.timebaseDenom;
    return KERN_SUCCESS;
}

std::uint64_t mach_absolute_time() {
    return toTicks(sim::Machine::current().scheduler().uptimeNow());
}

std::uint64_t mach_continuous_time() {
    return toTicks(sim::Machine::current().scheduler().continuousNow());
}

std::uint64_t clock_gettime_nsec_np(darwin_clockid_t clock) {
    auto& scheduler = sim::Machine::current().scheduler();
    const auto now = clock == CLOCK_UPTIME_RAW ? scheduler.uptimeNow() : scheduler.continuousNow();
    return static_cast<std::uint64_t>(now);
}
