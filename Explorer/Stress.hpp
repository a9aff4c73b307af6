// The explorer's real-time stress run: the program on a simulated Mac in real time, its switches and
// tuning keys flipped over and over (each flip a reapply on the program's main thread) while wheel
// notches, button presses and pointer motion flow through its live tap. Under ThreadSanitizer an
// access that misses its lock shows; virtual time, which hands out turns, cannot show it.
#pragma once

#include <string>

namespace explore {

struct StressOutcome {
    std::uint64_t flips = 0;
    std::uint64_t wheelEvents = 0;  // scroll events applications received
    std::uint64_t buttonEvents = 0; // button or shortcut events applications received
    std::string problem;            // empty when the run did what it should
};

StressOutcome stress(double seconds);

} // namespace explore
