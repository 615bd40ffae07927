/*
 * Paints and drives the custom widgets: markup rows, a tree with linked tick boxes, a button that
 * reports hover and focus, and a page bar. AddNode stores markup and picture names in item roles,
 * which MarkupDelegate reads back when painting, while the plain text beside them feeds the size
 * hint. In the list, wheelEvent sets up a glide and timerEvent plays it, through three counters
 * that StopGlide clears together. The tree uses updating_ to tell its own tick changes from
 * outside ones. In the page bar, Relayout maps the page count and current page onto a fixed row of
 * buttons.
 */
#include "ui/kit/Controls.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTimerEvent>
#include <QWheelEvent>
#include <QTextDocument>

#include "ui/kit/Markup.h"

#include <algorithm>
#include <cmath>

namespace sl::ui {

namespace {
// The least height of a row, tall enough for the 24-pixel-high picture that paint() draws.
constexpr int kRowHeight = 30;
constexpr int kPictureWidth = 22;
}  // namespace

// An unknown name gives the same null pixmap as an empty one, so callers need a single test. QIcon
// does not scale up, so the result can be smaller than asked; paint() stretches it into its target
// rectangle.
QPixmap SkinPicture(const QString& name, const QSize& size) {
    if (name.isEmpty()) return {};
    const QString path = QStringLiteral(":/skin/") + name;
    if (!QFile::exists(path)) return {};
    return QIcon(path).pixmap(size);
}

// Lets the style draw the row without its text, then lays the picture and the rich text over it.
// Cells with neither markup nor picture keep the standard drawing.
void MarkupDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString markup = index.data(kMarkupRole).toString();
    // The picture belongs to the row, not to a cell, so other columns must not draw it again.
    const QString picture = index.column() == 0 ? index.data(kPictureRole).toString() : QString();
    if (markup.isEmpty() && picture.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // With the text emptied, the style still draws background, selection and tick box, but does
    // not put the plain text under the rich text.
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // The translation and clip below must not leak into the next cells, which the view paints with
    // the same painter.
    painter->save();
    if (!picture.isEmpty()) {
        const QRect target(textRect.left() + 2, textRect.center().y() - 12, kPictureWidth, 24);
        const QPixmap pixmap = SkinPicture(picture, target.size());
        if (!pixmap.isNull()) painter->drawPixmap(target, pixmap);
        // The text moves right even when the picture file is missing, so rows with a picture name
        // stay aligned. The shift is 22 + 6 = 28 pixels: 2 before the picture, 22 for it and 4
        // after.
        textRect.setLeft(textRect.left() + kPictureWidth + 6);
    }
    QTextDocument doc;
    doc.setDefaultFont(opt.font);
    doc.setDocumentMargin(0);
    doc.setHtml(MarkupToRichText(markup));
    // A width of -1 turns wrapping off: long text stays on one line and is cut by the clip.
    doc.setTextWidth(-1);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = opt.palette;
    // The skin's selection is a light fill: the text keeps its own colour.
    context.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Text));
    // Centres the text in the row: a document 16 pixels high in a 30-pixel cell starts 7 pixels
    // down.
    const qreal top = textRect.top() + (textRect.height() - doc.size().height()) / 2;
    painter->translate(textRect.left(), top);
    painter->setClipRect(QRect(0, 0, textRect.width(), textRect.height()));
    doc.documentLayout()->draw(painter, context);
    painter->restore();
}

// The base class measures the plain text that AddNode sets, not the markup, so large markup fonts
// do not raise the height. The list uses uniform row heights, so rows must not count on differing
// hints.
QSize MarkupDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), kRowHeight));
    return size;
}

