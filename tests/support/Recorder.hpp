// What callbacks on other threads reported, for a test to wait for and read. Any thread adds; the
// test thread waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace test {

template <typename Entry>
class Recorder {
public:
    void add(Entry entry) {
        const std::lock_guard guard(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }

    std::vector<Entry> entries() const {
        const std::lock_guard guard(mutex_);
        return entries_;
    }

    // Waits until at least `count` entries arrived; false if they did not within a generous guard
    // (a notice from another process comes through the host's file watching, outside the machine).
    bool waitFor(std::size_t count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entries_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Entry> entries_;
};

} // namespace test
