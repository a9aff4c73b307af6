/*
 * Writes the message to stderr, flushes it and aborts the process.
 */
#include "Platform/Simulation/FailLoudly.hpp"

#include <cstdio>
#include <cstdlib>

void failLoudly(const std::string& what) {
    std::fprintf(stderr, "simulated machine: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}
