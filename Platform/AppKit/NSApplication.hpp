// The application object. Main thread only, except `sharedApplication`, which any thread may call once
// the machine runs (its first call, from the entry point, boots the simulated machine).
#pragma once

#include "Platform/Foundation/NSNotification.hpp"

#include <memory>

class NSApplication;

// What the application tells its delegate. Every method runs on the main thread.
class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(const NSNotification& /*notification*/) {}
    virtual void applicationWillTerminate(const NSNotification& /*notification*/) {}
    // The user opened the running application again; answers whether the application should do its
    // usual reopening (this program answers false and handles it itself).
    virtual bool applicationShouldHandleReopen(NSApplication& /*sender*/, bool /*hasVisibleWindows*/) {
        return true;
    }
};

enum NSApplicationActivationPolicy : long {
    NSApplicationActivationPolicyRegular = 0,
    NSApplicationActivationPolicyAccessory = 1,
    NSApplicationActivationPolicyProhibited = 2,
};

inline const std::string NSApplicationDidFinishLaunchingNotification =
    "NSApplicationDidFinishLaunchingNotification";
inline const std::string NSApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";

class NSApplication {
public:
    // The one application object of the process, made on first use. Run as the `tavrin` program, the
    // first call boots the simulated Mac from the command line.
    static NSApplication& sharedApplication();

    // The application keeps its delegate for as long as it runs.
    void setDelegate(std::shared_ptr<NSApplicationDelegate> delegate);
    NSApplicationDelegate* delegate() const { return delegate_.get(); }

    bool setActivationPolicy(NSApplicationActivationPolicy policy);
    NSApplicationActivationPolicy activationPolicy() const { return policy_; }

    // Finishes launching (the delegate's applicationDidFinishLaunching:) and runs the main loop. Never
    // returns while the application runs.
    void run();
    // The quit path: the delegate's applicationWillTerminate:, then the process ends.
    void terminate(const void* sender);
    // Brings the application to the front.
    void activate();
    bool isTerminating() const { return terminating_; }

    // The user opens the running application again (Finder, Spotlight, the Dock).
    void reopen();

private:
    std::shared_ptr<NSApplicationDelegate> delegate_;
    NSApplicationActivationPolicy policy_ = NSApplicationActivationPolicyRegular;
    bool running_ = false;
    bool terminating_ = false;
};
