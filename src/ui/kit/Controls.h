#pragma once
// The program's own controls, made by the layout loader under their class
// names: the disk list, the type tree, the mode button and the page bar.

#include <QBasicTimer>
#include <QPixmap>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QWidget>

class QButtonGroup;
class QLabel;

namespace sl::ui {

// A picture of the skin at a size in device-independent pixels, from its
// "@2x" file on a doubled screen; null when the skin has no such picture.
QPixmap SkinPicture(const QString& name, const QSize& size);

// Item roles the lists use beside the plain text.
enum ItemRole : int {
    kMarkupRole = Qt::UserRole + 1,  // the row text in the kit's markup
    kPictureRole,                    // a picture drawn at the start of column 0
    kTagRole,                        // what the row stands for
};

// Draws an item's markup (kMarkupRole) as rich text, and its picture.
class MarkupDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A tree of rows whose texts are markup: disk rows, their volumes and free
// areas, and the image files under their group row.
class CDiskListUI : public QTreeWidget {
    Q_OBJECT
public:
    explicit CDiskListUI(QWidget* parent = nullptr);
    // A row under parent (top level when null), after the parent's last child.
    // markup holds one text per column; picture is a skin picture or empty.
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QStringList& markup, const QString& picture,
                             const QVariant& tag);
    // Removes a row with everything below it.
    void RemoveNode(QTreeWidgetItem* item);
    void SetNodeExpanded(QTreeWidgetItem* item, bool expanded);

protected:
    // A wheel notch glides the list by pixels, easing in and out.
    void wheelEvent(QWheelEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void StopGlide();
    QBasicTimer glide_;
    int glideAmount_ = 0;  // pixels a tick at full speed; positive scrolls up
    int glideTicks_ = 0;
    int glideLeft_ = 0;
};

// The tree of categories and file types with tick boxes: ticking a node ticks
// its subtree, and its ancestors show whether all, some or none are ticked.
class CFileTreeUI : public QTreeWidget {
    Q_OBJECT
public:
    explicit CFileTreeUI(QWidget* parent = nullptr);
    // The tick state of a subtree set by the program (no notification).
    void SetSubtreeChecked(QTreeWidgetItem* item, Qt::CheckState state);
    static void RecomputeAncestors(QTreeWidgetItem* item);

signals:
    // A node's box changed through the user; the subtree already follows.
    void nodeChecked(QTreeWidgetItem* item);

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);
    bool updating_ = false;
};

// A button that reports the pointer entering and leaving it ("onhot", "offhot").
class CButtonExUI : public QPushButton {
    Q_OBJECT
public:
    explicit CButtonExUI(QWidget* parent = nullptr);

signals:
    void hotChanged(bool hot);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// A bar of page buttons: Prev, the first two pages, up to seven around the
// current one, the last two, Next; "..." where pages are left out.
class CPaginationUI : public QWidget {
    Q_OBJECT
public:
    explicit CPaginationUI(QWidget* parent = nullptr);
    void SetPageCount(int count);
    int PageCount() const { return pageCount_; }
    void SetCurrentPage(int page);
    int CurrentPage() const { return currentPage_; }

signals:
    void pageChanged(int page);

private:
    void Relayout();

    int pageCount_ = 0;
    int currentPage_ = 0;
    QPushButton* prev_ = nullptr;
    QPushButton* next_ = nullptr;
    QList<QPushButton*> pages_;  // 2 + 7 + 2
    QLabel* leftDots_ = nullptr;
    QLabel* rightDots_ = nullptr;
};

}  // namespace sl::ui
