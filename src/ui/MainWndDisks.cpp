// The disk page of the main window: the disk list with its disk rows, volume
// and free-area rows and image files, and the information panel.

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <QLabel>

#include <set>

#include "core/DiskReader.h"
#include "disks/VolumeEnumerator.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "ui/CMainWnd.h"
#include "ui/kit/Controls.h"
#include "ui/kit/UiTexts.h"

namespace sl::ui {

namespace {

// Fills the disk list from the volume enumerator and ties each volume or image row to a scan
// target. targets_ owns the targets, while a row keeps a bare pointer under this role, so a row
// and its target must be removed together. FillDiskList rebuilds the list, adds new disks or
// removes lost ones through AddVolumeRow and its own clean-up; AddImageRow adds image files under
// a group row. The information panel and the double click find their target again through
// TargetOfRow.
constexpr int kTargetRole = Qt::UserRole + 20;

std::string Utf8Msg(const char* key) { return UiTexts::Instance().MessageUtf8(key); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string SizeOf(std::uint64_t bytes) { return SizeText(static_cast<std::int64_t>(bytes)); }

}  // namespace

// Rows without the role, which are the disk rows and the image group, give 0 and so a null
// pointer. Callers use that to tell leaf rows from the rest. The target is not owned by the
// caller.
ScanTarget* CMainWnd::TargetOfRow(QTreeWidgetItem* row) const {
    if (row == nullptr) return nullptr;
    return reinterpret_cast<ScanTarget*>(row->data(0, kTargetRole).value<quintptr>());
}

// Null when nothing is selected or when the current row is a disk or the image group.
QTreeWidgetItem* CMainWnd::CurrentLeafRow() const {
    CDiskListUI* list = DiskList();
    QTreeWidgetItem* row = list != nullptr ? list->currentItem() : nullptr;
    return TargetOfRow(row) != nullptr ? row : nullptr;
}

QTreeWidgetItem* CMainWnd::AddVolumeRow(const DiskVolumeInfo& entry) {
    CDiskListUI* list = DiskList();
    if (list == nullptr) return nullptr;
    // A reference into the map: a disk not seen before gets a null entry here, and the assignment
    // below stores the new row in the map itself.
    QTreeWidgetItem*& diskRow = diskRows_[entry.diskNumber];
    const bool removable = IsRemovableDisk(entry.diskNumber);
    if (diskRow == nullptr) {
        // Disk numbers count from 0 but are shown from 1, so disk 0 appears as 1.
        const std::string text =
            FormatText(std::string("{f 5}{x 5}{i ") + (removable ? "removable_drive.png" : "physical_drive.png") +
                           " 1 0}{x 2}%s %d{/f}",
                       Utf8Msg(removable ? "MSG0202" : "MSG0201"), entry.diskNumber + 1);
        // Disk rows go before the image group.
        diskRow = list->AddNode(nullptr, {Q(text), QString(), QString()}, QString(), entry.diskNumber);
        // The new row is taken out first and the group's index is read afterwards, so the index
        // already allows for the removal. Taking a row out loses its expanded state, which is why
        // it is set again.
        if (imageGroupRow_ != nullptr) {
            list->takeTopLevelItem(list->indexOfTopLevelItem(diskRow));
            list->insertTopLevelItem(list->indexOfTopLevelItem(imageGroupRow_), diskRow);
            diskRow->setExpanded(true);
        }
    }
    auto target = std::make_unique<ScanTarget>();
    target->volume = entry;
    // Linux volumes have no letters: the row shows the entry's number and its
    // label, or its device when it has none.
    const std::string name = !entry.volumeLabel.empty()  ? entry.volumeLabel
                             : !entry.volumePath.empty() ? FileNameOf(entry.volumePath)
                                                         : std::string();
    const std::string fileSystem = entry.IsVolume() ? entry.fileSystemName : std::string("Unallocated");
    // The letter field is printed as a number, so a value of 3 with the label Data reads "3:
    // Data".
    const QStringList texts = {Q(FormatText("{f 4}{x 2}%d: %s{/f}", static_cast<int>(entry.letter), name)),
                               Q(FormatText("{f 4}%s{/f}", fileSystem)),
                               Q(FormatText("{f 4}%s{/f}", SizeOf(entry.totalBytes)))};
    QTreeWidgetItem* row = list->AddNode(diskRow, texts, removable ? "drive_usb.png" : "drive.png", QVariant());
    // The pointer stays valid after the move into targets_, and when that vector grows, because
    // just the unique_ptr moves and not the target.
    row->setData(0, kTargetRole, QVariant::fromValue(reinterpret_cast<quintptr>(target.get())));
    targets_.push_back(std::move(target));
    volumeRows_.push_back(row);
    return row;
}

// Mode 0 rebuilds the whole list, mode 2 removes disks that have gone, and mode 1 adds new disks
// and selects a removable one. The system is read afresh in each case.
void CMainWnd::FillDiskList(int mode) {
    CDiskListUI* list = DiskList();
    if (list == nullptr) return;
    VolumeEnumerator enumerator;
    enumerator.RefreshVolumes();
    std::vector<DiskVolumeInfo> entries;
    enumerator.CopyVolumes(&entries);

    if (mode == 2) {
        // A job window holds its targets and engines: the job meets the
        // device's read errors and ends with them; the rows go once it has.
        if (scanRunning_ || QApplication::activeModalWidget() != nullptr) {
            // lastEnumeration_ is left as it was, so a later call in mode 2 still compares with
            // the old list and finds the lost disks.
            removalPending_ = true;
            return;
        }
        removalPending_ = false;
        std::vector<DiskVolumeInfo> removed;
        VolumeEnumerator again;
        // Needs the list from before the change, so lastEnumeration_ may be replaced only after
        // this.
        again.FindRemovedVolumes(lastEnumeration_, &removed);
        for (const DiskVolumeInfo& gone : removed) {
            const auto disk = diskRows_.find(gone.diskNumber);
            // One lost volume removes the row of its whole disk. A second lost volume of the same
            // disk finds no entry any more and is skipped.
            if (disk == diskRows_.end()) continue;
            QTreeWidgetItem* diskRow = disk->second;
            for (int i = 0; i < diskRow->childCount(); ++i) {
                QTreeWidgetItem* child = diskRow->child(i);
                ScanTarget* target = TargetOfRow(child);
                // Each list that refers to the row or its target is cleared before the target is
                // freed, so no bare pointer to it stays behind in them.
                std::erase(volumeRows_, child);
                std::erase(lastScanTargets_, target);
                if (lastScanTarget_ == target) lastScanTarget_ = nullptr;
                std::erase_if(targets_, [target](const auto& t) { return t.get() == target; });
            }
            diskRows_.erase(disk);
            // The row goes last, since the loop above still reads its children.
            list->RemoveNode(diskRow);
        }
        lastEnumeration_ = entries;
        return;
    }

    std::set<int> knownDisks;
    // Rebuilding also drops the image group and its files. All row and target pointers are reset
    // here, because clear deletes the rows and targets_.clear frees the targets.
    if (mode == 0) {
        list->clear();
        diskRows_.clear();
        volumeRows_.clear();
        imageGroupRow_ = nullptr;
        lastScanTargets_.clear();
        lastScanTarget_ = nullptr;
        targets_.clear();
    } else {
        // A snapshot taken before rows are added. Testing diskRows_ itself would skip the second
        // volume of a new disk, because the first volume has already entered that disk.
        for (const auto& [number, row] : diskRows_) knownDisks.insert(number);
    }
    lastEnumeration_ = entries;
    QTreeWidgetItem* arrived = nullptr;
    for (const DiskVolumeInfo& entry : entries) {
        if (knownDisks.count(entry.diskNumber) != 0) continue;
        QTreeWidgetItem* row = AddVolumeRow(entry);
        // With several new removable volumes the last one is kept.
        if (mode == 1 && row != nullptr && IsRemovableDisk(entry.diskNumber)) arrived = row;
    }
    // The selection is left alone while a scan runs.
    if (arrived != nullptr && !scanRunning_) list->setCurrentItem(arrived);
}

QTreeWidgetItem* CMainWnd::AddImageRow(const QString& path) {
    CDiskListUI* list = DiskList();
    if (list == nullptr) return nullptr;
    // The group row is made with the first image and reused for later ones.
    if (imageGroupRow_ == nullptr) {
        imageGroupRow_ = list->AddNode(nullptr,
                                       {QStringLiteral("{f 7}{x 5}{i image_files.png 1 0}{x 2}Image File{/f}"),
                                        QString(), QString()},
                                       QString(), QStringLiteral("ImageFile"));
    }
    std::uint64_t bytes = 0;
    (void)GetFileSize64(path.toStdString(), &bytes);  // an unreadable size shows 0 Bytes
    const QStringList texts = {Q(FormatText("{f 5}%s{/f}", FileNameOf(path.toStdString()))), QString(),
                               Q(FormatText("{f 5}%s{/f}", SizeOf(bytes)))};
    QTreeWidgetItem* row = list->AddNode(imageGroupRow_, texts, QStringLiteral("image_file.png"), QVariant());
    row->setToolTip(0, path);
    auto target = std::make_unique<ScanTarget>();
    // Stored as an absolute path, so a later change of the working directory does not matter.
    target->imagePath = QFileInfo(path).absoluteFilePath().toStdString();
    // The counter is not reset when FillDiskList clears the list, so images added afterwards go on
    // from the last number.
    target->imageNumber = static_cast<std::uint16_t>(++nextImageNumber_);
    row->setData(0, kTargetRole, QVariant::fromValue(reinterpret_cast<quintptr>(target.get())));
    targets_.push_back(std::move(target));
    volumeRows_.push_back(row);
    imageGroupRow_->setExpanded(true);
    return row;
}

// Hides the rows without removing them; their targets stay in targets_.
void CMainWnd::ShowImageRows(bool shown) {
    if (imageGroupRow_ != nullptr) imageGroupRow_->setHidden(!shown);
}

// A disk or group row leaves the panel and rowSelected_ as they were.
void CMainWnd::ShowRowInfo() {
    QTreeWidgetItem* row = CurrentLeafRow();
    ScanTarget* target = TargetOfRow(row);
    if (row == nullptr || row->childCount() > 0 || target == nullptr) return;
    rowSelected_ = true;
    // An image fills two of the six texts. The other four stay empty and are still written below,
    // which clears what a volume left there.
    QString texts[6];
    if (target->volume) {
        const DiskVolumeInfo& v = *target->volume;
        // A real letter is shown as a character and any other value as a number: 67 gives C, 3
        // gives 3.
        texts[0] = Q(FormatText(IsLetter(v.letter) ? "%s %c" : "%s %d", Utf8Msg("MSG0203"), static_cast<int>(v.letter)));
        texts[1] = v.volumeLabel.empty() ? Q(Utf8Msg("MSG0204")) : Q(FormatText("%s %s", Utf8Msg("MSG0204"), v.volumeLabel));
        texts[2] = Q(FormatText("%s %s", Utf8Msg("MSG0205"), v.fileSystemName));
        texts[3] = Q(FormatText("%s %s", Utf8Msg("MSG0206"), SizeOf(v.totalBytes)));
        texts[4] = Q(FormatText("%s %s", Utf8Msg("MSG0207"), SizeOf(v.usedBytes)));
        texts[5] = Q(FormatText("%s %s", Utf8Msg("MSG0208"), SizeOf(v.freeBytes)));
    } else {
        // The image's size is read from the file at each selection, so the panel follows a file
        // that has changed.
        std::uint64_t bytes = 0;
        (void)GetFileSize64(target->imagePath, &bytes);
        texts[0] = Q(FormatText("%s %s", Utf8Msg("MSG0209"), target->imagePath));
        texts[1] = Q(FormatText("%s %s", Utf8Msg("MSG0210"), SizeOf(bytes)));
    }
    for (int i = 0; i < 6; ++i) {
        if (auto* label = skin_.Find<QLabel>(QStringLiteral("Label%1").arg(i + 1))) {
            // Long paths end in an ellipsis; the tooltip keeps the whole text.
            label->setText(label->fontMetrics().elidedText(texts[i], Qt::ElideRight, 220));
            label->setToolTip(texts[i]);
            label->setAccessibleName(texts[i]);
        }
    }
}

// A row with children opens or closes. A leaf row acts like the scan button, but just in work mode
// 0.
void CMainWnd::OnDiskListDoubleClick(QTreeWidgetItem* row) {
    if (row == nullptr) return;
    if (row->childCount() > 0) {
        row->setExpanded(!row->isExpanded());
    } else if (workMode_ == 0 && TargetOfRow(row) != nullptr) {
        OnClick(QStringLiteral("BtnScan"));
    }
}

}  // namespace sl::ui
