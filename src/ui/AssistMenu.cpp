/*
 * Builds the assist button's menu and keeps the table of web addresses behind its items. Building
 * the menu reads the texts, icons and addresses of that moment, so a later change of language or
 * support address shows in the next menu built. The first build also starts a network check of the
 * version page; its reply may arrive long after the menu is gone and can replace the support
 * address in the shared table. Clicks go out through the callbacks the caller passes in, and a
 * language change reaches the main windows as a posted message.
 */
#include "ui/AssistMenu.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>

#include <memory>

#include "i18n/LanguageManager.h"
#include "ui/CMainWnd.h"
#include "ui/app/BuildSettings.h"
#include "ui/kit/UiTexts.h"

namespace sl::ui {

namespace {

// One 18 x 18 picture of the strip, from its doubled file when there is one
// so that the menu stays sharp on doubled screens.
QIcon StripIcon(int left) {
    // The offset counts pixels of the plain strip, so the doubled file is read at twice that: 18
    // takes the 36 pixels from x = 36. The ratio of 2 makes Qt treat the copy as an 18 x 18
    // picture.
    const QString doubled = QStringLiteral(":/skin/menu_assist@2x.png");
    QIcon icon;
    if (QFile::exists(doubled)) {
        QPixmap picture = QPixmap(doubled).copy(left * 2, 0, 36, 36);
        picture.setDevicePixelRatio(2.0);
        icon.addPixmap(picture);
    }
    // A missing strip gives a null pixmap, which is not added. With neither file present the icon
    // stays empty and the item shows its text alone.
    const QPixmap plain = QPixmap(QStringLiteral(":/skin/menu_assist.png")).copy(left, 0, 18, 18);
    if (!plain.isNull()) icon.addPixmap(plain);
    return icon;
}

// The bullet at the current language: "point.png" drawn 4 pixels down in a
// 16 x 20 cell, as the menu draws it.
QIcon BulletIcon() {
    QIcon icon;
    // One cell per screen density, 16 x 20 and 32 x 40 pixels. As the cell carries its ratio, the
    // drawing below uses the same 16 x 20 coordinates for both.
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap cell(QSize(16, 20) * ratio);
        cell.setDevicePixelRatio(ratio);
        cell.fill(Qt::transparent);
        const QString name = ratio > 1.0 ? QStringLiteral(":/skin/point@2x.png") : QStringLiteral(":/skin/point.png");
        // Without a doubled file the plain bullet is stretched into the doubled cell, so both
        // densities still get a picture.
        QPixmap point(QFile::exists(name) ? name : QStringLiteral(":/skin/point.png"));
        if (point.isNull()) continue;
        QPainter painter(&cell);
        painter.drawPixmap(QRectF(0, 4, 16, 16), point, QRectF(point.rect()));
        // The painter has to let go of the cell before the icon takes a copy of it.
        painter.end();
        icon.addPixmap(cell);
    }
    return icon;
}

// A key that is absent and a key with an empty text both fall back to the built-in English text,
// so an incomplete language file never leaves a blank item.
QString MenuText(const TextTable& texts, const char* key, const char* layoutText) {
    const auto it = texts.find(key);
    return it == texts.end() || it->second.empty() ? QString::fromLatin1(layoutText)
                                                   : QString::fromStdString(it->second);
}

// Set on the menu and again on the language submenu. Colours with eight digits put the opacity
// first, so #FF999999 is an opaque grey.
const char kMenuStyle[] =
    "QMenu { background-image: url(:/skin/top_menu_bk.png); background-color: #FFFFFF;"
    " border: 1px solid #FF999999; border-radius: 4px; padding: 2px 2px 0px 2px; }"
    "QMenu::item { padding: 4px 24px 4px 7px; color: #FF000000; }"
    // Dark text on the light selection: white on it could hardly be read.
    "QMenu::item:selected { background-color: #FFCED5DD; color: #FF1B2A3A; }"
    "QMenu::item:disabled { color: #FF777777; }"
    "QMenu::icon { padding-left: 4px; }"
    "QMenu::separator { height: 1px; background: #FF999999; margin: 1px 0px; }";

}  // namespace

// Hands out the table itself, not a copy: the version check writes the support address into it and
// AssistLink reads it back. There is no lock, so both belong on the same thread.
AssistLinks& LinkTable() {
    static AssistLinks links{QStringLiteral(SL_HELP_URL), QStringLiteral(SL_ABOUT_URL), QStringLiteral(SL_SUPPORT_URL),
                             QStringLiteral(SL_ALT_SUPPORT_URL), QStringLiteral(SL_VERSION_URL)};
    return links;
}

// With "sectorlark=yes;250" a draw of 100 or 250 switches and 251 does not. For an even draw from
// 0 to 999 that is 251 chances in 1000, and 999 or more always switches.
bool SwitchesSupportLink(const QByteArray& text, int draw) {
    static const QByteArray marker("sectorlark=yes;");
    const qsizetype at = text.indexOf(marker);
    if (at < 0) return false;
    qsizetype end = at + marker.size();
    int number = 0;
    int digits = 0;
    // Stopping after six digits keeps the number at 999999 or below, so it cannot overflow;
    // "1234567" counts as 123456.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && digits < 6) {
        number = number * 10 + (text[end] - '0');
        ++end;
        ++digits;
    }
    // The marker without a number switches nothing, not even for a draw of 0.
    return digits > 0 && number >= draw;
}

