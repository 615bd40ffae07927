#include "ui/PreviewPane.h"

#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

#include <mutex>
#include <set>

#include "ui/CMessageBox.h"
#include "ui/PreviewWindows.h"
#include "ui/kit/UiTexts.h"

namespace sl::ui {

namespace {

const QUrl kPictureUrl(QStringLiteral("sl-preview:picture"));

// The panes alive, for the video threads: a verdict is posted to a pane only
// while it exists, and the pane cannot go while one is being posted. Never
// destroyed, so a thread that ends after the application still finds it.
struct PaneRegistry {
    std::mutex lock;
    std::set<PreviewPane*> panes;
};
PaneRegistry& Registry() {
    static auto* registry = new PaneRegistry;
    return *registry;
}

}  // namespace

PreviewPane::PreviewPane(QWidget* owner, QTextBrowser* edit) : QObject(owner), owner_(owner), edit_(edit) {
    if (edit_ != nullptr) {
        viewport_ = edit_->viewport();
        viewport_->installEventFilter(this);
    }
    std::lock_guard<std::mutex> guard(Registry().lock);
    Registry().panes.insert(this);
}

PreviewPane::~PreviewPane() {
    std::lock_guard<std::mutex> guard(Registry().lock);
    Registry().panes.erase(this);
}

void PreviewPane::Clear() {
    picture_ = QImage();
    if (edit_ == nullptr) return;
    edit_->clear();
    edit_->setLineWrapMode(QTextEdit::WidgetWidth);
}

void PreviewPane::ShowMessage(const char* key) {
    Clear();
    if (edit_ == nullptr) return;
    edit_->setHtml(QStringLiteral("<p align=\"center\">%1</p>").arg(UiTexts::Instance().Message(key).toHtmlEscaped()));
}

void PreviewPane::ShowText(const QString& text, bool tabular) {
    Clear();
    if (edit_ == nullptr) return;
    edit_->setLineWrapMode(tabular ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    edit_->setPlainText(shown);
}

void PreviewPane::ShowPicture(const QImage& picture) {
    Clear();
    picture_ = picture;
    RenderPicture();
}

void PreviewPane::RenderPicture() {
    if (edit_ == nullptr || picture_.isNull()) return;
    // Fitted into the pane, never enlarged, centred.
    const int margin = 2 * static_cast<int>(edit_->document()->documentMargin()) + 4;
    const QSize room = edit_->viewport()->size() - QSize(margin, margin);
    QSize shown = picture_.size();
    if (room.width() > 16 && room.height() > 16 && (shown.width() > room.width() || shown.height() > room.height())) {
        shown.scale(room, Qt::KeepAspectRatio);
    }
    edit_->clear();
    QTextDocument* document = edit_->document();
    // Scaled smoothly here: the text view would scale it with the fast filter.
    const qreal ratio = edit_->devicePixelRatioF();
    QImage drawn = shown == picture_.size() && ratio == 1.0
                       ? picture_
                       : picture_.scaled(shown * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    drawn.setDevicePixelRatio(ratio);
    document->addResource(QTextDocument::ImageResource, kPictureUrl, drawn);
    QTextCursor cursor(document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    cursor.setBlockFormat(centred);
    QTextImageFormat image;
    image.setName(kPictureUrl.toString());
    image.setWidth(shown.width());
    image.setHeight(shown.height());
    cursor.insertImage(image);
}

bool PreviewPane::eventFilter(QObject* watched, QEvent* event) {
    // Only the viewport's own pointer is compared: while the windows are torn
    // down the text view may be half destroyed.
    if (event->type() == QEvent::Resize && watched == viewport_ && !picture_.isNull()) {
        RenderPicture();
    }
    return QObject::eventFilter(watched, event);
}

void PreviewPane::Preview(const ScanLogRecord& record, const std::vector<ScanTarget*>& targets) {
    if (preparing_) return;
    ++generation_;
    Clear();
    if (PreviewJob::EngineOf(targets, record) == nullptr) {
        // Results come from scanned targets; one whose engine went has nothing to read.
        ShowMessage("MSG0905");
        return;
    }
    preparing_ = true;
    CPreviewWnd state;
    {
        CPreviewProcessWnd window(owner_, targets, record, state, options_);
        window.Create(450, 250);
        lastCloseCode_ = window.ShowModal();
    }
    preparing_ = false;
    if (lastCloseCode_ != 1) return;
    switch (state.show) {
    case PreviewShow::kNothing:
        break;
    case PreviewShow::kMessage:
        ShowMessage("MSG0905");
        break;
    case PreviewShow::kText:
        ShowText(QString::fromUtf8(state.text.data(), static_cast<qsizetype>(state.text.size())), state.tabular);
        break;
    case PreviewShow::kPicture:
        if (state.picture.isNull()) {
            ShowMessage("MSG0905");
        } else {
            ShowPicture(state.picture);
        }
        break;
    case PreviewShow::kAudio:
        StartAudioPreview(state.previewPath, options_.converters.toolsFolder);
        break;
    case PreviewShow::kVideo: {
        const unsigned generation = generation_;
        PreviewPane* pane = this;
        StartVideoPreview(
            state.previewPath,
            [pane, generation](VideoPreviewResult result) {
                // On the video thread: forwarded to the GUI thread.
                std::lock_guard<std::mutex> guard(Registry().lock);
                if (Registry().panes.count(pane) == 0) return;
                QMetaObject::invokeMethod(
                    pane, [pane, generation, result] { pane->OnVideoResult(generation, result); },
                    Qt::QueuedConnection);
            },
            options_.converters.toolsFolder);
        break;
    }
    }
}

void PreviewPane::OnVideoResult(unsigned generation, VideoPreviewResult result) {
    ++videoResults_;
    // A player ended because another file was chosen did not fail.
    if (result != VideoPreviewResult::kFailed || generation != generation_) return;
    CMessageBox::Show(kBoxInformation, owner_, UiTexts::Instance().Message("MSG1207"));
}

}  // namespace sl::ui
