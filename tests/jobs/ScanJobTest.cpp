/*
 * Runs scan jobs against fake engines, and in one test against real disk images, and checks what
 * reaches the view: texts, visible controls, posted messages and the close code. A job takes
 * targets, a scan kind, a view and a text lookup, and optionally a factory that makes the engine
 * for a target. The finished engine stays in the target, so the tests can inspect it after the job
 * object is gone. Cancelling works through the job's shared control flag, which the progress
 * callback turns into a return code for the engine.
 */
#include <gtest/gtest.h>

#include <thread>

#include "deepscan/EngineFactory.h"
#include "jobs/FakeEngine.h"
#include "jobs/ScanJob.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "scanlog/SavedScanRegistry.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

using test::FakeEngine;
using test::RecordingView;

// The target starts without an engine; running a job fills it in, which lets a test tell a scanned
// target from one that was skipped.
ScanTarget ImageTarget(const std::string& path, std::uint16_t number) {
    ScanTarget t;
    t.imagePath = path;
    t.imageNumber = number;
    return t;
}

TEST(ScanJob, CancelWhileTheFirstTargetScansSkipsTheRest) {
    ScanTarget a = ImageTarget("/images/a.img", 1001), b = ImageTarget("/images/b.img", 1002);
    std::vector<FakeEngine*> made;
    RecordingView view;
    // The view's callback is set before the job exists, so it reaches the job through this
    // pointer, which must be set before Run.
    ScanJob* running = nullptr;
    // The cancel is confirmed while the first target reports progress.
    view.onText = [&](const std::string& control, const std::string&) {
        // made.size() == 1 limits the cancel to the first target's reports. Setting the flag
        // directly stands for a confirmed question, so none is asked.
        if (control == "percent" && made.size() == 1 && !running->Control().cancelled) {
            running->Control().cancelled = true;
        }
    };
    ScanJob job({&a, &b}, kScanKindQuick, view, test::EnglishText, [&](const ScanTarget&, int) {
        auto engine = std::make_unique<FakeEngine>();
        // The pointer is kept for counting only; the returned engine is owned by the target.
        made.push_back(engine.get());
        return engine;
    });
    running = &job;
    job.Run();
    // One engine made and no engine in b show that the second target was not started. The
    // cancelled job still posts its finished message and closes as done.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(b.engine, nullptr);
    EXPECT_EQ(view.posted, std::vector<int>{kMessageScanFinished});
    EXPECT_EQ(view.closeCode, kCloseDone);
    EXPECT_TRUE(job.Control().finished);
    EXPECT_EQ(view.texts["stage"], "Scanning image a.img");
}

// Each job is a temporary that ends with its statement, while the engine lives on in the target.
// The counter therefore reads 0 after the first scan, 1 once the second replaces the first engine,
// and 2 after the third.
TEST(ScanJob, ASecondScanDeletesTheFirstEngineAndNoEngineClosesWithThree) {
    ScanTarget t = ImageTarget("/images/a.img", 1001);
    int destroyed = 0;
    bool makeNone = false;
    auto maker = [&](const ScanTarget&, int) -> std::unique_ptr<IFileRecoveryParse> {
        if (makeNone) return nullptr;
        auto engine = std::make_unique<FakeEngine>();
        engine->destroyed = &destroyed;
        return engine;
    };
    RecordingView view;
    ScanJob(std::vector<ScanTarget*>{&t}, kScanKindQuick, view, test::EnglishText, maker).Run();
    EXPECT_EQ(destroyed, 0);
    ScanJob(std::vector<ScanTarget*>{&t}, kScanKindQuick, view, test::EnglishText, maker).Run();
    EXPECT_EQ(destroyed, 1);
    makeNone = true;
    RecordingView failed;
    ScanJob(std::vector<ScanTarget*>{&t}, kScanKindQuick, failed, test::EnglishText, maker).Run();
    // The second engine is gone although the factory returned nothing, so a failed start leaves no
    // old results in the target.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(failed.closeCode, kCloseFailed);
    EXPECT_TRUE(failed.posted.empty());
}

