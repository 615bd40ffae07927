/*
 * Turns a layout file into a widget tree, trying the override folder before the layouts compiled
 * into the program. LoadLayout hands the opened file to QUiLoader's load, which calls back into
 * createWidget for the widgets it meets. The override folder is one process-wide setting, so a
 * change reaches every loader, but only for later loads.
 */
#include "ui/kit/SkinLoader.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>

#include <optional>

#include "ui/kit/Controls.h"

namespace sl::ui {

namespace {
// Unset and set to an empty string differ: unset leaves the choice to the environment variable,
// while an empty string turns the override off even if the variable names a folder.
std::optional<QString>& OverrideSetting() {
    static std::optional<QString> folder;
    return folder;
}
}  // namespace

SkinLoader::SkinLoader(QObject* parent) : QUiLoader(parent) {
    // Layouts never reach outside the program's own resources and files.
    setLanguageChangeEnabled(false);
}

void SkinLoader::SetOverrideFolder(const QString& folder) { OverrideSetting() = folder; }

QString SkinLoader::OverrideFolder() {
    if (OverrideSetting()) return *OverrideSetting();
    return qEnvironmentVariable("SECTORLARK_SKIN_DIR");
}

QWidget* SkinLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
    QWidget* widget = nullptr;
    if (className == QLatin1String("CDiskListUI")) {
        widget = new CDiskListUI(parent);
    } else if (className == QLatin1String("CFileTreeUI")) {
        widget = new CFileTreeUI(parent);
    } else if (className == QLatin1String("CButtonExUI")) {
        widget = new CButtonExUI(parent);
    } else if (className == QLatin1String("CPaginationUI")) {
        widget = new CPaginationUI(parent);
    } else {
        return QUiLoader::createWidget(className, parent, name);
    }
    // Lookups by object name depend on this; the stock branch passes the name on instead.
    widget->setObjectName(name);
    return widget;
}

QWidget* SkinLoader::LoadLayout(const QString& file, QWidget* parent) {
    const QString folder = OverrideFolder();
    if (!folder.isEmpty()) {
        QFile own(folder + QStringLiteral("/xml/") + file);
        // A skin may replace just some layouts: an absent file leads to the built-in one without a
        // warning.
        if (own.exists()) {
            if (own.open(QIODevice::ReadOnly)) {
                QWidget* widget = load(&own, parent);
                if (widget != nullptr) return widget;
            }
            qWarning().noquote() << "sectorlark: layout" << own.fileName()
                                 << "cannot be loaded:" << errorString() << "- using the built-in one";
        }
    }
    QFile builtIn(QStringLiteral(":/skin/xml/") + file);
    if (!builtIn.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "sectorlark: no built-in layout" << file;
        return nullptr;
    }
    QWidget* widget = load(&builtIn, parent);
    if (widget == nullptr) qWarning().noquote() << "sectorlark: built-in layout" << file << "fails:" << errorString();
    return widget;
}

}  // namespace sl::ui
