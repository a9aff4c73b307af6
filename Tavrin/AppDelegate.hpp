// The application core. Main thread, unless a declaration says otherwise.
#pragma once

#include <string>

#include "Platform/OSLog/OSLog.hpp"

// The product's name as the bundle gives it ("CFBundleDisplayName"), else "Tavrin"; computed once.
// Any thread.
const std::string& displayName();

// The program's one logger: subsystem the bundle identifier, category "Tavrin". Any thread.
const OSLog& log();
