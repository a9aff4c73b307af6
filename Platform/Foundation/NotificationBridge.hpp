// For the bodies of Platform/ only: a notification centre that delivers what the simulated system
// posts on one channel, on the main thread. The program never includes this file.
#pragma once

#include "Platform/Foundation/NSNotificationCenter.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Notifications.hpp"

class NSNotificationCenter::Bridge {
public:
    using Convert = std::function<NSNotification(const sim::PostedNotification&)>;
    Bridge(sim::Machine& machine, NSNotificationCenter& center, sim::NotificationChannel channel,
           Convert convert);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

private:
    sim::Machine& machine_;
    int token_;
};
