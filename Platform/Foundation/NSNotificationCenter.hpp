// Notification centres: the workspace's and the default distributed one deliver what the system posts;
// the default centre carries what this process posts. Register and post on the main thread; observers
// are called on the main thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Platform/Foundation/NSNotification.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSNotificationCenter {
public:
    class Bridge;

    NSNotificationCenter();
    explicit NSNotificationCenter(std::unique_ptr<Bridge> bridge);
    virtual ~NSNotificationCenter();
    NSNotificationCenter(const NSNotificationCenter&) = delete;
    NSNotificationCenter& operator=(const NSNotificationCenter&) = delete;

    // This process's own centre.
    static NSNotificationCenter& defaultCenter();

    // `selector` of `observer` runs for every notification of that name, from any sender (`object`
    // none). The observer must stay alive while it is registered.
    template <typename Observer>
    void addObserver(Observer* observer, void (Observer::*selector)(const NSNotification&),
                     const std::string& name, const void* object) {
        add(observer, name, object,
            [observer, selector](const NSNotification& n) { (observer->*selector)(n); });
    }
    template <typename Observer>
    void addObserver(Observer* observer, void (Observer::*selector)(), const std::string& name,
                     const void* object) {
        add(observer, name, object, [observer, selector](const NSNotification&) { (observer->*selector)(); });
    }
    void removeObserver(const void* observer);

    // Delivers on the calling thread to the observers registered now.
    void postNotification(const NSNotification& notification);

protected:
    // Set once, right after construction, by the centres that deliver the system's notifications.
    void attach(std::unique_ptr<Bridge> bridge);

private:
    struct Registration {
        const void* observer;
        std::string name;
        std::function<void(const NSNotification&)> call;
    };
    void add(const void* observer, const std::string& name, const void* object,
             std::function<void(const NSNotification&)> call);

    Mutex mutex_;
    std::vector<Registration> registrations_ GUARDED_BY(mutex_);
    std::unique_ptr<Bridge> bridge_;
};

// Notifications of other processes (System Settings, the accessibility system, the text input system).
class NSDistributedNotificationCenter : public NSNotificationCenter {
public:
    static NSDistributedNotificationCenter& defaultCenter();
};
