/*
 * Reads one found file through the engine of its scan target and decides how to show it: as
 * picture, text, audio, video or a message. Run resets the shared PreviewState, stops earlier
 * players, has the engine fill either a file or the state's buffer, and lets Decide choose from
 * the outcome. Cancel comes from another thread; it sets a flag under the control's lock for the
 * progress callback and an atomic-style stop flag for waits and converters, then waits for Run to
 * finish.
 */
#include "jobs/PreviewJob.h"

#include <unistd.h>

#include <fstream>
#include <new>
#include <thread>

#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "preview/MediaPreview.h"
#include "scanlog/FileCategories.h"

namespace sl {

std::string BytesToText(const unsigned char* data, std::size_t size) {
    std::string text;
    if (size == 0) return text;
    // Leaves room for two bytes of line break per 1024 bytes of input and for the closing one;
    // bytes from 0x80 up take two bytes each and may make the text grow past it.
    text.reserve(size + size / 512 + 4);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (c == 0) {
            text += '.';
        } else if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // The character of the same code, in UTF-8.
            text += static_cast<char>(0xC0 | (c >> 6));
            // For example 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, the UTF-8 form of
            // U+00E9.
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
        // Counts input bytes, not characters written, so data without line breaks of its own is
        // still broken into lines.
        if ((i + 1) % 1024 == 0) text += "\r\n";
    }
    // Input of exactly 1024 bytes already ends with the break from the loop and gets no second
    // one.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    return text;
}

// A failed allocation leaves a null buffer instead of throwing; Run reports that as
// kErrorNotEnoughMemory.
PreviewState::PreviewState() : buffer_(new (std::nothrow) unsigned char[kPreviewBufferBytes]()) {}

PreviewState::~PreviewState() {
    // A player may still read the media file; the next media preview replaces it.
    if (!previewPath.empty() && !kind.isMedia) ::unlink(previewPath.c_str());
}

PreviewJob::PreviewJob(std::vector<ScanTarget*> targets, const ScanLogRecord& record, PreviewState& state,
                       IJobView& view, TextSource messages, PreviewJobOptions options)
    : targets_(std::move(targets)),
      record_(record),
      state_(state),
      view_(view),
      messages_(std::move(messages)),
      options_(std::move(options)) {
    // The converters get a pointer to this job's own flag, so the job must stay at its address
    // while they use it.
    options_.converters.stop = &stop_;
}

// Targets without an engine are passed over even when the label matches. The pointer returned is
// still owned by its target; null makes Run set kErrorInvalidParameter.
IFoundRecordSource* PreviewJob::EngineOf(const std::vector<ScanTarget*>& targets, const ScanLogRecord& record) {
    for (ScanTarget* target : targets) {
        if (target != nullptr && target->Label() == record.rootLabel && target->engine) return target->engine.get();
    }
    return nullptr;
}

