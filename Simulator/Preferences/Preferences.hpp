// The simulated user's preferences: one XML property-list file per domain in
// <userHome>/Library/Preferences, shared with other processes (the `defaults` command). Any thread;
// observers are called outside the store's locks, on the thread that wrote (writes of this process,
// once the file is replaced or the value kept) or on the preferences watcher (writes of other
// processes).
#pragma once

#include "Support/PropertyList.hpp"
#include "Support/ThreadSafety.hpp"

#include "Simulator/Preferences/PreferencesHost.hpp"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Machine;

// The ending of every domain's file name.
inline constexpr std::string_view preferencesFileSuffix = ".plist";

// The any-application domain; its file is ".GlobalPreferences.plist".
inline constexpr std::string_view globalDomain = ".GlobalPreferences";

// The global preferences that the machine's settings and System Settings' mouse pane describe.
inline constexpr std::string_view naturalScrollingKey = "com.apple.swipescrolldirection";
inline constexpr std::string_view trackingSpeedKey = "com.apple.mouse.scaling";
inline constexpr std::string_view doubleClickThresholdKey = "com.apple.mouse.doubleClickThreshold";
inline constexpr std::string_view linearPointerKey = "com.apple.mouse.linear";

// Whether a name can be a domain: it names a file of the preferences folder (not empty, no "/").
bool validDomainName(std::string_view domain);

// The folder of the preferences files of a user's home.
std::filesystem::path preferencesFolder(const std::filesystem::path& userHome);

// Every file is written whole: a temporary file in the same folder, flushed to disk and renamed over
// the old one, under an advisory lock (flock of "<file>.lock") held from reading the file to the
// rename, so that two processes writing one domain at once never lose each other's keys; a write that
// changes nothing leaves the file alone. Reads take
// no lock and always see the newest complete file. A file that cannot be read or parsed is reported
// once and reads as an empty domain; the next write keeps it beside itself ("<file>.damaged") and
// replaces it. A domain's content is cached: while the folder is watched, a read of a domain unchanged
// since it was last read makes no system call (a change by another process is seen once the watcher
// has woken to it); otherwise a read looks at the file to tell whether it is still the one last read.
//
// A value is the store's as soon as it is set, as macOS' preferences keep it for the session: when
// the file cannot take it (a full disk, a folder or file that cannot be used, another process holding
// the lock), the refusal is reported and the key is kept unwritten. Every read of this store sees the
// kept value over the file's, and observers hear of it at once; the domain's next write or
// synchronize writes it with the file's other keys, so it reaches the disk once the disk takes writes
// again. Another process that writes a kept key meanwhile (the file holds for it something else than
// when it was set) has the later word: the kept value is forgotten. Kept keys last as long as the
// store, which for the machine's store is the session.
class PreferencesStore {
public:
    // Called for every key whose value changed: its value before and after, none when missing.
    using Observer = std::function<void(const std::string& key, const std::optional<PropertyList>& oldValue,
                                        const std::optional<PropertyList>& newValue)>;

    // A store of its own over a user's home, for a process without a machine (the `defaults` command).
    // Its observers hear of its own writes only; problems go to the standard error.
    explicit PreferencesStore(std::filesystem::path userHome);
    // The machine's store, over `machine.settings().userHome`: writes the global preferences of the
    // machine's settings, and watches the folder so that observers also hear of other processes'
    // writes. Problems also go to the transcript. The store reaches the machine only through its host
    // (PreferencesHost.hpp); a template, so that what calls the machine is compiled where the machine
    // is known, and the store's own library carries nothing of it.
    template <std::same_as<Machine> TheMachine>
    explicit PreferencesStore(TheMachine& machine);
    ~PreferencesStore();
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // The file of a domain.
    std::filesystem::path fileOf(std::string_view domain) const;

