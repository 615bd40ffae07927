#pragma once
// The drop-down menu of the caption's assist button: help, the language
// choice, FAQ, about, support and Exit. The web addresses are settings of
// the build; an item whose address is empty is disabled.

#include <QMenu>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

#include <functional>
#include <memory>
#include <string>

namespace sl::ui {

struct AssistActions {
    // Opens a web page in the default browser.
    std::function<void(const QUrl&)> openLink;
    // After the language was stored and loaded.
    std::function<void()> languageChanged;
    std::function<void()> exit;
};

// The addresses of the link items, built from the build settings on first
// use and kept for the process.
struct AssistLinks {
    QString help;                // also the FAQ
    QString about;
    QString support;
    QString alternativeSupport;  // replaces support when the version page says so
    QString versionPage;
};
AssistLinks& LinkTable();

// Whether the start of a version page ("sectorlark=yes;" and a number N)
// switches the support link for a draw between 0 and 999: N >= draw.
bool SwitchesSupportLink(const QByteArray& text, int draw);

// Reads at most 511 bytes of links.versionPage, once, and switches the
// support link when the page says so; done runs when the check ended. Sends
// nothing when the version page or the alternative is empty, is not http or
// https, or the system language is Chinese (PRC). Any failure keeps the
// addresses.
void CheckSupportLinkSwitch(QNetworkAccessManager& network, AssistLinks& links, std::function<void()> done = {});

// The address each link item opens ("item_help", "item_faq", "item_about",
// "item_support"); empty when the build set none.
QString AssistLink(const QString& item);

// The menu, its items named like their layout controls and texted from the
// "MenuWnd" section; the language entries are named by language, the current
// one carries the bullet.
std::unique_ptr<QMenu> BuildAssistMenu(QWidget* owner, AssistActions actions);

// Posts the language-changed message to every open main window.
void BroadcastLanguageChanged();

}  // namespace sl::ui
