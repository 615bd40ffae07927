// The results page of the main window: found files grouped by category and
// type in the type tree, the files of the chosen node in the file list with
// their tick boxes, and the selection they make.

#include <QCheckBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QTextBrowser>

#include <algorithm>

#include "platform/FileTime.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "ui/CMainWnd.h"
#include "ui/kit/Controls.h"
#include "ui/kit/UiTexts.h"

namespace sl::ui {

namespace {

constexpr int kRecordRole = Qt::UserRole + 30;  // index into the found records
constexpr int kExtensionRole = Qt::UserRole + 31;
constexpr int kRowsPerPage = 500;
const QString kNoTime = QStringLiteral("    ----    ");

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string ExtensionOfName(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : AsciiLowerCopy(name.substr(dot + 1));
}

// The type tree's category node of a found name, in the order of its nodes.
int CategoryIndex(std::string_view name) {
    static const char* const kFolders[] = {"photo", "audio", "video", "document", "archive"};
    const std::string folder = CategoryFolderOf(name);
    for (int i = 0; i < 5; ++i) {
        if (folder == kFolders[i]) return i;
    }
    return 5;
}

}  // namespace

void CMainWnd::GroupFoundRecords() {
    recordsByType_.clear();
    for (const ScanLogRecord& record : foundRecords_) recordsByType_[ExtensionOfName(record.Name())].push_back(&record);
}

void CMainWnd::FillTypeTree() {
    auto* tree = skin_.Find<CFileTreeUI>("TypeTree");
    if (tree == nullptr) return;
    const QSignalBlocker block(tree);
    QTreeWidgetItem* first = nullptr;
    for (int c = 0; c < tree->topLevelItemCount(); ++c) {
        QTreeWidgetItem* node = tree->topLevelItem(c);
        qDeleteAll(node->takeChildren());
        node->setCheckState(0, Qt::Unchecked);
    }
    std::vector<int> counts(static_cast<std::size_t>(tree->topLevelItemCount()), 0);
    for (const auto& [ext, records] : recordsByType_) {
        if (records.empty()) continue;
        const int category = CategoryIndex(records.front()->Name());
        if (category < 0 || category >= tree->topLevelItemCount()) continue;
        QTreeWidgetItem* node = tree->topLevelItem(category);
        auto* type = new QTreeWidgetItem(node);
        const QString shown = ext.empty() ? QStringLiteral("file") : Q(ext);
        type->setText(0, QStringLiteral("%1 (%2)").arg(shown).arg(records.size()));
        type->setData(0, kExtensionRole, Q(ext));
        type->setFlags(type->flags() | Qt::ItemIsUserCheckable);
        type->setCheckState(0, Qt::Unchecked);
        const QIcon icon(QStringLiteral(":/skin/FileIcon/%1.png").arg(shown));
        type->setIcon(0, icon.pixmap(18, 18).isNull() ? QIcon(QStringLiteral(":/skin/FileIcon/default.png")) : icon);
        counts[static_cast<std::size_t>(category)] += static_cast<int>(records.size());
    }
    const char* keys[] = {"MSG0807", "MSG0808", "MSG0809", "MSG0810", "MSG0811", "MSG0812"};
    for (int c = 0; c < tree->topLevelItemCount(); ++c) {
        QTreeWidgetItem* node = tree->topLevelItem(c);
        const int count = counts[static_cast<std::size_t>(c)];
        node->setHidden(count == 0);
        QString caption = c < 6 ? UiTexts::Instance().Message(keys[c]) : QString();
        if (caption.isEmpty()) caption = node->text(0).section(" (", 0, 0);
        node->setText(0, QStringLiteral("%1 (%2)").arg(caption).arg(count));
        node->setExpanded(true);
        if (count > 0 && first == nullptr) first = node;
    }
    if (first != nullptr) {
        tree->setCurrentItem(first);
        ListTypeFiles(first);
    }
}

void CMainWnd::ListTypeFiles(QTreeWidgetItem* node) {
    auto* files = skin_.Find<QTreeWidget>("FileList");
    if (files == nullptr) return;
    const QSignalBlocker block(files);
    files->clear();
    tickedRowCount_ = 0;
    if (node == nullptr) return;
    // The records of a type node, or of every type under a category node.
    std::vector<const ScanLogRecord*> records;
    auto addType = [&](QTreeWidgetItem* type) {
        const auto it = recordsByType_.find(type->data(0, kExtensionRole).toString().toStdString());
        if (it != recordsByType_.end()) records.insert(records.end(), it->second.begin(), it->second.end());
    };
    if (node->parent() == nullptr) {
        for (int i = 0; i < node->childCount(); ++i) addType(node->child(i));
    } else {
        addType(node);
    }
    auto* pages = skin_.Find<CPaginationUI>("FilePages");
    const int pageCount = static_cast<int>((records.size() + kRowsPerPage - 1) / kRowsPerPage);
    if (pages != nullptr && pages->PageCount() != pageCount) {
        const QSignalBlocker blockPages(pages);
        pages->SetPageCount(pageCount);
    }
    const std::size_t firstRow = pages != nullptr ? static_cast<std::size_t>(pages->CurrentPage()) * kRowsPerPage : 0;
    QList<QTreeWidgetItem*> rows;
    for (std::size_t i = firstRow; i < records.size() && i < firstRow + kRowsPerPage; ++i) {
        const ScanLogRecord& r = *records[i];
        const std::string name(r.Name());
        const std::string ext = ExtensionOfName(name);
        auto* row = new QTreeWidgetItem();
        row->setFlags((row->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        const bool ticked = selection_.count(MakeSelectionKey(r)) != 0;
        row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
        if (ticked) ++tickedRowCount_;
        row->setText(1, Q(name));
        row->setToolTip(1, Q(name));
        row->setText(2, r.isFolder != 0 ? QString() : Q(SizeText(static_cast<std::int64_t>(r.size))));
        row->setData(2, Qt::UserRole, QVariant::fromValue<qulonglong>(r.size));
        row->setText(3, r.writeTime != 0 ? Q(FileTimeText(r.writeTime)) : kNoTime);
        row->setText(4, r.creationTime != 0 ? Q(FileTimeText(r.creationTime)) : kNoTime);
        row->setText(5, kNoTime);
        row->setText(6, r.isFolder != 0 ? QStringLiteral("folder") : ext.empty() ? QStringLiteral("file") : Q(ext));
        row->setData(0, kRecordRole, QVariant::fromValue(static_cast<qulonglong>(&r - foundRecords_.data())));
        const QIcon icon(QStringLiteral(":/skin/FileIcon/%1.png").arg(Q(ext)));
        if (!icon.pixmap(18, 18).isNull()) row->setIcon(1, icon);
        rows << row;
    }
    files->addTopLevelItems(rows);
    if (auto* all = skin_.Find<QCheckBox>("ChkAllListSel")) {
        const QSignalBlocker blockAll(all);
        all->setChecked(!rows.isEmpty() && tickedRowCount_ == rows.size());
    }
}

void CMainWnd::OnFileListCheck(QTreeWidgetItem* row) {
    if (row == nullptr) return;
    const auto index = row->data(0, kRecordRole).toULongLong();
    if (index >= foundRecords_.size()) return;
    const ScanLogRecord& record = foundRecords_[index];
    if (row->checkState(0) == Qt::Checked) {
        if (selection_.emplace(MakeSelectionKey(record), record).second) ++tickedRowCount_;
    } else if (selection_.erase(MakeSelectionKey(record)) != 0) {
        --tickedRowCount_;
    }
    // The type node shows whether all, some or none of its files are ticked.
    if (auto* tree = skin_.Find<CFileTreeUI>("TypeTree")) {
        const QSignalBlocker block(tree);
        const std::string ext = ExtensionOfName(record.Name());
        for (int c = 0; c < tree->topLevelItemCount(); ++c) {
            QTreeWidgetItem* node = tree->topLevelItem(c);
            for (int t = 0; t < node->childCount(); ++t) {
                QTreeWidgetItem* type = node->child(t);
                if (type->data(0, kExtensionRole).toString().toStdString() != ext) continue;
                const auto& records = recordsByType_[ext];
                const auto ticked = std::count_if(records.begin(), records.end(), [this](const ScanLogRecord* r) {
                    return selection_.count(MakeSelectionKey(*r)) != 0;
                });
                type->setCheckState(0, ticked == 0                                           ? Qt::Unchecked
                                       : ticked == static_cast<std::ptrdiff_t>(records.size()) ? Qt::Checked
                                                                                               : Qt::PartiallyChecked);
                CFileTreeUI::RecomputeAncestors(type);
            }
        }
    }
    ShowSelectionInfo();
}

void CMainWnd::OnTypeNodeCheck(QTreeWidgetItem* node) {
    if (node == nullptr) return;
    const bool on = node->checkState(0) == Qt::Checked;
    auto apply = [&](QTreeWidgetItem* type) {
        const auto it = recordsByType_.find(type->data(0, kExtensionRole).toString().toStdString());
        if (it == recordsByType_.end()) return;
        for (const ScanLogRecord* r : it->second) {
            if (on) {
                selection_.emplace(MakeSelectionKey(*r), *r);
            } else {
                selection_.erase(MakeSelectionKey(*r));
            }
        }
    };
    if (node->parent() == nullptr) {
        for (int i = 0; i < node->childCount(); ++i) apply(node->child(i));
    } else {
        apply(node);
    }
    if (auto* tree = skin_.Find<CFileTreeUI>("TypeTree")) ListTypeFiles(tree->currentItem());
    ShowSelectionInfo();
}

void CMainWnd::OnAllListCheck(bool checked) {
    auto* files = skin_.Find<QTreeWidget>("FileList");
    if (files == nullptr) return;
    for (int i = 0; i < files->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = files->topLevelItem(i);
        if ((row->checkState(0) == Qt::Checked) == checked) continue;
        {
            const QSignalBlocker block(files);
            row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
        OnFileListCheck(row);
    }
}

void CMainWnd::ShowSelectionInfo() {
    std::uint64_t bytes = 0;
    for (const auto& [key, record] : selection_) bytes += record.size;
    const QString text =
        selection_.empty()
            ? UiTexts::Instance().Message("MSG0803")
            : Q(FormatText(UiTexts::Instance().MessageUtf8("MSG0804"), SizeText(static_cast<std::int64_t>(bytes)),
                           static_cast<int>(selection_.size())));
    skin_.SetControlText("SelectedFileInfo", text);
    if (QWidget* recover = skin_.Control("BtnRecover")) recover->setEnabled(true);
}

void CMainWnd::ShowRecordInfo(QTreeWidgetItem* row) {
    auto* preview = skin_.Find<QTextBrowser>("PreviewEdit");
    if (preview == nullptr) return;
    preview->clear();
    if (row == nullptr) return;
    const auto index = row->data(0, kRecordRole).toULongLong();
    if (index >= foundRecords_.size()) return;
    const ScanLogRecord& r = foundRecords_[index];
    // What the scan knows of the file; the picture and document preview
    // comes with the preview window.
    QString html = QStringLiteral("<p style=\"font-size:14px\"><b>%1</b></p><table cellspacing=\"4\">")
                       .arg(Q(std::string(r.Name())).toHtmlEscaped());
    auto line = [&html](const QString& key, const QString& value) {
        html += QStringLiteral("<tr><td style=\"color:#5E6B77\">%1</td><td>%2</td></tr>").arg(key, value.toHtmlEscaped());
    };
    line(QStringLiteral("Size"), Q(SizeText(static_cast<std::int64_t>(r.size))));
    line(QStringLiteral("Modified"), r.writeTime != 0 ? Q(FileTimeText(r.writeTime)) : QStringLiteral("----"));
    line(QStringLiteral("Created"), r.creationTime != 0 ? Q(FileTimeText(r.creationTime)) : QStringLiteral("----"));
    line(QStringLiteral("Sector"), QString::number(r.locationSector));
    html += QStringLiteral("</table>");
    preview->setHtml(html);
}

void CMainWnd::SortFileList(int column) {
    auto* files = skin_.Find<QTreeWidget>("FileList");
    if (files == nullptr || column <= 0) return;
    sortAscending_ = column == sortColumn_ ? !sortAscending_ : true;
    sortColumn_ = column;
    const QSignalBlocker block(files);
    QList<QTreeWidgetItem*> rows;
    while (files->topLevelItemCount() > 0) rows << files->takeTopLevelItem(0);
    std::stable_sort(rows.begin(), rows.end(), [column, this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const bool less = column == 2 ? a->data(2, Qt::UserRole).toULongLong() < b->data(2, Qt::UserRole).toULongLong()
                                      : QString::localeAwareCompare(a->text(column), b->text(column)) < 0;
        const bool greater = column == 2 ? a->data(2, Qt::UserRole).toULongLong() > b->data(2, Qt::UserRole).toULongLong()
                                         : QString::localeAwareCompare(a->text(column), b->text(column)) > 0;
        return sortAscending_ ? less : greater;
    });
    files->addTopLevelItems(rows);
    files->header()->setSortIndicatorShown(true);
    files->header()->setSortIndicator(column, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace sl::ui
