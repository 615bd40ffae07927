#pragma once
// The base of every secondary window: a frameless modal window over the main
// window, built from its layout, with its caption band, close codes (1 OK,
// 2 cancel or close, and the jobs' own), keys and language section.

#include <QDialog>
#include <QString>

#include "ui/kit/SkinLayout.h"

namespace sl::ui {

class CPopUpWnd : public QDialog {
public:
    CPopUpWnd(QWidget* parent, QString skinFile, QString languageSection);

    // Loads the layout, sizes the window and centres it over its parent.
    void Create(int width, int height);
    // Runs the modal loop; posted events of the whole program still arrive.
    int ShowModal();

    SkinLayout& Skin() { return skin_; }
    const QString& SkinFile() const { return skinFile_; }
    const QString& LanguageSection() const { return languageSection_; }

    // Texts of a language section on the window's controls.
    void ApplyLanguageSection(const QString& section);

protected:
    // Called on "windowinit": the job windows look up controls and start their worker here.
    virtual void OnInit() {}
    // A subclass's own buttons; false falls back to closebtn/cancelbtn (2) and okbtn (1).
    virtual bool OnClick(const QString& name) {
        (void)name;
        return false;
    }
    virtual void OnNotify(const Notification& n);
    // Escape closes with 2; the scan, search and image windows ignore it.
    virtual void OnEscape() { done(2); }

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

    // The layout's centre over the parent window.
    void CentreOverParent();

private:
    void HandleClick(const QString& name);

    SkinLayout skin_;
    QString skinFile_;
    QString languageSection_;
};

// Loads the skin's style sheet once for the whole program.
void ApplySkinStyle();
// The caption's close button: the skin's glyph, or a text one.
void DressCloseButton(SkinLayout& skin);

}  // namespace sl::ui
