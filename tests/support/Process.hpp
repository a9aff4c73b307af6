// Runs a program of this build as a person would, and collects what it printed. Test thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct ProcessResult {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out; // standard output
    std::string err; // standard error
    std::vector<std::string> outLines() const;
};

struct ProcessOptions {
    std::optional<std::string> input;               // given on standard input, then end of input
    std::map<std::string, std::string> environment; // set on top of this process's environment
    std::optional<std::string> workingDirectory;
    int timeoutSeconds = 120; // the process is killed after this long
    // The process runs at a terminal of its own (a pseudo-terminal of `columns` columns and 50 rows) as
    // a person's shell starts it: what is written is typed, and its output and errors both come back in
    // `out`, with the terminal's control sequences.
    bool terminal = false;
    unsigned short columns = 200;
};

ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// A started process that the test talks to while it runs.
class RunningProcess {
public:
    explicit RunningProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    int pid() const { return pid_; }
    // Waits (at most `seconds`) until standard output holds `text` (`times` times); false if it never
    // did.
    bool waitForOutput(const std::string& text, int seconds = 30, std::size_t times = 1);
    void write(const std::string& text);
    void closeInput();
    // Waits for the end (killing it after `seconds`) and returns everything it printed.
    ProcessResult finish(int seconds = 60);

private:
    void pump(int milliseconds);

    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    ProcessResult result_;
};

} // namespace test
