#pragma once
// The results page's preview pane: runs the preview preparation for a
// selected file and shows what it gave (a picture fitted to the pane, text,
// a message), or hands the file to a player. The video player is watched on
// a thread of its own; its verdict comes back to the GUI thread.

#include <QImage>
#include <QObject>
#include <QPointer>

#include <vector>

#include "jobs/PreviewJob.h"
#include "preview/MediaPreview.h"

class QTextBrowser;

namespace sl::ui {

class PreviewPane : public QObject {
public:
    // owner: the window the preparation and its messages stand over.
    PreviewPane(QWidget* owner, QTextBrowser* edit);
    ~PreviewPane() override;

    // What every preparation is given (tests point it at other helpers).
    PreviewJobOptions& Options() { return options_; }

    void Clear();
    // A message of the language file, as one centred line.
    void ShowMessage(const char* key);
    // tabular: a sheet or a listing, whose lines are not wrapped.
    void ShowText(const QString& text, bool tabular = false);
    void ShowPicture(const QImage& picture);

    // Prepares and shows a found file. A selection made while a preparation
    // runs is ignored.
    void Preview(const ScanLogRecord& record, const std::vector<ScanTarget*>& targets);

    // Close code of the last preparation (0 when none ran).
    int LastCloseCode() const { return lastCloseCode_; }
    bool Preparing() const { return preparing_; }
    const QImage& Picture() const { return picture_; }
    // Video previews that have reported back.
    int VideoResults() const { return videoResults_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnVideoResult(unsigned generation, VideoPreviewResult result);
    void RenderPicture();

    QPointer<QWidget> owner_;
    QTextBrowser* edit_;
    QObject* viewport_ = nullptr;
    PreviewJobOptions options_;
    QImage picture_;
    unsigned generation_ = 0;
    int lastCloseCode_ = 0;
    int videoResults_ = 0;
    bool preparing_ = false;
};

}  // namespace sl::ui
