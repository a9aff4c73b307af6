// Real signals sent to a running `tavrin`: each ends it through its quit path, which puts macOS' own
// pointer settings back, and the process exits normally.
#include "support/Process.hpp"
#include "support/TemporaryHome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A run whose simulated user lives in `home`.
test::ProcessOptions optionsFor(const test::TemporaryHome& home) {
    test::ProcessOptions options;
    options.environment = {{"HOME", home.path().string()},
                           {"XDG_DATA_HOME", (home.path() / "data").string()}};
    return options;
}

TEST(Signals, TermIntAndHupEndTheProgramThroughItsQuitPath) {
    struct Case {
        const char* description;
        int signal;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& c : cases) {
        test::TemporaryHome home;
        // Commands come from standard input, which stays open: the program runs until the signal.
        test::RunningProcess tavrin({TAVRIN_BINARY}, optionsFor(home));
        ASSERT_TRUE(tavrin.waitForOutput("permissions: tap=true inputMonitoring=true")) << c.description;
        ASSERT_EQ(kill(tavrin.pid(), c.signal), 0);
        const auto result = tavrin.finish();
        EXPECT_EQ(result.status, 0) << c.description << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find("info quit: macOS' own pointer settings back=true"), std::string::npos)
            << c.description << "\n"
            << result.out;
        EXPECT_NE(result.out.find("info set mouse UserPointerAccelCurvesKey (none)"), std::string::npos)
            << c.description << ": the curves are taken off the mouse\n"
            << result.out;
    }
}

TEST(Signals, ASignalDuringARealTimeWaitEndsTheProcessRightAfterTheQuitPath) {
    struct Case {
        const char* description;
        bool script; // a script in real time, or the same command typed
    };
    const Case cases[] = {{"a script run with --realtime", true}, {"a command typed at the prompt", false}};
    for (const auto& c : cases) {
        test::TemporaryHome home;
        const auto script = home.path() / "long-wait.tavrin";
        std::ofstream(script) << "wait 60\n";
        const auto options = optionsFor(home);
        std::vector<std::string> arguments{TAVRIN_BINARY};
        if (c.script) {
            arguments.insert(arguments.end(), {"--script", script.string(), "--realtime"});
        }
        test::RunningProcess tavrin(arguments, options);
        ASSERT_TRUE(tavrin.waitForOutput("permissions: tap=true inputMonitoring=true")) << c.description;
        if (!c.script) {
            tavrin.write("wait 60\n");
        }
        // The signal comes while the wait is under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(kill(tavrin.pid(), SIGTERM), 0);
        // Had the process lived on to the end of its wait, it would be killed here, long before that.
        const auto result = tavrin.finish(15);
        EXPECT_EQ(result.status, 0) << c.description << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find("info quit: macOS' own pointer settings back=true"), std::string::npos)
            << c.description << "\n"
            << result.out;
    }
}

TEST(Signals, SignalCommandOfAScriptEndsTheRunThroughTheQuitPath) {
    test::TemporaryHome home;
    const auto script = home.path() / "signal.tavrin";
    std::ofstream(script) << "wait 1\nsignal TERM\nwait 5\n";
    const auto result = test::runProcess({TAVRIN_BINARY, "--script", script.string()}, optionsFor(home));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("1.000 system signal TERM sent to the program"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("1.000 info quit: macOS' own pointer settings back=true"), std::string::npos)
        << result.out;
}

} // namespace
