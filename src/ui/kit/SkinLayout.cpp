/*
 * Loads a layout file into a host widget and turns the signals of its named controls into
 * notifications for one handler. Load builds the root and wires it, LoadPage does the same for
 * pages added to a stack, and Send is the one way out to the handler. Names are also the way in:
 * texts reach items, headers or widgets through the name tables or a search below the root. An
 * event filter on the host reports its first showing and lets the caption area move the window.
 */
#include "ui/kit/SkinLayout.h"

#include <QAbstractButton>
#include <QDebug>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/kit/Controls.h"
#include "ui/kit/SkinLoader.h"

namespace sl::ui {

// The host is also the QObject parent, so it deletes this object and must not be null.
SkinLayout::SkinLayout(QWidget* host) : QObject(host), host_(host) { host_->installEventFilter(this); }

// Has to come before Bind, which searches below the root set here. On failure the host still gets
// its box layout, but no root.
bool SkinLayout::Load(const QString& file) {
    file_ = file;
    SkinLoader loader;
    QWidget* root = loader.LoadLayout(file, host_);
    auto* box = qobject_cast<QVBoxLayout*>(host_->layout());
    if (box == nullptr) {
        box = new QVBoxLayout(host_);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
    }
    if (root == nullptr) return false;
    root_ = root;
    box->addWidget(root);
    // A layout without this property gives 0, which turns caption dragging off.
    captionHeight_ = root->property("caption").toInt();
    // The layout's own size is the window's size at creation.
    const QSize size = root->size();
    if (size.isValid() && size.width() > 0) host_->resize(size);
    if (!root->windowTitle().isEmpty()) host_->setWindowTitle(root->windowTitle());
    Wire(root);
    return true;
}

// The page needs its own wiring because Load connected just the widgets that existed then. Its
// size, title and caption are not used. Returns null when there is no stack or the file does not
// load.
QWidget* SkinLayout::LoadPage(const QString& file, QStackedWidget* tabs) {
    if (tabs == nullptr) return nullptr;
    SkinLoader loader;
    QWidget* page = loader.LoadLayout(file, tabs);
    if (page == nullptr) return nullptr;
    tabs->addWidget(page);
    Wire(page);
    return page;
}

// Can be called again: a name found later, perhaps on a page loaded since, leaves the missing
// list. A name that is not found is logged and does not stop the rest.
void SkinLayout::Bind(const QStringList& names) {
    for (const QString& name : names) {
        QWidget* found = nullptr;
        if (root_ != nullptr) found = root_->objectName() == name ? root_.data() : root_->findChild<QWidget*>(name);
        if (found == nullptr) {
            if (!missing_.contains(name)) missing_ << name;
            qWarning().noquote() << "sectorlark: layout" << file_ << "has no control" << name;
            continue;
        }
        missing_.removeAll(name);
        controls_.insert(name, found);
    }
}

QWidget* SkinLayout::Control(const QString& name) const {
    const auto it = controls_.constFind(name);
    // A bound widget may have been destroyed since; the lookup then falls back to a search by
    // name.
    if (it != controls_.constEnd() && !it->isNull()) return it->data();
    if (root_ == nullptr) return nullptr;
    if (root_->objectName() == name) return root_;
    return root_->findChild<QWidget*>(name);
}

void SkinLayout::Send(const QString& type, const QString& sender, QObject* control, const QVariant& data,
                      QTreeWidgetItem* item) {
    // Without a handler the notification is lost, not queued.
    if (!handler_) return;
    Notification n;
    n.type = type;
    n.sender = sender;
    n.control = control;
    n.data = data;
    n.item = item;
    handler_(n);
}

// Must run once per loaded tree, as a second pass would connect everything twice. Names are copied
// into the lambdas, so later renaming has no effect on the sender.
void SkinLayout::Wire(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        // Unnamed widgets could not be addressed by the handler, and the qt_ prefix marks Qt's own
        // inner widgets.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        const QString name = w->objectName();
        // There is no continue here: this is a button too and also needs the click or toggle
        // connection below.
        if (auto* ex = qobject_cast<CButtonExUI*>(w)) {
            connect(ex, &CButtonExUI::hotChanged, this,
                    [this, ex, name](bool hot) { Send(hot ? "onhot" : "offhot", name, ex); });
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // Decided at wiring time; making a button checkable later does not switch the signal.
            // toggled also fires when the program changes the state, clicked does not.
            if (button->isCheckable()) {
                connect(button, &QAbstractButton::toggled, this,
                        [this, button, name](bool on) { Send("selectchanged", name, button, on); });
            } else {
                connect(button, &QAbstractButton::clicked, this, [this, button, name] { Send("click", name, button); });
            }
            continue;
        }
        if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            // The current item is null when the tree loses its last one, so the handler must allow
            // for that.
            connect(tree, &QTreeWidget::currentItemChanged, this, [this, tree, name](QTreeWidgetItem* current) {
                Send("itemselect", name, tree, {}, current);
            });
            connect(tree, &QTreeWidget::itemDoubleClicked, this,
                    [this, tree, name](QTreeWidgetItem* item) { Send("list_item_dbclick", name, tree, {}, item); });
            connect(tree, &QTreeWidget::itemClicked, this,
                    [this, tree, name](QTreeWidgetItem* item) { Send("itemclick", name, tree, {}, item); });
            // One click in the type tree changes many boxes, so its nodeChecked is used, which
            // comes once per click, in place of itemChanged, which comes for each item.
            if (auto* types = qobject_cast<CFileTreeUI*>(tree)) {
                connect(types, &CFileTreeUI::nodeChecked, this, [this, types, name](QTreeWidgetItem* item) {
                    Send("checkboxselectchanged", name, types, {}, item);
                });
            } else {
                // itemChanged follows any data of the item, not just the tick box. Rows from
                // AddNode are filled before they join the tree and so send nothing then.
                connect(tree, &QTreeWidget::itemChanged, this, [this, tree, name](QTreeWidgetItem* item, int column) {
                    if (column == 0) Send("list_check_click", name, tree, {}, item);
                });
            }
            connect(tree->header(), &QHeaderView::sectionClicked, this, [this, tree, name](int column) {
                // The lookup happens at click time, so headers may be named after the wiring. A
                // column without a name is reported under the tree's own name, with the column
                // number as data.
                QString sender = name;
                for (auto it = headers_.constBegin(); it != headers_.constEnd(); ++it) {
                    if (it->first == tree && it->second == column) sender = it.key();
                }
                Send("headerclick", sender, tree, column);
            });
        }
    }
}

