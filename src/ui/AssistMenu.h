#pragma once
// The drop-down menu of the caption's assist button: help, the language
// choice, FAQ, about, support and Exit. The web addresses are settings of
// the build; an item whose address is empty is disabled.

#include <QMenu>
#include <QString>
#include <QUrl>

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
