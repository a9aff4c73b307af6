// How the program that the simulated Mac runs as a process of its own (the `tavrin` program) boots its
// machine and is driven: the application object calls the hook that the program's executable
// registers before `main`. A test, which makes its machine itself,
// registers none. The platform's bodies so never reach the driver. Private to Platform/'s sources and
// the program's hook.
#pragma once

#include <functional>

class ProgramHook {
public:
    // Boots the machine the command line describes, with the calling thread as its main thread; ends
    // the process with a message when the command line is bad. The application object's first use,
    // when no machine runs.
    virtual void boot() const = 0;
    // Launching has finished: the run starts being driven; `quit` runs the program's quit path.
    virtual void launched(std::function<void()> quit) const = 0;
    // The program's quit path has run: ends the machine's threads and the process.
    virtual void terminated() const = 0;

protected:
    ~ProgramHook() = default;
};

// Registers the program's hook, which lives until the process ends. Once, before `main`.
void registerProgramHook(const ProgramHook& hook);
// The registered hook; none in a test.
const ProgramHook* programHook();
