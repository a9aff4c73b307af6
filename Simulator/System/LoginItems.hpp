// The login-item service of the simulated user: whether the program opens at login. Kept in the
// user's home, so it lasts from one run to the next. Any thread.
#pragma once

#include "Support/ThreadSafety.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace sim {

class Machine;

enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

class LoginItems {
public:
    explicit LoginItems(Machine& machine);

    LoginItemStatus status() const;
    // Registers the program; an error text when the service refuses (a machine setting).
    std::optional<std::string> registerItem();
    std::optional<std::string> unregisterItem();
    // The user approves (or removes) the item in System Settings.
    void approve();
    // The program sends the user to the Login Items settings.
    void openSettings();

private:
    // Keeps the status in the home (replacing its file, never writing through a link); the reason
    // when it could not.
    std::optional<std::string> store(LoginItemStatus status);

    Machine& machine_;
    std::filesystem::path file_;
    mutable Mutex mutex_;
};

} // namespace sim
