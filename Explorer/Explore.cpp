// `explore`: seeded runs of the whole simulated Mac with the program on it, each checked step by step
// by a reference model of our own. Each seed runs in a child process of its own, so that an abort or a
// hang is a failure of that seed like any other; a failing seed is shrunk to the smallest script that
// still fails and written as a `.tavrin` file with its machine file.
#include "Explorer/Model.hpp"
#include "Explorer/Run.hpp"
#include "Explorer/Stress.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Filled by `main` from the command line. A stress run wins over a script, a script over a single
// seed, and without any of these the seeds are explored. Once `minutes` is set, `seeds` no longer
// limits the run.
struct Options {
    std::uint64_t first = 1;
    std::uint64_t seeds = 100;
    std::optional<std::uint64_t> one; // --seed S: one seed, its lines shown
    std::optional<double> minutes;    // run seeds until this much time has passed
    std::size_t steps = 60;
    int jobs = 1;
    int timeoutSeconds = 120;
    bool shrink = true;
    std::filesystem::path out = "explore-failures";
    std::optional<std::filesystem::path> script; // --script FILE --machine FILE: replay a script
    std::optional<std::filesystem::path> machine;
    std::optional<double> stressSeconds;
};

const char* usageText =
    "usage: explore [--seeds N] [--first S] [--minutes M] [--steps N] [--jobs J] [--out DIR] [--no-shrink]\n"
    "       explore --seed S                          one seed again, its lines shown as they run\n"
    "       explore --script FILE [--machine FILE]    a script checked by the model\n"
    "       explore --stress SECONDS                  the real-time stress run (for ThreadSanitizer)\n";

// One forked run as the parent sees it. `fd` is the read end of the pipe, open from `start` until
// `finish` closes it, and `errors` lies in the run's own folder, which `finish` deletes. It holds
// plain values and frees nothing itself, so it may be copied, but `finish` must be called once for
// each child.
struct Child {
    pid_t pid = -1;
    int fd = -1;
    std::string output;
    Clock::time_point started;
    std::uint64_t seed = 0;
    std::filesystem::path errors;
};

// The name is fixed at the first call. `start` calls this before it forks, so a child gets the
// parent's folder and not one named after its own process id.
std::filesystem::path scratch() {
    static const auto folder =
        std::filesystem::temp_directory_path() / ("tavrin-explore-" + std::to_string(getpid()));
    return folder;
}

// The keys are what `finish`, `exploreSeeds` and `writeFailure` look up in the parent. `lines` and
// `failedAt` travel just with a failure, since a passing seed needs no script.
nlohmann::json resultJson(const explore::RunOutcome& outcome) {
    nlohmann::json result = {{"steps", outcome.steps},
                             {"checks", outcome.checks},
                             {"virtual", outcome.virtualSeconds},
                             {"machine", outcome.machine}};
    if (outcome.failure) {
        result["failure"] = {{"invariant", outcome.failure->invariant}, {"detail", outcome.failure->detail}};
        result["lines"] = outcome.lines;
        result["failedAt"] = outcome.failedAt;
    }
    return result;
}

