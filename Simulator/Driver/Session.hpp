// The `tavrin` program's run on a simulated Mac: the command line, the machine it describes, the
// simulated user's home, the driver thread that reads commands (from a script, a pipe or a person's
// terminal) and the output. `boot` and `current` from any thread; `start` and `finish` from the main
// thread; `print` and `fail` from any thread; the commands run on the driver thread, which is the
// machine's controller.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Driver/Commands.hpp"
#include "Simulator/Driver/ScriptLines.hpp"
#include "Simulator/Driver/Terminal.hpp"
#include "Simulator/Driver/UserHome.hpp"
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
    // The simulated user's home, kept from run to run; none: a script starts afresh in its own home,
    // the terminal and piped commands use the one kept in the data folder.
    std::optional<std::filesystem::path> home;
    bool loginItem = false; // launched as a login item
};

// Reads the options from the program's arguments; a text that explains the problem when they are bad.
struct ParsedOptions {
    Options options;
    std::optional<std::string> error;
    bool help = false;
};
ParsedOptions parseOptions(const std::vector<std::string>& arguments);
// The options, wrapped to a terminal of `columns` (0: not at a terminal).
std::string usage(std::size_t columns = 0);

class Session {
public:
    // Boots the machine the command line describes and makes the calling thread its main thread. A bad
    // command line, a missing script or a bad machine file end the process here with a message and
    // status 2. Called once, by the application object on its first use.
    static Session& boot();
    // The running session, or none when the machine was not booted from the command line (tests).
    static Session* current();

    // `homeLock` holds the machine's home for as long as the session lives.
    explicit Session(Options options, MachineSettings settings,
                     std::optional<HomeLock> homeLock = std::nullopt);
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

    // One line of output, written whole; at a person's terminal above the prompt, or to the sink that
    // `divertOutput` set (a program that runs the commands itself and reads what they print).
    void print(std::string_view line);
    void divertOutput(std::function<void(std::string_view)> sink) { diverted_ = std::move(sink); }
    // The columns of the person's terminal, for text to be wrapped to; 0 when the output goes
    // elsewhere (a script's or a pipe's lines are never wrapped). Driver thread.
    std::size_t terminalColumns() const;
    // Asks the program to quit through its quit path (from the driver thread).
    void requestQuit();
    // A bad command: reported (with its line number, but at a terminal); a script or piped commands end
    // with status 2 after the quit path.
    void fail(const std::string& message);

private:
    void drive();
    void runScript(const std::filesystem::path& path);
    void runInteractive();
    void runTerminal();
    bool execute(const std::string& line, int lineNumber);
    bool execute(const LineReader::Line& line);
    // "line N: " before a message, except at a terminal where the person just typed the line.
    std::string where(int lineNumber) const;
    void printHeading(const std::string& heading);
    // Writes whole lines with their newlines: at the terminal above its prompt.
    void writeLines(std::FILE* stream, std::string_view text) REQUIRES(outputMutex_);
    bool ending();
    // Waits until `descriptor` has input (or its end); false when `finish` woke the driver instead.
    bool waitForInput(int descriptor);

    std::optional<HomeLock> homeLock_; // first made, last freed: after the machine has ended
    Options options_;
    MachineScope scope_;
    std::function<void()> quit_;
    std::function<void(std::string_view)> diverted_; // set before the commands run
    std::thread driver_;
    Mutex outputMutex_;
    std::unique_ptr<Terminal> terminal_ GUARDED_BY(outputMutex_); // at a person's terminal only
    KnownNames known_;                                            // for completion; the driver thread alone
    int status_ = 0;
    bool quitRequested_ = false;
    bool headingPrinted_ = false;
    bool atTerminal_ = false; // commands typed by a person: errors go on without line numbers
    int wake_[2] = {-1, -1};
};

} // namespace sim::driver
