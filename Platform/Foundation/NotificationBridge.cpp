#include "Platform/Foundation/NotificationBridge.hpp"

NSNotificationCenter::Bridge::Bridge(sim::Machine& machine, NSNotificationCenter& center,
                                     sim::NotificationChannel channel, Convert convert)
    : machine_(machine) {
    // The system's notifications reach their observers on the main thread, after what is queued there.
    token_ = machine.part<sim::NotificationBus>().subscribe(
        channel, [&machine, &center, convert = std::move(convert)](const sim::PostedNotification& posted) {
            machine.mainRunLoop()->perform(
                [&center, notification = convert(posted)] { center.postNotification(notification); });
        });
}

NSNotificationCenter::Bridge::~Bridge() {
    machine_.part<sim::NotificationBus>().unsubscribe(token_);
}