    // What the domain holds now: its file, under the keys this store keeps unwritten.
    std::optional<PropertyList> value(std::string_view domain, std::string_view key);
    PropertyListDictionary domain(std::string_view domain);
    // Sets a key, or removes it when `value` is none. False when the value is not on disk: refused
    // outright (a bad domain name, a value no file can hold), with the reason reported and nothing
    // changed; or refused by the file system, with the reason reported and the value kept unwritten
    // (above). A change that the file holds already is true, whatever the file system would say.
    bool setValue(std::string_view domain, std::string_view key, std::optional<PropertyList> value);
    // Several keys in one write, in order; refused as a whole.
    using KeyChanges = std::vector<std::pair<std::string, std::optional<PropertyList>>>;
    bool setValues(std::string_view domain, const KeyChanges& changes);
    // The keys of a domain that this store keeps unwritten, sorted; empty when the file holds them all.
    std::vector<std::string> unwrittenKeys(std::string_view domain);
    // Removes a domain's file, and the keys of it kept unwritten. False when it could not be removed.
    bool removeDomain(std::string_view domain);
    // While on, every write of this store is refused as a full disk refuses it (another process's
    // store writes on).
    void refuseWrites(bool refuse) { refuseWrites_.store(refuse); }
    // The domains that have a file, sorted.
    std::vector<std::string> domains();

    // Calls `observer` for every change of a key of `domain` from now on; returns a token for
    // `stopObserving`. Each change is reported once, however many times it is noticed.
    int observe(std::string_view domain, Observer observer);
    // After it returns the observer is not called again (a call in progress on another thread may
    // still be finishing).
    void stopObserving(int token);

    // Runs `act` on a store of its own over the same home, as another process would (it shares none
    // of this store's state), then makes the watcher take notice of what it wrote and returns once
    // the observers have been called. Counted as outside work of the machine, so that the machine is
    // not quiet before the observers ran. For the controller (the driver's `defaults` command).
    void asOtherProcess(const std::function<void(PreferencesStore& other)>& act);
    // `setValue` as another process.
    bool setValueAsOtherProcess(std::string_view domain, std::string_view key,
                                std::optional<PropertyList> value);
    // Makes the watcher look at every observed domain, and every one with keys kept unwritten, now, and
    // returns once it has. Controller only.
    void takeNotice();
    // The next read of `domain` looks at its file, even when the watcher has not yet seen a change
    // that another process made, and the keys of it kept unwritten are written: what a program asks
    // for when it synchronises its preferences. False when some are still not on disk (the refusal is
    // reported) or the name cannot be a domain.
    bool synchronize(std::string_view domain);

private:
    // The store of a machine: the global values the machine names written into the global domain, its
    // default ones only where the domain holds none; the folder watched.
    PreferencesStore(std::unique_ptr<PreferencesHost> host, std::filesystem::path userHome,
                     const KeyChanges& named, const KeyChanges& missing);

    // The machine's global values that are named (or only its defaults): natural scrolling and the
    // tracking speed.
    template <typename Settings>
    static KeyChanges globalsAtBoot(const Settings& settings, bool named) {
        KeyChanges changes;
        if (settings.naturalScrolling && settings.naturalScrolling.named() == named) {
            changes.emplace_back(naturalScrollingKey, PropertyList(*settings.naturalScrolling));
        }
        if (settings.trackingSpeed && settings.trackingSpeed.named() == named) {
            changes.emplace_back(trackingSpeedKey, PropertyList(*settings.trackingSpeed));
        }
        return changes;
    }

    struct Cached;
    // A key kept unwritten: its value (none: removed), and what the file held for it when it was set,
    // which tells a later write by another process.
    struct Unwritten {
        std::optional<PropertyList> value;
        std::optional<PropertyList> onDisk;
    };
    using UnwrittenKeys = std::map<std::string, Unwritten, std::less<>>;
    // An observed domain: what its file held when last looked at, and how many observers it has.
    struct Watched {
        PropertyListDictionary content;
        int observers = 0;
    };
    struct Watcher;
    using Calls = std::vector<std::function<void()>>;

