/*
 * Reads and writes one preferences domain through the machine's preferences store, converts stored
 * values to the type the caller asks for, and passes the store's change reports on to observers.
 * Nothing is cached here: the typed readers start from objectForKey, and the setters end in the
 * store. Observation runs through a shared State, which the store's callback also holds; the first
 * addObserver call subscribes to the store, and later ones only add to the list. Where both locks
 * are needed, `delivering` is taken before `mutex`; the reverse order could deadlock.
 */
#include "Platform/Foundation/NSUserDefaults.hpp"

#include "Support/ThreadSafety.hpp"

#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Preferences/Preferences.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MainBundle.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// One entry per addObserver call. The observer is a plain pointer that nothing here keeps alive,
// so it must be removed before it is destroyed.
struct Registration {
    NSObject* observer;
    std::string keyPath;
    NSKeyValueObservingOptions options;
    void* context;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A text's boolean value as the frameworks' strings give it.
bool textBoolean(std::string_view text) {
    text = skipBlanks(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    // Zeros are dropped so that the first other character decides: "007" comes down to 7 and is
    // true, "-0" runs out of text and is false, and "0x1" stops at x and is false.
    while (!text.empty() && text.front() == '0') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    const char c = text.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// A text's leading whole number, saturated at the limits; 0 when it does not start with one.
NSInteger textInteger(std::string_view text) {
    text = skipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    constexpr auto largest = std::numeric_limits<NSInteger>::max();
    NSInteger magnitude = 0;
    bool saturated = false;
    for (; !text.empty() && isDigit(text.front()); text.remove_prefix(1)) {
        const NSInteger digit = text.front() - '0';
        // Tests before multiplying, because signed overflow is undefined. If the limit were 127,
        // 12 followed by 7 would compare 12 > (127 - 7) / 10 = 12, which is false, so 127 is kept;
        // 12 followed by 8 compares 12 > 11 and saturates.
        if (magnitude > (largest - digit) / 10) {
            saturated = true;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (saturated) {
        return negative ? std::numeric_limits<NSInteger>::min() : largest;
    }
    return negative ? -magnitude : magnitude;
}

// A text's leading decimal number (sign, digits, fraction, exponent); 0 when it does not start with
// one. Numbers beyond the range of a double are infinite.
double textDouble(std::string_view text) {
    text = skipBlanks(text);
    std::size_t end = 0;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) {
        ++end;
    }
    std::size_t digits = 0;
    for (; end < text.size() && isDigit(text[end]); ++end) {
        ++digits;
    }
    if (end < text.size() && text[end] == '.') {
        ++end;
        for (; end < text.size() && isDigit(text[end]); ++end) {
            ++digits;
        }
    }
    if (digits == 0) {
        return 0;
    }
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            ++exponent;
        }
        // The exponent is taken only when a digit follows: "2e3" is 2000, but "2e" and "2e+" leave
        // `end` before the e and give 2.
        if (exponent < text.size() && isDigit(text[exponent])) {
            end = exponent;
            while (end < text.size() && isDigit(text[end])) {
                ++end;
            }
        }
    }
    // Only a plain decimal number reaches strtod, which rounds it and saturates it as the frameworks do.
    const std::string number(text.substr(0, end));
    // The copy above ends in a null character, which strtod needs and a string_view does not
    // promise. It also keeps a text such as "0x10" from being read as hexadecimal, since the scan
    // stopped after the 0.
    return std::strtod(number.c_str(), nullptr);
}

// Cuts a real towards zero, so -2.7 gives -2, and clamps what NSInteger cannot hold, since casting
// such a value is undefined. NaN needs its own test because it fails both comparisons below and
// would reach the cast.
NSInteger realInteger(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // For a 64-bit NSInteger the maximum, 2^63 - 1, has no exact double and rounds up to 2^63, so
    // `>=` is needed: 2^63 itself would no longer fit.
    constexpr auto largest = static_cast<double>(std::numeric_limits<NSInteger>::max());
    if (value >= largest) {
        return std::numeric_limits<NSInteger>::max();
    }
    if (value <= -largest) {
        return std::numeric_limits<NSInteger>::min();
    }
    return static_cast<NSInteger>(value);
}

NSKeyValueChangeObject changeObject(const std::optional<CFPropertyList>& value) {
    if (value) {
        return *value;
    }
    return NSNull::null();
}

[[noreturn]] void notModelled(const char* what) {
    failLoudly(std::string("NSUserDefaults does not model ") + what);
}

} // namespace

// What the defaults object shares with the observation callback of the store, which may outlive it
// on another thread for the length of one call.
struct NSUserDefaults::State {
    State(sim::PreferencesStore& preferences, std::string domainName, const NSUserDefaults* defaults)
        : store(preferences), domain(std::move(domainName)), owner(defaults) {}

