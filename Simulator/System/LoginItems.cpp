/*
 * Keeps the login item's state as one word in a file under the simulated user's home, named after
 * the application identifier. status reads that word and store writes or removes the file, each
 * under the mutex. Registering, unregistering and approving go through these two and report the
 * outcome to the machine; an empty return value means success.
 */
#include "Simulator/System/LoginItems.hpp"

#include "Simulator/Preferences/Files.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <fstream>
#include <variant>

namespace sim {

LoginItems::LoginItems(Machine& machine)
    : machine_(machine), file_(machine.settings().userHome / "Library" / "LoginItems" /
                               machine.settings().applicationIdentifier) {}

LoginItemStatus LoginItems::status() const {
    const ScopedLock guard(mutex_);
    std::ifstream in(file_);
    std::string word;
    in >> word;
    // A file that is missing or cannot be read leaves the word empty, which counts as not
    // registered, as does an unknown word.
    if (word == "enabled") {
        return LoginItemStatus::enabled;
    }
    if (word == "requires-approval") {
        return LoginItemStatus::requiresApproval;
    }
    return LoginItemStatus::notRegistered;
}

std::optional<std::string> LoginItems::store(LoginItemStatus status) {
    const ScopedLock guard(mutex_);
    std::error_code error;
    if (status == LoginItemStatus::notRegistered) {
        // remove returns false without an error when there is no file, so removing an item that
        // was not registered succeeds.
        if (!std::filesystem::remove(file_, error) && error) {
            return "cannot remove " + file_.string() + ": " + error.message();
        }
        return std::nullopt;
    }
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) {
        return "cannot make " + file_.parent_path().string() + ": " + error.message();
    }
    const auto written =
        replaceFile(file_, status == LoginItemStatus::enabled ? "enabled\n" : "requires-approval\n");
    if (const auto* problem = std::get_if<std::string>(&written)) {
        return *problem;
    }
    return std::nullopt;
}

std::optional<std::string> LoginItems::registerItem() {
    // The refusal comes before store, so the state on disk stays as it was.
    if (machine_.settings().loginItemRegisterFails) {
        machine_.report(LineKind::system, "login item registration refused");
        return "The operation couldn't be completed. Operation not permitted";
    }
    // Registering again overwrites the earlier state: with this setting on, an item already
    // enabled goes back to waiting for approval.
    const bool approval = machine_.settings().loginItemNeedsApproval;
    if (const auto problem = store(approval ? LoginItemStatus::requiresApproval : LoginItemStatus::enabled)) {
        machine_.report(LineKind::system, "login item registration failed: " + *problem);
        return "The operation couldn't be completed. " + *problem;
    }
    machine_.report(LineKind::system, approval ? "login item registered, waiting for the user's approval"
                                               : "login item registered");
    return std::nullopt;
}

std::optional<std::string> LoginItems::unregisterItem() {
    if (machine_.settings().loginItemUnregisterFails) {
        machine_.report(LineKind::system, "login item removal refused");
        return "The operation couldn't be completed. Operation not permitted";
    }
    if (const auto problem = store(LoginItemStatus::notRegistered)) {
        machine_.report(LineKind::system, "login item removal failed: " + *problem);
        return "The operation couldn't be completed. " + *problem;
    }
    machine_.report(LineKind::system, "login item removed");
    return std::nullopt;
}

// Only an item that waits for approval changes; in any other state nothing is written or reported.
void LoginItems::approve() {
    if (status() == LoginItemStatus::requiresApproval) {
        if (const auto problem = store(LoginItemStatus::enabled)) {
            machine_.report(LineKind::system, "login item approval failed: " + *problem);
            return;
        }
        machine_.report(LineKind::system, "login item approved in System Settings");
    }
}

void LoginItems::openSettings() {
    machine_.report(LineKind::system, "System Settings opened at Login Items");
}

} // namespace sim