// Returns before the answer is there. The handlers keep a reference to the address table, so it
// must outlive the reply, as must the network manager. When no request is sent, the callback runs
// before this returns.
void CheckSupportLinkSwitch(QNetworkAccessManager& network, AssistLinks& links, std::function<void()> done) {
    const QUrl page(links.versionPage);
    const bool web = page.scheme() == QLatin1String("http") || page.scheme() == QLatin1String("https");
    const QLocale system = QLocale::system();
    const bool chinesePrc = system.language() == QLocale::Chinese && system.territory() == QLocale::China;
    if (!web || page.host().isEmpty() || links.alternativeSupport.isEmpty() || chinesePrc) {
        if (done) done();
        return;
    }
    QNetworkRequest request(page);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("QuillmoorSectorlark/" SL_VERSION));
    // A server that stays silent for 10 seconds ends the request as cancelled; with fewer than 511
    // bytes read that counts as no answer.
    request.setTransferTimeout(10000);
    QNetworkReply* reply = network.get(request);
    // Both handlers share this buffer, which lives as long as they do, since this method has
    // returned by the time data comes in.
    auto text = std::make_shared<QByteArray>();
    constexpr qsizetype kMostBytes = 511;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, text] {
        text->append(reply->read(kMostBytes - text->size()));
        if (text->size() >= kMostBytes) reply->abort();  // a longer answer is not read
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, text, &links, done] {
        // Picks up bytes that no earlier read took. After an abort the buffer is already full and
        // this is skipped.
        if (text->size() < kMostBytes && reply->isReadable()) text->append(reply->read(kMostBytes - text->size()));
        // Aborting at the byte limit also reports a cancelled operation, so a full buffer is what
        // tells a long answer from a timeout.
        const bool answered = reply->error() == QNetworkReply::NoError ||
                              (reply->error() == QNetworkReply::OperationCanceledError && text->size() >= kMostBytes);
        if (answered && SwitchesSupportLink(*text, static_cast<int>(QRandomGenerator::global()->bounded(1000)))) {
            links.support = links.alternativeSupport;
        }
        // The reply is still emitting its signal here, so it is deleted later from the event loop.
        reply->deleteLater();
        if (done) done();
    });
}

QString AssistLink(const QString& item) {
    const AssistLinks& links = LinkTable();
    if (item == QLatin1String("item_help") || item == QLatin1String("item_faq")) return links.help;
    if (item == QLatin1String("item_about")) return links.about;
    if (item == QLatin1String("item_support")) return links.support;
    return {};
}

std::unique_ptr<QMenu> BuildAssistMenu(QWidget* owner, AssistActions actions) {
    // The version page is asked once per process, when the menu first opens;
    // the answer applies from the next opening on.
    static bool checked = false;
    // Marked as done before the request goes out, so opening the menu again while the answer is
    // pending sends no second one. The network manager belongs to the application, not to the
    // menu, and so survives it.
    if (!checked && qApp != nullptr) {
        checked = true;
        CheckSupportLinkSwitch(*new QNetworkAccessManager(qApp), LinkTable());
    }
    auto menu = std::make_unique<QMenu>(owner);
    menu->setObjectName(QStringLiteral("menu_assist"));
    menu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    menu->setFont(font);
    const TextTable texts = UiTexts::Instance().Section("MenuWnd");

    // One name serves three uses: key of the translated text, object name, and key of the address.
    // The address is copied into the handler when the menu is built.
    auto link = [&](const char* name, const char* layoutText, int pictureLeft) {
        QAction* action = menu->addAction(StripIcon(pictureLeft), MenuText(texts, name, layoutText));
        action->setObjectName(QString::fromLatin1(name));
        const QUrl url(AssistLink(action->objectName()));
        action->setEnabled(url.isValid() && !url.isEmpty());
        QObject::connect(action, &QAction::triggered, menu.get(), [open = actions.openLink, url] {
            if (open) open(url);
        });
    };

    link("item_help", "Help", 0);

    QMenu* languages = menu->addMenu(StripIcon(126), MenuText(texts, "item_language", "Language"));
    languages->setObjectName(QStringLiteral("item_language"));
    // A submenu and the action that opens it are separate objects; both get the name so that a
    // search for either finds it.
    languages->menuAction()->setObjectName(QStringLiteral("item_language"));
    languages->setStyleSheet(QString::fromLatin1(kMenuStyle));
    languages->setFont(font);
    LanguageManager& manager = UiTexts::Instance().Manager();
    const QIcon bullet = BulletIcon();
    for (const auto& [name, shown] : manager.Languages()) {
        QAction* action = languages->addAction(QString::fromStdString(shown.empty() ? name : shown));
        action->setObjectName(QString::fromStdString(name));
        if (name == manager.CurrentLanguage()) action->setIcon(bullet);
        // The language is set before the callback runs, because the callback makes the windows
        // read their texts again. The name is copied, as the loop's reference does not last until
        // the click.
        QObject::connect(action, &QAction::triggered, menu.get(), [changed = actions.languageChanged, language = name] {
            UiTexts::Instance().Manager().SetLanguage(language);
            if (changed) changed();
        });
    }

    link("item_faq", "FAQ", 18);
    menu->addSeparator();
    link("item_about", "About", 72);
    link("item_support", "Support", 90);
    menu->addSeparator();
    QAction* exit = menu->addAction(StripIcon(108), MenuText(texts, "item_exit", "Exit"));
    exit->setObjectName(QStringLiteral("item_exit"));
    QObject::connect(exit, &QAction::triggered, menu.get(), [quit = actions.exit] {
        if (quit) quit();
    });
    return menu;
}

// The message is queued, so each window rereads its texts from the event loop and not inside the
// menu's click handler. Top-level widgets of other kinds are passed over.
void BroadcastLanguageChanged() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* main = dynamic_cast<CMainWnd*>(window)) main->PostMessageToWindow(kMessageLanguageChanged);
    }
}

}  // namespace sl::ui
