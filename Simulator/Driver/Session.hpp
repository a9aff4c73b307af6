// The `tavrin` program's run on a simulated Mac: the command line, the machine it describes, the
// driver thread that reads commands (from a script or a terminal) and the output. `boot` and `current`
// from any thread; `start` and `finish` from the main thread; the commands run on the driver thread,
// which is the machine's controller.
#pragma once

#include "Simulator/Driver/ScriptLines.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/MachineScope.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace sim::driver {

struct Options {
    std::optional<std::filesystem::path> script; // none: commands from the terminal (or standard input)
    bool realtime = false;                       // a script in real time instead of virtual time
    std::optional<std::filesystem::path> machineFile;
    bool loginItem = false; // launched as a login item
};

// Reads the options from the program's arguments; a text that explains the problem when they are bad.
struct ParsedOptions {
    Options options;
    std::optional<std::string> error;
    bool help = false;
};
ParsedOptions parseOptions(const std::vector<std::string>& arguments);
std::string usage();

class Session {
public:
    // Boots the machine the command line describes and makes the calling thread its main thread. A bad
    // command line, a missing script or a bad machine file end the process here with a message and
    // status 2. Called once, by the application object on its first use.
    static Session& boot();
    // The running session, or none when the machine was not booted from the command line (tests).
    static Session* current();

    explicit Session(Options options, MachineSettings settings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Machine& machine() { return scope_.machine(); }
    const Options& options() const { return options_; }

    // Starts the driver thread once launching has finished. `quit` runs the program's quit path; the
    // driver posts it to the main thread when the commands end.
    void start(std::function<void()> quit);
    // After the program's quit path: ends the machine's threads and the process with the driver's
    // status (0, or 2 after a bad command). Main thread.
    [[noreturn]] void finish();

    // One line of output, written whole.
    void print(std::string_view line);
    // Asks the program to quit through its quit path (from the driver thread).
    void requestQuit();
    // A bad command: reported with its line number; the run ends with status 2 after the quit path.
    void fail(const std::string& message);

private:
    void drive();
    void runScript(const std::filesystem::path& path);
    void runInteractive();
    bool execute(const std::string& line, int lineNumber);
    bool execute(const LineReader::Line& line);

    Options options_;
    MachineScope scope_;
    std::function<void()> quit_;
    std::thread driver_;
    std::mutex outputMutex_;
    int status_ = 0;
    bool quitRequested_ = false;
    bool headingPrinted_ = false;
    int wake_[2] = {-1, -1};
};

} // namespace sim::driver
