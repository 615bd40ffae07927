#pragma once
// Prepares the preview of one found file: reads it through its engine into a
// 20 MiB buffer or a preview file, decides how it is shown (played, converted,
// drawn as a picture or shown as text) and runs the converter, all on the
// job's worker, so a slow disk or a slow converter never holds the windows.
// A confirmed cancel stops the read at its next report and ends a running
// converter program at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/JobView.h"
#include "core/ScanTarget.h"
#include "jobs/ScanJob.h"
#include "preview/DocumentView.h"
#include "preview/PreviewKind.h"
#include "scanlog/ScanLogRecord.h"

namespace sl {

// The preview buffer: what a file without a preview file type is read into.
inline constexpr std::uint32_t kPreviewBufferBytes = 0x1400000;
// Bytes of a preview file shown as text when its converter fails.
inline constexpr std::size_t kPreviewFileTextBytes = 8192;
// Bytes of the buffer shown as text: a text view laid out with 20 MiB would
// hold the window for minutes.
inline constexpr std::size_t kPreviewShownTextBytes = 256 * 1024;

// Each byte as the character of the same code (a zero byte as "."), a line
// break after every 1024th byte and one at the end unless there is one
// already; UTF-8.
std::string BytesToText(const unsigned char* data, std::size_t size);

// How the prepared file is shown.
enum class PreviewShow {
    kNothing,  // cancelled, or a player has it
    kMessage,  // "This file cannot be previewed."
    kAudio,    // previewPath goes to the audio player
    kVideo,    // previewPath goes to the video player
    kText,     // text (UTF-8)
    kPicture,  // the picture file picturePath
};

// One preview: the buffer, the preview file, the flags, the converter and
// what came of them. Destroying it deletes the preview file unless a player
// may still have it open.
class PreviewState {
public:
    PreviewState();
    virtual ~PreviewState();
    PreviewState(const PreviewState&) = delete;
    PreviewState& operator=(const PreviewState&) = delete;

    // Null when the 20 MiB could not be had.
    unsigned char* Buffer() { return buffer_.get(); }
    const unsigned char* Buffer() const { return buffer_.get(); }
    std::uint32_t Capacity() const { return buffer_ ? kPreviewBufferBytes : 0; }

    std::uint32_t byteCount = 0;
    std::string previewPath;
    ScanLogRecord currentRecord;
    PreviewKind kind;
    std::unique_ptr<IDocumentView> converter;
    // What ReadFileData answered, and the converter (-1 when none ran).
    int readResult = 0;
    int convertResult = -1;

    PreviewShow show = PreviewShow::kNothing;
    std::string text;
    // The text is a table or a listing (a sheet's cells, an archive's
    // names): its lines are not to be wrapped.
    bool tabular = false;
    std::string picturePath;

private:
    std::unique_ptr<unsigned char[]> buffer_;
};

struct PreviewJobOptions {
    // Where the converters find their programs and leave the PDF page.
    ConverterSettings converters = ConverterSettings::Defaults();
    // Stops the players of an earlier preview (by default those of the tools folder).
    std::function<void()> stopPlayers;
    // How long a player gets to let go of the old media file.
    std::chrono::milliseconds mediaPause{1000};
    // Runs on the worker once the file is read and converted, unless the
    // preparation was cancelled (the desktop decodes the picture here).
    std::function<void(PreviewState& state, const std::atomic<bool>& stop)> finish;
};

class PreviewJob {
public:
    PreviewJob(std::vector<ScanTarget*> targets, const ScanLogRecord& record, PreviewState& state, IJobView& view,
               TextSource messages, PreviewJobOptions options = {});

    // The engine of a record: the first target with the record's label that has one.
    static IFoundRecordSource* EngineOf(const std::vector<ScanTarget*>& targets, const ScanLogRecord& record);

    // On the worker. Closes the view with 1 (prepared, also after a read
    // error: the state then says what to show) or 2 (cancelled).
    void Run();
    // On the GUI thread: asks, and on a confirmed cancel waits for the worker.
    bool Cancel();
    JobControl& Control() { return control_; }
    bool WasCancelled() const { return cancelled_; }

    static int ReadProgress(void* userData, int percent, int errorCode);

private:
    int OnReadProgress(int percent);
    bool Cancelled();
    void Decide();

    std::vector<ScanTarget*> targets_;
    ScanLogRecord record_;
    PreviewState& state_;
    IJobView& view_;
    TextSource messages_;
    PreviewJobOptions options_;
    JobControl control_;
    // Mirrors the cancelled flag for the converter programs and the pauses.
    std::atomic<bool> stop_{false};
    bool cancelled_ = false;
};

}  // namespace sl
