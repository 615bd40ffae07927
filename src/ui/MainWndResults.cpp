// The results page of the main window: found files grouped by category and
// type in the type tree, the files of the chosen type in the file list with
// their tick boxes, and the selection they make. The list is a model over
// the compact found-file table, so it shows a million files as quickly as ten.

#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTextBrowser>
#include <QTreeView>

#include <algorithm>

#include "platform/Format.h"
#include "platform/Text.h"
#include "ui/CMainWnd.h"
#include "ui/FoundFileModel.h"
#include "ui/PreviewPane.h"
#include "ui/kit/Controls.h"
#include "ui/kit/UiTexts.h"

namespace sl::ui {

namespace {

// Shows found files by category and type and keeps their ticks in step. GroupFoundRecords sorts
// record numbers into types, FillTypeTree builds the tree from them, and selecting a type lists
// its files through ListTypeFiles. ticks_ holds the real selection; the list boxes, type nodes,
// category nodes and header box are views of it that the check handlers update under signal
// blockers, so that one change does not set off another. Record numbers index foundRecords_, so
// group again after replacing that table and before filling the tree.
constexpr int kExtensionRole = Qt::UserRole + 31;
constexpr int kTypePictureRole = Qt::UserRole + 32;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The position is the category number used throughout: the container names below and the caption
// keys in FillTypeTree must keep this order, with 5 for Other.
const char* const kCategoryNodes[] = {"NodePhoto", "NodeAudio", "NodeVideo", "NodeOffice", "NodeZip", "NodeOther"};

// The category node of the container that holds an option, in node order.
int CategoryOfOption(const FileTypeOption* option) {
    const auto& catalogue = FileTypeCatalogue();
    static const char* const kContainers[] = {"FileTypePhoto", "FileTypeAudio", "FileTypeVideo",
                                              "FileTypeOffice", "FileTypeZip",   "FileTypeOther"};
    for (const FileTypeContainer& container : catalogue) {
        const auto& options = container.options;
        // Finds the container by address, so the option must point into the catalogue itself. A
        // copy of an option gives -1 even if its contents are equal.
        if (options.empty() || option < options.data() || option >= options.data() + options.size()) continue;
        for (int i = 0; i < 6; ++i) {
            if (container.name == kContainers[i]) return i;
        }
    }
    return -1;
}

}  // namespace

// Record numbers are added in table order and kept in 32 bits. Pointers that RecordsOfNode gave
// out earlier are invalid after the clear.
void CMainWnd::GroupFoundRecords() {
    recordsByType_.clear();
    for (std::size_t i = 0; i < foundRecords_.size(); ++i) {
        recordsByType_[GroupExtension(foundRecords_.Name(i))].push_back(static_cast<std::uint32_t>(i));
    }
}

void CMainWnd::ShowFoundFiles(FoundFileTable table, const QString& message) {
    foundRecords_ = std::move(table);
    // Ticks and listed rows are record numbers of the old table, so both are emptied before
    // anything reads the new one.
    ticks_.Reset(foundRecords_.size());
    if (fileModel_ != nullptr) fileModel_->SetRows({}, {});
    listedNode_ = nullptr;
    OnSearchFinished();
    // Written last because ShowSelectionInfo uses the same control and would replace the message.
    if (!message.isEmpty()) skin_.SetControlText("SelectedFileInfo", message);
}

void CMainWnd::FillTypeTree() {
    auto* tree = skin_.Find<CFileTreeUI>("TypeTree");
    if (tree == nullptr) return;
    QTreeWidgetItem* nodes[6] = {};
    {
        // Changing the nodes would otherwise send check signals for a half-built tree. The block
        // ends with this scope, before the first type is selected.
        const QSignalBlocker block(tree);
        for (int c = 0; c < 6; ++c) {
            nodes[c] = skin_.Item(QString::fromLatin1(kCategoryNodes[c]));
            if (nodes[c] == nullptr) return;
            // Deletes the old type nodes, so a listedNode_ pointing at one of them must not be
            // used until ListTypeFiles sets it again.
            qDeleteAll(nodes[c]->takeChildren());
            nodes[c]->setHidden(true);
            nodes[c]->setCheckState(0, Qt::Unchecked);
        }
        const char* keys[] = {"MSG0807", "MSG0808", "MSG0809", "MSG0810", "MSG0811", "MSG0812"};
        std::size_t counts[6] = {};
        const auto* otherBox = skin_.Find<QCheckBox>("OptOtherFileItem");
        // If the box does not exist, other files are shown.
        const bool otherChosen = otherBox == nullptr || otherBox->isChecked();
        QTreeWidgetItem* unknown = nullptr;
        for (const auto& [ext, records] : recordsByType_) {
            if (records.empty()) continue;
            // An extension among the selected types goes to its option's category. One that is not
            // goes to Other, or is left out when other files were not chosen.
            const auto chosen = selectedTypes_.find(ext);
            const FileTypeOption* option = chosen != selectedTypes_.end() ? chosen->second : nullptr;
            int category = option != nullptr ? CategoryOfOption(option) : -1;
            if (option == nullptr) {
                if (!otherChosen) continue;
                category = 5;
            }
            // An option that belongs to none of the six containers gets no node.
            if (category < 0) continue;
            const bool asOther = option == nullptr || CategoryOfOption(option) == 5;
            QTreeWidgetItem* parent = nodes[category];
            parent->setHidden(false);
            auto* type = new QTreeWidgetItem(parent);
            QString label;
            if (asOther) {
                // Types under Other are named by their extension: abc with 3 files reads "ABC
                // Files (3)".
                label = QStringLiteral("%1 Files (%2)").arg(Q(ext).toUpper()).arg(records.size());
            } else {
                // "Bitmap (.bmp)" is shown as "Bitmap".
                const std::string& text = option->text;
                const auto open = text.find('(');
                // Cuts one character before the bracket to drop the space too: in "Bitmap (.bmp)"
                // the bracket is at 7, so 6 characters remain. Text without a bracket is kept
                // whole, and a bracket at 0 gives an empty name.
                const std::string head = open == std::string::npos ? text : text.substr(0, open == 0 ? 0 : open - 1);
                label = QStringLiteral("%1 (%2)").arg(Q(head)).arg(records.size());
            }
            type->setText(0, label);
            type->setData(0, kExtensionRole, Q(ext));
            const QString picture = QStringLiteral(":/skin/FileIcon/%1.png")
                                        .arg(option != nullptr ? Q(option->picture) : QStringLiteral("other"));
            type->setData(0, kTypePictureRole, picture);
            const QIcon icon(picture);
            // Asks for a pixmap because an icon made from a missing file need not be null itself.
            type->setIcon(0, icon.pixmap(18, 18).isNull() ? QIcon(QStringLiteral(":/skin/FileIcon/default.png")) : icon);
            type->setFlags(type->flags() | Qt::ItemIsUserCheckable);
            type->setCheckState(0, Qt::Unchecked);
            counts[category] += records.size();
            // The key is spelled this way on purpose of matching: it has to equal the one under
            // which the records were grouped.
            if (ext == "unknow") unknown = type;
        }
        for (int c = 0; c < 6; ++c) {
            QString caption = UiTexts::Instance().Message(keys[c]);
            // Without a translated caption the node's own text is used, cut at the old count.
            // Otherwise a second filling would turn "Photo (12)" into "Photo (12) (5)".
            if (caption.isEmpty()) caption = nodes[c]->text(0).section(QStringLiteral(" ("), 0, 0);
            nodes[c]->setText(0, caption);
            if (!nodes[c]->isHidden()) {
                nodes[c]->setText(0, QStringLiteral("%1 (%2)").arg(caption).arg(counts[c]));
                nodes[c]->setExpanded(true);
            }
        }
        // Files without an extension come last under Other.
        if (unknown != nullptr) {
            QTreeWidgetItem* parent = unknown->parent();
            // Taking the node out and adding it again moves it to the end.
            parent->addChild(parent->takeChild(parent->indexOfChild(unknown)));
        }
    }
    // Signals are live again here, which the selection below relies on. The loop stops at the
    // first category that has types.
    for (QTreeWidgetItem* node : nodes) {
        if (node->isHidden() || node->childCount() == 0) continue;
        tree->setCurrentItem(node->child(0));  // lists its files through "itemselect"
        if (auto* files = skin_.Find<QTreeView>("FileList"); files != nullptr && fileModel_->rowCount() > 0) {
            files->setCurrentIndex(fileModel_->index(0, FoundFileModel::kFileName));
        }
        break;
    }
}

// Null for a category node, which has no parent, and for a type without records. The pointer leads
// into recordsByType_ and holds until the next grouping.
const std::vector<std::uint32_t>* CMainWnd::RecordsOfNode(QTreeWidgetItem* node) const {
    if (node == nullptr || node->parent() == nullptr) return nullptr;
    const auto it = recordsByType_.find(node->data(0, kExtensionRole).toString().toStdString());
    return it != recordsByType_.end() ? &it->second : nullptr;
}

void CMainWnd::ListTypeFiles(QTreeWidgetItem* node) {
    const std::vector<std::uint32_t>* records = RecordsOfNode(node);
    if (records == nullptr || fileModel_ == nullptr) return;  // a category changes nothing
    listedNode_ = node;
    if (PreviewPane* pane = Preview()) pane->Clear();
    fileModel_->SetRows(*records, node->data(0, kTypePictureRole).toString());
    // The new rows come in table order, so the sort directions of the previous type no longer
    // apply and the indicator is hidden.
    for (int& tag : sortTags_) tag = 0;
    if (auto* files = skin_.Find<QTreeView>("FileList")) files->header()->setSortIndicatorShown(false);
    SetHeaderBox(node->checkState(0) == Qt::Checked ? Qt::Checked : Qt::Unchecked);
}

// The state is remembered even if the skin has no such box. The blocker keeps a state set by code
// from being taken for a user's click.
void CMainWnd::SetHeaderBox(Qt::CheckState state) {
    headerBoxState_ = state;
    auto* all = skin_.Find<QCheckBox>("ChkAllListSel");
    if (all == nullptr) return;
    const QSignalBlocker block(all);
    // The half state is allowed just while it is shown, so clicking a full or empty box switches
    // between those two.
    all->setTristate(state == Qt::PartiallyChecked);
    all->setCheckState(state);
}

Qt::CheckState CMainWnd::HeaderBoxState() const { return headerBoxState_; }

void CMainWnd::OnFileListCheck(int row) {
    if (fileModel_ == nullptr || row < 0 || row >= fileModel_->rowCount()) return;
    ShowSelectionInfo();
    const int rows = fileModel_->rowCount();
    const int ticked = fileModel_->TickedRowCount();
    // Of 10 rows, 0 ticked gives unchecked, 10 gives checked and 3 gives the half state. Testing
    // for 0 first makes an empty list unchecked.
    const Qt::CheckState state = ticked == 0 ? Qt::Unchecked : ticked == rows ? Qt::Checked : Qt::PartiallyChecked;
    SetHeaderBox(state);
    if (listedNode_ != nullptr) {
        auto* tree = skin_.Find<CFileTreeUI>("TypeTree");
        // Without the blocker the tree would react to the new state, and OnTypeNodeCheck treats
        // the half state as off, which would clear the ticks just made.
        const QSignalBlocker block(tree);
        listedNode_->setCheckState(0, state);
        // Brings the category's box into line with its types.
        CFileTreeUI::RecomputeAncestors(listedNode_);
    }
}

// Applies a type's box to all its records, or a category's box to the records of all its types,
// whether or not they are listed at the moment.
void CMainWnd::OnTypeNodeCheck(QTreeWidgetItem* node) {
    if (node == nullptr) return;
    const bool on = node->checkState(0) == Qt::Checked;
    auto apply = [&](QTreeWidgetItem* type) {
        if (const auto* records = RecordsOfNode(type)) {
            for (std::uint32_t r : *records) ticks_.Set(foundRecords_, r, on);
        }
    };
    if (node->parent() == nullptr) {
        for (int i = 0; i < node->childCount(); ++i) apply(node->child(i));
    } else {
        apply(node);
    }
    if (fileModel_ != nullptr) {
        // ticks_ was changed without going through the model, so the model has to be told before
        // its rows are counted.
        fileModel_->RefreshTicks();
        const int rows = fileModel_->rowCount();
        const int ticked = fileModel_->TickedRowCount();
        // The header box describes the listed type, which need not be the node that was clicked.
        SetHeaderBox(ticked == 0 ? Qt::Unchecked : ticked == rows ? Qt::Checked : Qt::PartiallyChecked);
    }
    ShowSelectionInfo();
}

void CMainWnd::OnAllListCheck(bool checked) {
    // Through the listed type's box, so the tree's reaction runs.
    if (listedNode_ == nullptr) return;
    if (auto* tree = skin_.Find<CFileTreeUI>("TypeTree")) {
        {
            const QSignalBlocker block(tree);
            // Sets the opposite state silently first. An item reports no change when it is given
            // the state it already has, so without this step a type already checked would not pass
            // the click on to its records.
            listedNode_->setCheckState(0, checked ? Qt::Unchecked : Qt::Checked);
        }
        listedNode_->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
    SetHeaderBox(checked ? Qt::Checked : Qt::Unchecked);
}

// Also enables the recover button, which is off while nothing is ticked. The message takes the
// size first and the count second.
void CMainWnd::ShowSelectionInfo() {
    const bool none = ticks_.Count() == 0;
    const QString text =
        none ? UiTexts::Instance().Message("MSG0803")
             : Q(FormatText(UiTexts::Instance().MessageUtf8("MSG0804"), SizeText(static_cast<std::int64_t>(ticks_.Bytes())),
                            static_cast<int>(ticks_.Count())));
    skin_.SetControlText("SelectedFileInfo", text);
    if (QWidget* recover = skin_.Control("BtnRecover")) recover->setEnabled(!none);
}

Selection CMainWnd::CurrentSelection() const { return ticks_.BuildSelection(foundRecords_); }

PreviewPane* CMainWnd::Preview() {
    // Made on first need and then reused, with this window as its parent. If the skin has no
    // PreviewEdit the result is null, and callers must test for it.
    if (previewPane_ == nullptr) {
        if (auto* edit = skin_.Find<QTextBrowser>("PreviewEdit")) previewPane_ = new PreviewPane(this, edit);
    }
    return previewPane_;
}
TickedSelection CMainWnd::TickedFiles() const { return TickedSelection(foundRecords_, ticks_); }

void CMainWnd::ShowPreview(int row) {
    PreviewPane* pane = Preview();
    if (pane == nullptr) return;
    // A row outside the list, such as -1, empties the pane.
    if (fileModel_ == nullptr || row < 0 || row >= fileModel_->rowCount()) {
        pane->Clear();
        return;
    }
    // Sorting changes the order of the rows, so the shown row must be translated into a record
    // number before the table is read.
    const std::uint32_t record = fileModel_->RecordAt(row);
    if (foundRecords_.IsFolder(record)) {
        pane->ShowMessage("MSG0904");
        return;
    }
    std::vector<ScanTarget*> targets;
    // The pane gets bare pointers to every listed target, while targets_ remains the owner.
    for (const auto& target : targets_) targets.push_back(target.get());
    pane->Preview(foundRecords_.Record(record), targets);
}

void CMainWnd::SortFileList(int column) {
    // The tick box column and numbers outside the model cannot be sorted.
    if (fileModel_ == nullptr || column <= FoundFileModel::kCheck || column >= FoundFileModel::kColumnCount) return;
    int& tag = sortTags_[column];
    if (column == FoundFileModel::kFileName || column == FoundFileModel::kType) {
        // Name and type start ascending and then alternate: 0, 1, -1, 1. The branch below starts
        // its columns descending: 0, -1, 1. Each column keeps its own tag, so coming back to one
        // reverses its last direction until another type is listed.
        tag = tag == 1 ? -1 : 1;
    } else if (column != FoundFileModel::kPath) {
        tag = tag == -1 ? 1 : -1;
    }
    fileModel_->SortRows(column, tag);
    if (auto* files = skin_.Find<QTreeView>("FileList")) {
        files->header()->setSortIndicatorShown(true);
        files->header()->setSortIndicator(column, tag == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
}

}  // namespace sl::ui
