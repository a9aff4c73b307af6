// What happened on the simulated machine, one line per happening, streamed to the driver and kept, as
// far as asked, for tests. Any thread may add a line.
#pragma once

#include "Support/ThreadSafety.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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

    // Keeps the first `keep` lines for reading back; 0 keeps none.
    explicit Transcript(std::size_t keep = 0) : keep_(keep) {}

    void add(TranscriptLine line);
    // Whether a line added now goes anywhere (a sink or the kept lines): callers may skip making it.
    bool listened() const { return keep_ > 0 || hasSink_.load(std::memory_order_relaxed); }
    // Every line so far, in the order they were added. The readers fail loudly when the transcript
    // keeps no lines, or when more came than it keeps.
    std::vector<TranscriptLine> lines() const;
    // The texts of the lines of one kind, in order.
    std::vector<std::string> texts(LineKind kind) const;
    // Whether a line of that kind has exactly this text.
    bool contains(LineKind kind, std::string_view text) const;
    void clear();
    // Streams every later line to `sink` as it is added (the driver's output); empty stops streaming.
    void setSink(Sink sink);

private:
    void checkKept() const REQUIRES(mutex_);

    const std::size_t keep_;
    mutable Mutex mutex_;
    std::vector<TranscriptLine> lines_ GUARDED_BY(mutex_);
    std::size_t missed_ GUARDED_BY(mutex_) = 0; // lines that came once `keep_` were kept
    Sink sink_ GUARDED_BY(mutex_);
    std::atomic<bool> hasSink_ = false;
};

} // namespace sim