// The pointer is kept as it is and used unchecked in SetControlText, so the item must outlive its
// name here.
void SkinLayout::NameItem(const QString& name, QTreeWidgetItem* item) { items_.insert(name, item); }

void SkinLayout::NameHeader(const QString& name, QTreeWidget* tree, int column) {
    headers_.insert(name, qMakePair(tree, column));
}

// Names kept here serve SetControlText alone; header clicks are looked up in the table of tree
// headers.
void SkinLayout::NameHeader(const QString& name, QAbstractItemModel* model, int column) {
    modelHeaders_.insert(name, qMakePair(QPointer<QAbstractItemModel>(model), column));
}

// Item names win over header names, and those over widgets, so a name used twice changes the first
// match. Names that match nothing and widgets of other kinds are ignored.
void SkinLayout::SetControlText(const QString& name, const QString& text) {
    if (const auto item = items_.constFind(name); item != items_.constEnd()) {
        (*item)->setText(0, text);
        return;
    }
    if (const auto header = headers_.constFind(name); header != headers_.constEnd()) {
        header->first->headerItem()->setText(header->second, text);
        return;
    }
    if (const auto header = modelHeaders_.constFind(name); header != modelHeaders_.constEnd()) {
        // The model may be gone by now, in which case the text is dropped.
        if (header->first) header->first->setHeaderData(header->second, Qt::Horizontal, text);
        return;
    }
    QWidget* w = Control(name);
    if (w == nullptr) return;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(text);
    }
}

