// For the bodies of Platform/Foundation only: the path of a file URL, and the error Foundation reports
// for a folder or file the simulated machine could not make. The program never includes this file.
#pragma once

#include "Platform/Foundation/NSError.hpp"
#include "Platform/Foundation/NSURL.hpp"
#include "Simulator/System/UserFiles.hpp"

#include <filesystem>

// The path of a file URL; any other URL is a call the machine does not model.
std::filesystem::path filePathOf(const NSURL& url, const char* call);

// The Cocoa error for a failure, with the description macOS gives it, for example "You don’t have
// permission to save the file “mouse-curve-mac” in the folder “Downloads”."
NSError fileError(const sim::FileFailure& failure);
