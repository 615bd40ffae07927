#pragma once
// The job window classes (JobWindows.h has the launchers the main window uses).

#include <QStringList>

#include <atomic>
#include <thread>

#include "core/ScanJob.h"
#include "i18n/LanguageManager.h"
#include "jobs/ImageJob.h"
#include "jobs/RecoverJob.h"
#include "jobs/SearchJob.h"
#include "ui/CPopUpWnd.h"
#include "ui/JobWindows.h"
#include "ui/app/QueuedJobView.h"

namespace sl::ui {

class RecoverDetailModel;

// A job window: looks up its controls and starts the worker on "windowinit",
// shows the merged batches of the job's view, and closes with the job's code.
class CJobWnd : public CPopUpWnd {
public:
    CJobWnd(QWidget* owner, const QString& skinFile, const QString& section, QStringList controls);
    ~CJobWnd() override;

    void SetPost(PostToOwner post) { post_ = std::move(post); }
    QueuedJobView& View() { return *view_; }
    const QStringList& ControlNames() const { return controls_; }
    // Batches shown so far (a fast engine's reports are merged into few).
    int BatchesApplied() const { return batchesApplied_; }
    bool Running() const { return running_; }

    // Sees every batch a job window shows (the screenshot tour and tests).
    using BatchObserver = std::function<void(CJobWnd& window, const JobViewUpdate& batch)>;
    static void SetBatchObserver(BatchObserver observer);

protected:
    void OnInit() override;
    bool OnClick(const QString& name) override;
    // Escape does nothing while a scan, search or copy runs.
    void OnEscape() override {}

    virtual void RunJob() = 0;
    virtual void CancelJob() = 0;
    virtual void AddRows(const QList<DetailRow>& rows) { (void)rows; }
    virtual void OnJobClosed(int code);

    TextSource Messages() const;
    void JoinWorker();

    QueuedJobView* view_;
    std::atomic<bool> running_{false};

private:
    void Apply(const JobViewUpdate& batch);

    TextTable messages_;
    QStringList controls_;
    PostToOwner post_;
    std::thread worker_;
    int batchesApplied_ = 0;
};

class CScanProcessWnd : public CJobWnd {
public:
    CScanProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets, int scanKind,
                    EngineMaker makeEngine = nullptr);
    ScanJob& Job() { return job_; }

protected:
    void RunJob() override;
    void CancelJob() override;

private:
    ScanJob job_;
};

class CSearchProcessWnd : public CJobWnd {
public:
    CSearchProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets, std::string filter,
                      std::vector<ScanLogRecord>& found);
    CSearchProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets, std::string filter, IFoundFileSink& sink);

protected:
    void RunJob() override;
    void CancelJob() override;

private:
    SearchJob job_;
};

class CRecoverProcessWnd : public CJobWnd {
public:
    CRecoverProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets, const IRecoverSelection& selection,
                       std::string recoverFolder);
    CRecoverProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets, const Selection& selection,
                       std::string recoverFolder);
    RecoverJob& Job() { return job_; }
    bool Finished() const;
    // The rows of the detail list.
    const RecoverDetailModel& DetailModel() const { return *detailModel_; }

protected:
    void OnInit() override;
    bool OnClick(const QString& name) override;
    void OnEscape() override;
    void RunJob() override;
    void CancelJob() override;
    void AddRows(const QList<DetailRow>& rows) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Made {};
    // What both public constructors do, with either kind of selection.
    template <class AnySelection>
    CRecoverProcessWnd(Made, QWidget* owner, std::vector<ScanTarget*> targets, const AnySelection& selection,
                       std::string recoverFolder);
    void ToggleDetails();
    // The status column as wide as its widest text, but never more than a
    // share of the list: the file's path is what the list is read for.
    void FitStatusColumn();

    QString folder_;
    RecoverJob job_;
    RecoverDetailModel* detailModel_;
    int statusTextWidth_ = 0;
    QSize initialSize_;
    bool detailShown_ = false;
};

class CCreateImageProcessWnd : public CJobWnd {
public:
    CCreateImageProcessWnd(QWidget* owner, std::string imagePath, int wholeDiskNumber,
                           std::vector<const ScanTarget*> sources);

protected:
    void RunJob() override;
    void CancelJob() override;

private:
    ImageJob job_;
};

}  // namespace sl::ui
