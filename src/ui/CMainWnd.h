#pragma once
// The one top-level window: the start page (what to look for), the disk page
// (where to look), the file-type page and the results page. It starts every
// job in a modal job window of its own; the workers report the end of a scan
// (1025) and of a search (1026) by posted messages, and a language change
// arrives as 1030.

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ScanTarget.h"
#include "jobs/FileTypeCatalogue.h"
#include "jobs/RecoverJob.h"
#include "scanlog/ScanLogRecord.h"
#include "scanlog/ScanSession.h"
#include "ui/FoundFileModel.h"
#include "ui/kit/SkinLayout.h"

class QTreeWidgetItem;

namespace sl::ui {

class CDiskListUI;
class CFileTreeUI;
class PreviewPane;

inline constexpr int kMessageLanguageChanged = 1030;

class CMainWnd : public QWidget {
public:
    CMainWnd();
    ~CMainWnd() override;

    // Every control the window uses, looked up once when the layout is loaded.
    static const QStringList& ControlNames();
    SkinLayout& Skin() { return skin_; }

    // Posts one of the window's messages (1025, 1026, 1030) to it.
    void PostMessageToWindow(int message);

    int CurrentPage() const;
    int WorkMode() const { return workMode_; }
    int ScanKind() const { return scanKind_; }

    // The disk list: 0 from scratch, 1 after devices arrived, 2 after they left.
    void FillDiskList(int mode);
    bool RemovalPending() const { return removalPending_; }
    // A row for one entry of the enumeration (under its disk's row) with its target.
    QTreeWidgetItem* AddVolumeRow(const DiskVolumeInfo& entry);
    // A new image-file row with its target; returns the row.
    QTreeWidgetItem* AddImageRow(const QString& path);
    CDiskListUI* DiskList() const;
    const std::vector<std::unique_ptr<ScanTarget>>& Targets() const { return targets_; }

    const FoundFileTable& FoundRecords() const { return foundRecords_; }
    // The ticked files, keyed for the recover job.
    Selection CurrentSelection() const;
    // The same as the recover job reads it, without a copy of each record.
    TickedSelection TickedFiles() const;
    std::size_t SelectedCount() const { return ticks_.Count(); }
    // Shows found files on the results page as a finished search does;
    // message (a damaged log, say) goes to the summary line.
    void ShowFoundFiles(FoundFileTable table, const QString& message = {});
    FoundFileModel* FileModel() const { return fileModel_; }
    Qt::CheckState HeaderBoxState() const;
    // A click on a header column of the file list.
    void SortFileList(int column);
    int SortTag(int column) const { return sortTags_[column]; }
    const SelectedTypes& ChosenTypes() const { return selectedTypes_; }
    const QString& RecoverFolder() const { return recoverFolder_; }
    // The results page's preview pane.
    PreviewPane* Preview();

    // Dialogs the flow asks, replaceable for unattended runs and tests.
    struct Dialogs {
        std::function<QString(QWidget*)> pickRecoverFolder;
        std::function<QString(QWidget*)> pickImageFile;
        std::function<QString(QWidget*, const QString& proposed)> pickImageDestination;
        std::function<void(const QString& folder)> openFolder;
    };
    static void SetDialogs(Dialogs dialogs);
    static Dialogs& CurrentDialogs();

    // The last job window's close code, for the flow's callers.
    int LastScanCloseCode() const { return lastScanCloseCode_; }
    int LastRecoverCloseCode() const { return lastRecoverCloseCode_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OnNotify(const Notification& n);
    void OnClick(const QString& name);
    void OnInit();
    void SetStartPageTexts();
    void ShowPage(int page);
    void SetBannerTexts(int page);
    void EnterDiskPage();
    void GoBack();
    void ApplyCategoryRules(const QString& sender, QObject* control);
    void SyncMasterBox();

    void StartScan();
    void OnScanFinished();
    void OnSearchFinished();
    void StartRecovery();
    void LoadImageFile();
    void CreateImage();
    void Relocalise();
    void ShowAssistMenu();

    // The disk page.
    void ShowRowInfo();
    void OnDiskListDoubleClick(QTreeWidgetItem* row);
    ScanTarget* TargetOfRow(QTreeWidgetItem* row) const;
    QTreeWidgetItem* CurrentLeafRow() const;
    void ShowImageRows(bool shown);
    void RetryPendingRemoval();
    void ApplyFileListTitles();

    // The results page.
    void GroupFoundRecords();
    void FillTypeTree();
    void ListTypeFiles(QTreeWidgetItem* node);
    const std::vector<std::uint32_t>* RecordsOfNode(QTreeWidgetItem* node) const;
    void OnFileListCheck(int row);
    void OnTypeNodeCheck(QTreeWidgetItem* node);
    void OnAllListCheck(bool checked);
    void SetHeaderBox(Qt::CheckState state);
    void ShowSelectionInfo();
    void ShowPreview(int row);

    SkinLayout skin_;
    std::vector<std::unique_ptr<ScanTarget>> targets_;
    QString recoverFolder_;
    // What the search job hands back, moved into the compact table at its end.
    FoundFileTable foundRecords_;
    TickSet ticks_;
    FoundFileModel* fileModel_ = nullptr;
    PreviewPane* previewPane_ = nullptr;
    QTreeWidgetItem* listedNode_ = nullptr;
    std::map<std::string, std::vector<std::uint32_t>> recordsByType_;
    SelectedTypes selectedTypes_;
    std::vector<DiskVolumeInfo> lastEnumeration_;
    std::map<int, QTreeWidgetItem*> diskRows_;
    std::vector<QTreeWidgetItem*> volumeRows_;
    QTreeWidgetItem* imageGroupRow_ = nullptr;
    std::vector<ScanTarget*> lastScanTargets_;
    ScanTarget* lastScanTarget_ = nullptr;
    // The session of the last quick scan, whose logs go at the next scan.
    std::shared_ptr<ScanSession> lastQuickScanSession_;
    int scanKind_ = 1;
    int lastScanKind_ = 1;
    int workMode_ = 0;
    int nextImageNumber_ = 1000;
    Qt::CheckState headerBoxState_ = Qt::Unchecked;
    int sortTags_[FoundFileModel::kColumnCount] = {};
    int lastScanCloseCode_ = 0;
    int lastRecoverCloseCode_ = 0;
    bool rowSelected_ = false;
    bool startedFromTypePage_ = false;
    bool scanRunning_ = false;
    // A device left while a job window was open.
    bool removalPending_ = false;
    bool wasMaximised_ = false;
};

}  // namespace sl::ui
