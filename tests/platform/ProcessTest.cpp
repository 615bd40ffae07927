/*
 * Runs a small helper program through RunProcess and checks what the result says about it. The
 * helper treats its arguments as a list of commands carried out in order, so each test composes
 * the behaviour it needs, such as printing, sleeping or forking. The result holds the captured
 * streams, the exit code or signal, and flags for how the run ended. Tests about limits let the
 * child sleep far longer than the time they allow, so a run that merely waited would fail.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>

#include "platform/Errors.h"

namespace sl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kChild = SL_TEST_CHILD;

TEST(ProcessTest, CapturesBothStreamsAndTheExitCode) {
    const ProcessResult r = RunProcess({kChild, "print", "out text", "eprint", "err text", "exit", "7"});
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.out, "out text");
    EXPECT_EQ(r.err, "err text");
    EXPECT_FALSE(r.timedOut);
    // The error stays 0 because the program did run; the exit code 7 alone makes this false.
    EXPECT_FALSE(r.Succeeded());
}

TEST(ProcessTest, ArgumentsReachTheChildUnchangedWithoutAShell) {
    const ProcessResult r = RunProcess({kChild, "args", "two words", "$HOME", "a\"b", "; rm -rf x", ""});
    EXPECT_TRUE(r.Succeeded());
    // The child ends each argument with a newline, so the empty last one shows up as an empty
    // line.
    EXPECT_EQ(r.out, "two words\n$HOME\na\"b\n; rm -rf x\n\n");
}

TEST(ProcessTest, MergedStreamsStdinEnvironmentAndFolder) {
    ProcessOptions options;
    options.mergeStderr = true;
    // As cat echoes its input, RunProcess must read while it writes. Writing everything first
    // would leave both sides blocked on full pipes.
    options.stdinData = std::string(300000, 'q');  // more than a pipe holds
    options.extraEnvironment = {"SL_PROCESS_TEST=value", "PATH=/nowhere"};
    options.workingDirectory = "/";
    const ProcessResult r =
        RunProcess({kChild, "eprint", "E", "cat", "env", "SL_PROCESS_TEST", "env", "PATH", "pwd"}, options);
    ASSERT_TRUE(r.Succeeded()) << r.error;
    EXPECT_EQ(r.out, "E" + options.stdinData + "value/nowhere/");
}

TEST(ProcessTest, OutputBeyondTheCapIsDrainedAndDropped) {
    ProcessOptions options;
    options.maxOutputBytes = 1000;
    const ProcessResult r = RunProcess({kChild, "flood", "5000000", "print", "end"}, options);
    EXPECT_TRUE(r.Succeeded());
    // Reading on past the cap is what lets the child finish: with nobody emptying the pipe it
    // would block and never exit.
    EXPECT_EQ(r.out.size(), 1000u);
    EXPECT_TRUE(r.outputTruncated);
}

TEST(ProcessTest, MissingProgramIsFileNotFound) {
    EXPECT_EQ(RunProcess({"/nonexistent/program"}).error, kErrorFileNotFound);
    EXPECT_EQ(RunProcess({"sl-no-such-program-anywhere"}).error, kErrorFileNotFound);
    EXPECT_EQ(RunProcess({}).error, kErrorInvalidParameter);
    EXPECT_EQ(FindProgram("sl-no-such-program-anywhere"), "");
}

TEST(ProcessTest, TimeoutEndsTheChildAndWhatItStarted) {
    struct Case {
        std::vector<std::string> argv;
        int signal;
    };
    // The plain sleeper dies from SIGTERM. The stubborn one survives that and gets SIGKILL once
    // the grace period is over. The third also leaves a forked helper to be ended.
    const Case cases[] = {
        {{kChild, "print", "started", "sleep", "30000"}, SIGTERM},
        {{kChild, "stubborn", "sleep", "30000"}, SIGKILL},
        {{kChild, "fork-sleep", "30000", "sleep", "30000"}, SIGTERM},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        options.timeout = 300ms;
        options.killGrace = 200ms;
        const auto start = Clock::now();
        const ProcessResult r = RunProcess(c.argv, options);
        EXPECT_LT(Clock::now() - start, 5s) << c.argv[1];
        EXPECT_TRUE(r.timedOut) << c.argv[1];
        EXPECT_EQ(r.signal, c.signal) << c.argv[1];
        EXPECT_FALSE(r.Succeeded());
    }
}

TEST(ProcessTest, StopFlagEndsTheChildLongBeforeItsLimit) {
    std::atomic<bool> stop{false};
    ProcessOptions options;
    options.timeout = 60s;
    options.killGrace = 200ms;
    options.stop = &stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    const auto start = Clock::now();
    const ProcessResult r = RunProcess({kChild, "print", "started", "sleep", "30000"}, options);
    // Joined before the checks, since the thread refers to the local flag.
    stopper.join();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out, "started");
    EXPECT_FALSE(r.Succeeded());
}

TEST(ProcessTest, AChildThatLeavesAHelperHoldingThePipeDoesNotHangTheRun) {
    ProcessOptions options;
    options.timeout = 0ms;
    const auto start = Clock::now();
    const ProcessResult r = RunProcess({kChild, "fork-sleep", "30000", "print", "done"}, options);
    // The helper keeps the pipe open for 30 seconds, so the run has to end on the child's exit
    // rather than on end of file.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "done");
}

TEST(ProcessTest, OutputCallbackCanLeaveTheChildRunning) {
    ProcessOptions options;
    std::string seen;
    options.onOutput = [&](std::string_view piece) {
        seen += piece;
        // False asks RunProcess to let go of the child. The pieces are gathered first because
        // output may arrive split.
        return seen.find('%') == std::string::npos;
    };
    const auto start = Clock::now();
    const ProcessResult r = RunProcess({kChild, "print", "A: 12%", "sleep", "2000"}, options);
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_TRUE(r.detached);
    EXPECT_EQ(seen, "A: 12%");
}

}  // namespace
}  // namespace sl
