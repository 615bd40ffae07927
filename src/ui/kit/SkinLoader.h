#pragma once
// Loads a window's layout: an override folder first when one is set (a skin
// beside the program), else the layouts compiled into the program. A layout
// that is missing or does not parse falls back to the built-in one with a
// warning. The program's own controls are made here under their class names;
// the stock loader would silently make their base classes instead.

#include <QUiLoader>

namespace sl::ui {

class SkinLoader : public QUiLoader {
    Q_OBJECT
public:
    explicit SkinLoader(QObject* parent = nullptr);
    QWidget* createWidget(const QString& className, QWidget* parent = nullptr, const QString& name = QString()) override;

    // Loads "xml/<file>"; null only when even the built-in layout fails.
    QWidget* LoadLayout(const QString& file, QWidget* parent);

    // Where layouts are looked for before the built-in ones ("" for none);
    // $SECTORLARK_SKIN_DIR by default.
    static void SetOverrideFolder(const QString& folder);
    static QString OverrideFolder();
};

}  // namespace sl::ui
