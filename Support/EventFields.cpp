/*
 * Prints the refused field number and the highest one kept, 255, then aborts.
 */
#include "Support/EventFields.hpp"

#include <cstdio>
#include <cstdlib>

void EventFields::fieldNotModelled(std::uint32_t field) {
    std::fprintf(stderr, "simulated machine: event field %u is not modelled (fields go up to %u)\n", field,
                 fieldCount - 1);
    std::abort();
}
