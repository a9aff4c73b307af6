// What the process knows of itself and of the system it runs on. Any thread.
#pragma once

#include <string>

class NSProcessInfo {
public:
    static NSProcessInfo& processInfo();

    // The system's version as a person reads it, for example "Version 14.6.1 (Build 23G93)".
    std::string operatingSystemVersionString() const;
};