void SkinLayout::ApplySectionTexts(const std::map<std::string, std::string>& section) {
    for (const auto& [key, text] : section) SetControlText(QString::fromStdString(key), QString::fromStdString(text));
}

// The timer repeats until KillTimer. Starting the same control and id again, say "list" and 3
// under the key "list#3", restarts the one timer with the new interval and adds no second
// connection.
void SkinLayout::StartTimer(const QString& control, int id, int milliseconds) {
    const QString key = control + '#' + QString::number(id);
    QTimer*& timer = timers_[key];
    if (timer == nullptr) {
        timer = new QTimer(this);
        // The control is looked up on each tick, so the handler gets null once the widget is gone.
        connect(timer, &QTimer::timeout, this, [this, control, id] { Send("timer", control, Control(control), id); });
    }
    timer->start(milliseconds);
}

// Stops the timer but keeps it in the table for the next StartTimer; an unknown pair does nothing.
void SkinLayout::KillTimer(const QString& control, int id) {
    if (QTimer* timer = timers_.value(control + '#' + QString::number(id))) timer->stop();
}

bool SkinLayout::InCaption(QWidget* target, const QPoint& globalPos) const {
    // A caption of 30 covers y from 0 to 29 in the host, at any x.
    if (captionHeight_ <= 0) return false;
    const QPoint local = host_->mapFromGlobal(globalPos);
    if (local.y() < 0 || local.y() >= captionHeight_) return false;
    // Walks up from the widget under the pointer, so a label inside a button counts as the button.
    // With no child there, target is null and the caption can be dragged.
    for (QWidget* w = target; w != nullptr && w != host_; w = w->parentWidget()) {
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)) return false;
    }
    return true;
}

bool SkinLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_) {
        switch (event->type()) {
            case QEvent::Show:
                if (!initSent_) {
                    // Show comes again after each hiding, but the handler is told once. It must be
                    // set before the first showing, or this notification is lost.
                    initSent_ = true;
                    Send("windowinit", host_->objectName(), host_);
                }
                break;
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() == Qt::LeftButton && !host_->isMaximized() &&
                    InCaption(host_->childAt(mouse->position().toPoint()), mouse->globalPosition().toPoint())) {
                    QWindow* window = host_->windowHandle();
                    // The window system then carries out the move itself. The manual drag below is
                    // the fallback when it declines or the host has no window handle.
                    if (window != nullptr && window->startSystemMove()) return true;
                    dragging_ = true;
                    // Measured from the frame because move() places the frame: a press at (500,
                    // 300) with the frame at (400, 280) keeps (100, 20), and a pointer at (510,
                    // 305) moves it to (410, 285).
                    dragOffset_ = mouse->globalPosition().toPoint() - host_->frameGeometry().topLeft();
                    return true;
                }
                break;
            }
            case QEvent::MouseMove:
                if (dragging_) {
                    auto* mouse = static_cast<QMouseEvent*>(event);
                    host_->move(mouse->globalPosition().toPoint() - dragOffset_);
                    return true;
                }
                break;
            case QEvent::MouseButtonRelease:
                // The release of any button ends the drag, and the event still goes on to the
                // host.
                dragging_ = false;
                break;
            case QEvent::MouseButtonDblClick: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                // Without a callback the double click is left to the host's normal handling.
                if (captionDoubleClick_ &&
                    InCaption(host_->childAt(mouse->position().toPoint()), mouse->globalPosition().toPoint())) {
                    captionDoubleClick_();
                    return true;
                }
                break;
            }
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace sl::ui
