/*
 * Reads and writes preference domains, each one property-list file in a folder below the user's
 * home, and tells observers which keys changed. Reads come from a cache that the watcher's
 * generation or the file's identity vouches for, with the keys that could not be written laid over
 * the result. Writes take ioMutex_ and the file's lock, read the file again, merge the changes and
 * replace it; refused changes wait in unwritten_ for the next write or synchronize. mutex_ guards
 * the maps in memory, and where both are held ioMutex_ is taken first. Observer calls are
 * collected under the locks and run after they are released.
 */
#include "Simulator/Preferences/Preferences.hpp"

#include "Simulator/Preferences/Files.hpp"
#include "Simulator/Preferences/PreferencesWatcher.hpp"
#include "Simulator/Preferences/PropertyListFile.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace sim {

namespace {

// Room for ".plist.lock" and the temporary file's suffix within the 255 bytes of a file name.
constexpr std::size_t longestDomain = 240;

// The messages of a file that cannot be used; the same whether a read or a write found it, so that
// one damaged file is reported once.
std::string damagedText(const std::filesystem::path& path, const std::string& domain,
                        const std::string& why) {
    return "preferences: " + path.string() + " is damaged (" + why + "); domain " + domain +
           " reads as empty until it is written again";
}

// The dictionary of a domain's file; none with `why` set when the file is not one.
std::optional<PropertyList> domainContent(std::string_view bytes, std::string& why) {
    auto content = parsePropertyList(bytes, &why);
    // Callers dereference dictionary() on the result without a check, so a property list of
    // another kind must not get through here.
    if (content && content->dictionary() == nullptr) {
        why = "a property list, but not a dictionary";
        content.reset();
    }
    return content;
}

// Opens a domain's file for reading without waiting for a writer (a FIFO in its place) and makes sure
// it is a plain file; `why` says what it is when it is not. An invalid descriptor with errno set when
// it cannot be opened.
FileDescriptor openDomainFile(const char* file, struct stat& status, bool& notAFile) {
    FileDescriptor fd(open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    notAFile = false;
    // A failed fstat counts as not a plain file too, because without a status there is neither a
    // kind nor an identity to go by.
    if (fd.valid() && (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
        notAFile = true;
    }
    return fd;
}

std::string notAFileText(const std::string& file, const std::string& domain) {
    return "preferences: " + file + " is not a plain file; domain " + domain +
           " reads as empty until it is written again";
}

// Reads errno through errorText, so it must be called before anything that can change errno after
// the failed open or read.
std::string unreadableText(const std::filesystem::path& path, const std::string& domain) {
    return "preferences: " + path.string() + " cannot be read (" + errorText() + "); domain " + domain +
           " reads as empty until it is written again";
}

} // namespace

// The name becomes one component of a path: a slash, "." or ".." would lead out of the folder, and
// a NUL would cut the name short in the C calls that take it.
bool validDomainName(std::string_view domain) {
    return !domain.empty() && domain.size() <= longestDomain && domain != "." && domain != ".." &&
           domain.find('/') == std::string_view::npos && domain.find('\0') == std::string_view::npos;
}

namespace {

// Values that are the same in kind and content: a boolean that became the number 1 is a change.
bool identical(const PropertyList& a, const PropertyList& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case PropertyList::Kind::real:
        // The bits are compared, not the numbers: a NaN equals the same NaN and so is not a change
        // on each comparison, while 0.0 and -0.0 differ.
        return std::bit_cast<std::uint64_t>(*a.real()) == std::bit_cast<std::uint64_t>(*b.real());
    case PropertyList::Kind::array:
        // With both ends given, arrays of different lengths compare as different and neither is
        // read past its end.
        return std::equal(a.array()->begin(), a.array()->end(), b.array()->begin(), b.array()->end(),
                          identical);
    case PropertyList::Kind::dictionary:
        // Entries are compared position by position, which relies on both dictionaries iterating
        // in the same key order.
        return std::equal(
            a.dictionary()->begin(), a.dictionary()->end(), b.dictionary()->begin(), b.dictionary()->end(),
            [](const auto& x, const auto& y) { return x.first == y.first && identical(x.second, y.second); });
    default:
        return a == b;
    }
}

// An absent value equals only another absent one, so adding or removing a key is a change whatever
// its value.
bool identicalOptional(const std::optional<PropertyList>& a, const std::optional<PropertyList>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || identical(*a, *b);
}

std::optional<PropertyList> lookUp(const PropertyListDictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace

// One domain's file as last read: its identity and content (a dictionary), none when it was damaged.
// `generation` is the store's generation when the file was last seen to be this one; a missing file
// is cached too, with no identity and an empty content.
struct PreferencesStore::Cached {
    std::optional<FileIdentity> identity;
    std::optional<PropertyList> content;
    std::uint64_t generation = 0;
};

std::filesystem::path preferencesFolder(const std::filesystem::path& userHome) {
    return userHome / "Library" / "Preferences";
}

// A store without a host: it starts no watcher, so its reads look at the file each time, and its
// messages go to stderr only. asOtherProcess uses one as the second process.
PreferencesStore::PreferencesStore(std::filesystem::path userHome)
    : userHome_(std::move(userHome)), folder_(preferencesFolder(userHome_)) {}

// The folder is built from the member because the parameter has been moved from by then, so
// userHome_ must be declared before folder_. The host is in place before the first write, so a
// refusal there is reported to it.
PreferencesStore::PreferencesStore(std::unique_ptr<PreferencesHost> host, std::filesystem::path userHome,
                                   const KeyChanges& named, const KeyChanges& missing)
    : host_(std::move(host)), userHome_(std::move(userHome)), folder_(preferencesFolder(userHome_)) {
    // Named values replace what the home holds; the others go only where it holds none.
    if (!named.empty()) {
        writeKeys(globalDomain, named, false);
    }
    // Runs second, so a key that both lists give a value keeps the named one, even when the first
    // write was refused and its value is only kept in memory.
    if (!missing.empty()) {
        writeKeys(globalDomain, missing, true);
    }
    startWatching();
}

std::filesystem::path PreferencesStore::fileOf(std::string_view domain) const {
    return folder_ / (std::string(domain) + std::string(preferencesFileSuffix));
}

// Reports a lasting state of a domain once: the same text is dropped until another text or
// clearProblem comes between. mutex_ is released before the host is called, so the host's work
// does not run under it.
void PreferencesStore::problem(const std::string& domain, const std::string& text) {
    {
        const ScopedLock guard(mutex_);
        auto& last = problems_[domain];
        if (last == text) {
            return;
        }
        last = text;
    }
    const std::string shown = printableText(text);
    std::fprintf(stderr, "%s\n", shown.c_str());
    if (host_) {
        host_->report(shown);
    }
}

void PreferencesStore::clearProblem(std::string_view domain) {
    const ScopedLock guard(mutex_);
    // Forgetting the text lets the same problem be reported again if it returns after the file was
    // fine.
    if (const auto found = problems_.find(domain); found != problems_.end()) {
        problems_.erase(found);
    }
}

// Unlike problem, this remembers nothing: each refused write is reported, even with the same text.
void PreferencesStore::refused(std::string_view domain, const std::string& text) {
    const std::string message =
        printableText("preferences: a write to domain " + std::string(domain) + " was refused: " + text);
    std::fprintf(stderr, "%s\n", message.c_str());
    if (host_) {
        host_->report(message);
    }
}

// Makes the next read look at the file again and retries the keys kept unwritten. True when
// nothing was waiting or the retry succeeded; false for an invalid name or another refusal.
bool PreferencesStore::synchronize(std::string_view domain) {
    if (!validDomainName(domain)) {
        return false;
    }
    bool waiting = false;
    {
        const ScopedLock guard(mutex_);
        recheckCached(domain);
        waiting = unwritten_.find(domain) != unwritten_.end();
    }
    // A write without changes still carries the kept keys, which writeKeysLocked puts first. It is
    // called after mutex_ is released, since it takes ioMutex_ and then mutex_ itself.
    return !waiting || writeKeys(domain, {}, false);
}

// The caller holds mutex_. The entry is marked and not dropped, so a file that did not change
// costs a stat and no new parse.
void PreferencesStore::recheckCached(std::string_view domain) {
    if (const auto found = cache_.find(domain); found != cache_.end()) {
        // No generation reaches this one, so the next read compares the file with the one cached.
        found->second->generation = std::numeric_limits<std::uint64_t>::max();
    }
}

// What the file itself holds, without the kept keys laid over it; none when it cannot be used.
// keepUnwritten and forgetOvertaken need this view, since they compare kept keys with the file.
std::optional<PropertyListDictionary> PreferencesStore::fileNow(std::string_view domain) {
    {
        const ScopedLock guard(mutex_);
        recheckCached(domain);
    }
    const auto content = readFileContent(domain);
    if (!content) {
        return std::nullopt;
    }
    return *content->dictionary();
}

std::optional<PropertyList> PreferencesStore::readContent(std::string_view domain) {
    auto content = readFileContent(domain);
    // The atomic flag spares the usual case, with nothing kept, a second turn of the mutex.
    if (!anyUnwritten_.load()) {
        return content;
    }
    const ScopedLock guard(mutex_);
    const auto found = unwritten_.find(domain);
    if (found == unwritten_.end()) {
        return content;
    }
    // A file that cannot be used counts as empty here, so the kept keys can still be read while it
    // is damaged.
    return PropertyList(
        withUnwritten(content ? *content->dictionary() : PropertyListDictionary{}, found->second));
}

// Tries the cheapest answer first: the cached generation, then a stat compared with the cached
// identity, then open, read and parse. None means an invalid name or an unusable file; a missing
// file is an empty dictionary.
std::optional<PropertyList> PreferencesStore::readFileContent(std::string_view domain) {
    if (!validDomainName(domain)) {
        return std::nullopt;
    }
    static const PropertyList empty{PropertyListDictionary{}};
    // While the watcher sees every change of the folder, a domain read since its last change is not
    // looked at again: no system call at all. Otherwise one look at the file tells whether it is
    // still the one last read.
    const std::uint64_t generation = generation_.load();
    // Both values are loaded before the file is looked at. If the generation goes from 7 to 8
    // during the read, the entry is stored with 7 and the next read checks the file again; loading
    // it afterwards would mark old content as current.
    const bool watched = watching_.load();
    if (watched) {
        const ScopedLock guard(mutex_);
        if (const auto found = cache_.find(domain);
            found != cache_.end() && found->second->generation == generation) {
            return found->second->content;
        }
    }
    // Gives the cached content when the identity matches and renews its generation, so the next
    // watched read needs no system call. A damaged file is cached without content and gives none
    // here too, so it is read again; problem keeps its message from repeating.
    const auto stillTheSame =
        [&](const std::optional<FileIdentity>& identity) -> std::optional<PropertyList> {
        const ScopedLock guard(mutex_);
        const auto found = cache_.find(domain);
        if (found == cache_.end() || found->second->identity != identity) {
            return std::nullopt;
        }
        found->second->generation = generation;
        return found->second->content;
    };
    // The absence is cached only while the folder is watched. Without a watcher a stat is needed
    // on each read anyway, and it finds the absence by itself.
    const auto missing = [&] {
        clearProblem(domain);
        if (watched) {
            const ScopedLock guard(mutex_);
            cache_.insert_or_assign(std::string(domain),
                                    std::make_shared<Cached>(Cached{std::nullopt, empty, generation}));
        }
        return empty;
    };
    // The file's name as fileOf gives it, made without taking a path apart.
    std::string file = folder_.native();
    file += '/';
    file += domain;
    file += preferencesFileSuffix;
    // Errors other than ENOENT, and anything but a plain file, fall through to the open below,
    // which decides on the message.
    if (struct stat status = {}; stat(file.c_str(), &status) == 0) {
        if (S_ISREG(status.st_mode)) {
            if (auto same = stillTheSame(FileIdentity(status))) {
                return same;
            }
        }
    } else if (errno == ENOENT) {
        return missing();
    }
    const std::string name(domain);
    struct stat status = {};
    bool notAFile = false;
    const FileDescriptor fd = openDomainFile(file.c_str(), status, notAFile);
    if (!fd.valid()) {
        // The file may have been removed between the stat and the open; that is still a missing
        // file and not a problem.
        if (errno == ENOENT) {
            return missing();
        }
        problem(name, unreadableText(file, name));
        return std::nullopt;
    }
    if (notAFile) {
        problem(name, notAFileText(file, name));
        return std::nullopt;
    }
    // Taken from the open descriptor, so it belongs to the bytes read next even when another file
    // was renamed into place after the stat.
    const FileIdentity identity(status);
    if (auto same = stillTheSame(identity)) {
        return same;
    }
    const auto bytes = readAll(fd.get());
    if (!bytes) {
        problem(name, unreadableText(file, name));
        return std::nullopt;
    }
    std::string why;
    const std::optional<PropertyList> content = domainContent(*bytes, why);
    if (content) {
        clearProblem(domain);
    } else {
        problem(name, damagedText(file, name, why));
    }
    // A damaged file is cached as well, with no content, so a watched read in the same generation
    // returns none without opening it.
    const ScopedLock guard(mutex_);
    cache_.insert_or_assign(name, std::make_shared<Cached>(Cached{identity, content, generation}));
    return content;
}

std::optional<PropertyListDictionary> PreferencesStore::readDomain(std::string_view domain) {
    const auto content = readContent(domain);
    if (!content) {
        return std::nullopt;
    }
    return *content->dictionary();
}

std::optional<PropertyList> PreferencesStore::value(std::string_view domainName, std::string_view key) {
    const auto content = readContent(domainName);
    if (!content) {
        return std::nullopt;
    }
    const auto& dictionary = *content->dictionary();
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Missing and unusable domains both read as empty here; readDomain tells them apart.
PropertyListDictionary PreferencesStore::domain(std::string_view domainName) {
    return readDomain(domainName).value_or(PropertyListDictionary{});
}

std::vector<std::string> PreferencesStore::domains() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code given, a missing folder yields an empty range and so an empty list. The
    // names come from the folder alone, so a domain that exists only as kept keys is not among
    // them.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > preferencesFileSuffix.size() && name.ends_with(preferencesFileSuffix) &&
            entry.is_regular_file(error)) {
            names.push_back(name.substr(0, name.size() - preferencesFileSuffix.size()));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool PreferencesStore::ensureFolder() {
    if (auto failure = makePrivateFolder(userHome_, folder_)) {
        problem("", "preferences: " + *failure);
        return false;
    }
    return true;
}

bool PreferencesStore::setValue(std::string_view domain, std::string_view key,
                                std::optional<PropertyList> value) {
    return setValues(domain, {{std::string(key), std::move(value)}});
}

bool PreferencesStore::setValues(std::string_view domainName, const KeyChanges& changes) {
    return writeKeys(domainName, changes, false);
}

// Checks the name and each change before taking any lock, then writes under ioMutex_ and runs the
// observers afterwards. One entry that cannot be stored refuses the whole batch, so no part of it
// is written or kept.
bool PreferencesStore::writeKeys(std::string_view domainName, const KeyChanges& changes,
                                 bool onlyWhereMissing) {
    if (!validDomainName(domainName)) {
        refused(domainName, "the domain name must be a file name (not empty, no \"/\")");
        return false;
    }
    for (const auto& [key, newValue] : changes) {
        // The key and its value as the file would hold them (a removal only names the key).
        const PropertyList entry(PropertyListDictionary{{key, newValue.value_or(PropertyList(false))}});
        if (auto reason = unstorableReason(entry)) {
            refused(domainName, key + " cannot be stored: " + *reason);
            return false;
        }
    }
    const std::string domain(domainName);
    Calls calls;
    bool written = false;
    {
        const ScopedLock io(ioMutex_);
        written = writeKeysLocked(domain, changes, onlyWhereMissing, calls);
    }
    // Run after ioMutex_ is released: an observer that writes a preference itself would otherwise
    // wait for a lock its own thread holds.
    for (const auto& call : calls) {
        call();
    }
    return written;
}

// The caller holds ioMutex_. Each refusal goes through keepUnwritten, which keeps the changes in
// memory and may still return true when nothing is left to write. The observers' calls are handed
// back in `calls`, not made here.
bool PreferencesStore::writeKeysLocked(const std::string& domain, const KeyChanges& changes,
                                       bool onlyWhereMissing, Calls& calls) {
    const auto path = fileOf(domain);
    // Refused before the file was read under its lock: the changes are kept over the file as it reads.
    const auto refusedUnread = [&](const std::string& why) REQUIRES(ioMutex_) {
        return keepUnwritten(domain, changes, onlyWhereMissing, fileNow(domain), why, calls);
    };
    // Makes a write fail as on a full disk before the folder, the lock or the file is touched.
    if (refuseWrites_.load()) {
        return refusedUnread("the disk is full (No space left on device)");
    }
    if (!ensureFolder()) {
        return refusedUnread("its folder cannot be used");
    }
    // The folder exists by now, so a watcher that is not watching gets another try.
    if (watcher_ && !watching_.load()) {
        watch();
    }
    // Held until the function returns, over reading, merging and replacing. Without it another
    // process could write between the read and the rename, and its change would be lost.
    const FileLock lock(path, LOCK_EX);
    if (!lock.error().empty()) {
        return refusedUnread(lock.error());
    }
    // A writer killed before its rename left its temporary file behind; under the lock none is
    // in use.
    removeLeftoverTemporaries(path);
    // The file as it is now, under the lock: the write changes its keys and keeps every other.
    const std::uint64_t generation = generation_.load();
    PropertyListDictionary content;
    // `nothing` is a missing file, `unusable` one that is no plain file or cannot be read,
    // `damaged` one whose bytes were read but are not a dictionary. Only a damaged file is kept
    // aside before it is replaced.
    enum class Found { nothing, sound, unusable, damaged } found = Found::nothing;
    struct stat status = {};
    bool notAFile = false;
    const FileDescriptor fd = openDomainFile(path.c_str(), status, notAFile);
    if (fd.valid() && notAFile) {
        problem(domain, notAFileText(path, domain));
        found = Found::unusable;
    } else if (fd.valid()) {
        const auto bytes = readAll(fd.get());
        std::string why;
        if (!bytes) {
            problem(domain, unreadableText(path, domain));
            found = Found::unusable;
        } else if (auto sound = domainContent(*bytes, why)) {
            content = *sound->dictionary();
            found = Found::sound;
        } else {
            problem(domain, damagedText(path, domain, why));
            found = Found::damaged;
        }
    } else if (errno != ENOENT) {
        problem(domain, unreadableText(path, domain));
        found = Found::unusable;
    }
    // What the file holds, for the keys kept should this write be refused too; none when it cannot be
    // used.
    std::optional<PropertyListDictionary> onDisk;
    // A missing file counts as a known, empty content; for an unusable or damaged one it is
    // unknown which values the kept keys stand over.
    if (found == Found::nothing || found == Found::sound) {
        onDisk = content;
    }
    const auto refusedRead = [&](const std::string& why) REQUIRES(ioMutex_) {
        return keepUnwritten(domain, changes, onlyWhereMissing, onDisk, why, calls);
    };
    // The keys kept unwritten go first, over what the file holds: they are this store's, set before
    // this write and not written since by another process.
    KeyChanges all;
    {
        const ScopedLock guard(mutex_);
        // Must come before the kept keys are gathered: one that another process has written since
        // would otherwise go over the newer value.
        if (onDisk) {
            forgetOvertaken(domain, *onDisk);
        }
        if (const auto kept = unwritten_.find(domain); kept != unwritten_.end()) {
            for (const auto& [key, unwritten] : kept->second) {
                all.emplace_back(key, unwritten.value);
            }
        }
    }
    // Entries below this index are kept keys. They were accepted by an earlier write, so
    // `onlyWhereMissing` of this one does not apply to them.
    const std::size_t keptCount = all.size();
    all.insert(all.end(), changes.begin(), changes.end());
    // An unusable file is replaced whatever the write; otherwise only a change is written.
    bool changed = found == Found::unusable || found == Found::damaged;
    // Later entries win. With a = 1 in the file, a = 2 kept and a = 3 set now, the content goes
    // from 1 to 2 to 3 and is written once, with 3.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& [key, newValue] = all[i];
        const auto old = content.find(key);
        // Nothing to do when the key already has this value, or when an absent key is to be
        // removed. So `old` points at an entry whenever the erase below is reached.
        if (old != content.end() ? identicalOptional(old->second, newValue) : !newValue.has_value()) {
            continue;
        }
        // The content holds the kept keys by now, so a kept value counts as present and a kept
        // removal as missing.
        if (onlyWhereMissing && i >= keptCount && old != content.end()) {
            continue;
        }
        changed = true;
        if (newValue) {
            content.insert_or_assign(key, *newValue);
        } else {
            content.erase(old);
        }
    }
    if (changed) {
        const PropertyList written(content);
        // writeKeys checked only the new entries; this checks the whole dictionary, with what came
        // from the file and the kept keys.
        if (auto reason = unstorableReason(written)) {
            return refusedRead("the domain cannot be written back: " + *reason);
        }
        // A damaged file is kept beside the new one, never lost to it.
        if (found == Found::damaged) {
            const auto kept = keepDamaged(path);
            // Without a kept copy the write is refused and the damaged file stays where it is.
            if (const auto* failure = std::get_if<std::string>(&kept)) {
                return refusedRead("the damaged file cannot be kept: " + *failure);
            }
            const auto& keptPath = std::get<std::filesystem::path>(kept);
            const std::string message = "preferences: the damaged " + path.string() + " is kept as " +
                                        keptPath.string() + "; domain " + domain + " is written afresh";
            std::fprintf(stderr, "%s\n", message.c_str());
            if (host_) {
                host_->report(message);
            }
        }
        const auto replaced = replaceFile(path, propertyListXML(written));
        if (const auto* failure = std::get_if<std::string>(&replaced)) {
            return refusedRead(*failure);
        }
        clearProblem(domain);
        // The new file's identity is cached with its content, so a later generation costs one stat
        // and no parse. The generation is the one loaded before the file was read, so a change
        // noticed since then still leads to a check.
        const ScopedLock guard(mutex_);
        cache_.insert_or_assign(
            domain, std::make_shared<Cached>(Cached{std::get<FileIdentity>(replaced), written, generation}));
    }
    {
        // Reached only when the file holds the kept keys or never needed them, so none is left to
        // retry.
        const ScopedLock guard(mutex_);
        if (unwritten_.erase(domain) != 0) {
            anyUnwritten_.store(!unwritten_.empty());
        }
    }
    // Done even when nothing was written: the file was read under its lock and may hold another
    // process's changes that the observers have not seen.
    calls = noteContent(domain, content);
    return true;
}

// Records the changes of a refused write over what the file holds, so that reads and observers see
// them at once. Returns true when no key of the domain is left waiting, as when the changes match
// the file.
bool PreferencesStore::keepUnwritten(const std::string& domain, const KeyChanges& changes,
                                     bool onlyWhereMissing, const std::optional<PropertyListDictionary>& file,
                                     const std::string& why, Calls& calls) {
    // A file that cannot be used reads as empty.
    const PropertyListDictionary& onDisk = file ? *file : PropertyListDictionary{};
    PropertyListDictionary view;
    std::string keys;
    {
        const ScopedLock guard(mutex_);
        if (file) {
            forgetOvertaken(domain, *file);
        }
        auto& kept = unwritten_[domain];
        for (const auto& [key, newValue] : changes) {
            const auto found = kept.find(key);
            const auto fileValue = lookUp(onDisk, key);
            // A kept entry decides before the file does: a kept removal makes the key missing even
            // though the file still has it.
            if (onlyWhereMissing && (found != kept.end() ? found->second.value : fileValue).has_value()) {
                continue;
            }
            if (found == kept.end()) {
                if (!identicalOptional(fileValue, newValue)) {
                    // The file's value is remembered beside the new one. With a = 1 on disk, a
                    // refused a = 2 is kept as 2 over 1; a later a = 3 changes only the value, and
                    // a = 1 drops the entry.
                    kept.emplace(key, Unwritten{newValue, fileValue});
                }
            } else if (identicalOptional(found->second.onDisk, newValue)) {
                // Set back to what the file holds: nothing is left to write.
                kept.erase(found);
            } else {
                found->second.value = newValue;
            }
        }
        // Names all keys still waiting in the domain, those of earlier writes included, since the
        // message is about what is not on disk.
        for (const auto& [key, unwritten] : kept) {
            keys += (keys.empty() ? "" : ", ") + key;
        }
        view = withUnwritten(onDisk, kept);
        // The lookup above may have made an empty entry. Left there, it would make the domain look
        // as if it had keys waiting.
        if (kept.empty()) {
            unwritten_.erase(domain);
        }
        anyUnwritten_.store(!unwritten_.empty());
    }
    calls = noteContent(domain, view);
    if (keys.empty()) {
        return true;
    }
    // Only a store with a host speaks of keeping the keys for the session; one without gives the
    // bare reason.
    refused(domain,
            host_ ? why + "; not yet on disk, kept for this session and written later: " + keys : why);
    return false;
}

// Drops kept keys whose value in the file is no longer the one they were set over. The caller
// holds mutex_. With 2 kept over 1, a file that now says 5 wins and the entry goes; one that still
// says 1 leaves it waiting.
void PreferencesStore::forgetOvertaken(const std::string& domain, const PropertyListDictionary& file) {
    const auto found = unwritten_.find(domain);
    if (found == unwritten_.end()) {
        return;
    }
    std::erase_if(found->second, [&](const auto& entry) {
        return !identicalOptional(lookUp(file, entry.first), entry.second.onDisk);
    });
    if (found->second.empty()) {
        unwritten_.erase(found);
        anyUnwritten_.store(!unwritten_.empty());
    }
}

// A kept entry without a value is a removal, so its key is taken out of the content and not
// skipped.
PropertyListDictionary PreferencesStore::withUnwritten(PropertyListDictionary content,
                                                       const UnwrittenKeys& kept) {
    for (const auto& [key, unwritten] : kept) {
        if (unwritten.value) {
            content.insert_or_assign(key, *unwritten.value);
        } else if (const auto found = content.find(key); found != content.end()) {
            content.erase(found);
        }
    }
    return content;
}

std::vector<std::string> PreferencesStore::unwrittenKeys(std::string_view domain) {
    std::vector<std::string> keys;
    const ScopedLock guard(mutex_);
    if (const auto found = unwritten_.find(domain); found != unwritten_.end()) {
        for (const auto& [key, unwritten] : found->second) {
            keys.push_back(key);
        }
    }
    return keys;
}

// Takes no lock itself, so the caller must hold mutex_. Domains with kept keys belong here even
// without observers, because notice drops the keys that another process has overtaken.
std::set<std::string> PreferencesStore::domainsToNotice() {
    std::set<std::string> domains;
    for (const auto& [domain, watched] : watched_) {
        domains.insert(domain);
    }
    for (const auto& [domain, kept] : unwritten_) {
        domains.insert(domain);
    }
    return domains;
}

// Removes the file under the same locks as a write, so no write falls in between. A file that is
// already gone counts as removed.
bool PreferencesStore::removeDomain(std::string_view domainName) {
    if (!validDomainName(domainName)) {
        refused(domainName, "the domain name must be a file name (not empty, no \"/\")");
        return false;
    }
    const std::string domain(domainName);
    const auto path = fileOf(domain);
    Calls calls;
    {
        const ScopedLock io(ioMutex_);
        const FileLock lock(path, LOCK_EX);
        if (!lock.error().empty()) {
            refused(domain, lock.error());
            return false;
        }
        removeLeftoverTemporaries(path);
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            refused(domain, "cannot remove " + path.string() + ": " + errorText());
            return false;
        }
        // Flushes the folder, so that the removal itself survives a crash.
        const FileDescriptor folder(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.valid()) {
            fsync(folder.get());
        }
        clearProblem(domain);
        {
            const ScopedLock guard(mutex_);
            cache_.erase(domain);
            // Kept keys go with the domain; otherwise the next write or synchronize would bring
            // the file back with them.
            if (unwritten_.erase(domain) != 0) {
                anyUnwritten_.store(!unwritten_.empty());
            }
        }
        // An empty content makes each key the observers knew a removal.
        calls = noteContent(domain, {});
    }
    for (const auto& call : calls) {
        call();
    }
    return true;
}

// Compares the content with the one last told to the domain's observers and makes one call for
// each changed key and observer. From {a: 1, b: 2} to {b: 2, c: 3}, a is told as removed, c as
// added and b not at all. Callers hold ioMutex_, so changes are noted in the order they happened.
PreferencesStore::Calls PreferencesStore::noteContent(const std::string& domain,
                                                      const PropertyListDictionary& content) {
    Calls calls;
    const ScopedLock guard(mutex_);
    const auto found = watched_.find(domain);
    if (found == watched_.end()) {
        return calls;
    }
    PropertyListDictionary& known = found->second.content;
    // Keys of both sides are gathered, since the old content alone would miss additions and the
    // new one removals.
    std::set<std::string> keys;
    for (const auto& [key, value] : known) {
        keys.insert(key);
    }
    for (const auto& [key, value] : content) {
        keys.insert(key);
    }
    for (const auto& key : keys) {
        auto before = lookUp(known, key);
        auto after = lookUp(content, key);
        if (identicalOptional(before, after)) {
            continue;
        }
        for (const auto& [token, observer] : observers_) {
            if (observer.first != domain) {
                continue;
            }
            // The call shares ownership of the observer, so stopObserving during the call does not
            // destroy the function that is running.
            calls.emplace_back([this, token = token, callback = observer.second, key, before, after] {
                {
                    // Checked when the call's turn comes: an observer stopped after the change was
                    // noted is not called. The lock ends before the callback, which may use the
                    // store itself.
                    const ScopedLock stillObserving(mutex_);
                    if (observers_.count(token) == 0) {
                        return;
                    }
                }
                (*callback)(key, before, after);
            });
        }
    }
    // Updated before the calls run, so the same change is not noted again by a later notice.
    known = content;
    return calls;
}

// Takes in what the file holds now. ioMutex_ keeps it from running in the middle of a write by
// this store, and the callbacks run after that lock is released.
void PreferencesStore::notice(const std::string& domain) {
    Calls calls;
    {
        const ScopedLock io(ioMutex_);
        bool watched = false;
        bool waiting = false;
        {
            // Released before fileNow and readDomain, which take mutex_ themselves.
            const ScopedLock guard(mutex_);
            watched = watched_.count(domain) != 0;
            waiting = unwritten_.count(domain) != 0;
        }
        if (waiting) {
            // Kept keys that another process wrote meanwhile give way to its values.
            if (const auto file = fileNow(domain)) {
                const ScopedLock guard(mutex_);
                forgetOvertaken(domain, *file);
            }
        }
        if (!watched) {
            return;
        }
        calls = noteContent(domain, readDomain(domain).value_or(PropertyListDictionary{}));
    }
    for (const auto& call : calls) {
        call();
    }
}

// ioMutex_ is held from reading the starting content to registering the observer, so no write
// through this store falls between them and goes untold.
int PreferencesStore::observe(std::string_view domainName, Observer observer) {
    const std::string domain(domainName);
    const ScopedLock io(ioMutex_);
    const bool known = [&] {
        const ScopedLock guard(mutex_);
        return watched_.count(domain) != 0;
    }();
    // Only the first observer of a domain needs the file read. Later ones share the content
    // already known; replacing it could swallow a change not yet told to the others.
    const PropertyListDictionary content =
        known ? PropertyListDictionary{} : readDomain(domain).value_or(PropertyListDictionary{});
    const ScopedLock guard(mutex_);
    auto& watched = watched_[domain];
    if (watched.observers++ == 0) {
        watched.content = content;
    }
    const int token = nextToken_++;
    observers_.emplace(token, std::make_pair(domain, std::make_shared<Observer>(std::move(observer))));
    return token;
}

// Takes only mutex_, so an observer may stop itself or another from within its callback. An
// unknown token is ignored, and the last observer takes the domain's known content with it.
void PreferencesStore::stopObserving(int token) {
    const ScopedLock guard(mutex_);
    const auto found = observers_.find(token);
    if (found == observers_.end()) {
        return;
    }
    const auto watched = watched_.find(found->second.first);
    if (watched != watched_.end() && --watched->second.observers == 0) {
        watched_.erase(watched);
    }
    observers_.erase(found);
}

// Runs `act` on a second store over the same home, which shares no cache, kept keys or host with
// this one; the two meet only through the files and their locks.
void PreferencesStore::asOtherProcess(const std::function<void(PreferencesStore& other)>& act) {
    if (host_) {
        host_->beginExternalWork();
    }
    {
        // An flock belongs to the open file, not to the process, so the two stores exclude each
        // other although they run in one process.
        PreferencesStore other(userHome_);
        act(other);
    }
    // This store takes notice before the host hears that the outside work has ended.
    takeNotice();
    if (host_) {
        host_->endExternalWork();
    }
}

bool PreferencesStore::setValueAsOtherProcess(std::string_view domain, std::string_view key,
                                              std::optional<PropertyList> value) {
    bool written = false;
    // A refused write is not retried: its kept keys end with the other store, and only the false
    // result tells of it.
    asOtherProcess([&](PreferencesStore& other) { written = other.setValue(domain, key, std::move(value)); });
    return written;
}

} // namespace sim
