// The preview preparation on real sample files: what each kind of file is
// shown as, the fallbacks when a helper is missing or a read fails, the text
// rule, and cancelling a slow read or a converter that hangs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "jobs/PreviewEngine.h"
#include "jobs/PreviewJob.h"
#include "platform/Paths.h"

using namespace sl;
using Clock = std::chrono::steady_clock;

namespace {

// Only these two keys have wording; any other key comes back unchanged. The "Progress: 100%" check
// at the end of the cancel test depends on the MSG0901 text, to which the job adds the number.
std::string Texts(const std::string& key) {
    if (key == "MSG0901") return "Progress:";
    if (key == "MSG0903") return "Do you want to stop preparing the preview?";
    return key;
}

std::string Sample(const std::string& name) { return std::string(SL_FIXTURE_DIR) + "/preview/" + name; }

// The folder is emptied before it is made again, so a file left by an earlier run cannot satisfy a
// test that checks whether a preview file exists.
std::string Folder(const std::string& name) {
    const std::string folder = JoinPath(ApplicationDataFolder(), name);
    RemoveTree(folder);
    MakeDirectories(folder);
    return folder;
}

// A failed stat gives -1. The fallback test casts the result to size_t, where -1 becomes the
// largest value, so its std::min would then pick 8192.
long long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the bytes are on disk before the path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// One target with one fake engine, plus the view and options that a job works on. The engine
// pointer is not an owner: target.engine holds the object, so the pointer is good only while the
// target keeps that engine. stopPlayers captures this, so a Fixture has to stay where it was built
// and must not be copied.
struct Fixture {
    std::string folder = Folder("preview-job");
    test::PreviewEngine* engine = nullptr;
    ScanTarget target;
    test::RecordingView view;
    PreviewJobOptions options;
    int playerStops = 0;

    Fixture() {
        auto owned = std::make_unique<test::PreviewEngine>(folder);
        // The raw pointer is taken before ownership moves to the target; afterwards owned is empty
        // and would give null.
        engine = owned.get();
        target.imagePath = "/nonexistent/preview.img";
        target.imageNumber = 1001;
        target.engine = std::move(owned);
        options.converters.toolsFolder = ApplicationFolder() + "tools/";
        options.converters.scanLogFolder = folder;
        // The same results with or without LibreOffice installed.
        options.converters.soffice = "/nonexistent/soffice";
        options.stopPlayers = [this] { ++playerStops; };
        // Short enough to keep the table test quick, yet long enough for its elapsed-time check to
        // notice a pause that was left out.
        options.mediaPause = std::chrono::milliseconds(60);
    }
    // Runs the preparation of a found name whose data is file.
    void Run(PreviewState& state, const std::string& name, const std::string& file) {
        // The engine looks the data up by found name, so the entry must exist before the job
        // reads. Entries stay in the map for later jobs of the same fixture, and a repeated name
        // replaces its file.
        engine->files[name] = file;
        PreviewJob job({&target}, test::FileRecord(name, 1), state, view, Texts, options);
        job.Run();
    }
};

}  // namespace

// The cases fix four rules: no bytes give no text at all, a NUL becomes a dot, bytes above 0x7F
// become two-byte UTF-8, and a line break follows each 1024 input bytes and the end. Exactly 1024
// bytes get one break, not two, while 1025 bytes give a full line and then a line of one
// character.
TEST(PreviewJob, BytesToTextRule) {
    // The length is passed explicitly because construction from a plain C string would stop at the
    // NUL and leave only "a".
    const std::string nul("a\0b", 3);
    EXPECT_EQ(BytesToText(nullptr, 0), "");
    EXPECT_EQ(BytesToText(reinterpret_cast<const unsigned char*>(nul.data()), nul.size()), "a.b\r\n");
    const unsigned char high[] = {'c', 'a', 'f', 0xE9};
    // 0xE9 is binary 11101001: its top two bits go into 0xC3 and its low six into 0xA9.
    EXPECT_EQ(BytesToText(high, 4), "caf\xC3\xA9\r\n");
    const std::string line(1024, 'x');
    EXPECT_EQ(BytesToText(reinterpret_cast<const unsigned char*>(line.data()), line.size()), line + "\r\n");
    const std::string longer(1025, 'y');
    EXPECT_EQ(BytesToText(reinterpret_cast<const unsigned char*>(longer.data()), longer.size()),
              std::string(1024, 'y') + "\r\ny\r\n");
}