// Must not be called on the thread that executes Run, since it waits for finished. The question is
// asked with the lock held, so a progress report blocks until it is answered. The inner block then
// releases the lock before the wait, because Run needs it in Cancelled() to reach its end.
bool PreviewJob::Cancel() {
    {
        std::lock_guard<std::mutex> guard(control_.lock);
        if (view_.Ask("MSG0903", messages_("MSG0903")) != 1) return false;
        control_.cancelled = true;
        stop_ = true;
    }
    while (!control_.finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

bool PreviewJob::Cancelled() {
    std::lock_guard<std::mutex> guard(control_.lock);
    return control_.cancelled;
}

int PreviewJob::ReadProgress(void* userData, int percent, int errorCode) {
    (void)errorCode;
    return static_cast<PreviewJob*>(userData)->OnReadProgress(percent);
}

int PreviewJob::OnReadProgress(int percent) {
    std::lock_guard<std::mutex> guard(control_.lock);
    // Run recognises this code when the engine returns it as the result of the read.
    if (control_.cancelled) return CancelCode;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    view_.SetText("percent", FormatText(messages_("MSG0901") + " %d%%", percent));
    view_.SetProgress(percent);
    return 0;
}

namespace {

std::string FileStartAsText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(kPreviewFileTextBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Cuts the string to what was really read; a file that cannot be opened gives 0 bytes and so
    // an empty text.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return BytesToText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool IsFile(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

}  // namespace

void PreviewJob::Run() {
    state_.currentRecord = record_;
    IFoundRecordSource* engine = EngineOf(targets_, record_);
    // Passed in as the room available; the engine gets its address and can replace it with the
    // count read.
    state_.byteCount = state_.Capacity();
    state_.previewPath.clear();
    state_.kind = PreviewKindOf(record_.Name());
    state_.converter.reset();
    state_.readResult = 0;
    // Stays -1 when no conversion is tried, which keeps that apart from 0 for success.
    state_.convertResult = -1;
    state_.show = PreviewShow::kNothing;
    state_.tabular = false;

    // The players of an earlier preview let go of the old media file first.
    if (options_.stopPlayers) {
        options_.stopPlayers();
    } else {
        StopPlayers(options_.converters.toolsFolder);
    }
    if (state_.kind.isMedia) {
        const auto until = std::chrono::steady_clock::now() + options_.mediaPause;
        // Waits in steps of 10 ms so that a cancel cuts the pause short.
        while (!stop_.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (state_.kind.isDocument) {
        state_.converter = CreateDocumentView(AsciiLowerCopy(ExtensionOf(record_.Name())), options_.converters);
    }

    if (engine == nullptr) {
        state_.readResult = kErrorInvalidParameter;
    } else if (state_.Buffer() == nullptr) {
        state_.readResult = kErrorNotEnoughMemory;
    } else if (!Cancelled()) {
        state_.readResult = engine->ReadFileData(record_, &state_.previewPath, state_.Buffer(), &state_.byteCount,
                                                 &PreviewJob::ReadProgress, this);
    }
    // A cancel before the read leaves readResult at 0, so the flag has to be asked as well as the
    // code.
    if (state_.readResult == CancelCode || Cancelled()) {
        cancelled_ = true;
    } else {
        Decide();
        if (options_.finish && !stop_.load()) options_.finish(state_, stop_);
        // Asked again because the user may cancel during a conversion or the finish step.
        if (Cancelled()) cancelled_ = true;
    }
    if (cancelled_) state_.show = PreviewShow::kNothing;
    // Set on the cancelled path too, as Cancel loops until it sees this.
    control_.finished = true;
    view_.Close(cancelled_ ? kCloseCancelled : kCloseDone);
}

void PreviewJob::Decide() {
    PreviewState& s = state_;
    if (s.readResult != 0) {
        // Nothing whole was read: a partial file is gone and the buffer holds
        // no known number of bytes.
        s.show = PreviewShow::kMessage;
        return;
    }
    if (s.kind.isMedia && !s.previewPath.empty()) {
        s.show = s.kind.isAudio ? PreviewShow::kAudio : PreviewShow::kVideo;
        return;
    }
    if (!s.previewPath.empty()) {
        if (!IsFile(s.previewPath)) {
            s.show = PreviewShow::kMessage;
        } else if (s.converter && s.kind.isPdf) {
            // Tested before the general document case: a converter exists only for documents, so a
            // PDF would otherwise end up there and be shown as text.
            s.convertResult = s.converter->Convert(s.previewPath, &s.text);
            if (s.convertResult == 0) {
                s.show = PreviewShow::kPicture;
                s.picturePath = PdfPicturePath(options_.converters);
            } else {
                s.show = PreviewShow::kText;
                s.text = FileStartAsText(s.previewPath);
            }
        } else if (s.converter && s.kind.isDocument) {
            // Has to look at the converter's type here, before the reset below destroys it.
            s.tabular = dynamic_cast<CZIP*>(s.converter.get()) != nullptr || dynamic_cast<CExcel*>(s.converter.get()) != nullptr;
            std::string converted;
            s.convertResult = s.converter->Convert(s.previewPath, &converted);
            s.show = PreviewShow::kText;
            // The fallback text is the raw start of the file, which has no columns to show.
            if (s.convertResult != 0) s.tabular = false;
            s.text = s.convertResult == 0 ? std::move(converted) : FileStartAsText(s.previewPath);
        } else {
            s.show = PreviewShow::kPicture;
            s.picturePath = s.previewPath;
        }
        s.converter.reset();
        return;
    }
    // The smallest of the three wins, so a count above the capacity cannot lead to reading past
    // the buffer.
    const std::size_t shown = std::min<std::size_t>(std::min(s.byteCount, s.Capacity()), kPreviewShownTextBytes);
    s.show = PreviewShow::kText;
    s.text = BytesToText(s.Buffer(), shown);
}

}  // namespace sl