// The fake engine reports a saved scan in a real folder below the registry's directory. Answer 1
// keeps the resume flag and the folder; answer 2 clears the flag and deletes the folder. Each
// round makes the folder again, since the previous one removed it.
TEST(ScanJob, TheResumeQuestionAnsweredBothWays) {
    SavedScanRegistry& registry = test::TestSession().Registry();
    registry.Load();
    for (int answer : {1, 2}) {
        const std::string folder = registry.ScanLogDirectory() + "/77/";
        ASSERT_EQ(MakeDirectories(folder), 0);
        ScanTarget t = ImageTarget("/images/a.img", 1001);
        FakeEngine* engine = nullptr;
        RecordingView view;
        view.answer = [&](const std::string&) { return answer; };
        ScanJob(std::vector<ScanTarget*>{&t}, kScanKindFull, view, test::EnglishText, [&](const ScanTarget&, int) {
            auto e = std::make_unique<FakeEngine>();
            e->resume = true;
            e->savedFolder = folder;
            engine = e.get();
            return e;
        }).Run();
        EXPECT_EQ(view.asked, std::vector<std::string>{"MSG1206"});
        // The job was a temporary, but the engine is still owned by t, so the pointer is good
        // here.
        EXPECT_EQ(engine->resume, answer == 1);
        EXPECT_EQ(IsDirectory(folder), answer == 1) << "a declined saved scan is deleted";
        EXPECT_TRUE(view.visible["window"]);
        // Clears the folder that answer 1 keeps, so that the next round starts from a new one.
        RemoveTree(folder);
    }
}

// Each job has a scan session of its own: two scans running at once in one
// process find what each finds alone, in folders of their own.
TEST(ScanJob, TwoScansSideBySideInOneProcess) {
    const std::vector<std::string> images = {"fat16.img", "ntfs-main.img"};
    std::vector<std::uint64_t> alone;
    for (const std::string& image : images) {
        ScanTarget t = ImageTarget(test::FixturePath(image), 1001);
        RecordingView view;
        // No factory is passed, so the job makes a real engine for the image. The counts taken
        // here, one scan at a time, are the yardstick for the parallel run.
        ScanJob job({&t}, kScanKindQuick, view, test::EnglishText);
        job.Run();
        ASSERT_NE(t.engine, nullptr) << image;
        alone.push_back(t.engine->GetRecordCount());
        EXPECT_GT(alone.back(), 0u) << image;
    }
    ScanTarget a = ImageTarget(test::FixturePath(images[0]), 1001);
    ScanTarget b = ImageTarget(test::FixturePath(images[1]), 1002);
    // Each job gets its own view, because the two report from different threads.
    RecordingView viewA, viewB;
    ScanJob jobA({&a}, kScanKindQuick, viewA, test::EnglishText);
    ScanJob jobB({&b}, kScanKindQuick, viewB, test::EnglishText);
    std::thread worker([&] { jobA.Run(); });
    // The second job runs on this thread while the worker runs the first. The join must come
    // before the results are read.
    jobB.Run();
    worker.join();
    ASSERT_NE(a.engine, nullptr);
    ASSERT_NE(b.engine, nullptr);
    EXPECT_EQ(a.engine->GetRecordCount(), alone[0]);
    EXPECT_EQ(b.engine->GetRecordCount(), alone[1]);
    EXPECT_NE(jobA.Session().ScanFolder(), jobB.Session().ScanFolder());
    EXPECT_EQ(viewA.closeCode, kCloseDone);
    EXPECT_EQ(viewB.closeCode, kCloseDone);
}

