#include "Simulator/Preferences/Preferences.hpp"

#include "Simulator/Preferences/PlistNode.hpp"
#include "Simulator/Preferences/PropertyListFile.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace sim {

namespace {

constexpr std::string_view fileSuffix = ".plist";
// Room for ".plist.lock" and the temporary file's suffix within the 255 bytes of a file name.
constexpr std::size_t longestDomain = 240;

std::string errorText() {
    return std::strerror(errno);
}

// One open file descriptor, closed with its owner.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : fd_(descriptor) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and says whether the close succeeded (it reports late write errors).
    bool closeNow() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

// The advisory lock of one domain's file, held for as long as the object lives.
class DomainLock {
public:
    DomainLock(const std::filesystem::path& file, int operation)
        : fd_(open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (!fd_.valid()) {
            error_ = "cannot open the lock file " + file.string() + ".lock: " + errorText();
            return;
        }
        while (flock(fd_.get(), operation) != 0) {
            if (errno != EINTR) {
                error_ = "cannot lock " + file.string() + ".lock: " + errorText();
                return;
            }
        }
    }
    // Empty once the lock is held.
    const std::string& error() const { return error_; }

private:
    FileDescriptor fd_;
    std::string error_;
};

// Which version of a file was read: a replaced file is a new inode, an edited one a new size or time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNanoseconds = 0;

    explicit FileIdentity(const struct stat& status)
        : device(status.st_dev), inode(status.st_ino), size(status.st_size),
          modifiedNanoseconds(static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                              status.st_mtim.tv_nsec) {}
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The messages of a file that cannot be used; the same whether a read or a write found it, so that
// one damaged file is reported once.
std::string damagedText(const std::filesystem::path& path, const std::string& domain) {
    return "preferences: " + path.string() + " is damaged (not a property-list dictionary); domain " +
           domain + " reads as empty until it is written again";
}

std::string unreadableText(const std::filesystem::path& path, const std::string& domain) {
    return "preferences: " + path.string() + " cannot be read (" + errorText() + "); domain " + domain +
           " reads as empty until it is written again";
}

} // namespace

bool validDomainName(std::string_view domain) {
    return !domain.empty() && domain.size() <= longestDomain && domain != "." && domain != ".." &&
           domain.find('/') == std::string_view::npos && domain.find('\0') == std::string_view::npos;
}

namespace {

// The whole content of an open file; none with errno set when reading failed.
std::optional<std::string> readAll(int fd) {
    std::string bytes;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t count = read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

// Values that are the same in kind and content: a boolean that became the number 1 is a change.
bool identical(const PropertyList& a, const PropertyList& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case PropertyList::Kind::real:
        return std::bit_cast<std::uint64_t>(*a.real()) == std::bit_cast<std::uint64_t>(*b.real());
    case PropertyList::Kind::array:
        return std::equal(a.array()->begin(), a.array()->end(), b.array()->begin(), b.array()->end(),
                          identical);
    case PropertyList::Kind::dictionary:
        return std::equal(
            a.dictionary()->begin(), a.dictionary()->end(), b.dictionary()->begin(), b.dictionary()->end(),
            [](const auto& x, const auto& y) { return x.first == y.first && identical(x.second, y.second); });
    default:
        return a == b;
    }
}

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

// Writes `bytes` as the file at `path`: a temporary file beside it, flushed, renamed over it, and
// the folder flushed, so that a reader sees the old file or the new one and a crash loses neither.
// Returns the new file's identity, or the reason it failed with the old file left as it was.
std::variant<FileIdentity, std::string> replaceFile(const std::filesystem::path& path,
                                                    const std::string& bytes) {
    std::string temporary = path.string() + ".XXXXXX";
    FileDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return "cannot create a file in " + path.parent_path().string() + ": " + errorText();
    }
    const auto fail = [&](const std::string& what) -> std::string {
        std::string reason = what + " " + temporary + ": " + errorText();
        unlink(temporary.c_str());
        return reason;
    };
    if (fchmod(fd.get(), 0600) != 0) {
        return fail("cannot make private");
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write");
        }
        written += static_cast<std::size_t>(count);
    }
    struct stat status = {};
    if (fsync(fd.get()) != 0 || fstat(fd.get(), &status) != 0) {
        return fail("cannot flush");
    }
    if (!fd.closeNow()) {
        return fail("cannot close");
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        return fail("cannot rename to " + path.string() + ":");
    }
    const FileDescriptor folder(open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        fsync(folder.get());
    }
    return FileIdentity(status);
}

