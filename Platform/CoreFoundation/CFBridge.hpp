// For the bodies of Platform/ only: what our CoreFoundation handles hold of the simulated machine.
// The program never includes this file.
#pragma once

#include "Platform/CoreFoundation/CFMachPort.hpp"
#include "Platform/CoreFoundation/CFRunLoop.hpp"
#include "Simulator/Runtime/MachPort.hpp"
#include "Simulator/Runtime/RunLoop.hpp"

#include <memory>

class CFRunLoop {
public:
    explicit CFRunLoop(std::shared_ptr<sim::RunLoop> loop) : runLoop(std::move(loop)) {}
    const std::shared_ptr<sim::RunLoop> runLoop;
};

class CFRunLoopSource {
public:
    explicit CFRunLoopSource(std::shared_ptr<sim::RunLoopSource> made) : source(std::move(made)) {}
    const std::shared_ptr<sim::RunLoopSource> source;
};

class CFRunLoopTimer {
public:
    std::shared_ptr<sim::RunLoopTimer> timer;
};

class CFMachPort {
public:
    explicit CFMachPort(std::shared_ptr<sim::MachPort> made) : port(std::move(made)) {}
    const std::shared_ptr<sim::MachPort> port;
};

// The handle that stands for a run loop of the machine (the same handle every time).
CFRunLoopRef wrapRunLoop(const std::shared_ptr<sim::RunLoop>& runLoop);