TEST(PreviewJob, EachKindOfFileOnRealSamples) {
    struct Case {
        const char* name;
        std::string file;
        PreviewShow show;
        const char* textStart;  // the shown text starts so ("" = not checked)
    };
    Fixture f;
    // Eleven bytes with a NUL in the middle. Shown under the name "notes", which has no extension,
    // they take the engine's buffer branch, which is why previewPath is expected to be empty for
    // that case.
    const std::string plain = WriteFile(f.folder + "/plain.bin", std::string("hello\0world", 11));
    const Case cases[] = {
        {"notes", plain, PreviewShow::kText, "hello.world\r\n"},
        {"report.docx", Sample("long.docx"), PreviewShow::kText, "Sentence 001 of the long sample"},
        {"letter.doc", Sample("long.doc"), PreviewShow::kText, "Sentence 001 of the long sample"},
        {"budget.xlsx", Sample("sheet.xlsx"), PreviewShow::kText, "R1C1\tR1C2"},
        {"talk.odp", Sample("slides.odp"), PreviewShow::kText, "Slide 1 title\n"},
        {"manual.pdf", Sample("long.pdf"), PreviewShow::kPicture, ""},
        {"bundle.zip", Sample("tree.zip"), PreviewShow::kText, "-------------------"},
        {"photo.jpg", Sample("long.pdf"), PreviewShow::kPicture, ""},  // a picture that will not decode: the window says so
        {"broken.pdf", Sample("broken.pdf"), PreviewShow::kText, ""},
        {"tune.mp3", Sample("long.pdf"), PreviewShow::kAudio, ""},
        {"clip.mp4", Sample("long.pdf"), PreviewShow::kVideo, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all cases, so the player stops are compared with the count
        // before this case, not with a fixed number.
        const int stopsBefore = f.playerStops;
        const auto start = Clock::now();
        std::string previewPath;
        {
            // The state lives in a block of its own so that its destructor has run before the file
            // check below. previewPath is copied out because the state is gone by then.
            PreviewState state;
            f.Run(state, c.name, c.file);
            EXPECT_EQ(f.view.closeCode, 1);
            EXPECT_EQ(state.show, c.show);
            // rfind with position 0 can match only at the start, so this is a prefix test. An
            // empty textStart matches every text, which switches the check off.
            EXPECT_EQ(state.text.rfind(c.textStart, 0), 0u) << state.text.substr(0, 80);
            EXPECT_EQ(f.playerStops, stopsBefore + 1);
            EXPECT_EQ(state.converter, nullptr);  // released once used
            previewPath = state.previewPath;
            if (c.show == PreviewShow::kPicture && std::string(c.name) == "manual.pdf") {
                EXPECT_EQ(state.picturePath, PdfPicturePath(f.options.converters));
                EXPECT_EQ(::access(state.picturePath.c_str(), R_OK), 0);
            }
            if (c.show == PreviewShow::kAudio || c.show == PreviewShow::kVideo) {
                EXPECT_TRUE(state.kind.isMedia);
                EXPECT_EQ(state.kind.isAudio, c.show == PreviewShow::kAudio);
                // The clock was started before the job, so the elapsed time includes the media
                // pause; 60 ms is a lower bound only.
                EXPECT_GE(Clock::now() - start, f.options.mediaPause);
                // Both media kinds get the same fixed name whatever the found name is, so the mp4
                // case writes over the file left by the mp3 case.
                EXPECT_EQ(previewPath, f.folder + "/tmp.avi");
            }
            if (std::string(c.name) == "report.docx") {
                EXPECT_EQ(state.text.size(), kWordCharacters);
            }
            if (std::string(c.name) == "notes") {
                EXPECT_TRUE(previewPath.empty());
            }
        }
        // The preview file goes with the state, unless a player may have it.
        if (!previewPath.empty()) {
            EXPECT_EQ(::access(previewPath.c_str(), F_OK) == 0, c.show == PreviewShow::kAudio || c.show == PreviewShow::kVideo);
        }
    }
}

// All helper paths point at files that do not exist, so each conversion fails and the raw bytes
// are shown as text. The blocks share one engine and one view, so a setting changed in one block
// has to be put back before the next.
TEST(PreviewJob, MissingHelpersReadErrorsAndLargeDataFallBack) {
    Fixture f;
    f.options.converters.toolsFolder = f.folder + "/no-tools/";
    f.options.converters.catdoc = f.folder + "/no-catdoc";
    f.options.converters.soffice = f.folder + "/no-soffice";
    // The expected starts are the files' own first bytes after conversion to text. For the .doc
    // they are 0xD0 0xCF, which become C3 90 C3 8F in UTF-8.
    for (const auto& [name, file, start] :
         {std::tuple<std::string, std::string, std::string>{"manual.pdf", Sample("long.pdf"), "%PDF-"},
          {"bundle.zip", Sample("tree.zip"), "PK"},
          {"letter.doc", Sample("long.doc"), "\xC3\x90\xC3\x8F"}}) {
        SCOPED_TRACE(name);
        PreviewState state;
        f.Run(state, name, file);
        EXPECT_EQ(state.show, PreviewShow::kText);
        EXPECT_NE(state.convertResult, 0);
        EXPECT_EQ(state.text.rfind(start, 0), 0u);
        // The first 8192 bytes (or the whole file), with their line breaks.
        const auto size = std::min<std::size_t>(8192, static_cast<std::size_t>(FileSize(file)));
        // For 8192 bytes this is 8192 + 8 * 2 = 8208. It is a minimum because each byte above 0x7F
        // takes two bytes in the text.
        EXPECT_GE(state.text.size(), size + size / 1024 * 2);
    }
    {
        PreviewState state;
        // The engine returns this code before it looks up the file, so the sample is not opened.
        // The job still closes with 1 and shows a message in place of the text.
        f.engine->failWith = kErrorReadFault;
        f.Run(state, "report.docx", Sample("long.docx"));
        EXPECT_EQ(state.show, PreviewShow::kMessage);
        EXPECT_EQ(f.view.closeCode, 1);
        f.engine->failWith = 0;
    }
    {
        // 1 MiB without a preview type: read into the buffer, its start shown.
        PreviewState state;
        f.Run(state, "big-log", WriteFile(f.folder + "/big.bin", std::string(1 << 20, 'z')));
        EXPECT_EQ(state.byteCount, 1u << 20);
        // Equality holds here, unlike above, because each 'z' stays one byte in UTF-8.
        EXPECT_EQ(state.text.size(), kPreviewShownTextBytes + kPreviewShownTextBytes / 1024 * 2);
    }
    {
        // A record whose target has no engine any more.
        PreviewState state;
        // Image number 4242 matches no target, since the fixture's only target is 1001, so there
        // is no engine to read from.
        ScanLogRecord lost = test::FileRecord("gone.txt", 9, 4242);
        PreviewJob job({&f.target}, lost, state, f.view, Texts, f.options);
        job.Run();
        EXPECT_EQ(state.show, PreviewShow::kMessage);
    }
}

TEST(PreviewJob, CancelStopsASlowReadAndAHungConverterAtOnce) {
    Fixture f;
    // A legacy-document converter that never ends.
    const std::string hang = WriteFile(f.folder + "/hang.sh", "#!/bin/sh\nsleep 30\n");
    ::chmod(hang.c_str(), 0755);
    f.options.converters.catdoc = hang;
    struct Step {
        const char* name;
        std::string file;
        int slowReports;
    };
    // Each step blocks in a different place: 2000 reports of 5 ms hold the read for 10 s, the
    // hanging script holds the converter, and the long pause holds the media file.
    for (const Step& step : {Step{"slow.txt", Sample("long.pdf"), 2000}, Step{"letter.doc", Sample("long.doc"), 0},
                             Step{"clip.mp4", Sample("long.pdf"), 0}}) {
        SCOPED_TRACE(step.name);
        f.engine->slowReports = step.slowReports;
        f.options.mediaPause = std::chrono::seconds(20);
        f.engine->files[step.name] = step.file;
        PreviewState state;
        // The job is built here and not through Run, because Cancel has to be called on it from
        // this thread while the worker runs it.
        PreviewJob job({&f.target}, test::FileRecord(step.name, 1), state, f.view, Texts, f.options);
        const auto start = Clock::now();
        std::thread worker([&] { job.Run(); });
        // Gives the worker time to reach the blocking part. The slow read has by then made at most
        // about 60 of its 2000 reports.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The view is shared by all steps, so earlier questions are dropped; exactly one question
        // must come from this Cancel.
        f.view.asked.clear();
        EXPECT_TRUE(job.Cancel());
        const auto waited = Clock::now() - start;
        worker.join();
        EXPECT_EQ(f.view.asked, std::vector<std::string>{"MSG0903"});
        EXPECT_EQ(f.view.closeCode, 2);
        EXPECT_TRUE(job.WasCancelled());
        EXPECT_EQ(state.show, PreviewShow::kNothing);
        // Far sooner than the read (10 s), the converter (30 s) or the pause (20 s) would end.
        EXPECT_LT(waited, std::chrono::seconds(5));
    }
    // A cancel answered No changes nothing.
    f.engine->slowReports = 40;
    f.view.answer = [](const std::string&) { return 2; };
    PreviewState state;
    // "slow.txt" is still in the engine's map from the first step above, so no new entry is
    // needed.
    PreviewJob job({&f.target}, test::FileRecord("slow.txt", 1), state, f.view, Texts, f.options);
    std::thread worker([&] { job.Run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(job.Cancel());
    worker.join();
    EXPECT_EQ(f.view.closeCode, 1);
    EXPECT_EQ(state.show, PreviewShow::kText);
    // The slow reports end at 39 * 100 / 40 = 97, so 100 shows that the read went on to its final
    // report after the refused cancel.
    EXPECT_EQ(f.view.texts["percent"], "Progress: 100%");
}
