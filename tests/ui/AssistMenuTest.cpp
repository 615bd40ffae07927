// The assist menu: its items in order with their pictures, the links that a
// build without addresses disables, the bullet at the current language, and
// a language chosen in it reaching the open main window.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include "i18n/LanguageManager.h"
#include "ui/AssistMenu.h"
#include "ui/CMainWnd.h"
#include "ui/kit/UiTexts.h"

using namespace sl;
using namespace sl::ui;

namespace {

// Uses object names rather than shown texts, so the order can be compared whatever the language; a
// separator becomes "-".
QStringList ItemNames(const QMenu& menu) {
    QStringList names;
    for (const QAction* action : menu.actions()) {
        names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    }
    return names;
}

// Finds the submenu by its item's object name, which stays the same when the title is translated.
// Null when the menu has no such item.
QMenu* LanguageMenu(const QMenu& menu) {
    for (QAction* action : menu.actions()) {
        if (action->objectName() == QLatin1String("item_language")) return action->menu();
    }
    return nullptr;
}

// The language entry that carries a picture; empty when none or several do.
QString BulletedLanguage(const QMenu& languages) {
    QString found;
    for (const QAction* action : languages.actions()) {
        if (action->icon().isNull()) continue;
        if (!found.isEmpty()) return {};
        found = action->objectName();
    }
    return found;
}

// Reads the configuration file directly instead of asking the manager, so it shows that a choice
// was written to disk and not just held in memory. Empty when the file cannot be opened or has no
// such entry.
QString StoredDefault() {
    QFile config(QString::fromStdString(UiTexts::Instance().Manager().ConfigPath()));
    if (!config.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(config.readAll());
    const qsizetype at = text.indexOf(QLatin1String("Default="));
    // Skips the 8 characters of "Default=" and takes the rest of that line; trimming also drops a
    // carriage return, so "Default=Francais\r\n" gives "Francais".
    return at < 0 ? QString() : text.mid(at + 8).section('\n', 0, 0).trimmed();
}

}  // namespace

// Answers every connection with one HTTP response carrying body, and keeps
// the user-agent it was sent.
class OneAnswerServer : public QTcpServer {
public:
    explicit OneAnswerServer(QByteArray body) : body_(std::move(body)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in several pieces, so they are gathered until the blank
                    // line that ends the headers. Answering on the first piece could count one
                    // request twice.
                    request_ += socket->readAll();
                    if (!request_.contains("\r\n\r\n")) return;
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
                    // Closes only after the pending response has been written out.
                    socket->disconnectFromHost();
                });
            }
        });
        // No port is given, so the system picks a free one and tests running in parallel do not
        // collide. Url is meaningful only from here on.
        listen(QHostAddress::LocalHost);
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/version.txt").arg(serverPort()); }
    int requests = 0;
    QByteArray request_;

private:
    QByteArray body_;
};