    // What a domain holds now (a dictionary): its file (shared with the cache) under the keys kept
    // unwritten; none when the file cannot be used and no key is kept.
    std::optional<PropertyList> readContent(std::string_view domain);
    std::optional<PropertyListDictionary> readDomain(std::string_view domain);
    // What a domain's file holds now, none when it cannot be used.
    std::optional<PropertyList> readFileContent(std::string_view domain);
    // `readFileContent` after a look at the file, whatever the cache says.
    std::optional<PropertyListDictionary> fileNow(std::string_view domain);
    // Makes the next read of a cached domain compare the file with the one cached.
    void recheckCached(std::string_view domain) REQUIRES(mutex_);
    // `setValues`; with `onlyWhereMissing`, keys the domain holds already are left as they are.
    bool writeKeys(std::string_view domain, const KeyChanges& changes, bool onlyWhereMissing);
    bool writeKeysLocked(const std::string& domain, const KeyChanges& changes, bool onlyWhereMissing,
                         Calls& calls) REQUIRES(ioMutex_);
    // A write the file system refused: the changes are kept unwritten over `file` (what the file holds,
    // none when it cannot be used), the refusal reported and the observers' calls added. False when
    // some key of the domain is left unwritten; true when the file holds what the changes set.
    bool keepUnwritten(const std::string& domain, const KeyChanges& changes, bool onlyWhereMissing,
                       const std::optional<PropertyListDictionary>& file, const std::string& why,
                       Calls& calls) REQUIRES(ioMutex_);
    // `content` under the keys kept unwritten.
    static PropertyListDictionary withUnwritten(PropertyListDictionary content, const UnwrittenKeys& kept);
    // Forgets the kept keys of `domain` that another process wrote since they were set.
    void forgetOvertaken(const std::string& domain, const PropertyListDictionary& file) REQUIRES(mutex_);
    // The domains the watcher looks at when it looks at everything: the observed ones and those with
    // keys kept unwritten.
    std::set<std::string> domainsToNotice() REQUIRES(mutex_);
    void problem(const std::string& domain, const std::string& text);
    void clearProblem(std::string_view domain);
    void refused(std::string_view domain, const std::string& text);
    Calls noteContent(const std::string& domain, const PropertyListDictionary& content);
    void notice(const std::string& domain);
    bool ensureFolder();
    void startWatching();
    bool watch();
    void runWatcher();

    std::unique_ptr<PreferencesHost> host_; // none for a store of its own
    const std::filesystem::path userHome_;
    const std::filesystem::path folder_;

    // Serialises this process's writes and the watcher's looks, so that the last-known contents
    // follow the order in which the files were replaced.
    Mutex ioMutex_;
    // Guards the cache, the problems reported, the observers and the last-known contents.
    Mutex mutex_;
    std::map<std::string, std::shared_ptr<Cached>, std::less<>> cache_ GUARDED_BY(mutex_);
    std::map<std::string, std::string, std::less<>> problems_ GUARDED_BY(mutex_);
    std::map<std::string, Watched, std::less<>> watched_ GUARDED_BY(mutex_);
    std::map<int, std::pair<std::string, std::shared_ptr<Observer>>> observers_ GUARDED_BY(mutex_);
    // The keys kept unwritten, by domain; no domain without one.
    std::map<std::string, UnwrittenKeys, std::less<>> unwritten_ GUARDED_BY(mutex_);
    int nextToken_ GUARDED_BY(mutex_) = 1;

    std::unique_ptr<Watcher> watcher_;
    // Whether the watcher sees every change of the folder; it counts them in `generation_`, so that a
    // domain cached in the present generation is known to be unchanged without a look at its file.
    std::atomic<bool> watching_ = false;
    std::atomic<bool> refuseWrites_ = false;
    // Whether any key is kept unwritten: reads look for one only then.
    std::atomic<bool> anyUnwritten_ = false;
    std::atomic<std::uint64_t> generation_ = 0;
};

template <std::same_as<Machine> TheMachine>
PreferencesStore::PreferencesStore(TheMachine& machine)
    : PreferencesStore(std::make_unique<MachinePreferencesHost<TheMachine>>(machine),
                       machine.settings().userHome, globalsAtBoot(machine.settings(), true),
                       globalsAtBoot(machine.settings(), false)) {}

} // namespace sim
