/*
 * Starts a child process on three pipes or on a pseudo-terminal, and gathers its output while a
 * test talks to it. The constructor forks and keeps the parent's descriptors; pump moves whatever
 * is ready into result_, and waitForOutput and finish call it repeatedly until their condition or
 * deadline is met. A descriptor of -1 means closed, which is how those loops learn that output has
 * ended. runProcess wraps the whole sequence for a program that needs no conversation.
 */
#include "support/Process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test {

std::vector<std::string> ProcessResult::outLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    // A final newline adds no empty line, but blank lines within are kept: "a\n\nb\n" gives "a",
    // "" and "b".
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

RunningProcess::RunningProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    // Everything the child needs is made before the fork: in a process with other threads running, the
    // child may only make calls that take no lock (no allocation) until it runs the program.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        // An inherited variable that the options also set is left out, so the child never sees two
        // entries for that name.
        const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                          [&](const auto& pair) { return pair.first == name; });
        if (!replaced) {
            environment.emplace_back(text);
        }
    }
    for (const auto& [name, value] : options.environment) {
        environment.push_back(name + "=" + value);
    }
    // envp points into the strings of `environment`, which must not grow or change from here until
    // execve.
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const char* workingDirectory = options.workingDirectory ? options.workingDirectory->c_str() : nullptr;

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int terminal = -1;
    if (options.terminal) {
        winsize size{};
        size.ws_col = options.columns;
        size.ws_row = 50;
        pid_ = forkpty(&terminal, nullptr, nullptr, &size);
    } else {
        // Close-on-exec keeps the pipes' original descriptors out of the program. If it held the
        // write end of its own input, it would never see end of input. The copies dup2 makes do
        // not carry the flag, so they survive.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = fork();
    }
    if (pid_ < 0) {
        throw std::runtime_error("fork");
    }
    if (pid_ == 0) {
        // forkpty has already made the terminal the child's standard input, output and error.
        if (!options.terminal) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
        }
        // This happens before execve, so a relative program path is resolved from the new
        // directory. Status 126 marks a failure here and 127 a program that could not be run;
        // _exit skips the exit handlers and buffered output copied from the parent.
        if (workingDirectory != nullptr && chdir(workingDirectory) != 0) {
            _exit(126);
        }
        // A fresh child must not inherit the test's signal mask or ignored signals.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
            std::signal(number, SIG_DFL);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (options.terminal) {
        in_ = terminal;
        // A second descriptor for the same terminal lets closeInput close in_ while output is
        // still read from out_.
        out_ = fcntl(terminal, F_DUPFD_CLOEXEC, 0);
    } else {
        // The parent must drop the child's ends: while it held a write end itself, reading would
        // never reach the end of output.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    if (options.input) {
        write(*options.input);
        closeInput();
    }
}

RunningProcess::~RunningProcess() {
    // finish sets pid_ to -1 once the child is reaped, so this only ends a child that was never
    // finished; waitpid then keeps it from staying a zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {in_, out_, err_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void RunningProcess::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the next one resumes at the first unsent
        // byte.
        const auto written = ::write(in_, text.data() + done, text.size() - done);
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

void RunningProcess::closeInput() {
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
}

void RunningProcess::pump(int milliseconds) {
    // poll skips negative descriptors, so a closed stream, or err_ at a terminal, needs no special
    // case.
    std::array<pollfd, 2> fds = {{{out_, POLLIN, 0}, {err_, POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), milliseconds) <= 0) {
        return;
    }
    std::array<char, 4096> buffer{};
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // A hang-up can arrive with output still unread, so it leads to a read as well. The stream
        // is closed only when a read returns nothing or fails, as a terminal's does once the
        // child's side is gone.
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0 || fds[i].fd < 0) {
            continue;
        }
        const auto got = read(fds[i].fd, buffer.data(), buffer.size());
        if (got > 0) {
            (i == 0 ? result_.out : result_.err).append(buffer.data(), static_cast<std::size_t>(got));
        } else {
            close(fds[i].fd);
            (i == 0 ? out_ : err_) = -1;
        }
    }
}

bool RunningProcess::waitForOutput(const std::string& text, int seconds, std::size_t times) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const auto found = [&] {
        std::size_t count = 0;
        // The search covers all output since the start and moves on by one character, so
        // overlapping matches count: "aaa" holds "aa" twice.
        for (auto at = result_.out.find(text); at != std::string::npos; at = result_.out.find(text, at + 1)) {
            ++count;
        }
        return count >= times;
    };
    while (!found()) {
        // This is tested after found(), so text that came with the last pump still counts even if
        // the stream has closed.
        if (std::chrono::steady_clock::now() > deadline || out_ < 0) {
            return false;
        }
        pump(50);
    }
    return true;
}

ProcessResult RunningProcess::finish(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (out_ >= 0 || err_ >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            break;
        }
        pump(50);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by SIGKILL, signal 9, gives 137.
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result_;
}

ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    RunningProcess process(arguments, options);
    // Without input, a program reading its standard input pipe would wait for text that never
    // comes. With input, the constructor has already closed it.
    if (!options.input) {
        process.closeInput();
    }
    return process.finish(options.timeoutSeconds);
}

} // namespace test