CDiskListUI::CDiskListUI(QWidget* parent) : QTreeWidget(parent) {
    setItemDelegate(new MarkupDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setAlternatingRowColors(false);
    setExpandsOnDoubleClick(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(20);
}

// Turns wheel notches into a glide that timerEvent plays. From rest, one notch gives an amount of
// 10 and 4 * 3 = 12 ticks; the steps run 9, 9, 8, 7, 6, 5, 3, 2, 1 and add up to 50 pixels.
void CDiskListUI::wheelEvent(QWheelEvent* event) {
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0) {
        // Touchpads send pixels already.
        QTreeWidget::wheelEvent(event);
        return;
    }
    // What the running glide has still to cover, then the new notches.
    int amount = glideTicks_ > 0 ? glideAmount_ * glideLeft_ / glideTicks_ : 0;
    // A notch against the current direction counts 16 instead of 10, so the list turns round
    // quickly: 10 left upwards and one notch down gives -6. The sign is tested again for each
    // notch, as it can flip within the loop.
    for (int i = 0; i < std::abs(notches); ++i) {
        if (notches > 0) {
            amount += amount < 0 ? 16 : 10;
        } else {
            amount -= amount > 0 ? 16 : 10;
        }
    }
    // The limit of 100 also bounds the time: at most 4 * 10 = 40 ticks of 50 ms, or two seconds.
    glideAmount_ = std::clamp(amount, -100, 100);
    glideTicks_ = 4 * static_cast<int>(std::sqrt(static_cast<double>(std::abs(glideAmount_))));
    glideLeft_ = glideTicks_;
    if (glideTicks_ > 0) {
        glide_.start(50, this);
    } else {
        // Notches can cancel the remaining amount exactly, for example 16 - 16. There is then
        // nothing to play, and a timer still running must end.
        StopGlide();
    }
    event->accept();
}

void CDiskListUI::timerEvent(QTimerEvent* event) {
    // The item view runs timers of its own through this same handler, so foreign ids have to reach
    // the base class.
    if (event->timerId() != glide_.timerId()) {
        QTreeWidget::timerEvent(event);
        return;
    }
    if (glideLeft_ <= 0 || glideTicks_ <= 0) {
        StopGlide();
        return;
    }
    // The fraction of ticks left falls from just under 1 to 0, and the easing curve falls with it,
    // so steps start near the full amount and shrink. The amount itself stays fixed during a
    // glide.
    --glideLeft_;
    const double x = static_cast<double>(glideLeft_) / glideTicks_;
    const double ease = x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
    const int step = static_cast<int>(ease * glideAmount_);
    QScrollBar* bar = verticalScrollBar();
    const int before = bar->value();
    if (step != 0) bar->setValue(before - step);
    // Ends early once a step rounds to zero or the bar has reached its end, where setValue no
    // longer changes anything.
    if (step == 0 || bar->value() == before) StopGlide();
}

// The counters are cleared with the timer so that the next notch carries nothing over from a
// finished glide.
void CDiskListUI::StopGlide() {
    glide_.stop();
    glideAmount_ = 0;
    glideTicks_ = 0;
    glideLeft_ = 0;
}

// The roles are filled before the item joins the tree, so itemChanged is not emitted for them. The
// tree owns the returned item.
QTreeWidgetItem* CDiskListUI::AddNode(QTreeWidgetItem* parent, const QStringList& markup, const QString& picture,
                                      const QVariant& tag) {
    auto* item = new QTreeWidgetItem();
    for (int column = 0; column < markup.size(); ++column) {
        item->setData(column, kMarkupRole, markup[column]);
        // The plain text for screen readers, searching and tests.
        QTextDocument doc;
        doc.setHtml(MarkupToRichText(markup[column]));
        // Inline pictures are no text.
        item->setText(column, doc.toPlainText().remove(QChar::ObjectReplacementCharacter).trimmed());
    }
    item->setData(0, kPictureRole, picture);
    item->setData(0, kTagRole, tag);
    if (parent != nullptr) {
        parent->addChild(item);
    } else {
        addTopLevelItem(item);
        // Expansion is kept by the view, so this has to follow addTopLevelItem.
        item->setExpanded(true);
    }
    return item;
}

// Empties the whole selection, even when another row was selected. Pointers to the item or to its
// descendants are invalid afterwards.
void CDiskListUI::RemoveNode(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    clearSelection();
    delete item;  // takes its children with it
}

void CDiskListUI::SetNodeExpanded(QTreeWidgetItem* item, bool expanded) {
    if (item != nullptr && item->childCount() > 0) item->setExpanded(expanded);
}

CFileTreeUI::CFileTreeUI(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setExpandsOnDoubleClick(true);
    connect(this, &QTreeWidget::itemChanged, this, &CFileTreeUI::OnItemChanged);
}

// Setting a tick emits itemChanged, so updating_ is held during the walk. The former value is put
// back instead of false, because both the recursion and OnItemChanged call this with the flag
// already set.
void CFileTreeUI::SetSubtreeChecked(QTreeWidgetItem* item, Qt::CheckState state) {
    const bool was = updating_;
    updating_ = true;
    item->setCheckState(0, state);
    for (int i = 0; i < item->childCount(); ++i) SetSubtreeChecked(item->child(i), state);
    updating_ = was;
}

// Works upwards so that each level counts children already brought up to date. Of three children,
// three ticked give a ticked parent, two ticked or one half-ticked give a half-ticked one, and
// none gives an empty box. The ticks set here emit itemChanged, which is why OnItemChanged holds
// updating_ around the call.
void CFileTreeUI::RecomputeAncestors(QTreeWidgetItem* item) {
    for (QTreeWidgetItem* parent = item->parent(); parent != nullptr; parent = parent->parent()) {
        int checked = 0, partial = 0;
        for (int i = 0; i < parent->childCount(); ++i) {
            const Qt::CheckState s = parent->child(i)->checkState(0);
            if (s == Qt::Checked) ++checked;
            if (s == Qt::PartiallyChecked) ++partial;
        }
        const Qt::CheckState state = checked == parent->childCount() ? Qt::Checked
                                     : (checked + partial) > 0      ? Qt::PartiallyChecked
                                                                    : Qt::Unchecked;
        parent->setCheckState(0, state);
    }
}

void CFileTreeUI::OnItemChanged(QTreeWidgetItem* item, int column) {
    if (updating_ || column != 0) return;
    updating_ = true;
    // A half-ticked box clicked becomes ticked, with its whole subtree.
    Qt::CheckState state = item->checkState(0);
    if (state == Qt::PartiallyChecked) state = Qt::Checked;
    SetSubtreeChecked(item, state);
    updating_ = true;
    RecomputeAncestors(item);
    updating_ = false;
    // Sent last, when subtree and ancestors already agree with the new tick.
    emit nodeChecked(item);
}

CButtonExUI::CButtonExUI(QWidget* parent) : QPushButton(parent) {}

// Pointer and focus share one signal, so a receiver can get true twice in a row, for instance when
// a button under the pointer also takes the focus.
void CButtonExUI::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    emit hotChanged(true);
}

