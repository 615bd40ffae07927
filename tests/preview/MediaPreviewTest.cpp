#include "preview/MediaPreview.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "PreviewTestSupport.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace sl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kChild = SL_TEST_CHILD;

// The lines a file holds once it exists, waiting for it a while.
std::vector<std::string> WaitForLines(const std::string& path) {
    // The limit keeps a player that never starts from hanging the test: after 10 s the list comes
    // back empty and the callers' size check fails.
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
        std::ifstream in(path);
        if (in.is_open()) {
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return lines;
        }
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// The players, copied into a tools folder of this test's own (so that
// stopping them cannot touch another test's), run mpv's stand-in, which
// notes what it was given.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test::FreshFolder("players");
        tools_ = folder_ + "/tools/";
        MakeDirectories(tools_);
        for (const char* player : {"Player", "Player1"}) {
            std::filesystem::copy_file(DefaultToolsFolder() + player, tools_ + player);
        }
        argsFile_ = folder_ + "/mpv-args";
        // The variables must be set before a player starts, because a child process receives a
        // copy of the environment at that moment.
        setenv("SECTORLARK_MPV", test::StandIn(folder_, "mpv").c_str(), 1);
        setenv("SL_CHILD_ARGS_FILE", argsFile_.c_str(), 1);
    }
    void TearDown() override {
        // Ends players that a test left running, for instance after a failed assertion. Unsetting
        // the variables keeps them from reaching later tests in this process.
        StopPlayers(tools_);
        unsetenv("SECTORLARK_MPV");
        unsetenv("SL_CHILD_ARGS_FILE");
    }
    std::string folder_;
    std::string tools_;
    std::string argsFile_;
};

TEST(VideoWatchTest, PlaybackIsSeenAtTheFirstPercent) {
    struct Case {
        std::vector<std::string> command;
        VideoPreviewResult result;
    };
    // Output without a percentage, such as "opening", does not count as playing, and a process
    // that ends before showing one has failed, even if it printed nothing. A program that cannot
    // be started has a result of its own.
    const Case cases[] = {
        {{kChild, "print", "A:   0%", "sleep", "20000"}, VideoPreviewResult::kPlaying},
        {{kChild, "print", "opening", "sleep", "200", "eprint", "A:  1%", "sleep", "20000"}, VideoPreviewResult::kPlaying},
        {{kChild, "print", "cannot play this", "exit", "1"}, VideoPreviewResult::kFailed},
        {{kChild, "sleep", "100"}, VideoPreviewResult::kFailed},
        {{"/nonexistent/Player", "x"}, VideoPreviewResult::kNotStarted},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        EXPECT_EQ(WatchVideoPlayer(c.command), c.result) << c.command.size();
        // A player that plays is left to itself at once.
        EXPECT_LT(Clock::now() - start, 5s);
    }
}

TEST(VideoWatchTest, CommandLineHasThePlayersWindowOptions) {
    // The path is one argument despite its space. 845:260 is the window's position, and 326 and
    // 189 are its width and height.
    EXPECT_EQ(VideoPlayerCommand("/opt/app/tools/Player", "/data/Scan Log/tmp.avi"),
              (std::vector<std::string>{"/opt/app/tools/Player", "-aspect", "16:9", "-vo", "direct3d", "-lavdopts",
                                        "threads=4", "-geometry", "845:260", "-x", "326", "-y", "189",
                                        "/data/Scan Log/tmp.avi"}));
}

