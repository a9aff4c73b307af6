/*
 * Keeps subscribers in a map under rising tokens and calls those of a posted notification's
 * channel on the posting thread, in the order they subscribed.
 */
#include "Simulator/System/Notifications.hpp"

#include "Simulator/Runtime/Machine.hpp"

#include <vector>

namespace sim {

NotificationBus::NotificationBus(Machine& machine) : machine_(machine) {}

int NotificationBus::subscribe(NotificationChannel channel, Subscriber subscriber) {
    const ScopedLock guard(mutex_);
    const int token = nextToken_++;
    subscribers_.emplace(token, std::make_pair(channel, std::move(subscriber)));
    return token;
}

void NotificationBus::unsubscribe(int token) {
    const ScopedLock guard(mutex_);
    subscribers_.erase(token);
}

void NotificationBus::post(NotificationChannel channel, const PostedNotification& notification) {
    // Copying lets the receivers run with the mutex free, so one may subscribe, unsubscribe or
    // post in turn. One removed after the copying still gets this notification.
    std::vector<Subscriber> receivers;
    {
        const ScopedLock guard(mutex_);
        for (const auto& [token, entry] : subscribers_) {
            if (entry.first == channel) {
                receivers.push_back(entry.second);
            }
        }
    }
    if (channel == NotificationChannel::distributed) {
        machine_.report(LineKind::system, "notification " + notification.name + " posted");
    }
    for (const auto& receiver : receivers) {
        receiver(notification);
    }
}

} // namespace sim
