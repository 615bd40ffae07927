#pragma once
// The program's message box in five kinds; returns 1 for OK and 2 for
// cancel or the close button. Escape answers 1.

#include <QDialog>

#include <functional>

#include "ui/kit/SkinLayout.h"

namespace sl::ui {

enum MessageBoxKind : int { kBoxError = 0, kBoxConfirm = 1, kBoxInformation = 2, kBoxWarning = 3, kBoxQuestion = 4 };

class CMessageBox : public QDialog {
public:
    // Kinds above 4 are shown as errors.
    CMessageBox(int kind, QWidget* owner, const QString& message);
    static int Show(int kind, QWidget* owner, const QString& message);

    int Kind() const { return kind_; }
    SkinLayout& Skin() { return skin_; }
    // The layout file of a kind ("MessageBox_Error.ui", ...).
    static QString SkinFileOf(int kind);

    // Answers boxes without showing them (unattended runs and tests): the
    // answer for (kind, message); unset shows every box.
    using Answerer = std::function<int(int kind, const QString& message)>;
    static void SetAnswerer(Answerer answerer);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override { done(1); }

private:
    int kind_;
    SkinLayout skin_;
};

}  // namespace sl::ui