    sim::PreferencesStore& store;
    const std::string domain;
    const NSUserDefaults* const owner;
    // Held while observers are called, so that removing an observer waits for a call in progress; a
    // recursive lock, because an observer may add or remove observers from within its call.
    RecursiveMutex delivering;
    Mutex mutex;
    std::vector<Registration> registrations GUARDED_BY(mutex);
    bool observing GUARDED_BY(mutex) = false;
    int token GUARDED_BY(mutex) = 0;
    bool alive GUARDED_BY(mutex) = true;

    void deliver(const std::string& key, const std::optional<CFPropertyList>& oldValue,
                 const std::optional<CFPropertyList>& newValue) {
        const ScopedLock deliveringGuard(delivering);
        std::vector<Registration> matching;
        {
            const ScopedLock guard(mutex);
            // The store may still call after the owner has ended; `owner` must not be used then,
            // so the change is dropped.
            if (!alive) {
                return;
            }
            for (const auto& registration : registrations) {
                if (registration.keyPath == key) {
                    matching.push_back(registration);
                }
            }
        }
        // The calls go to a copy, with `mutex` released, so an observer that adds or removes
        // observers neither waits for a lock its own thread holds nor changes the list under this
        // loop. An observer registered twice for the key is called twice.
        for (const auto& registration : matching) {
            NSKeyValueChangeDictionary change{
                {NSKeyValueChangeKindKey, CFPropertyList(int{NSKeyValueChangeSetting})}};
            if ((registration.options & NSKeyValueObservingOptionNew) != 0) {
                change.emplace(NSKeyValueChangeNewKey, changeObject(newValue));
            }
            if ((registration.options & NSKeyValueObservingOptionOld) != 0) {
                change.emplace(NSKeyValueChangeOldKey, changeObject(oldValue));
            }
            registration.observer->observeValueForKeyPath(registration.keyPath, owner, change,
                                                          registration.context);
        }
    }
};

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
    auto& machine = sim::Machine::current();
    return machine.attachment<NSUserDefaults>([&] {
        return std::make_shared<NSUserDefaults>(machine.part<sim::MainBundle>().preferencesDomain());
    });
}

NSUserDefaults::NSUserDefaults(std::string domainName)
    : state_(std::make_shared<State>(sim::Machine::current().part<sim::PreferencesStore>(),
                                     std::move(domainName), this)) {}

NSUserDefaults::~NSUserDefaults() {
    int token = 0;
    {
        // Waits for a delivery on another thread to finish, so that its observers are not handed
        // an object that is gone; deliveries that start later find `alive` false.
        const ScopedLock deliveringGuard(state_->delivering);
        const ScopedLock guard(state_->mutex);
        state_->alive = false;
        token = state_->token;
    }
    if (token != 0) {
        state_->store.stopObserving(token);
    }
}

std::optional<CFPropertyList> NSUserDefaults::objectForKey(std::string_view key) const {
    return state_->store.value(state_->domain, key);
}

bool NSUserDefaults::boolForKey(std::string_view key) const {
    const auto object = objectForKey(key);
    if (!object) {
        return false;
    }
    if (const auto* text = object->string()) {
        return textBoolean(*text);
    }
    if (const auto number = object->numberValue()) {
        return *number != 0;
    }
    return false;
}

