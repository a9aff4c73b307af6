// The notifications the system posts: the workspace's (activation, sleep and wake, sessions) and the
// distributed ones (settings changed, privacy changed, keyboard layout selected). Any thread may post;
// subscribers are called on the posting thread and hand the notification to their own thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace sim {

class Machine;

// `application`: what the system sends to the program's own process (the user opening it again).
enum class NotificationChannel { workspace, distributed, application };

struct PostedNotification {
    PostedNotification(std::string notificationName, bool carriesApplication = false,
                       std::optional<std::string> bundleIdentifier = std::nullopt)
        : name(std::move(notificationName)), hasApplication(carriesApplication),
          application(std::move(bundleIdentifier)) {}

    std::string name;
    // For the workspace's activation: the application that came to the front; none with
    // `hasApplication` false when the notification carries no application at all.
    bool hasApplication = false;
    std::optional<std::string> application;
};

class NotificationBus {
public:
    using Subscriber = std::function<void(const PostedNotification&)>;

    explicit NotificationBus(Machine& machine);

    int subscribe(NotificationChannel channel, Subscriber subscriber);
    void unsubscribe(int token);
    // Delivers to every subscriber of the channel; a distributed notification is also recorded as a
    // `system` line, since another process posted it.
    void post(NotificationChannel channel, const PostedNotification& notification);

private:
    Machine& machine_;
    Mutex mutex_;
    std::map<int, std::pair<NotificationChannel, Subscriber>> subscribers_ GUARDED_BY(mutex_);
    int nextToken_ GUARDED_BY(mutex_) = 1;
};

} // namespace sim