// Makes the folders down to `folder` that are missing, private to the user, and the last one private
// in any case.
std::optional<std::string> makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return "cannot make the folder " + partial.string() + ": " + errorText();
        }
    }
    struct stat status = {};
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return folder.string() + " is not a folder";
    }
    if ((status.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
        return "cannot make " + folder.string() + " private: " + errorText();
    }
    return std::nullopt;
}

} // namespace

// One domain's file as last read: its identity and content, none when it was damaged.
struct PreferencesStore::Cached {
    FileIdentity identity;
    std::optional<PropertyListDictionary> content;
};

// An observed domain: what its file held when last looked at, and how many observers it has.
struct PreferencesStore::Watched {
    PropertyListDictionary content;
    int observers = 0;
};

// The watcher thread's host handles and the requests of `takeNotice`.
struct PreferencesStore::Watcher {
    FileDescriptor inotify{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    FileDescriptor wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    std::mutex mutex;
    std::condition_variable served;
    std::uint64_t requested = 0;
    std::uint64_t done = 0;
    bool stopped = false;
    std::atomic<std::thread::id> thread;
};

std::filesystem::path preferencesFolder(const std::filesystem::path& userHome) {
    return userHome / "Library" / "Preferences";
}

PreferencesStore::PreferencesStore(std::filesystem::path userHome)
    : userHome_(std::move(userHome)), folder_(preferencesFolder(userHome_)) {}

PreferencesStore::PreferencesStore(Machine& machine)
    : machine_(&machine), userHome_(machine.settings().userHome), folder_(preferencesFolder(userHome_)) {
    const auto& settings = machine.settings();
    KeyChanges boot;
    if (settings.naturalScrolling) {
        boot.emplace_back(naturalScrollingKey, PropertyList(*settings.naturalScrolling));
    }
    if (settings.trackingSpeed) {
        boot.emplace_back(trackingSpeedKey, PropertyList(*settings.trackingSpeed));
    }
    if (!boot.empty()) {
        setValues(globalDomain, boot);
    }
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
    machine.onShutdown([this] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(watcher_->wake.get(), &one, sizeof one);
    });
    machine.spawnHelper("preferences", [this] { runWatcher(); });
}

PreferencesStore::~PreferencesStore() = default;

// The watcher: takes notice of every change of a preferences file, and of the requests of `takeNotice`.
void PreferencesStore::runWatcher() {
    watcher_->thread.store(std::this_thread::get_id());
    auto& scheduler = machine_->scheduler();
    std::array<char, 4096> events{};
    // Shutdown is looked at before each wait as well: a look in progress may have taken the wake-up
    // that the shutdown sent.
    while (!scheduler.isShutDown()) {
        pollfd fds[2] = {{watcher_->inotify.get(), POLLIN, 0}, {watcher_->wake.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        if (scheduler.isShutDown()) {
            break;
        }
        scheduler.beginExternalWork();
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
                } else if (name.size() > fileSuffix.size() && name.ends_with(fileSuffix)) {
                    changed.emplace(name.substr(0, name.size() - fileSuffix.size()));
                }
            }
        }
        std::uint64_t requested = 0;
        std::uint64_t counter = 0;
        if (read(watcher_->wake.get(), &counter, sizeof counter) == sizeof counter) {
            const std::lock_guard guard(watcher_->mutex);
            requested = watcher_->requested;
            everything = true;
        }
        if (everything) {
            const std::lock_guard guard(mutex_);
            for (const auto& [domain, watched] : watched_) {
                changed.insert(domain);
            }
        }
        for (const auto& domain : changed) {
            notice(domain);
        }
        if (requested != 0) {
            const std::lock_guard guard(watcher_->mutex);
            watcher_->done = std::max(watcher_->done, requested);
            watcher_->served.notify_all();
        }
        scheduler.endExternalWork();
    }
    const std::lock_guard guard(watcher_->mutex);
    watcher_->stopped = true;
    watcher_->served.notify_all();
}

