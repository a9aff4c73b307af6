// An error as the frameworks report it. A plain value; any thread.
#pragma once

#include <string>

class NSError {
public:
    NSError(std::string domain, long code, std::string description)
        : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const std::string& localizedDescription() const { return description_; }

private:
    std::string domain_;
    long code_;
    std::string description_;
};