void CButtonExUI::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    emit hotChanged(false);
}

// Keyboard users get the same help text as the pointer.
void CButtonExUI::focusInEvent(QFocusEvent* event) {
    QPushButton::focusInEvent(event);
    emit hotChanged(true);
}

void CButtonExUI::focusOutEvent(QFocusEvent* event) {
    QPushButton::focusOutEvent(event);
    emit hotChanged(false);
}

CPaginationUI::CPaginationUI(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addStretch();
    auto makeButton = [this](const QString& text, int width) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QStringLiteral("PaginationButton"));
        button->setFixedWidth(width);
        return button;
    };
    prev_ = makeButton(tr("Prev"), 40);
    row->addWidget(prev_);
    auto* group = new QButtonGroup(this);
    // Eleven buttons are made once and reused: places 0 and 1 for the first pages, 2 to 8 for the
    // middle, 9 and 10 for the last. The dots go in before places 2 and 9.
    for (int i = 0; i < 11; ++i) {
        if (i == 2) {
            leftDots_ = new QLabel(QStringLiteral("..."), this);
            leftDots_->setFixedWidth(16);
            leftDots_->setAlignment(Qt::AlignCenter);
            row->addWidget(leftDots_);
        }
        if (i == 9) {
            rightDots_ = new QLabel(QStringLiteral("..."), this);
            rightDots_->setFixedWidth(16);
            rightDots_->setAlignment(Qt::AlignCenter);
            row->addWidget(rightDots_);
        }
        QPushButton* page = makeButton(QString(), 32);
        page->setCheckable(true);
        group->addButton(page);
        pages_ << page;
        row->addWidget(page);
        // The page is read at click time because Relayout gives the same button different pages.
        connect(page, &QPushButton::clicked, this, [this, page] { SetCurrentPage(page->property("page").toInt()); });
    }
    next_ = makeButton(tr("Next"), 40);
    row->addWidget(next_);
    row->addStretch();
    connect(prev_, &QPushButton::clicked, this, [this] { SetCurrentPage(currentPage_ - 1); });
    connect(next_, &QPushButton::clicked, this, [this] { SetCurrentPage(currentPage_ + 1); });
    Relayout();
}

