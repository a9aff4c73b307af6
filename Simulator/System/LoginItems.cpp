#include "Simulator/System/LoginItems.hpp"

#include "Simulator/Runtime/Machine.hpp"

#include <fstream>

namespace sim {

LoginItems::LoginItems(Machine& machine)
    : machine_(machine), file_(machine.settings().userHome / "Library" / "LoginItems" /
                               machine.settings().applicationIdentifier) {}

LoginItemStatus LoginItems::status() const {
    const ScopedLock guard(mutex_);
    std::ifstream in(file_);
    std::string word;
    in >> word;
    if (word == "enabled") {
        return LoginItemStatus::enabled;
    }
    if (word == "requires-approval") {
        return LoginItemStatus::requiresApproval;
    }
    return LoginItemStatus::notRegistered;
}

void LoginItems::store(LoginItemStatus status) {
    const ScopedLock guard(mutex_);
    std::error_code error;
    if (status == LoginItemStatus::notRegistered) {
        std::filesystem::remove(file_, error);
        return;
    }
    std::filesystem::create_directories(file_.parent_path(), error);
    std::ofstream(file_) << (status == LoginItemStatus::enabled ? "enabled" : "requires-approval") << '\n';
}

void LoginItems::refuseRegistration(bool refuse) {
    const ScopedLock guard(mutex_);
    refuseRegistration_ = refuse;
}

std::optional<std::string> LoginItems::registerItem() {
    bool refused = machine_.settings().loginItemRegisterFails;
    {
        const ScopedLock guard(mutex_);
        refused = refused || refuseRegistration_;
    }
    if (refused) {
        machine_.report(LineKind::system, "login item registration refused");
        return "The operation couldn't be completed. Operation not permitted";
    }
    const bool approval = machine_.settings().loginItemNeedsApproval;
    store(approval ? LoginItemStatus::requiresApproval : LoginItemStatus::enabled);
    machine_.report(LineKind::system, approval ? "login item registered, waiting for the user's approval"
                                               : "login item registered");
    return std::nullopt;
}

std::optional<std::string> LoginItems::unregisterItem() {
    if (machine_.settings().loginItemUnregisterFails) {
        machine_.report(LineKind::system, "login item removal refused");
        return "The operation couldn't be completed. Operation not permitted";
    }
    store(LoginItemStatus::notRegistered);
    machine_.report(LineKind::system, "login item removed");
    return std::nullopt;
}

void LoginItems::approve() {
    if (status() == LoginItemStatus::requiresApproval) {
        store(LoginItemStatus::enabled);
        machine_.report(LineKind::system, "login item approved in System Settings");
    }
}

void LoginItems::openSettings() {
    machine_.report(LineKind::system, "System Settings opened at Login Items");
}

} // namespace sim
