/*
 * Prepares a found file for preview behind a modal progress window and decodes its picture within
 * fixed size limits. The decoding is hooked into the job's options as its finish step, so the
 * picture lands in the CPreviewWnd that the caller reads once the window has closed. A picture
 * that does not decode turns the result into a message.
 */
#include "ui/PreviewWindows.h"

#include <QImageReader>
#include <QLabel>

#include "platform/Format.h"
#include "ui/kit/UiTexts.h"

namespace sl::ui {

QImage DecodePreviewPicture(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The type comes from the content: photos are all written as "tmp.jpg".
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // Multiplied in 64 bits, as two int sides can overflow. 8192 x 8192 is just within the limit.
    // A format that tells no size before decoding passes here and is checked after the read.
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > kMaxPicturePixels) return {};
    // A decoder that can scale while it reads (JPEG) never holds the whole picture.
    if (size.isValid() && (size.width() > kKeptPictureSide || size.height() > kKeptPictureSide)) {
        // 4000 x 3000 is read as 2048 x 1536.
        reader.setScaledSize(size.scaled(kKeptPictureSide, kKeptPictureSide, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull() || static_cast<qint64>(image.width()) * image.height() > kMaxPicturePixels) return {};
    if (image.width() <= 2 && image.height() <= 2) return {};
    // Reached at full size when the reader could not tell the size beforehand.
    if (image.width() > kKeptPictureSide || image.height() > kKeptPictureSide) {
        image = image.scaled(kKeptPictureSide, kKeptPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

PreviewJobOptions CPreviewProcessWnd::WithPictureStep(PreviewJobOptions options, CPreviewWnd& state) {
    // Holds state by reference, so the caller's state must outlive the window and its job.
    options.finish = [&state](PreviewState& prepared, const std::atomic<bool>&) {
        if (prepared.show != PreviewShow::kPicture) return;
        state.picture = DecodePreviewPicture(QString::fromStdString(prepared.picturePath));
        if (state.picture.isNull()) prepared.show = PreviewShow::kMessage;
    };
    return options;
}

CPreviewProcessWnd::CPreviewProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets, const ScanLogRecord& record,
                                       CPreviewWnd& state, PreviewJobOptions options)
    : CJobWnd(owner, QStringLiteral("PreviewProcessWnd.ui"), QStringLiteral("PreviewProcessWnd"),
              {"Title", "FileName", "stage", "percent", "progress", "cancelbtn", "closebtn"}),
      name_(record.Name()),
      job_(std::move(targets), record, state, *view_, Messages(), WithPictureStep(std::move(options), state)) {
    // Process-wide; set here, before the worker that decodes starts.
    QImageReader::setAllocationLimit(kPictureAllocationLimitMiB);
}

void CPreviewProcessWnd::OnInit() {
    CJobWnd::OnInit();
    const QString name = QString::fromUtf8(name_.data(), static_cast<int>(name_.size()));
    if (auto* label = Skin().Find<QLabel>("FileName")) {
        // Elided in the middle, so the start and the extension stay readable; the tooltip has the
        // full name. A width of 450 leaves 390 pixels.
        label->setText(label->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(120, width() - 60)));
        label->setToolTip(name);
    }
    const std::string stage = FormatText(UiTexts::Instance().MessageUtf8("MSG0902"), name_);
    if (auto* label = Skin().Find<QLabel>("stage")) {
        const QString text = QString::fromStdString(stage);
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(120, width() - 60)));
        label->setToolTip(text);
    }
    if (auto* label = Skin().Find<QLabel>("percent")) {
        label->setText(QString::fromStdString(FormatText(UiTexts::Instance().MessageUtf8("MSG0901") + " %d%%", 0)));
    }
}

void CPreviewProcessWnd::RunJob() { job_.Run(); }
void CPreviewProcessWnd::CancelJob() { job_.Cancel(); }

}  // namespace sl::ui
