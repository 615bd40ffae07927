/*
 * Builds a frameless modal message box from a skin file picked by kind, and reports the user's
 * choice as a number: 1 from the OK button, 2 from cancel or close. Show is the blocking way in;
 * an answerer, once set, replies in place of the dialog. The constructor loads the skin before it
 * binds controls and fills in texts, since those steps work on the loaded controls.
 */
#include "ui/CMessageBox.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "ui/CPopUpWnd.h"
#include "ui/kit/Controls.h"
#include "ui/kit/UiTexts.h"

namespace sl::ui {

namespace {

struct KindInfo {
    const char* file;
    const char* titleKey;
};
// Indexed by kind, so the row order is part of the contract; the title keys don't follow it, as
// kind 3 takes MSG0405 and kind 4 MSG0404.
constexpr KindInfo kKinds[] = {{"MessageBox_Error.ui", "MSG0401"},
                               {"MessageBox_Confirm.ui", "MSG0402"},
                               {"MessageBox_Information.ui", "MSG0403"},
                               {"MessageBox_Warning.ui", "MSG0405"},
                               {"MessageBox_Question.ui", "MSG0404"}};

// Keeps the table index in range: 7 or -1 becomes 0, the error box.
int NormalKind(int kind) { return kind < 0 || kind > 4 ? 0 : kind; }

CMessageBox::Answerer& AnswererSlot() {
    static CMessageBox::Answerer answerer;
    return answerer;
}

}  // namespace

QString CMessageBox::SkinFileOf(int kind) { return QString::fromLatin1(kKinds[NormalKind(kind)].file); }

void CMessageBox::SetAnswerer(Answerer answerer) { AnswererSlot() = std::move(answerer); }

CMessageBox::CMessageBox(int kind, QWidget* owner, const QString& message)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), kind_(NormalKind(kind)), skin_(this) {
    ApplySkinStyle();
    setModal(true);
    skin_.Load(SkinFileOf(kind_));
    DressCloseButton(skin_);
    skin_.Bind({"title", "message", "okbtn", "icon"});
    if (kind_ == kBoxConfirm || kind_ == kBoxQuestion) skin_.Bind({"cancelbtn"});
    skin_.ApplySectionTexts(UiTexts::Instance().Section("MessageBox"));
    QString title = UiTexts::Instance().Message(kKinds[kind_].titleKey);
    // With no message text for the kind, the title label's present text serves for both label and
    // window.
    if (title.isEmpty()) {
        if (auto* label = skin_.Find<QLabel>("title")) title = label->text();
    }
    skin_.SetControlText("title", title);
    setWindowTitle(title);
    if (auto* text = skin_.Find<QLabel>("message")) {
        text->setText(message);
        text->setAccessibleName(message);
    }
    if (auto* icon = skin_.Find<QLabel>("icon")) {
        const QPixmap picture = SkinPicture(icon->property("picture").toString(), QSize(48, 48));
        if (!picture.isNull()) icon->setPixmap(picture);
    }
    setAccessibleName(title);
    skin_.SetHandler([this](const Notification& n) {
        if (n.type != QLatin1String("click")) return;
        if (n.sender == QLatin1String("okbtn")) done(1);
        if (n.sender == QLatin1String("cancelbtn") || n.sender == QLatin1String("closebtn")) done(2);
    });
    if (auto* ok = skin_.Find<QPushButton>("okbtn")) ok->setFocus();
    // At least 400 x 160; taller when the message needs it.
    resize(400, 160);
    // This may shrink the box below the minimum, so the next line restores it: 320 x 210 becomes
    // 400 x 210.
    adjustSize();
    resize(std::max(width(), 400), std::max(height(), 160));
    QRect area;
    // Centres on the owner's top-level window, even when the owner is a child control.
    if (owner != nullptr) {
        area = owner->window()->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

int CMessageBox::Show(int kind, QWidget* owner, const QString& message) {
    // The answerer gets the normalised kind, and no widget is created.
    if (AnswererSlot()) return AnswererSlot()(NormalKind(kind), message);
    CMessageBox box(kind, owner, message);
    return box.exec();
}

void CMessageBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        done(1);
        return;
    }
    QDialog::keyPressEvent(event);  // Enter goes to the focused button
}

void CMessageBox::closeEvent(QCloseEvent* event) {
    event->ignore();
    // A box already hidden isn't finished a second time, so its result stands.
    if (isVisible()) done(2);
}

}  // namespace sl::ui
