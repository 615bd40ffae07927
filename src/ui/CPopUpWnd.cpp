/*
 * Turns a skin layout into a modal dialog whose result is the number handed to done(). The
 * constructor keeps the names and hooks the layout's notifications; Create must follow before
 * ShowModal to load the controls and place the window. A notification goes through OnNotify to
 * HandleClick, where the subclass's OnClick comes first and the standard close codes second. The
 * window manager's close takes that same path, while Escape and reject() go to OnEscape.
 */
#include "ui/CPopUpWnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

#include "ui/kit/UiTexts.h"

namespace sl::ui {

void ApplySkinStyle() {
    static bool applied = false;
    if (applied) return;
    // Set before the file is opened, so a style sheet that fails to open is not tried again by
    // later windows.
    applied = true;
    QFile style(QStringLiteral(":/skin/xml/skin.qss"));
    if (style.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
}

void DressCloseButton(SkinLayout& skin) {
    auto* close = skin.Find<QPushButton>("closebtn");
    if (close == nullptr) return;
    const QIcon icon(QStringLiteral(":/skin/sysbtn_close.png"));
    // An icon built from a missing picture is not null itself, so the pixmap it yields is tested.
    if (!icon.pixmap(16, 16).isNull()) {
        close->setIcon(icon);
        close->setIconSize(QSize(16, 16));
    } else {
        close->setText(QStringLiteral("\u2715"));
    }
}

CPopUpWnd::CPopUpWnd(QWidget* parent, QString skinFile, QString languageSection)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      skin_(this),
      skinFile_(std::move(skinFile)),
      languageSection_(std::move(languageSection)) {
    setModal(true);
    skin_.SetHandler([this](const Notification& n) { OnNotify(n); });
}

void CPopUpWnd::Create(int width, int height) {
    ApplySkinStyle();
    skin_.Load(skinFile_);
    DressCloseButton(skin_);
    resize(width, height);
    CentreOverParent();
}

int CPopUpWnd::ShowModal() { return exec(); }

void CPopUpWnd::CentreOverParent() {
    QRect area;
    if (QWidget* owner = parentWidget()) {
        area = owner->window()->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // move() takes the top left corner: a 300 by 200 window centred on (500, 400) goes to (350,
    // 300).
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

void CPopUpWnd::ApplyLanguageSection(const QString& section) {
    if (section.isEmpty()) return;
    skin_.ApplySectionTexts(UiTexts::Instance().Section(section.toStdString()));
}

void CPopUpWnd::OnNotify(const Notification& n) {
    if (n.type == QLatin1String("windowinit")) {
        OnInit();
    } else if (n.type == QLatin1String("click")) {
        HandleClick(n.sender);
    }
}

void CPopUpWnd::HandleClick(const QString& name) {
    if (OnClick(name)) return;
    if (name == QLatin1String("closebtn") || name == QLatin1String("cancelbtn")) {
        done(2);
    } else if (name == QLatin1String("okbtn")) {
        done(1);
    }
}

void CPopUpWnd::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();  // Enter does nothing here
            return;
        case Qt::Key_Escape:
            event->accept();
            OnEscape();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

// The window manager's close is the caption's close button.
void CPopUpWnd::closeEvent(QCloseEvent* event) {
    // Ignored so that Qt does not close the window itself; an OnClick that returns true can thus
    // keep it open.
    event->ignore();
    if (isVisible()) HandleClick(QStringLiteral("closebtn"));
}

void CPopUpWnd::reject() { OnEscape(); }

}  // namespace sl::ui
