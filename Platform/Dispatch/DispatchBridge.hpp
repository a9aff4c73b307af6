// For the bodies of Platform/ only: what a dispatch queue is on the simulated machine (the run loop
// that serves it). The program never includes this file.
#pragma once

#include "Platform/Dispatch/Dispatch.hpp"
#include "Simulator/Runtime/RunLoop.hpp"

#include <memory>

class DispatchQueue {
public:
    explicit DispatchQueue(std::shared_ptr<sim::RunLoop> loop) : runLoop(std::move(loop)) {}
    const std::shared_ptr<sim::RunLoop> runLoop;
};