// Fewer pages pull the current page back without a pageChanged: on page 9 of 10, a count of 4
// leaves page 3 (0-based). Callers have to read CurrentPage() afterwards.
void CPaginationUI::SetPageCount(int count) {
    pageCount_ = std::max(0, count);
    currentPage_ = std::clamp(currentPage_, 0, std::max(0, pageCount_ - 1));
    Relayout();
}

void CPaginationUI::SetCurrentPage(int page) {
    // With no pages the clamp below would have an upper bound of -1, under its lower one.
    if (pageCount_ == 0) return;
    page = std::clamp(page, 0, pageCount_ - 1);
    const bool changed = page != currentPage_;
    currentPage_ = page;
    // Runs even when the page stays the same, since a click may already have changed which button
    // is checked.
    Relayout();
    if (changed) emit pageChanged(page);
}

void CPaginationUI::Relayout() {
    // Pages are 0-based here and shown 1-based.
    QList<int> shown;
    if (pageCount_ <= pages_.size()) {
        for (int p = 0; p < pageCount_; ++p) shown << p;
        while (shown.size() < pages_.size()) shown << -1;
        leftDots_->hide();
        rightDots_->hide();
    } else {
        // Tries to put the current page in the middle of seven. For 20 pages, page 10 gives 7 to
        // 13, page 0 gives 2 to 8 and page 19 gives 11 to 17. At least 12 pages get here, so the
        // upper bound is never below 3.
        const int middleFirst = std::clamp(currentPage_ - 3, 2, pageCount_ - 2 - 7);
        shown << 0 << 1;
        for (int p = middleFirst; p < middleFirst + 7; ++p) shown << p;
        shown << pageCount_ - 2 << pageCount_ - 1;
        // Dots stand for a real gap: they go when the middle run touches the first or the last two
        // pages.
        leftDots_->setVisible(middleFirst > 2);
        rightDots_->setVisible(middleFirst + 7 < pageCount_ - 2);
    }
    // Both branches above fill shown with one entry per button; -1 marks a button to hide.
    for (int i = 0; i < pages_.size(); ++i) {
        QPushButton* button = pages_[i];
        const int page = shown[i];
        button->setVisible(page >= 0);
        button->setProperty("page", page);
        button->setText(QString::number(page + 1));
        // The button group is exclusive, so Qt ignores unchecking the checked button; it is
        // released when the button of the current page is checked.
        button->setChecked(page == currentPage_);
    }
    prev_->setEnabled(currentPage_ > 0);
    next_->setEnabled(currentPage_ + 1 < pageCount_);
    setVisible(pageCount_ > 1);
}

}  // namespace sl::ui