bool PreferencesStore::watch() {
    const auto mask = IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE | IN_ONLYDIR;
    const bool added = inotify_add_watch(watcher_->inotify.get(), folder_.c_str(), mask) >= 0;
    watching_.store(added);
    return added;
}

std::filesystem::path PreferencesStore::fileOf(std::string_view domain) const {
    return folder_ / (std::string(domain) + std::string(fileSuffix));
}

void PreferencesStore::problem(const std::string& domain, const std::string& text) {
    {
        const std::lock_guard guard(mutex_);
        auto& last = problems_[domain];
        if (last == text) {
            return;
        }
        last = text;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    if (machine_ != nullptr) {
        machine_->report(LineKind::system, text);
    }
}

void PreferencesStore::clearProblem(const std::string& domain) {
    const std::lock_guard guard(mutex_);
    problems_.erase(domain);
}

void PreferencesStore::refused(std::string_view domain, const std::string& text) {
    const std::string message =
        "preferences: a write to domain " + std::string(domain) + " was refused: " + text;
    std::fprintf(stderr, "%s\n", message.c_str());
    if (machine_ != nullptr) {
        machine_->report(LineKind::system, message);
    }
}

std::optional<PropertyListDictionary> PreferencesStore::readDomain(std::string_view domainName) {
    if (!validDomainName(domainName)) {
        return std::nullopt;
    }
    const std::string domain(domainName);
    const auto path = fileOf(domain);
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            clearProblem(domain);
            return PropertyListDictionary{};
        }
        problem(domain, unreadableText(path, domain));
        return std::nullopt;
    }
    struct stat status = {};
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem(domain,
                "preferences: " + path.string() + " is not a file; domain " + domain + " reads as empty");
        return std::nullopt;
    }
    const FileIdentity identity(status);
    {
        const std::lock_guard guard(mutex_);
        if (const auto found = cache_.find(domain);
            found != cache_.end() && found->second->identity == identity) {
            return found->second->content;
        }
    }
    const auto bytes = readAll(fd.get());
    if (!bytes) {
        problem(domain, unreadableText(path, domain));
        return std::nullopt;
    }
    const PlistNode node = parsePlist(*bytes);
    std::optional<PropertyListDictionary> content;
    if (node && plist_get_node_type(node.get()) == PLIST_DICT) {
        content = *fromPlist(node.get())->dictionary();
        clearProblem(domain);
    } else {
        problem(domain, damagedText(path, domain));
    }
    const std::lock_guard guard(mutex_);
    cache_.insert_or_assign(domain, std::make_shared<Cached>(Cached{identity, content}));
    return content;
}

std::optional<PropertyList> PreferencesStore::value(std::string_view domainName, std::string_view key) {
    const auto content = readDomain(domainName);
    if (!content) {
        return std::nullopt;
    }
    const auto found = content->find(key);
    if (found == content->end()) {
        return std::nullopt;
    }
    return found->second;
}

PropertyListDictionary PreferencesStore::domain(std::string_view domainName) {
    return readDomain(domainName).value_or(PropertyListDictionary{});
}

