// The program's own login item. Main thread.
#pragma once

#include "Platform/Foundation/NSError.hpp"

#include <optional>

enum SMAppServiceStatus : long {
    SMAppServiceStatusNotRegistered = 0,
    SMAppServiceStatusEnabled = 1,
    SMAppServiceStatusRequiresApproval = 2,
    SMAppServiceStatusNotFound = 3,
};

class SMAppService {
public:
    // The service of the main application.
    static SMAppService& mainAppService();
    // Sends the user to the Login Items settings.
    static void openSystemSettingsLoginItems();

    SMAppServiceStatus status() const;
    // False, with the error when one is asked for, when the service refuses.
    bool registerAndReturnError(std::optional<NSError>* error);
    bool unregisterAndReturnError(std::optional<NSError>* error);
};
