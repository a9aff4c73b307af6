// The preferences store's watcher of other processes' writes: its host handles and the requests of
// `takeNotice`. Private to the store's own sources.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Preferences/Files.hpp"
#include "Simulator/Preferences/Preferences.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>

namespace sim {

// The watcher thread's host handles and the requests of `takeNotice`.
struct PreferencesStore::Watcher {
    FileDescriptor inotify{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    FileDescriptor wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    Mutex mutex;
    std::condition_variable served;
    std::uint64_t requested GUARDED_BY(mutex) = 0;
    std::uint64_t done GUARDED_BY(mutex) = 0;
    bool stopped GUARDED_BY(mutex) = false;
    std::atomic<std::thread::id> thread;
};

} // namespace sim