TEST_F(PlayerTest, VideoPlayerRunsMpvInTheAskedWindowAndReportsPercent) {
    std::promise<VideoPreviewResult> played;
    // The result arrives through a callback, so a promise carries it to the test, and the wait on
    // its future has a limit.
    StartVideoPreview("/data/Scan Log/tmp.avi", [&](VideoPreviewResult r) { played.set_value(r); }, tools_);
    auto future = played.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), VideoPreviewResult::kPlaying);
    const std::vector<std::string> args = WaitForLines(argsFile_);
    auto has = [&](const std::string& arg) { return std::find(args.begin(), args.end(), arg) != args.end(); };
    // The player's separate options come together in mpv's form, width x height + x + y.
    EXPECT_TRUE(has("--geometry=326x189+845+260"));
    EXPECT_TRUE(has("--video-aspect-override=16:9"));
    EXPECT_TRUE(has("--vd-lavc-threads=4"));
    ASSERT_GE(args.size(), 2u);
    // After "--" mpv reads no more options, so a path that begins with a dash is still taken as a
    // file.
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), "/data/Scan Log/tmp.avi");
    // The player (and the mpv it started) keeps playing until stopped.
    EXPECT_EQ(StopPlayers(tools_), 1);
    // The count covers players ended by that call, so a second call finds none left.
    EXPECT_EQ(StopPlayers(tools_), 0);
}

TEST_F(PlayerTest, VideoPlayerThatCannotPlayReportsFailure) {
    const std::string player = tools_ + "Player";
    EXPECT_EQ(WatchVideoPlayer(VideoPlayerCommand(player, "/data/unplayable.avi")), VideoPreviewResult::kFailed);
    // Without the player program nothing is reported.
    std::promise<VideoPreviewResult> result;
    // The players are in the tools folder below this one, so none is found here. The callback
    // still has to run, with kNotStarted, or get() would wait for good.
    StartVideoPreview("/data/tmp.avi", [&](VideoPreviewResult r) { result.set_value(r); }, folder_ + "/");
    EXPECT_EQ(result.get_future().get(), VideoPreviewResult::kNotStarted);
}

TEST_F(PlayerTest, AudioPlayerTakesThePathAsItsWholeParameter) {
    ASSERT_EQ(StartAudioPreview("/data/Scan Log/tmp.avi", tools_), 0);
    const std::vector<std::string> args = WaitForLines(argsFile_);
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), "/data/Scan Log/tmp.avi");
    EXPECT_NE(std::find(args.begin(), args.end(), "--force-window=immediate"), args.end());
    EXPECT_EQ(StopPlayers(tools_), 1);
}

TEST(StopPlayersTest, EndsOnlyThePlayersOfOurToolsFolder) {
    const std::string ours = test::FreshFolder("our-tools");
    const std::string other = test::FreshFolder("other-tools");
    const std::string players[] = {test::StandInCopy(ours, "Player"), test::StandInCopy(ours, "Player1"),
                                   test::StandInCopy(other, "Player")};
    std::vector<std::future<ProcessResult>> runs;
    std::vector<std::future<void>> started;
    for (const std::string& player : players) {
        // The other folder's player ends by itself, soon.
        const char* ms = &player == &players[2] ? "1500" : "20000";
        // The task may outlive this pass of the loop, so it shares ownership of the promise.
        auto up = std::make_shared<std::promise<void>>();
        started.push_back(up->get_future());
        runs.push_back(std::async(std::launch::async, [player, ms, up] {
            ProcessOptions options;
            options.timeout = 20s;
            bool told = false;
            options.onOutput = [&](std::string_view) {
                // Output can arrive in several pieces, and setting a promise twice throws, so only
                // the first piece sets it.
                if (!told) up->set_value();
                told = true;
                return true;
            };
            return RunProcess({player, "print", "up", "sleep", ms}, options);
        }));
    }
    // Each player must have printed before StopPlayers looks for it; otherwise one that is not yet
    // running would be missed and the count would be below 2.
    for (auto& up : started) ASSERT_EQ(up.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(StopPlayers(ours + "/"), 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(runs[i].wait_for(5s), std::future_status::ready);
        // SIGTERM shows that the player was stopped and did not simply reach the end of its 20 s
        // sleep.
        EXPECT_EQ(runs[i].get().signal, SIGTERM);
    }
    // Waits for the other folder's player to finish its 1.5 s sleep. Signal 0 with exit code 0
    // shows that it was left alone.
    const ProcessResult left = runs[2].get();
    EXPECT_EQ(left.signal, 0);
    EXPECT_EQ(left.exitCode, 0);
}

}  // namespace
}  // namespace sl
