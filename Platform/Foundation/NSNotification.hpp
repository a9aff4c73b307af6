// A notification as the notification centres deliver it. A plain value; any thread.
#pragma once

#include <any>
#include <map>
#include <optional>
#include <string>

// The user-info dictionary: the objects a notification carries, by key (an application under
// NSWorkspaceApplicationKey is a std::shared_ptr<NSRunningApplication>).
using NSNotificationUserInfo = std::map<std::string, std::any, std::less<>>;

class NSNotification {
public:
    NSNotification() = default;
    explicit NSNotification(std::string name, std::optional<NSNotificationUserInfo> userInfo = std::nullopt)
        : name_(std::move(name)), userInfo_(std::move(userInfo)) {}

    const std::string& name() const { return name_; }
    // None when the notification carries no dictionary at all.
    const std::optional<NSNotificationUserInfo>& userInfo() const { return userInfo_; }

    // The object stored under `key` if it is there and of type T; none otherwise.
    template <typename T>
    std::optional<T> userInfoValue(const std::string& key) const {
        if (!userInfo_) {
            return std::nullopt;
        }
        const auto found = userInfo_->find(key);
        if (found == userInfo_->end()) {
            return std::nullopt;
        }
        if (const T* value = std::any_cast<T>(&found->second)) {
            return *value;
        }
        return std::nullopt;
    }

private:
    std::string name_;
    std::optional<NSNotificationUserInfo> userInfo_;
};
