#pragma once
// The preview preparation: its state (CPreviewWnd, a window class in name
// only: just its state is used) and its modal progress window, whose worker
// reads the found file, converts it and decodes its picture.

#include <QImage>

#include <atomic>
#include <string>
#include <vector>

#include "jobs/PreviewJob.h"
#include "ui/JobWindowClasses.h"

namespace sl::ui {

// Pictures: larger than this many pixels are not decoded at all.
inline constexpr qint64 kMaxPicturePixels = 64LL * 1024 * 1024;
// The decoder's own allocation limit (MiB), for what a header does not tell.
inline constexpr int kPictureAllocationLimitMiB = 256;
// A decoded picture is kept at most this large a side.
inline constexpr int kKeptPictureSide = 2048;

class CPreviewWnd : public PreviewState {
public:
    // The decoded picture of a kPicture preview; null when it would not
    // decode (the pane then shows its message).
    QImage picture;
};

// Decodes a picture file within the limits above (the decoder's allocation
// limit is set by the preparation window); null when it cannot be shown (not
// a picture, damaged, absurd dimensions, at most 2 x 2).
QImage DecodePreviewPicture(const QString& path);

class CPreviewProcessWnd : public CJobWnd {
public:
    CPreviewProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets, const ScanLogRecord& record,
                       CPreviewWnd& state, PreviewJobOptions options);
    PreviewJob& Job() { return job_; }

protected:
    void OnInit() override;
    void RunJob() override;
    void CancelJob() override;

private:
    static PreviewJobOptions WithPictureStep(PreviewJobOptions options, CPreviewWnd& state);

    std::string name_;
    PreviewJob job_;
};

}  // namespace sl::ui