// Starts a child that runs `plan` and writes its outcome as JSON on a pipe.
Child start(explore::RunPlan plan) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("explore: pipe");
        std::exit(2);
    }
    Child child;
    child.seed = plan.seed;
    child.started = Clock::now();
    // Shrinking starts many runs without a seed of their own, so the random number is what keeps
    // their folder names apart.
    const auto folder = scratch() / ("run-" + std::to_string(plan.seed) + "-" + std::to_string(std::rand()));
    child.errors = folder / "errors.txt";
    std::filesystem::create_directories(folder);
    plan.home = folder / "home";
    // Text still in the stdio buffers would be copied into the child by the fork and written out
    // there as well when the child flushes.
    std::fflush(nullptr);
    child.pid = fork();
    if (child.pid == 0) {
        close(fds[0]);
        // What the program and the machine print is not the explorer's output; a sanitizer's report is
        // kept for the failure.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        const int errors = open(child.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(errors, STDERR_FILENO);
        int status = 0;
        std::string text;
        try {
            // The run takes place wholly in the child. A `std::exception` becomes an `error`
            // object and status 3, and `finish` turns either sign into a "crash" failure.
            text = resultJson(explore::runOnce(plan)).dump();
        } catch (const std::exception& error) {
            text = nlohmann::json{{"error", error.what()}}.dump();
            status = 3;
        }
        std::size_t done = 0;
        while (done < text.size()) {
            // A pipe may take fewer bytes than offered, so the loop goes on from `done`. If a
            // write fails, the parent gets cut JSON, which `finish` counts as a crash.
            const auto wrote = write(fds[1], text.data() + done, text.size() - done);
            if (wrote <= 0) {
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        close(fds[1]);
        std::fflush(nullptr);
        // `_exit` leaves out the static destructors and exit handlers that came with the fork and
        // belong to the parent; it also flushes nothing, hence the flush before it.
        _exit(status);
    }
    // The parent must give up its write end. While it stayed open, `read` in `finish` would never
    // see the end of the data, and children forked later would hold it open too.
    close(fds[1]);
    child.fd = fds[0];
    return child;
}

// Waits for the child's end (killing it after the timeout) and reads its outcome; a crash or a hang
// is a failure of invariant "crash".
nlohmann::json finish(Child& child, int timeoutSeconds) {
    bool timedOut = false;
    for (;;) {
        // The allowance runs from the child's start, not from this call: with 120 s allowed and a
        // child 50 s old, 70000 ms are left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              child.started + std::chrono::seconds(timeoutSeconds) - Clock::now())
                              .count();
        if (left <= 0) {
            kill(child.pid, SIGKILL);
            timedOut = true;
            break;
        }
        pollfd fd{child.fd, POLLIN, 0};
        // Waits at most a second at a time, so the time left is worked out anew and the value fits
        // an `int`. A negative result, as from a signal, just goes round again.
        if (poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0) {
            continue;
        }
        // A child that ends without writing may raise `POLLHUP` alone. It counts as readable, so
        // that `read` returns 0 and ends the loop; otherwise the loop would spin until the
        // timeout.
        if ((fd.revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        char buffer[65536];
        const auto got = read(child.fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        child.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(child.fd);
    int status = 0;
    // Runs after a kill as well as after a normal end, so that no child is left as a zombie and
    // `status` is set before it is judged.
    waitpid(child.pid, &status, 0);
    std::string errors;
    {
        std::ifstream in(child.errors);
        std::stringstream text;
        text << in.rdbuf();
        errors = text.str();
        if (errors.size() > 3000) {
            errors = "..." + errors.substr(errors.size() - 3000);
        }
    }
    // Removes the run's folder with its home, so the errors must have been read by now.
    std::filesystem::remove_all(child.errors.parent_path());
    // With exceptions off, empty or cut output gives a discarded value instead of a throw, and
    // counts as a crash below even where the exit status was 0.
    nlohmann::json result = nlohmann::json::parse(child.output, nullptr, false);
    const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (timedOut || !ended || result.is_discarded() || result.contains("error")) {
        // The timeout is asked first, because a child killed for it would otherwise read as one
        // ended by a signal.
        std::string detail = timedOut ? "did not end within " + std::to_string(timeoutSeconds) + " s"
                             : WIFSIGNALED(status)
                                 ? std::string("ended by signal ") + strsignal(WTERMSIG(status))
                                 : "ended with status " + std::to_string(WEXITSTATUS(status));
        if (result.is_object() && result.contains("error")) {
            detail += ": " + result["error"].get<std::string>();
        }
        if (!errors.empty()) {
            detail += "\n" + errors;
        }
        // No `machine` and no `lines`: a crashed child could not report them. `exploreSeeds` sees
        // the lines missing and prints a rerun command instead of shrinking.
        nlohmann::json crashed = {{"steps", 0}, {"checks", 0}, {"virtual", 0}};
        crashed["failure"] = {{"invariant", "crash"}, {"detail", detail}};
        return crashed;
    }
    return result;
}

// Blocks until the child has ended, so `shrink` has one candidate running at a time.
nlohmann::json runInChild(const explore::RunPlan& plan, int timeoutSeconds) {
    auto child = start(plan);
    return finish(child, timeoutSeconds);
}

// The smallest script that still fails with the same invariant: chunks of lines removed, from halves
// down to single lines, while the rest still fails. Bounded in runs and time.
std::vector<std::string> shrink(const nlohmann::json& machine, std::vector<std::string> lines,
                                const std::string& invariant, const Options& options) {
    // Both bounds are looked at between runs, so a run begun just before the deadline still
    // finishes and may take up to its own timeout more.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int runs = 0;
    const auto fails = [&](const std::vector<std::string>& candidate) {
        ++runs;
        explore::RunPlan plan;
        plan.machine = machine;
        plan.lines = candidate;
        const auto result = runInChild(plan, options.timeoutSeconds);
        // A candidate that fails in another way does not count, or the script would drift away
        // from the failure it should show.
        return result.contains("failure") && result["failure"]["invariant"] == invariant;
    };
    // Sixty lines are tried in chunks of 30, 15, 7, 3 and 1. A pass that removed something is
    // repeated at the same size, since a chunk that was needed before may be free to go now.
    for (std::size_t chunk = std::max<std::size_t>(1, lines.size() / 2); chunk >= 1; chunk /= 2) {
        bool removed = true;
        while (removed && Clock::now() < deadline && runs < 400) {
            removed = false;
            for (std::size_t at = 0; at < lines.size() && Clock::now() < deadline && runs < 400;) {
                std::vector<std::string> candidate;
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    if (i < at || i >= at + chunk) {
                        candidate.push_back(lines[i]);
                    }
                }
                // After a removal the next chunk has moved to `at`, so the index stays; it steps
                // on where the chunk proved necessary.
                if (fails(candidate)) {
                    lines = std::move(candidate);
                    removed = true;
                } else {
                    at += chunk;
                }
            }
        }
        if (chunk == 1) {
            break;
        }
    }
    return lines;
}

// A launch of the program ends at a quit (by the menu or a signal): each launch is a script of its own.
std::vector<std::vector<std::string>> launchesOf(const std::vector<std::string>& lines) {
    // Begins with one launch, so no lines give one empty script. The lines `menu open`, `quit`,
    // `menu open` give two launches, the `quit` closing the first; a quit on the last line opens
    // no empty launch after it.
    std::vector<std::vector<std::string>> launches(1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        launches.back().push_back(lines[i]);
        const bool quits = lines[i] == "quit" || lines[i].starts_with("signal ");
        if (quits && i + 1 < lines.size()) {
            launches.emplace_back();
        }
    }
    return launches;
}

// Needs a `result` with `machine`, `failure` and `lines`, which a crash lacks. Leaves a machine
// file and one script for each launch in the output folder and prints the commands that use them.
void writeFailure(std::uint64_t seed, const nlohmann::json& result, const std::vector<std::string>& shrunk,
                  const Options& options, const std::string& self) {
    std::filesystem::create_directories(options.out);
    const auto base = options.out / ("seed-" + std::to_string(seed));
    const auto machineFile = base.string() + ".json";
    std::ofstream(machineFile) << result["machine"].dump(2) << "\n";
    if (result["machine"].contains("bundle")) {
        // The application the program runs from, beside its machine file.
        std::filesystem::create_directories(options.out / result["machine"]["bundle"].get<std::string>());
    }
    const auto launches = launchesOf(shrunk);
    std::vector<std::string> scripts;
    for (std::size_t i = 0; i < launches.size(); ++i) {
        // Seed 7 gives `seed-7.tavrin`, or `seed-7-launch1.tavrin` and so on when a quit splits
        // the script.
        const auto name =
            base.string() + (launches.size() == 1 ? "" : "-launch" + std::to_string(i + 1)) + ".tavrin";
        std::ofstream script(name);
        script << "# explore seed " << seed << ": " << result["failure"]["invariant"].get<std::string>()
               << "\n";
        if (launches.size() > 1) {
            script << "# launch " << (i + 1) << " of " << launches.size()
                   << ", on the home of the ones before\n";
        }
        for (const auto& line : launches[i]) {
            script << line << "\n";
        }
        scripts.push_back(name);
    }
    std::cout << "  rerun the seed:   " << self << " --seed " << seed << "\n";
    std::cout << "  check the script: " << self << " --script " << scripts.front() << " --machine "
              << machineFile << "\n";
    if (scripts.size() == 1) {
        std::cout << "  run it:           tavrin --machine " << machineFile << " --script " << scripts.front()
                  << "\n";
    } else {
        // The launches share one temporary home, because a later one may depend on what an earlier
        // one stored.
        std::cout << "  run it:           home=$(mktemp -d)";
        for (const auto& script : scripts) {
            std::cout << "; tavrin --machine " << machineFile << " --home \"$home\" --script " << script;
        }
        std::cout << "\n";
    }
    std::cout << "  " << shrunk.size() << " lines (from " << result["lines"].size() << "):\n";
    for (const auto& line : shrunk) {
        std::cout << "    " << line << "\n";
    }
}

// Keeps up to `jobs` children running, adds up their results, and turns to the failures once the
// last has ended, so shrinking does not compete with them for the processor. Returns 0 when no
// seed failed, else 1.
int exploreSeeds(const Options& options, const std::string& self) {
    const auto began = Clock::now();
    std::uint64_t next = options.first;
    // One past the last seed: first 1 and 100 seeds run 1 to 100.
    const std::uint64_t last = options.first + options.seeds;
    // With `minutes` the clock decides and the count is ignored. Children already started when it
    // runs out are still finished and counted.
    const auto more = [&] {
        if (options.minutes) {
            return Clock::now() - began < std::chrono::duration<double, std::ratio<60>>(*options.minutes);
        }
        return next < last;
    };
    std::uint64_t seeds = 0, steps = 0, checks = 0;
    double virtualSeconds = 0;
    std::map<std::string, std::uint64_t> failures;
    std::vector<std::pair<std::uint64_t, nlohmann::json>> failed;
    std::vector<Child> running;
    auto lastProgress = Clock::now();
    // At a terminal the progress line is rewritten in place every second; in a log (CI's, a file) it
    // is a line of its own every half minute.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const auto every = terminal ? std::chrono::seconds(1) : std::chrono::seconds(30);
    const auto progress = [&](bool force) {
        if (!force && Clock::now() - lastProgress < every) {
            return;
        }
        lastProgress = Clock::now();
        std::uint64_t failing = 0;
        for (const auto& [name, count] : failures) {
            failing += count;
        }
        const double minutes = std::chrono::duration<double, std::ratio<60>>(Clock::now() - began).count();
        std::fprintf(stderr,
                     "%sexplore: %llu seeds, %llu steps, %.1f virtual hours, %llu checks, %llu failing, %.0f "
                     "seeds/min%s",
                     terminal ? "\r" : "", static_cast<unsigned long long>(seeds),
                     static_cast<unsigned long long>(steps), virtualSeconds / 3600,
                     static_cast<unsigned long long>(checks), static_cast<unsigned long long>(failing),
                     minutes > 0 ? static_cast<double>(seeds) / minutes : 0, terminal ? " " : "\n");
        std::fflush(stderr);
    };
    // Each round fills the free places, then waits for one child; the second condition drains
    // those still running once no more may start.
    while (more() || !running.empty()) {
        while (more() && static_cast<int>(running.size()) < options.jobs) {
            explore::RunPlan plan;
            plan.seed = next++;
            plan.steps = options.steps;
            running.push_back(start(plan));
        }
        // The oldest child first: its outcome is read as it ends.
        auto child = running.front();
        running.erase(running.begin());
        auto result = finish(child, options.timeoutSeconds);
        ++seeds;
        steps += result.value("steps", 0ULL);
        checks += result.value("checks", 0ULL);
        virtualSeconds += result.value("virtual", 0.0);
        if (result.contains("failure")) {
            ++failures[result["failure"]["invariant"].get<std::string>()];
            // The seed is kept beside the result because the JSON does not hold it.
            failed.emplace_back(child.seed, result);
        }
        progress(false);
    }
    progress(true);
    if (terminal) {
        std::fprintf(stderr, "\n");
    }
    const double minutes = std::chrono::duration<double, std::ratio<60>>(Clock::now() - began).count();
    std::set<std::string> shrunkInvariants;
    for (auto& [seed, result] : failed) {
        const auto invariant = result["failure"]["invariant"].get<std::string>();
        if (shrunkInvariants.contains(invariant)) {
            // One shrunk script for each invariant; the other seeds are listed.
            std::cout << "seed " << seed << " fails " << invariant << " too (" << self << " --seed " << seed
                      << ")\n";
            continue;
        }
        std::cout << "\nseed " << seed << " fails " << result["failure"]["invariant"].get<std::string>()
                  << ": " << result["failure"]["detail"].get<std::string>() << "\n";
        std::vector<std::string> lines;
        if (result.contains("lines")) {
            lines = result["lines"].get<std::vector<std::string>>();
            if (result.contains("failedAt")) {
                // `failedAt` counts from 0, so one is added to keep the failing line itself: 11
                // keeps the first 12 lines. The `min` keeps `resize` from adding empty lines.
                lines.resize(std::min(lines.size(), result["failedAt"].get<std::size_t>() + 1));
            }
        }
        if (lines.empty()) {
            // A crash: the seed's lines are drawn again (its machine too) by replaying it in a child that
            // reports them; shrinking needs them, so it is rerun with the lines kept.
            std::cout << "  rerun the seed:   " << self << " --seed " << seed << "\n";
            // The invariant is not marked as shrunk here, so the details of each further crash are
            // printed too.
            continue;
        }
        // `writeFailure` reports the count of these lines as the size before shrinking, so the
        // shortened list goes back.
        result["lines"] = lines;
        shrunkInvariants.insert(invariant);
        const auto shrunk = options.shrink
                                ? shrink(result["machine"], lines, result["failure"]["invariant"], options)
                                : lines;
        writeFailure(seed, result, shrunk, options, self);
    }
    std::cout << "\n| seeds | steps | virtual hours | invariant checks | failures | seeds a minute | virtual "
                 "hours a minute |\n"
              << "|---|---|---|---|---|---|---|\n";
    std::uint64_t failing = 0;
    std::string byInvariant;
    for (const auto& [name, count] : failures) {
        failing += count;
        byInvariant += (byInvariant.empty() ? " (" : ", ") + name + " " + std::to_string(count);
    }
    if (!byInvariant.empty()) {
        byInvariant += ")";
    }
    char row[512];
    std::snprintf(row, sizeof row, "| %llu | %llu | %.2f | %llu | %llu%s | %.0f | %.2f |\n",
                  static_cast<unsigned long long>(seeds), static_cast<unsigned long long>(steps),
                  virtualSeconds / 3600, static_cast<unsigned long long>(checks),
                  static_cast<unsigned long long>(failing), byInvariant.c_str(),
                  minutes > 0 ? static_cast<double>(seeds) / minutes : 0,
                  minutes > 0 ? virtualSeconds / 3600 / minutes : 0);
    std::cout << row;
    std::cout << "failures by invariant:";
    for (const auto& name : explore::invariantNames) {
        // Known invariants that never failed show as 0. `contains` is asked first because `[]`
        // would add the name to the map.
        std::cout << " " << name << "=" << (failures.contains(name) ? failures[name] : 0);
    }
    std::cout << "\n";
    return failing == 0 ? 0 : 1;
}

// Runs in this process and not in a child, so a crash ends the explorer itself, where a debugger
// or sanitizer sees it. `main` gives lines and a machine for a script and neither for a seed.
int replay(const Options& options, std::uint64_t seed, std::optional<std::vector<std::string>> lines,
           std::optional<nlohmann::json> machine) {
    explore::RunPlan plan;
    plan.seed = seed;
    plan.steps = options.steps;
    plan.lines = std::move(lines);
    plan.machine = std::move(machine);
    plan.verbose = true;
    plan.home = scratch() / "replay" / "home";
    std::filesystem::create_directories(plan.home.parent_path());
    const auto outcome = explore::runOnce(plan);
    std::filesystem::remove_all(scratch());
    std::cout << "machine: " << outcome.machine.dump() << "\n"
              << outcome.steps << " steps, " << outcome.checks << " checks, " << outcome.virtualSeconds
              << " virtual seconds\n";
    if (outcome.failure) {
        std::cout << "fails " << outcome.failure->invariant << " after line " << (outcome.failedAt + 1)
                  << ": " << outcome.failure->detail << "\n";
        return 1;
    }
    std::cout << "no invariant fails\n";
    return 0;
}

} // namespace

// Exit status 0 means nothing failed, 1 that a check or the stress run failed, and 2 that `fail`
// refused the arguments or a file.
int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto fail = [](const std::string& message) {
        std::cerr << "explore: " << message << "\n" << usageText;
        std::exit(2);
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        // Moves `i` on to the value it returns, so the loop does not take that word for an option;
        // it may be called once for each option.
        const auto value = [&]() -> std::string {
            if (i + 1 >= arguments.size()) {
                fail(argument + " needs a value");
            }
            return arguments[++i];
        };
        const auto whole = [&](const std::string& text) {
            char* end = nullptr;
            const auto number = std::strtoull(text.c_str(), &end, 10);
            // `strtoull` stops at the first character that is no digit; `end` must have reached
            // the end of the text, so `12x` is refused.
            if (text.empty() || *end != '\0') {
                fail(argument + " needs a whole number, not " + text);
            }
            return static_cast<std::uint64_t>(number);
        };
        if (argument == "--seeds") {
            options.seeds = whole(value());
        } else if (argument == "--first") {
            options.first = whole(value());
        } else if (argument == "--seed") {
            options.one = whole(value());
        } else if (argument == "--minutes") {
            options.minutes = std::stod(value());
        } else if (argument == "--steps") {
            options.steps = whole(value());
        } else if (argument == "--jobs" || argument == "-j") {
            // At least 1: with no place for a child, `exploreSeeds` would take the front of an
            // empty list.
            options.jobs = std::max(1, static_cast<int>(whole(value())));
        } else if (argument == "--timeout") {
            options.timeoutSeconds = static_cast<int>(whole(value()));
        } else if (argument == "--out") {
            options.out = value();
        } else if (argument == "--no-shrink") {
            options.shrink = false;
        } else if (argument == "--script") {
            options.script = value();
        } else if (argument == "--machine") {
            options.machine = value();
        } else if (argument == "--stress") {
            options.stressSeconds = std::stod(value());
        } else if (argument == "--help" || argument == "-h") {
            std::cout << usageText;
            return 0;
        } else {
            fail("unknown option " + argument);
        }
    }
    // A signal line sends a real signal to this process: the program's handler takes it while it runs,
    // and between launches it must not end the explorer.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Children inherit an ignored signal through the fork, so the setting must come before the
        // first run.
        std::signal(signal, SIG_IGN);
    }
    const std::string self = std::filesystem::path(argv[0]).string();
    if (options.stressSeconds) {
        const auto outcome = explore::stress(*options.stressSeconds);
        std::cout << "stress: " << outcome.flips << " switch and tuning flips, " << outcome.wheelEvents
                  << " scroll events and " << outcome.buttonEvents << " button events received\n";
        if (!outcome.problem.empty()) {
            std::cout << "stress failed: " << outcome.problem << "\n";
            return 1;
        }
        return 0;
    }
    if (options.script) {
        std::ifstream in(*options.script);
        if (!in) {
            fail("cannot read " + options.script->string());
        }
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        // Without `--machine` the replay gets an empty JSON object, not an absent machine.
        nlohmann::json machine = nlohmann::json::object();
        if (options.machine) {
            std::ifstream file(*options.machine);
            machine = nlohmann::json::parse(file, nullptr, false);
            if (machine.is_discarded()) {
                fail(options.machine->string() + " is not JSON");
            }
        }
        return replay(options, 0, lines, machine);
    }
    if (options.one) {
        return replay(options, *options.one, std::nullopt, std::nullopt);
    }
    const int status = exploreSeeds(options, self);
    std::filesystem::remove_all(scratch());
    return status;
}