std::vector<std::string> PreferencesStore::domains() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > fileSuffix.size() && name.ends_with(fileSuffix) && entry.is_regular_file(error)) {
            names.push_back(name.substr(0, name.size() - fileSuffix.size()));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void PreferencesStore::ensureFolder() {
    if (auto failure = makePrivateFolder(folder_)) {
        problem("", "preferences: " + *failure);
    }
}

bool PreferencesStore::setValue(std::string_view domain, std::string_view key,
                                std::optional<PropertyList> value) {
    return setValues(domain, {{std::string(key), std::move(value)}});
}

bool PreferencesStore::setValues(std::string_view domainName, const KeyChanges& changes) {
    if (!validDomainName(domainName)) {
        refused(domainName, "the domain name must be a file name (not empty, no \"/\")");
        return false;
    }
    for (const auto& [key, newValue] : changes) {
        if (key.find('\0') != std::string::npos) {
            refused(domainName, "the key holds a NUL character");
            return false;
        }
        if (newValue) {
            if (auto reason = unstorableReason(*newValue)) {
                refused(domainName, "the value of " + key + " cannot be stored: " + *reason);
                return false;
            }
        }
    }
    const std::string domain(domainName);
    const auto path = fileOf(domain);
    Calls calls;
    {
        const std::lock_guard io(ioMutex_);
        ensureFolder();
        if (watcher_ && !watching_.load()) {
            watch();
        }
        const DomainLock lock(path, LOCK_EX);
        if (!lock.error().empty()) {
            refused(domain, lock.error());
            return false;
        }
        // The file as it is now, under the lock: the write changes its keys and keeps every other.
        PlistNode tree;
        enum class Found { nothing, sound, unusable } found = Found::nothing;
        const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.valid()) {
            const auto bytes = readAll(fd.get());
            if (!bytes) {
                problem(domain, unreadableText(path, domain));
                found = Found::unusable;
            } else if (tree = parsePlist(*bytes); tree && plist_get_node_type(tree.get()) == PLIST_DICT) {
                found = Found::sound;
            } else {
                problem(domain, damagedText(path, domain));
                found = Found::unusable;
                tree.reset();
            }
        } else if (errno != ENOENT) {
            problem(domain, unreadableText(path, domain));
            found = Found::unusable;
        }
        if (!tree) {
            tree.reset(plist_new_dict());
        }
        // An unusable file is replaced whatever the write; otherwise only a change is written.
        bool changed = found == Found::unusable;
        for (const auto& [key, newValue] : changes) {
            const plist_t oldNode = plist_dict_get_item(tree.get(), key.c_str());
            const std::optional<PropertyList> oldValue =
                oldNode != nullptr ? fromPlist(oldNode) : std::optional<PropertyList>{};
            if (oldNode != nullptr ? identicalOptional(oldValue, newValue) : !newValue.has_value()) {
                continue;
            }
            changed = true;
            if (newValue) {
                plist_dict_set_item(tree.get(), key.c_str(), toPlist(*newValue).release());
            } else {
                plist_dict_remove_item(tree.get(), key.c_str());
            }
        }
        PropertyListDictionary content = *fromPlist(tree.get())->dictionary();
        if (changed) {
            const auto replaced = replaceFile(path, plistXML(tree.get()));
            if (const auto* failure = std::get_if<std::string>(&replaced)) {
                refused(domain, *failure);
                return false;
            }
            clearProblem(domain);
            const std::lock_guard guard(mutex_);
            cache_.insert_or_assign(
                domain, std::make_shared<Cached>(Cached{std::get<FileIdentity>(replaced), content}));
        }
        calls = noteContent(domain, content);
    }
    for (const auto& call : calls) {
        call();
    }
    return true;
}

