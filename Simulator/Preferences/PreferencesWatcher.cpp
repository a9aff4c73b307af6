#include "Simulator/Preferences/PreferencesWatcher.hpp"

#include "Simulator/Preferences/Preferences.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace sim {

PreferencesStore::~PreferencesStore() = default;

// Watches the folder so that observers also hear of other processes' writes.
void PreferencesStore::startWatching() {
    watcher_ = std::make_unique<Watcher>();
    if (!watcher_->inotify.valid() || !watcher_->wake.valid()) {
        problem("", "preferences: cannot watch " + folder_.string() +
                        " for other processes' writes: " + errorText());
        watcher_.reset();
        return;
    }
    ensureFolder();
    if (!watch()) {
        problem("", "preferences: cannot watch " + folder_.string() +
                        " for other processes' writes: " + errorText());
    }
    host_->onShutdown([this] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(watcher_->wake.get(), &one, sizeof one);
    });
    host_->spawnHelper("preferences", [this] { runWatcher(); });
}

// The watcher: takes notice of every change of a preferences file, and of the requests of `takeNotice`.
void PreferencesStore::runWatcher() {
    watcher_->thread.store(std::this_thread::get_id());
    auto& host = *host_;
    std::array<char, 4096> events{};
    // Shutdown is looked at before each wait as well: a look in progress may have taken the wake-up
    // that the shutdown sent.
    while (!host.isShutDown()) {
        pollfd fds[2] = {{watcher_->inotify.get(), POLLIN, 0}, {watcher_->wake.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        if (host.isShutDown()) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0 || (fds[1].revents & POLLIN) != 0) {
            // Something in the folder changed, or a look at everything was asked for: cached domains
            // are looked at again at their next read.
            generation_.fetch_add(1);
        }
        host.beginExternalWork();
        std::set<std::string> changed;
        bool everything = false;
        for (;;) {
            const ssize_t count = read(watcher_->inotify.get(), events.data(), events.size());
            if (count <= 0) {
                break;
            }
            for (std::size_t offset = 0; offset < static_cast<std::size_t>(count);) {
                inotify_event event{};
                std::memcpy(&event, events.data() + offset, sizeof event);
                const char* text = events.data() + offset + sizeof event;
                const std::string_view name(text, strnlen(text, event.len));
                offset += sizeof event + event.len;
                if ((event.mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0) {
                    // Events were lost, or the folder went away: look again at everything. A folder
                    // made again is watched again, here if it is back already, else by the next write.
                    everything = true;
                    if ((event.mask & IN_IGNORED) != 0) {
                        watch();
                    }
                } else if (name.size() > preferencesFileSuffix.size() &&
                           name.ends_with(preferencesFileSuffix)) {
                    changed.emplace(name.substr(0, name.size() - preferencesFileSuffix.size()));
                }
            }
        }
        std::uint64_t requested = 0;
        std::uint64_t counter = 0;
        if (read(watcher_->wake.get(), &counter, sizeof counter) == sizeof counter) {
            const ScopedLock guard(watcher_->mutex);
            requested = watcher_->requested;
            everything = true;
        }
        if (everything) {
            const ScopedLock guard(mutex_);
            changed.merge(domainsToNotice());
        }
        for (const auto& domain : changed) {
            notice(domain);
        }
        if (requested != 0) {
            const ScopedLock guard(watcher_->mutex);
            watcher_->done = std::max(watcher_->done, requested);
            watcher_->served.notify_all();
        }
        host.endExternalWork();
    }
    const ScopedLock guard(watcher_->mutex);
    watcher_->stopped = true;
    watcher_->served.notify_all();
}

bool PreferencesStore::watch() {
    const auto mask = IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE | IN_ONLYDIR | IN_DONT_FOLLOW;
    const bool added = inotify_add_watch(watcher_->inotify.get(), folder_.c_str(), mask) >= 0;
    // Changes made while the folder was not watched were not counted.
    generation_.fetch_add(1);
    watching_.store(added);
    return added;
}

void PreferencesStore::takeNotice() {
    if (!watcher_) {
        return;
    }
    if (watcher_->thread.load() == std::this_thread::get_id()) {
        // Asked from an observer that the watcher is calling: look now rather than wait for itself.
        std::set<std::string> domains;
        {
            const ScopedLock guard(mutex_);
            domains = domainsToNotice();
        }
        for (const auto& domain : domains) {
            notice(domain);
        }
        return;
    }
    UniqueLock lock(watcher_->mutex);
    if (watcher_->stopped) {
        return;
    }
    const std::uint64_t ticket = ++watcher_->requested;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(watcher_->wake.get(), &one, sizeof one);
    while (watcher_->done < ticket && !watcher_->stopped) {
        watcher_->served.wait(lock.native());
    }
}

} // namespace sim
