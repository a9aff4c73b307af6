// UTF-8 text written one Unicode code point at a time, for the platform layer and the simulated Mac.
// Any thread.
#pragma once

#include <cstdint>
#include <string>

// Appends `code` (a Unicode code point) to `out` in UTF-8.
void appendUtf8(std::string& out, std::uint32_t code);
