/*
 * Answers the login item calls from the machine's LoginItems part. Status crosses over as a plain
 * cast, which holds only while both enums use the same numbers, so the assertions stop the build
 * when they drift apart. Registering and unregistering share one helper that turns an optional
 * failure text into a result and an error.
 */
#include "Platform/ServiceManagement/SMAppService.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/LoginItems.hpp"

// The status is handed over as its number.
static_assert(SMAppServiceStatusNotRegistered == static_cast<long>(sim::LoginItemStatus::notRegistered));
static_assert(SMAppServiceStatusEnabled == static_cast<long>(sim::LoginItemStatus::enabled));
static_assert(SMAppServiceStatusRequiresApproval ==
              static_cast<long>(sim::LoginItemStatus::requiresApproval));
static_assert(SMAppServiceStatusNotFound == static_cast<long>(sim::LoginItemStatus::notFound));

namespace {

sim::LoginItems& loginItems() {
    return sim::Machine::current().part<sim::LoginItems>();
}

// No failure text means success, and *error then keeps what it held, so callers must go by the
// returned bool. Failures all carry code 1 and differ only in their text.
bool outcome(const std::optional<std::string>& failure, std::optional<NSError>* error) {
    if (!failure) {
        return true;
    }
    if (error != nullptr) {
        error->emplace("SMAppServiceErrorDomain", 1, *failure);
    }
    return false;
}

} // namespace

SMAppService& SMAppService::mainAppService() {
    return sim::Machine::current().attachment<SMAppService>([] { return std::make_shared<SMAppService>(); });
}

void SMAppService::openSystemSettingsLoginItems() {
    loginItems().openSettings();
}

SMAppServiceStatus SMAppService::status() const {
    return static_cast<SMAppServiceStatus>(loginItems().status());
}

bool SMAppService::registerAndReturnError(std::optional<NSError>* error) {
    return outcome(loginItems().registerItem(), error);
}

bool SMAppService::unregisterAndReturnError(std::optional<NSError>* error) {
    return outcome(loginItems().unregisterItem(), error);
}
