// The program's user defaults: the values of its preferences domain, with the conversions of the
// frameworks and key-value observation of single keys. Any thread; observers are called on the
// thread that noticed the change (the writing thread, or the preferences watcher for another
// process's write).
#pragma once

#include "Platform/CoreFoundation/CFPropertyList.hpp"
#include "Platform/Foundation/NSObject.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class NSUserDefaults {
public:
    // The defaults of the running program: its bundle identifier's domain, or the machine's
    // application identifier for a bare executable. One object per machine.
    static NSUserDefaults& standardUserDefaults();

    // The defaults of one domain of the current machine's user.
    explicit NSUserDefaults(std::string domainName);
    ~NSUserDefaults();
    NSUserDefaults(const NSUserDefaults&) = delete;
    NSUserDefaults& operator=(const NSUserDefaults&) = delete;

    // The stored object; none when the key is missing.
    std::optional<CFPropertyList> objectForKey(std::string_view key) const;
    // A boolean as it is; a number true when not zero; a text true when, after leading blanks, an
    // optional sign and zeros, it starts with Y, y, T, t or a digit 1 to 9. Anything else, and a
    // missing key, false.
    bool boolForKey(std::string_view key) const;
    // Numbers (reals cut towards zero), booleans as 1 and 0, texts by their leading whole number;
    // anything else 0.
    NSInteger integerForKey(std::string_view key) const;
    // Numbers, booleans as 1 and 0, texts by their leading number; anything else 0.
    double doubleForKey(std::string_view key) const;
    // A text as it is, a number or boolean as its decimal text; anything else none.
    std::optional<std::string> stringForKey(std::string_view key) const;

    // A value set is read back at once by every reader of the machine, and goes to the domain's file
    // at once; when the file cannot take it (a full disk), the refusal is reported and the value is
    // kept for the session, written with the domain's next write or `synchronize`.
    void setObject(CFPropertyList value, std::string_view key);
    void setBool(bool value, std::string_view key);
    void setDouble(double value, std::string_view key);
    void removeObjectForKey(std::string_view key);
    // Writes what the domain's file has not yet taken and makes the next reads look at the files;
    // false when some of it is still not on disk.
    bool synchronize();

    // Key-value observation of one key (a key path without dots): `observer` is called for every
    // change of the key's value by this process or another one. With NSKeyValueObservingOptionNew
    // the change holds NSKeyValueChangeNewKey: the new value, or the null object when the key was
    // removed; with NSKeyValueObservingOptionOld likewise NSKeyValueChangeOldKey.
    void addObserver(NSObject* observer, std::string keyPath, NSKeyValueObservingOptions options,
                     void* context);
    // After it returns the observer is not called again for that key path; a call in progress on
    // another thread is waited for.
    void removeObserver(NSObject* observer, const std::string& keyPath);

private:
    struct State;
    std::shared_ptr<State> state_;
};