// The formatting and progress functions work without Run and without targets. 3725 seconds are 1 h
// 2 min 5 s, and the seconds are dropped once there are hours; 125 seconds are 2 min 5 s. A
// negative time means unknown.
TEST(ScanJob, TimeAndPercentTexts) {
    RecordingView view;
    ScanJob job({}, kScanKindQuick, view, test::EnglishText);
    EXPECT_EQ(job.TimeText(3725), "Time remaining: 1 Hour 2 Min");
    EXPECT_EQ(job.TimeText(125), "Time remaining: 2 Min 5 Sec");
    EXPECT_EQ(job.TimeText(59), "Time remaining: 59 Sec");
    EXPECT_EQ(job.TimeText(-1), "Time remaining: unknown");
    // Called as an engine would, with the job as the user pointer. The second percentage scales
    // the first: 50 * 90 / 100 = 45.
    EXPECT_EQ(ScanJob::ScanProgress(&job, 50, 90, 10, 5, 10, 3, 0), 0);
    EXPECT_EQ(view.progress, 45);
    EXPECT_EQ(view.texts["percent"], "Progress: 45%");
    EXPECT_TRUE(view.visible["sectors"]);
    // With zero sector and file counts both lines are hidden again, although the call before had
    // shown the sectors.
    EXPECT_EQ(ScanJob::ScanProgress(&job, 50, 100, -1, 0, 0, 0, 0), 0);
    EXPECT_FALSE(view.visible["sectors"]);
    EXPECT_FALSE(view.visible["totalfile"]);
    job.Control().cancelled = true;
    EXPECT_EQ(ScanJob::ScanProgress(&job, 60, 100, -1, 0, 0, 0, 0), CancelCode);

    ScanTarget volume;
    volume.volume = DiskVolumeInfo{};
    // A small number is shown as a volume number, while a letter is shown as a drive with a colon.
    volume.volume->letter = 3;
    EXPECT_EQ(job.StageText(volume), "Scanning volume 3");
    volume.volume->letter = 'E';
    EXPECT_EQ(job.StageText(volume), "Scanning drive E:");
}

TEST(ScanJob, ShowsTheSweepsRateOnceMeasured) {
    RecordingView view;
    ScanJob job({}, kScanKindFull, view, test::EnglishText);
    ProgressClock::time_point now{};
    // The clock returns the local variable by reference, so the loops move the job's time forward
    // without sleeping.
    job.SetClock([&] { return now; });
    // 20,000 sectors of 512 bytes a second: 10.24 MB/s.
    std::uint64_t done = 0;
    for (int i = 0; i < 20; ++i) {
        now += std::chrono::milliseconds(100);
        done += 2000;
        ASSERT_EQ(ScanJob::ScanProgress(&job, 20, 90, -1, done, 1000000, 0, 0), 0);
    }
    EXPECT_FALSE(view.visible["rate"]) << "two seconds are too few to tell";
    // 40 more steps of 100 ms bring the measured time to 6 s at an unchanged speed, enough for the
    // rate to appear. 10.24 is shown with one decimal.
    for (int i = 0; i < 40; ++i) {
        now += std::chrono::milliseconds(100);
        done += 2000;
        ASSERT_EQ(ScanJob::ScanProgress(&job, 30, 90, 60, done, 1000000, 0, 0), 0);
    }
    EXPECT_TRUE(view.visible["rate"]);
    EXPECT_EQ(view.texts["rate"], "10.2 MB/s");
    // A quick engine counts no sectors: no rate.
    ASSERT_EQ(ScanJob::ScanProgress(&job, 50, 100, -1, 0, 0, 0, 0), 0);
    EXPECT_FALSE(view.visible["rate"]);
}

// Both this and a cancelled scan close as done, but only a job that had a target to scan posts the
// finished message.
TEST(ScanJob, NoTargetsClosesAtOnceWithoutTellingTheMainWindow) {
    RecordingView view;
    ScanJob job({}, kScanKindQuick, view, test::EnglishText);
    job.Run();
    EXPECT_EQ(view.closeCode, kCloseDone);
    EXPECT_TRUE(view.posted.empty());
}

}  // namespace
}  // namespace sl
