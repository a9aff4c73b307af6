// The program at rest: `tavrin` started in real time as a person starts it, with a terminal that
// types nothing. Once it has started, its threads are watched for a few seconds: how often they woke
// up (went to sleep in the kernel again) and how much processor time they used, which must both be
// nothing. Runs on the benchmark's main thread, which only starts the program and reads /proc.
//
// Reported: wakeups (all threads together, over the watch), wakeups_per_s, cpu_pct (as a share of
// one core) and threads. The watch lasts 3 seconds unless TAVRIN_IDLE_SECONDS says otherwise.
#include "Seconds.hpp"
#include "TemporaryHome.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

double idleSeconds() {
    return bench::secondsFromEnvironment("TAVRIN_IDLE_SECONDS", 3.0);
}

struct ProcessUse {
    std::int64_t sleeps = 0;
    std::int64_t cpuNanoseconds = 0;
    std::int64_t threads = 0;
};

ProcessUse processUse(pid_t pid) {
    ProcessUse total;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        ++total.threads;
        std::int64_t cpu = 0;
        std::ifstream(entry.path() / "schedstat") >> cpu;
        total.cpuNanoseconds += cpu;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                total.sleeps += std::atoll(line.substr(line.find(':') + 1).c_str());
            }
        }
    }
    return total;
}

// The program, its input a pipe that stays open and silent; its output is not read.
class RunningProgram {
public:
    explicit RunningProgram(const std::filesystem::path& home) {
        int ends[2] = {-1, -1};
        if (pipe(ends) != 0) {
            return;
        }
        input_ = ends[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
        const std::string program = TAVRIN_PROGRAM;
        const std::string homeText = home.string();
        std::string homeOption = "--home";
        char* arguments[] = {const_cast<char*>(program.c_str()), homeOption.data(),
                             const_cast<char*>(homeText.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(ends[0]);
    }
    ~RunningProgram() {
        // The end of its input: the program quits as it does when a person's terminal closes.
        if (input_ >= 0) {
            close(input_);
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

void IdleProgram(benchmark::State& state) {
    const bench::TemporaryHome temporaryHome;
    const auto& home = temporaryHome.path;
    const double seconds = idleSeconds();
    for (auto _ : state) {
        const RunningProgram program(home);
        if (program.pid() <= 0) {
            state.SkipWithError("tavrin did not start");
            break;
        }
        // Starting up (the tap, the preferences, the menu) is not rest.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto before = processUse(program.pid());
        const auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const auto after = processUse(program.pid());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.counters["wakeups"] = static_cast<double>(after.sleeps - before.sleeps);
        state.counters["wakeups_per_s"] = static_cast<double>(after.sleeps - before.sleeps) / wall;
        state.counters["cpu_pct"] =
            100.0 * static_cast<double>(after.cpuNanoseconds - before.cpuNanoseconds) / (wall * 1e9);
        state.counters["threads"] = static_cast<double>(after.threads);
    }
}
BENCHMARK(IdleProgram)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
