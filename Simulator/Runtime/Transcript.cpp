/*
 * Records lines from any thread, passing each to the sink, if one is set, and storing the first
 * keep_ of them. One mutex covers the sink, the stored lines and the count of those that did not
 * fit. The readers first check that nothing was lost and abort the process otherwise, so a test
 * never draws conclusions from a partial record.
 */
#include "Simulator/Runtime/Transcript.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace sim {

std::string_view nameOf(LineKind kind) {
    switch (kind) {
    case LineKind::info:
        return "info";
    case LineKind::debug:
        return "debug";
    case LineKind::recv:
        return "recv";
    case LineKind::system:
        return "system";
    }
    return "?";
}

std::string TranscriptLine::formatted() const {
    std::array<char, 32> seconds{};
    const auto whole = continuousNanoseconds / 1'000'000'000;
    // Cut off, not rounded: 1'999'999'999 ns gives whole 1 and millis 999, printed "1.999".
    const auto millis = (continuousNanoseconds % 1'000'000'000) / 1'000'000;
    std::snprintf(seconds.data(), seconds.size(), "%lld.%03lld", static_cast<long long>(whole),
                  static_cast<long long>(millis));
    std::string out(seconds.data());
    out += ' ';
    out += nameOf(kind);
    out += ' ';
    out += text;
    return out;
}

void Transcript::add(TranscriptLine line) {
    // The sink is called under the lock so that the stream shows the lines in the order they are kept.
    const ScopedLock guard(mutex_);
    // The sink gets lines beyond keep_ too. It runs with mutex_ held, so it must not call back
    // into this transcript.
    if (sink_) {
        sink_(line);
    }
    if (lines_.size() < keep_) {
        // With keep_ 2, a third line is dropped and missed_ becomes 1; with keep_ 0 nothing is
        // counted, as checkKept handles that case by itself.
        lines_.push_back(std::move(line));
    } else if (keep_ > 0) {
        ++missed_;
    }
}

void Transcript::checkKept() const {
    if (keep_ == 0) {
        std::fprintf(stderr, "simulated machine: the transcript keeps no lines (ask for them in the "
                             "machine settings' record)\n");
        std::abort();
    }
    if (missed_ > 0) {
        std::fprintf(stderr,
                     "simulated machine: the transcript kept its first %zu lines and missed %zu more "
                     "(ask for more in the machine settings' record)\n",
                     keep_, missed_);
        std::abort();
    }
}

std::vector<TranscriptLine> Transcript::lines() const {
    const ScopedLock guard(mutex_);
    checkKept();
    return lines_;
}

std::vector<std::string> Transcript::texts(LineKind kind) const {
    const ScopedLock guard(mutex_);
    checkKept();
    std::vector<std::string> out;
    for (const auto& line : lines_) {
        if (line.kind == kind) {
            out.push_back(line.text);
        }
    }
    return out;
}

bool Transcript::contains(LineKind kind, std::string_view text) const {
    const ScopedLock guard(mutex_);
    checkKept();
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const TranscriptLine& line) { return line.kind == kind && line.text == text; });
}

void Transcript::clear() {
    const ScopedLock guard(mutex_);
    lines_.clear();
    // Without this reset the readers would go on aborting over lines lost before the clear.
    missed_ = 0;
}

void Transcript::setSink(Sink sink) {
    const ScopedLock guard(mutex_);
    sink_ = std::move(sink);
    // Mirrors sink_ so that listened() needs no lock. Relaxed order is enough because add looks at
    // sink_ itself under the mutex.
    hasSink_.store(static_cast<bool>(sink_), std::memory_order_relaxed);
}

} // namespace sim
