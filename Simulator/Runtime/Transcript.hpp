// What happened on the simulated machine, one line per happening, kept for tests and streamed to the
// driver. Any thread may add a line.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The kinds of line: the unified log at info and debug level, what an application received, and what
// the system did (a request shown, a URL opened, a file written, a signal sent).
enum class LineKind { info, debug, recv, system };

std::string_view nameOf(LineKind kind);

struct TranscriptLine {
    std::int64_t continuousNanoseconds = 0; // since the run began (the clocks started hours after boot)
    LineKind kind = LineKind::info;
    std::string text;
    // For log lines: the logger's subsystem and category.
    std::string subsystem;
    std::string category;

    // "SECONDS KIND TEXT", seconds with three decimals.
    std::string formatted() const;
};

class Transcript {
public:
    using Sink = std::function<void(const TranscriptLine&)>;

    void add(TranscriptLine line);
    // Every line so far, in the order they were added.
    std::vector<TranscriptLine> lines() const;
    // The texts of the lines of one kind, in order.
    std::vector<std::string> texts(LineKind kind) const;
    // Whether a line of that kind has exactly this text.
    bool contains(LineKind kind, std::string_view text) const;
    void clear();
    // Streams every later line to `sink` as it is added (the driver's output); empty stops streaming.
    void setSink(Sink sink);

private:
    mutable std::mutex mutex_;
    std::vector<TranscriptLine> lines_;
    Sink sink_;
};

} // namespace sim