// Tests of the menu, of the support link that a version page can switch, and of a language change
// in the main window. They share the one UiTexts instance and its stored language, so each test
// relies on cleanup having undone the previous one.
class AssistMenuTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function, also after a failed one. Without it the French
    // chosen by a test would stay, and later checks for English texts would fail.
    void cleanup() {
        UiTexts::Instance().Manager().SetLanguage("English");
        UiTexts::Instance().Reload();
    }

    // The switch happens when the draw is not above the number after the marker: with 500, a draw
    // of 500 switches and 501 does not. Text before the marker is ignored and case matters. A
    // missing number is not a zero, since "sectorlark=yes;" fails at draw 0 where
    // "sectorlark=yes;0" passes.
    void versionPageTextDecidesTheSwitch() {
        const struct {
            const char* text;
            int draw;
            bool switches;
        } cases[] = {
            {"sectorlark=yes;500", 500, true},  {"sectorlark=yes;500", 501, false},
            {"x;sectorlark=yes;999;", 0, true}, {"sectorlark=yes;", 0, false},
            {"sectorlark=no;999", 0, false},    {"Sectorlark=yes;999", 0, false},
            {"sectorlark=yes;0", 0, true},      {"", 0, false},
        };
        for (const auto& c : cases) QVERIFY2(SwitchesSupportLink(c.text, c.draw) == c.switches, c.text);
    }

    void supportLinkSwitchReadsTheVersionPageOnce() {
        const QString support = QStringLiteral("https://support.example/");
        const QString alternative = QStringLiteral("https://other.example/");
        QNetworkAccessManager network;
        QByteArray lastRequest;
        // Runs one check against a fresh server and returns the resulting support link with the
        // number of requests. The links come by value, so a switch made in one call does not leak
        // into the next.
        auto check = [&](const QByteArray& body, AssistLinks links) {
            OneAnswerServer server(body);
            // The real address is known only once the server listens, so any non-empty text such
            // as "set" just asks for it to be filled in. An empty one stays empty and means there
            // is no version page.
            links.versionPage = links.versionPage.isEmpty() ? QString() : server.Url();
            bool done = false;
            CheckSupportLinkSwitch(network, links, [&] { done = true; });
            // The macro leaves its function with a plain return on timeout, which the outer lambda
            // cannot do because it returns a pair. On a timeout only this inner lambda ends, and
            // the caller still gets its result.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }();
            lastRequest = server.request_;
            return std::make_pair(links.support, server.requests);
        };
        const AssistLinks links{{}, {}, support, alternative, QStringLiteral("set")};
        // 999 is at least every draw; the user-agent is the program's.
        QCOMPARE(check("sectorlark=yes;999", links), std::make_pair(alternative, 1));
        QVERIFY2(lastRequest.startsWith("GET /version.txt ") && lastRequest.contains("QuillmoorSectorlark/"),
                 lastRequest.constData());
        QCOMPARE(check("sectorlark=no;", links), std::make_pair(support, 1));
        // Only the first 511 bytes count.
        QCOMPARE(check(QByteArray(511, ' ') + "sectorlark=yes;999", links), std::make_pair(support, 1));
        // The marker and number take 18 bytes, ending at byte 418 and so inside the limit, while
        // the case above starts them just past it.
        QCOMPARE(check(QByteArray(400, ' ') + "sectorlark=yes;999", links), std::make_pair(alternative, 1));
        // Nothing is sent without a version page or without an alternative.
        QCOMPARE(check("sectorlark=yes;999", AssistLinks{{}, {}, support, alternative, {}}), std::make_pair(support, 0));
        QCOMPARE(check("sectorlark=yes;999", AssistLinks{{}, {}, support, {}, QStringLiteral("set")}),
                 std::make_pair(support, 0));
        // No server: the built-in address stays.
        AssistLinks unreachable{{}, {}, support, alternative, QStringLiteral("http://127.0.0.1:1/")};
        // The callback must come even when the connection fails, or whoever waits for it would
        // wait forever.
        bool done = false;
        CheckSupportLinkSwitch(network, unreachable, [&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QCOMPARE(unreachable.support, support);
    }

    void itemsPicturesAndBullet() {
        int changes = 0;
        int exits = 0;
        AssistActions actions;
        actions.languageChanged = [&] { ++changes; };
        actions.exit = [&] { ++exits; };
        std::unique_ptr<QMenu> menu = BuildAssistMenu(nullptr, actions);
        QCOMPARE(ItemNames(*menu), (QStringList{"item_help", "item_language", "item_faq", "-", "item_about",
                                                "item_support", "-", "item_exit"}));
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            QVERIFY2(!action->icon().isNull(), qPrintable(action->objectName()));
            QVERIFY2(!action->text().trimmed().isEmpty(), qPrintable(action->objectName()));
            // This build sets no web addresses: the link items are there but disabled.
            const bool link = !AssistLink(action->objectName()).isEmpty() ||
                              action->objectName() == "item_help" || action->objectName() == "item_faq" ||
                              action->objectName() == "item_about" || action->objectName() == "item_support";
            // A link item is enabled exactly when it has an address; the language and exit items
            // must be enabled in any case.
            QCOMPARE(action->isEnabled(), !link || !AssistLink(action->objectName()).isEmpty());
        }
        QCOMPARE(AssistLink("item_help"), AssistLink("item_faq"));
        QCOMPARE(menu->actions()[0]->text(), QString("Help"));
        QCOMPARE(menu->actions().last()->text(), QString("Exit"));

        QMenu* languages = LanguageMenu(*menu);
        QVERIFY(languages);
        LanguageManager& manager = UiTexts::Instance().Manager();
        QStringList offered;
        for (const auto& [name, shown] : manager.Languages()) offered << QString::fromStdString(name);
        // The entries carry the manager's language names as object names, in the manager's order.
        QCOMPARE(ItemNames(*languages), offered);
        QVERIFY(offered.contains("Francais"));
        QCOMPARE(BulletedLanguage(*languages), QString("English"));

        // Choosing French stores it, loads it, and the next menu shows it.
        for (QAction* action : languages->actions()) {
            if (action->objectName() == "Francais") action->trigger();
        }
        // Triggering runs the handler before it returns, so the count can be checked without
        // waiting. The next two lines check the language in use and the stored one separately, as
        // either could be right without the other.
        QCOMPARE(changes, 1);
        QCOMPARE(QString::fromStdString(manager.CurrentLanguage()), QString("Francais"));
        QCOMPARE(StoredDefault(), QString("Francais"));
        std::unique_ptr<QMenu> french = BuildAssistMenu(nullptr, actions);
        QCOMPARE(BulletedLanguage(*LanguageMenu(*french)), QString("Francais"));
        QCOMPARE(french->actions()[0]->text(), QString("Aide"));
        QCOMPARE(LanguageMenu(*french)->title(), QString("Langue"));
        QCOMPARE(french->actions().last()->text(), QString("Quitter"));
        // Sets off the exit item of the translated menu, which shows that the actions are wired by
        // item and not by its English text.
        french->actions().last()->trigger();
        QCOMPARE(exits, 1);
    }

    // The caption button opens the menu below itself; a language picked there
    // rewrites the banner of the page that is open.
    void languageFromTheCaptionMenuRewritesTheOpenPage() {
        CMainWnd main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // Opens the page whose heading and text are compared before and after the language change.
        main.Skin().Find<QPushButton>("BtnStart")->click();
        QCOMPARE(main.Skin().Find<QLabel>("Txt1")->text(), QString("Select the location to scan"));
        QWidget* button = main.Skin().Control("BtnAssist");
        QVERIFY(button);
        QPoint shownAt;
        bool found = false;
        // Must be queued before the click: the open menu keeps the click from returning, and this
        // runs from the menu's own event loop. If another popup or none is active it does nothing,
        // found stays false and the test fails below.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr || menu->objectName() != "menu_assist") return;
            // Taken while the menu is still open, since the checks on its place come after it has
            // closed.
            shownAt = menu->pos();
            if (QMenu* languages = LanguageMenu(*menu)) {
                for (QAction* action : languages->actions()) {
                    if (action->objectName() == "Francais") {
                        found = true;
                        action->trigger();
                    }
                }
            }
            // Ends the menu's event loop so that the click can return.
            menu->close();
        });
        // Called by name because Control hands back a plain QWidget, which has no click method to
        // call directly.
        QMetaObject::invokeMethod(button, "click");
        QVERIFY(found);
        // Below the button; moved left only as far as the screen's edge demands.
        const QPoint corner = button->mapToGlobal(QPoint(0, button->height()));
        QCOMPARE(shownAt.y(), corner.y());
        QVERIFY(shownAt.x() <= corner.x());
        // Retries for a while, so the page may be rewritten a little after the menu closes. Once
        // the heading has changed, the other texts are compared at once.
        QTRY_COMPARE(main.Skin().Find<QLabel>("Txt1")->text(), QString("Choisissez l'emplacement à analyser"));
        QCOMPARE(main.Skin().Find<QLabel>("Txt2")->text(),
                 QString("Choisissez un volume, une zone libre, un disque entier ou un fichier image, puis cliquez sur "
                         "Analyser."));
        QCOMPARE(main.Skin().Find<QPushButton>("BtnPrev")->text(), QString("Retour"));
    }
};

// Supplies a main that creates the QApplication these widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(AssistMenuTest)
#include "AssistMenuTest.moc"
