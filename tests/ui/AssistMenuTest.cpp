// The assist menu: its items in order with their pictures, the links that a
// build without addresses disables, the bullet at the current language, and
// a language chosen in it reaching the open main window.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "i18n/LanguageManager.h"
#include "ui/AssistMenu.h"
#include "ui/CMainWnd.h"
#include "ui/kit/UiTexts.h"

using namespace sl;
using namespace sl::ui;

namespace {

QStringList ItemNames(const QMenu& menu) {
    QStringList names;
    for (const QAction* action : menu.actions()) {
        names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    }
    return names;
}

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

QString StoredDefault() {
    QFile config(QString::fromStdString(UiTexts::Instance().Manager().ConfigPath()));
    if (!config.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(config.readAll());
    const qsizetype at = text.indexOf(QLatin1String("Default="));
    return at < 0 ? QString() : text.mid(at + 8).section('\n', 0, 0).trimmed();
}

}  // namespace

class AssistMenuTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        UiTexts::Instance().Manager().SetLanguage("English");
        UiTexts::Instance().Reload();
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
        QCOMPARE(ItemNames(*languages), offered);
        QVERIFY(offered.contains("Francais"));
        QCOMPARE(BulletedLanguage(*languages), QString("English"));

        // Choosing French stores it, loads it, and the next menu shows it.
        for (QAction* action : languages->actions()) {
            if (action->objectName() == "Francais") action->trigger();
        }
        QCOMPARE(changes, 1);
        QCOMPARE(QString::fromStdString(manager.CurrentLanguage()), QString("Francais"));
        QCOMPARE(StoredDefault(), QString("Francais"));
        std::unique_ptr<QMenu> french = BuildAssistMenu(nullptr, actions);
        QCOMPARE(BulletedLanguage(*LanguageMenu(*french)), QString("Francais"));
        QCOMPARE(french->actions()[0]->text(), QString("Aide"));
        QCOMPARE(LanguageMenu(*french)->title(), QString("Langue"));
        QCOMPARE(french->actions().last()->text(), QString("Quitter"));
        french->actions().last()->trigger();
        QCOMPARE(exits, 1);
    }

    // The caption button opens the menu below itself; a language picked there
    // rewrites the banner of the page that is open.
    void languageFromTheCaptionMenuRewritesTheOpenPage() {
        CMainWnd main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        main.Skin().Find<QPushButton>("BtnStart")->click();
        QCOMPARE(main.Skin().Find<QLabel>("Txt1")->text(), QString("Select the location to scan"));
        QWidget* button = main.Skin().Control("BtnAssist");
        QVERIFY(button);
        QPoint shownAt;
        bool found = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr || menu->objectName() != "menu_assist") return;
            shownAt = menu->pos();
            if (QMenu* languages = LanguageMenu(*menu)) {
                for (QAction* action : languages->actions()) {
                    if (action->objectName() == "Francais") {
                        found = true;
                        action->trigger();
                    }
                }
            }
            menu->close();
        });
        QMetaObject::invokeMethod(button, "click");
        QVERIFY(found);
        // Below the button; moved left only as far as the screen's edge demands.
        const QPoint corner = button->mapToGlobal(QPoint(0, button->height()));
        QCOMPARE(shownAt.y(), corner.y());
        QVERIFY(shownAt.x() <= corner.x());
        QTRY_COMPARE(main.Skin().Find<QLabel>("Txt1")->text(), QString("Choisissez l'emplacement à analyser"));
        QCOMPARE(main.Skin().Find<QLabel>("Txt2")->text(),
                 QString("Choisissez un volume, une zone libre, un disque entier ou un fichier image, puis cliquez sur "
                         "Analyser."));
        QCOMPARE(main.Skin().Find<QPushButton>("BtnPrev")->text(), QString("Retour"));
    }
};

QTEST_MAIN(AssistMenuTest)
#include "AssistMenuTest.moc"
