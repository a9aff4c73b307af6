/*
 * Writes the buffer through the simulated machine's user files and turns a failure into a Cocoa
 * error.
 */
#include "Platform/Foundation/NSData.hpp"

#include "Platform/Foundation/FileErrorBridge.hpp"
#include "Platform/Simulation/FailLoudly.hpp"
#include "Simulator/Runtime/Machine.hpp"

bool NSData::writeToURL(const NSURL& url, NSDataWritingOptions options, std::optional<NSError>* error) const {
    // Any other option bit, even combined with the atomic one, is refused instead of being
    // ignored.
    if (options != 0 && options != NSDataWritingAtomic) {
        failLoudly("writeToURL:options:error: models no options or NSDataWritingAtomic only");
    }
    const auto failure = sim::Machine::current().part<sim::UserFiles>().write(
        filePathOf(url, "writeToURL:options:error:"), bytes_, options == NSDataWritingAtomic);
    if (!failure) {
        return true;
    }
    if (error != nullptr) {
        *error = fileError(*failure);
    }
    return false;
}
