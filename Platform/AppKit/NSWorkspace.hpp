// The shared workspace: the running applications, the one in front, its notification centre, and
// opening addresses. Main thread.
#pragma once

#include "Platform/Foundation/NSNotificationCenter.hpp"

#include <memory>
#include <optional>
#include <string>

class NSURL;

// A running application, as the workspace names it.
class NSRunningApplication {
public:
    explicit NSRunningApplication(std::optional<std::string> bundleIdentifier)
        : bundleIdentifier_(std::move(bundleIdentifier)) {}
    const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }

private:
    std::optional<std::string> bundleIdentifier_;
};

inline const std::string NSWorkspaceDidActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";
inline const std::string NSWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
inline const std::string NSWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";
inline const std::string NSWorkspaceSessionDidBecomeActiveNotification =
    "NSWorkspaceSessionDidBecomeActiveNotification";
inline const std::string NSWorkspaceSessionDidResignActiveNotification =
    "NSWorkspaceSessionDidResignActiveNotification";
// In the user info of an activation: a std::shared_ptr<NSRunningApplication>.
inline const std::string NSWorkspaceApplicationKey = "NSWorkspaceApplicationKey";

class NSWorkspace {
public:
    static NSWorkspace& sharedWorkspace();

    // None when no application is in front (the desktop).
    std::shared_ptr<NSRunningApplication> frontmostApplication() const;
    NSNotificationCenter& notificationCenter() { return *center_; }
    // Opens the address with the application that handles it; false when none does.
    bool openURL(const NSURL& url);

    explicit NSWorkspace(std::unique_ptr<NSNotificationCenter> center) : center_(std::move(center)) {}

private:
    std::unique_ptr<NSNotificationCenter> center_;
};
