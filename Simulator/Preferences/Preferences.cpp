#include "Simulator/Preferences/Preferences.hpp"

#include "Simulator/Preferences/Files.hpp"
#include "Simulator/Preferences/PlistNode.hpp"
#include "Simulator/Preferences/PreferencesWatcher.hpp"
#include "Simulator/Preferences/PropertyListFile.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// The dictionary tree of a domain's file; null with `why` set when the file is not one.
PlistNode domainTree(std::string_view bytes, std::string& why) {
    PlistNode tree = parsePlist(bytes, &why);
    if (tree && plist_get_node_type(tree.get()) != PLIST_DICT) {
        why = "a property list, but not a dictionary";
        tree.reset();
    }
    return tree;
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

} // namespace

// One domain's file as last read: its identity and content (a dictionary), none when it was damaged.
struct PreferencesStore::Cached {
    FileIdentity identity;
    std::optional<PropertyList> content;
};

std::filesystem::path preferencesFolder(const std::filesystem::path& userHome) {
    return userHome / "Library" / "Preferences";
}

PreferencesStore::PreferencesStore(std::filesystem::path userHome)
    : userHome_(std::move(userHome)), folder_(preferencesFolder(userHome_)) {}

PreferencesStore::PreferencesStore(std::unique_ptr<PreferencesHost> host, std::filesystem::path userHome,
                                   const KeyChanges& globalsAtBoot)
    : host_(std::move(host)), userHome_(std::move(userHome)), folder_(preferencesFolder(userHome_)) {
    if (!globalsAtBoot.empty()) {
        setValues(globalDomain, globalsAtBoot);
    }
    startWatching();
}

std::filesystem::path PreferencesStore::fileOf(std::string_view domain) const {
    return folder_ / (std::string(domain) + std::string(preferencesFileSuffix));
}

void PreferencesStore::problem(const std::string& domain, const std::string& text) {
    {
        const ScopedLock guard(mutex_);
        auto& last = problems_[domain];
        if (last == text) {
            return;
        }
        last = text;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    if (host_) {
        host_->report(text);
    }
}

void PreferencesStore::clearProblem(std::string_view domain) {
    const ScopedLock guard(mutex_);
    if (const auto found = problems_.find(domain); found != problems_.end()) {
        problems_.erase(found);
    }
}

void PreferencesStore::refused(std::string_view domain, const std::string& text) {
    const std::string message =
        "preferences: a write to domain " + std::string(domain) + " was refused: " + text;
    std::fprintf(stderr, "%s\n", message.c_str());
    if (host_) {
        host_->report(message);
    }
}

std::optional<PropertyList> PreferencesStore::readContent(std::string_view domain) {
    if (!validDomainName(domain)) {
        return std::nullopt;
    }
    // The file's name as fileOf gives it, made without taking a path apart.
    std::string file = folder_.native();
    file += '/';
    file += domain;
    file += preferencesFileSuffix;
    static const PropertyList empty{PropertyListDictionary{}};
    // A file that is still the one last read is not opened again: one look at it is enough.
    if (struct stat status = {}; stat(file.c_str(), &status) == 0) {
        if (S_ISREG(status.st_mode)) {
            const ScopedLock guard(mutex_);
            if (const auto found = cache_.find(domain);
                found != cache_.end() && found->second->identity == FileIdentity(status)) {
                return found->second->content;
            }
        }
    } else if (errno == ENOENT) {
        clearProblem(domain);
        return empty;
    }
    const std::string name(domain);
    const FileDescriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            clearProblem(domain);
            return empty;
        }
        problem(name, unreadableText(file, name));
        return std::nullopt;
    }
    struct stat status = {};
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem(name, "preferences: " + file + " is not a file; domain " + name + " reads as empty");
        return std::nullopt;
    }
    const FileIdentity identity(status);
    {
        const ScopedLock guard(mutex_);
        if (const auto found = cache_.find(domain);
            found != cache_.end() && found->second->identity == identity) {
            return found->second->content;
        }
    }
    const auto bytes = readAll(fd.get());
    if (!bytes) {
        problem(name, unreadableText(file, name));
        return std::nullopt;
    }
    std::string why;
    const PlistNode node = domainTree(*bytes, why);
    std::optional<PropertyList> content;
    if (node) {
        content = fromPlist(node.get());
        clearProblem(domain);
    } else {
        problem(name, damagedText(file, name, why));
    }
    const ScopedLock guard(mutex_);
    cache_.insert_or_assign(name, std::make_shared<Cached>(Cached{identity, content}));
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

PropertyListDictionary PreferencesStore::domain(std::string_view domainName) {
    return readDomain(domainName).value_or(PropertyListDictionary{});
}

std::vector<std::string> PreferencesStore::domains() {
    std::vector<std::string> names;
    std::error_code error;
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
        const ScopedLock io(ioMutex_);
        ensureFolder();
        if (watcher_ && !watching_.load()) {
            watch();
        }
        const FileLock lock(path, LOCK_EX);
        if (!lock.error().empty()) {
            refused(domain, lock.error());
            return false;
        }
        // A writer killed before its rename left its temporary file behind; under the lock none is
        // in use.
        removeLeftoverTemporaries(path);
        // The file as it is now, under the lock: the write changes its keys and keeps every other.
        PlistNode tree;
        enum class Found { nothing, sound, unusable } found = Found::nothing;
        const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.valid()) {
            const auto bytes = readAll(fd.get());
            if (!bytes) {
                problem(domain, unreadableText(path, domain));
                found = Found::unusable;
            } else if (std::string why; (tree = domainTree(*bytes, why))) {
                found = Found::sound;
            } else {
                problem(domain, damagedText(path, domain, why));
                found = Found::unusable;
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
        const PropertyList written = *fromPlist(tree.get());
        const PropertyListDictionary& content = *written.dictionary();
        if (changed) {
            const auto replaced = replaceFile(path, plistXML(tree.get()));
            if (const auto* failure = std::get_if<std::string>(&replaced)) {
                refused(domain, *failure);
                return false;
            }
            clearProblem(domain);
            const ScopedLock guard(mutex_);
            cache_.insert_or_assign(
                domain, std::make_shared<Cached>(Cached{std::get<FileIdentity>(replaced), written}));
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
        const FileDescriptor folder(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.valid()) {
            fsync(folder.get());
        }
        clearProblem(domain);
        {
            const ScopedLock guard(mutex_);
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
    const ScopedLock guard(mutex_);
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
                    const ScopedLock stillObserving(mutex_);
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
        const ScopedLock io(ioMutex_);
        {
            const ScopedLock guard(mutex_);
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
    const ScopedLock io(ioMutex_);
    const bool known = [&] {
        const ScopedLock guard(mutex_);
        return watched_.count(domain) != 0;
    }();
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

void PreferencesStore::asOtherProcess(const std::function<void(PreferencesStore& other)>& act) {
    if (host_) {
        host_->beginExternalWork();
    }
    {
        PreferencesStore other(userHome_);
        act(other);
    }
    takeNotice();
    if (host_) {
        host_->endExternalWork();
    }
}

bool PreferencesStore::setValueAsOtherProcess(std::string_view domain, std::string_view key,
                                              std::optional<PropertyList> value) {
    bool written = false;
    asOtherProcess([&](PreferencesStore& other) { written = other.setValue(domain, key, std::move(value)); });
    return written;
}

} // namespace sim
