// What the platform's bodies do when the program makes a call that the simulated Mac does not model,
// or breaks a rule of the interface (a main-thread call off the main thread, a missing handle): say so
// on the standard error and stop the process, so that a gap fails loudly instead of answering with a
// quiet default. Any thread. Private to Platform/'s sources.
#pragma once

#include <string>

// Prints "simulated machine: WHAT" and aborts.
[[noreturn]] void failLoudly(const std::string& what);