bool PreferencesStore::removeDomain(std::string_view domainName) {
    if (!validDomainName(domainName)) {
        refused(domainName, "the domain name must be a file name (not empty, no \"/\")");
        return false;
    }
    const std::string domain(domainName);
    const auto path = fileOf(domain);
    Calls calls;
    {
        const std::lock_guard io(ioMutex_);
        const DomainLock lock(path, LOCK_EX);
        if (!lock.error().empty()) {
            refused(domain, lock.error());
            return false;
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            refused(domain, "cannot remove " + path.string() + ": " + errorText());
            return false;
        }
        const FileDescriptor folder(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.valid()) {
            fsync(folder.get());
        }
        clearProblem(domain);
        {
            const std::lock_guard guard(mutex_);
            cache_.erase(domain);
        }
        calls = noteContent(domain, {});
    }
    for (const auto& call : calls) {
        call();
    }
    return true;
}

PreferencesStore::Calls PreferencesStore::noteContent(const std::string& domain,
                                                      const PropertyListDictionary& content) {
    Calls calls;
    const std::lock_guard guard(mutex_);
    const auto found = watched_.find(domain);
    if (found == watched_.end()) {
        return calls;
    }
    PropertyListDictionary& known = found->second.content;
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
            calls.emplace_back([this, token = token, callback = observer.second, key, before, after] {
                {
                    const std::lock_guard stillObserving(mutex_);
                    if (observers_.count(token) == 0) {
                        return;
                    }
                }
                (*callback)(key, before, after);
            });
        }
    }
    known = content;
    return calls;
}

void PreferencesStore::notice(const std::string& domain) {
    Calls calls;
    {
        const std::lock_guard io(ioMutex_);
        {
            const std::lock_guard guard(mutex_);
            if (watched_.count(domain) == 0) {
                return;
            }
        }
        calls = noteContent(domain, readDomain(domain).value_or(PropertyListDictionary{}));
    }
    for (const auto& call : calls) {
        call();
    }
}

int PreferencesStore::observe(std::string_view domainName, Observer observer) {
    const std::string domain(domainName);
    const std::lock_guard io(ioMutex_);
    const bool known = [&] {
        const std::lock_guard guard(mutex_);
        return watched_.count(domain) != 0;
    }();
    const PropertyListDictionary content =
        known ? PropertyListDictionary{} : readDomain(domain).value_or(PropertyListDictionary{});
    const std::lock_guard guard(mutex_);
    auto& watched = watched_[domain];
    if (watched.observers++ == 0) {
        watched.content = content;
    }
    const int token = nextToken_++;
    observers_.emplace(token, std::make_pair(domain, std::make_shared<Observer>(std::move(observer))));
    return token;
}

void PreferencesStore::stopObserving(int token) {
    const std::lock_guard guard(mutex_);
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

void PreferencesStore::asOtherProcess(const std::function<void(PreferencesStore& other)>& act) {
    if (machine_ != nullptr) {
        machine_->scheduler().beginExternalWork();
    }
    {
        PreferencesStore other(userHome_);
        act(other);
    }
    takeNotice();
    if (machine_ != nullptr) {
        machine_->scheduler().endExternalWork();
    }
}

bool PreferencesStore::setValueAsOtherProcess(std::string_view domain, std::string_view key,
                                              std::optional<PropertyList> value) {
    bool written = false;
    asOtherProcess([&](PreferencesStore& other) { written = other.setValue(domain, key, std::move(value)); });
    return written;
}

void PreferencesStore::takeNotice() {
    if (!watcher_) {
        return;
    }
    if (watcher_->thread.load() == std::this_thread::get_id()) {
        // Asked from an observer that the watcher is calling: look now rather than wait for itself.
        std::vector<std::string> domains;
        {
            const std::lock_guard guard(mutex_);
            for (const auto& [domain, watched] : watched_) {
                domains.push_back(domain);
            }
        }
        for (const auto& domain : domains) {
            notice(domain);
        }
        return;
    }
    std::unique_lock lock(watcher_->mutex);
    if (watcher_->stopped) {
        return;
    }
    const std::uint64_t ticket = ++watcher_->requested;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(watcher_->wake.get(), &one, sizeof one);
    watcher_->served.wait(lock, [&] { return watcher_->done >= ticket || watcher_->stopped; });
}

} // namespace sim
