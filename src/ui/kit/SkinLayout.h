#pragma once
// A window's layout and its notifications. The layout is loaded once; the
// controls a window uses are looked up by name once, at load time, and a
// name the layout lacks is remembered (tests fail on it, the window skips
// that control's part). Qt signals of the controls reach the window's
// handler as notifications by type name with the sender's name.

#include <QHash>
#include <QPoint>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <string>

class QAbstractItemModel;
class QTreeWidget;
class QTreeWidgetItem;
class QStackedWidget;
class QTimer;
class QWidget;

namespace sl::ui {

struct Notification {
    QString type;    // "windowinit", "click", "selectchanged", "itemselect", ...
    QString sender;  // the control's name
    QObject* control = nullptr;
    QVariant data;   // the column of a header click, the id of a timer, ...
    QTreeWidgetItem* item = nullptr;  // the row of an item notification
};

class SkinLayout : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const Notification&)>;

    explicit SkinLayout(QWidget* host);

    // Loads "xml/<file>" as the host's whole client area.
    bool Load(const QString& file);
    // Loads "xml/<file>" as a further page of a tab layout; null on failure.
    QWidget* LoadPage(const QString& file, QStackedWidget* tabs);
    QWidget* Root() const { return root_; }
    const QString& File() const { return file_; }

    // Looks up the names a window uses; those the layout lacks are kept in Missing().
    void Bind(const QStringList& names);
    const QStringList& Missing() const { return missing_; }

    // A bound control, or any control of the layout by name; null when absent.
    QWidget* Control(const QString& name) const;
    template <typename T>
    T* Find(const QString& name) const {
        return qobject_cast<T*>(Control(name));
    }

    void SetHandler(Handler handler) { handler_ = std::move(handler); }
    void Send(const QString& type, const QString& sender, QObject* control = nullptr, const QVariant& data = {},
              QTreeWidgetItem* item = nullptr);

    // Tree items and header columns that language sections name.
    void NameItem(const QString& name, QTreeWidgetItem* item);
    QTreeWidgetItem* Item(const QString& name) const { return items_.value(name, nullptr); }
    void NameHeader(const QString& name, QTreeWidget* tree, int column);
    // A list over a model takes its column titles through setHeaderData.
    void NameHeader(const QString& name, QAbstractItemModel* model, int column);
    // Gives every named control of the section its text; names that are no
    // control are skipped.
    void ApplySectionTexts(const std::map<std::string, std::string>& section);
    void SetControlText(const QString& name, const QString& text);

    // "timer" notifications of a control: id is handed back in data.
    void StartTimer(const QString& control, int id, int milliseconds);
    void KillTimer(const QString& control, int id);

    // The caption band: a drag there moves the window (unless over a button,
    // option, check box, edit or link text).
    int CaptionHeight() const { return captionHeight_; }
    void SetCaptionDoubleClick(std::function<void()> action) { captionDoubleClick_ = std::move(action); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Wire(QWidget* root);
    bool InCaption(QWidget* target, const QPoint& globalPos) const;

    QWidget* host_;
    QPointer<QWidget> root_;
    QString file_;
    Handler handler_;
    QHash<QString, QPointer<QWidget>> controls_;
    QStringList missing_;
    QHash<QString, QTreeWidgetItem*> items_;
    QHash<QString, QPair<QTreeWidget*, int>> headers_;
    QHash<QString, QPair<QPointer<QAbstractItemModel>, int>> modelHeaders_;
    QHash<QString, QTimer*> timers_;
    std::function<void()> captionDoubleClick_;
    int captionHeight_ = 0;
    bool initSent_ = false;
    bool dragging_ = false;
    QPoint dragOffset_;
};

}  // namespace sl::ui