NSInteger NSUserDefaults::integerForKey(std::string_view key) const {
    const auto object = objectForKey(key);
    if (!object) {
        return 0;
    }
    // Whole numbers are read before numberValue, whose double would lose digits above 2^53:
    // 9007199254740993 would come back as 9007199254740992.
    if (const auto* integer = object->integer()) {
        return static_cast<NSInteger>(*integer);
    }
    if (const auto* text = object->string()) {
        return textInteger(*text);
    }
    if (const auto number = object->numberValue()) {
        return realInteger(*number);
    }
    return 0;
}

double NSUserDefaults::doubleForKey(std::string_view key) const {
    const auto object = objectForKey(key);
    if (!object) {
        return 0;
    }
    if (const auto* text = object->string()) {
        return textDouble(*text);
    }
    return object->numberValue().value_or(0);
}

std::optional<std::string> NSUserDefaults::stringForKey(std::string_view key) const {
    const auto object = objectForKey(key);
    if (!object) {
        return std::nullopt;
    }
    if (const auto* text = object->string()) {
        return *text;
    }
    if (object->isNumber() || object->isBoolean()) {
        return object->description();
    }
    return std::nullopt;
}

void NSUserDefaults::setObject(CFPropertyList value, std::string_view key) {
    state_->store.setValue(state_->domain, key, std::move(value));
}

void NSUserDefaults::setBool(bool value, std::string_view key) {
    setObject(CFPropertyList(value), key);
}

void NSUserDefaults::setDouble(double value, std::string_view key) {
    setObject(CFPropertyList(value), key);
}

void NSUserDefaults::removeObjectForKey(std::string_view key) {
    state_->store.setValue(state_->domain, key, std::nullopt);
}

bool NSUserDefaults::synchronize() {
    // Two statements rather than one `&&` expression, so the global domain is written even when
    // the first domain fails.
    const bool domainWritten = state_->store.synchronize(state_->domain);
    const bool globalWritten = state_->store.synchronize(sim::globalDomain);
    return domainWritten && globalWritten;
}

void NSUserDefaults::addObserver(NSObject* observer, std::string keyPath, NSKeyValueObservingOptions options,
                                 void* context) {
    if ((options & NSKeyValueObservingOptionPrior) != 0) {
        notModelled("NSKeyValueObservingOptionPrior");
    }
    if (keyPath.find('.') != std::string::npos) {
        notModelled("key paths of more than one key");
    }
    bool first = false;
    {
        const ScopedLock guard(state_->mutex);
        // Registered before the store is asked to observe, so the first change it reports already
        // finds this entry.
        state_->registrations.push_back(Registration{observer, keyPath, options, context});
        // Decided under the lock, so that of several threads adding at once only one subscribes.
        // `observing` is never set back: the subscription stays when the last observer is removed,
        // and later additions use it.
        first = !state_->observing;
        state_->observing = true;
    }
    if (first) {
        // The callback keeps the shared state alive for the length of a call that began before
        // this object ended.
        const int token = state_->store.observe(
            state_->domain,
            [state = state_](const std::string& key, const std::optional<CFPropertyList>& oldValue,
                             const std::optional<CFPropertyList>& newValue) {
                state->deliver(key, oldValue, newValue);
            });
        const ScopedLock guard(state_->mutex);
        state_->token = token;
    }
    // The initial call is made here, on the caller's thread, before addObserver returns. It
    // carries the current value as the new one if asked for, and never an old value.
    if ((options & NSKeyValueObservingOptionInitial) != 0) {
        NSKeyValueChangeDictionary change{
            {NSKeyValueChangeKindKey, CFPropertyList(int{NSKeyValueChangeSetting})}};
        if ((options & NSKeyValueObservingOptionNew) != 0) {
            change.emplace(NSKeyValueChangeNewKey, changeObject(objectForKey(keyPath)));
        }
        observer->observeValueForKeyPath(keyPath, this, change, context);
    }
}

void NSUserDefaults::removeObserver(NSObject* observer, const std::string& keyPath) {
    const ScopedLock deliveringGuard(state_->delivering);
    const ScopedLock guard(state_->mutex);
    auto& registrations = state_->registrations;
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        // Removes one entry at a time: an observer added twice for a key must be removed twice,
        // and a pair that was never added is ignored.
        if (it->observer == observer && it->keyPath == keyPath) {
            registrations.erase(it);
            return;
        }
    }
}
