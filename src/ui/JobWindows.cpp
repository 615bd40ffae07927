// The job windows. Each runs its job on one worker thread; the worker reports
// to a queued view, whose merged batches reach the window on the GUI thread a
// few times a second. The cancel question is asked on the GUI thread while
// the job's lock is held, so the worker waits at its next report.

#include "ui/JobWindows.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QSizeGrip>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>

#include <memory>
#include <thread>

#include "core/ScanJob.h"
#include "jobs/ImageJob.h"
#include "jobs/SearchJob.h"
#include "ui/CMainWnd.h"
#include "ui/CMessageBox.h"
#include "ui/CPopUpWnd.h"
#include "ui/JobWindowClasses.h"
#include "ui/RecoverDetailModel.h"
#include "ui/app/AppData.h"
#include "ui/kit/UiTexts.h"

namespace sl::ui {

// Puts scan, search, recover and image jobs behind modal progress windows. A launcher builds the
// window on its stack, sets a post handler if it has one, then creates and shows it; OnInit starts
// the thread that calls RunJob. The view's signals then carry texts, progress and rows to Apply,
// completion messages to the post handler and the close code to OnJobClosed, which joins the
// thread before it ends the dialog. The recover window instead stays open after its copy, so it
// joins and closes on paths of its own.
CJobWnd::CJobWnd(QWidget* owner, const QString& skinFile, const QString& section, QStringList controls)
    : CPopUpWnd(owner, skinFile, section),
      view_(new QueuedJobView(this)),
      messages_(UiTexts::Instance().Section("Messages")),
      controls_(std::move(controls)) {
    // The box has this window as its parent and its result goes straight back to the job as the
    // answer. The asker's first argument is not used here.
    view_->setAsker([this](const std::string&, const std::string& text) {
        return CMessageBox::Show(kBoxQuestion, this, QString::fromStdString(text));
    });
    // Passing this as the context object ties the slot to the window: it runs in the window's
    // thread and the connection ends when the window is destroyed.
    connect(view_, &QueuedJobView::updated, this, [this](const JobViewUpdate& batch) { Apply(batch); });
    // post_ is looked up when a message arrives, not when the signal is connected, so SetPost may
    // come after construction. The recover and image launchers set no handler, and their messages
    // are dropped here.
    connect(view_, &QueuedJobView::posted, this, [this](int message) {
        if (post_) post_(message);
    });
    connect(view_, &QueuedJobView::closed, this, [this](int code) { OnJobClosed(code); });
}

// Destroying a std::thread that is still joinable ends the program, so the join has to come before
// worker_ goes.
CJobWnd::~CJobWnd() { JoinWorker(); }

// Derived constructors call this while they build their job, which works because the base
// constructor has already filled messages_. The returned function shares ownership of its table,
// so the texts live as long as the last copy of the function, whatever happens to the window.
TextSource CJobWnd::Messages() const {
    // The worker reads its own copy of the texts: the tables of the GUI
    // thread may change under it.
    auto table = std::make_shared<const TextTable>(messages_);
    // An unknown key gives an empty string.
    return [table](const std::string& key) {
        const auto it = table->find(key);
        return it == table->end() ? std::string() : it->second;
    };
}

// The thread starts here and not in the constructor because RunJob is virtual and uses the derived
// class's job_, which does not exist yet while the base is being built. Controls are bound and
// labelled first, so the first batch finds them ready.
void CJobWnd::OnInit() {
    Skin().Bind(controls_);
    ApplyLanguageSection(LanguageSection());
    // Raised before the thread exists, so that there is no moment with a live worker and the flag
    // down; OnClick would ignore a cancel in such a moment.
    running_ = true;
    worker_ = std::thread([this] { RunJob(); });
}

namespace {
// One observer shared by the job windows, made on first use. A function-local static avoids
// depending on the order in which globals are set up.
CJobWnd::BatchObserver& Observer() {
    static CJobWnd::BatchObserver observer;
    return observer;
}
}  // namespace

// An empty function switches observing off, since Apply tests it before the call.
void CJobWnd::SetBatchObserver(BatchObserver observer) { Observer() = std::move(observer); }

// Runs on the GUI thread. A batch holds just what changed, so a control it does not name keeps its
// state. Texts, visibility, progress and rows are applied first and the observer is called last,
// so it sees the window as the user will.
void CJobWnd::Apply(const JobViewUpdate& batch) {
    ++batchesApplied_;
    for (auto it = batch.texts.constBegin(); it != batch.texts.constEnd(); ++it) {
        auto* label = Skin().Find<QLabel>(it.key());
        // The elided text is cut to the label's present width but not below 120 pixels, so a label
        // that is still very narrow does not lose nearly all its text: a width of 40 cuts at 120,
        // a width of 300 cuts at 300.
        if (label != nullptr && (it.key() == QLatin1String("stage") || it.key() == QLatin1String("current"))) {
            // One line: a long path loses its middle, the tooltip keeps it whole.
            label->setText(label->fontMetrics().elidedText(it.value(), Qt::ElideMiddle, std::max(120, label->width())));
            label->setToolTip(it.value());
        } else if (label != nullptr) {
            label->setText(it.value());
            label->setToolTip(it.value());
        } else {
            // Names that give no QLabel, such as a button's, take the skin's general route and get
            // no tooltip.
            Skin().SetControlText(it.key(), it.value());
        }
    }
    for (auto it = batch.visible.constBegin(); it != batch.visible.constEnd(); ++it) {
        // Hiding a modal window would end its loop; it stays behind the question instead.
        if (it.key() == QLatin1String("window")) continue;
        if (QWidget* w = Skin().Control(it.key())) w->setVisible(it.value());
    }
    // A negative value means that the batch brings no new progress, and the bar stays where it is.
    if (batch.progress >= 0) {
        if (auto* bar = Skin().Find<QProgressBar>("progress")) bar->setValue(batch.progress);
    }
    // The base AddRows ignores rows; the recover window overrides it to fill its detail list.
    if (!batch.rows.isEmpty()) AddRows(batch.rows);
    if (Observer()) Observer()(*this, batch);
}

// Joins before done, because done ends the modal loop and the launcher then destroys the window
// together with the job the worker is using.
void CJobWnd::OnJobClosed(int code) {
    JoinWorker();
    done(code);
}

// Blocks the calling thread until RunJob returns, so call it when the worker is ending or has
// ended, and not from the worker, since a thread cannot join itself. Repeated calls are fine:
// after the first join the thread is no longer joinable and just the flag is written again.
void CJobWnd::JoinWorker() {
    if (worker_.joinable()) worker_.join();
    running_ = false;
}

// Both names count as handled even when no worker runs, so a late second click does nothing.
bool CJobWnd::OnClick(const QString& name) {
    if (name == QLatin1String("cancelbtn") || name == QLatin1String("closebtn")) {
        // The worker closes the window once it has stopped.
        if (running_) CancelJob();
        return true;
    }
    return false;
}

// ---- scan

CScanProcessWnd::CScanProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets, int scanKind,
                                 EngineMaker makeEngine)
    : CJobWnd(owner, QStringLiteral("ScanProcessWnd.ui"), QStringLiteral("ScanWnd"),
              {"Title", "stage", "percent", "time", "progress", "sectors", "totalfile", "rate", "cancelbtn",
               "closebtn"}),
      job_(std::move(targets), scanKind, *view_, Messages(), std::move(makeEngine)) {
    // The one-time notice goes out when the first scan window is made.
    static QNetworkAccessManager* network = new QNetworkAccessManager(qApp);
    // The network manager is static and belongs to the application, so a request can outlive this
    // window. The call is made for each scan window, which leaves the limit of one notice to the
    // called function.
    SendFirstUseNoticeOnce(*network);
}

// Runs on the worker thread, while CancelJob below is called from a click on the GUI thread.
void CScanProcessWnd::RunJob() { job_.Run(); }
// Does not close the window; that happens when the view's closed signal reaches OnJobClosed.
void CScanProcessWnd::CancelJob() { job_.Cancel(); }

// ---- search

CSearchProcessWnd::CSearchProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets, std::string filter,
                                     std::vector<ScanLogRecord>& found)
    : CJobWnd(owner, QStringLiteral("SearchProcessWnd.ui"), QStringLiteral("SearchProcessWnd"),
              {"Title", "stage", "percent", "progress", "cancelbtn"}),
      job_(std::move(targets), std::move(filter), *view_, Messages(), found) {}

// The sink is the caller's own object, passed by reference, so it must outlive the window and its
// worker.
CSearchProcessWnd::CSearchProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets, std::string filter,
                                     IFoundFileSink& sink)
    : CJobWnd(owner, QStringLiteral("SearchProcessWnd.ui"), QStringLiteral("SearchProcessWnd"),
              {"Title", "stage", "percent", "progress", "cancelbtn"}),
      job_(std::move(targets), std::move(filter), *view_, Messages(), sink) {}

void CSearchProcessWnd::RunJob() { job_.Run(); }
void CSearchProcessWnd::CancelJob() { job_.Cancel(); }

// ---- recover

namespace {

// The window lists every row as it comes; the job keeps no list of its own.
RecoverOptions WindowRecoverOptions() {
    RecoverOptions options;
    options.keepOutcomes = false;
    return options;
}

}  // namespace

// folder_ must be declared before job_ in the class: members are initialised in that order, and
// job_ moves recoverFolder away after folder_ has copied it. The model is a child of the window,
// which deletes it.
template <class AnySelection>
CRecoverProcessWnd::CRecoverProcessWnd(Made, QWidget* owner, std::vector<ScanTarget*> targets,
                                       const AnySelection& selection, std::string recoverFolder)
    : CJobWnd(owner, QStringLiteral("RecoverProcessWnd.ui"), QStringLiteral("RecoverProcessWnd"),
              {"Title", "current", "recovered", "percent", "progress", "OpenBtn", "FinishBtn", "CancelBtn",
               "DetailBtn", "DetailList", "closebtn"}),
      folder_(QString::fromStdString(recoverFolder)),
      job_(std::move(targets), selection, std::move(recoverFolder), *view_, Messages(), WindowRecoverOptions()),
      detailModel_(new RecoverDetailModel(this)) {}

// The Made tag selects the private template. Without it, this call would match this same
// constructor again and delegate to itself.
CRecoverProcessWnd::CRecoverProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets,
                                       const IRecoverSelection& selection, std::string recoverFolder)
    : CRecoverProcessWnd(Made{}, owner, std::move(targets), selection, std::move(recoverFolder)) {}

CRecoverProcessWnd::CRecoverProcessWnd(QWidget* owner, std::vector<ScanTarget*> targets,
                                       const Selection& selection, std::string recoverFolder)
    : CRecoverProcessWnd(Made{}, owner, std::move(targets), selection, std::move(recoverFolder)) {}

void CRecoverProcessWnd::OnInit() {
    // The list draws only the rows in sight, from the model's compact store.
    auto* list = Skin().Find<QAbstractItemView>("DetailList");
    // Item widgets such as QTreeWidget own their model and do not accept another. With such a list
    // the rows still reach detailModel_, but the later column fitting finds a foreign model and
    // returns.
    if (list != nullptr && (qobject_cast<QTableView*>(list) != nullptr || qobject_cast<QTreeView*>(list) != nullptr) &&
        !list->inherits("QTreeWidget") && !list->inherits("QTableWidget")) {
        // The model comes before the header settings, because the sections they address exist only
        // once the view has a model.
        list->setModel(detailModel_);
        Skin().NameHeader("File", detailModel_, RecoverDetailModel::kFile);
        Skin().NameHeader("Status", detailModel_, RecoverDetailModel::kStatus);
        list->setTextElideMode(Qt::ElideRight);
        QHeaderView* header = nullptr;
        if (auto* table = qobject_cast<QTableView*>(list)) {
            header = table->horizontalHeader();
            // Every row as high as one line of the tree lists, and never measured.
            QHeaderView* rows = table->verticalHeader();
            rows->setSectionResizeMode(QHeaderView::Fixed);
            // Text height plus 6 pixels, but at least 22: a height of 14 gives 22, a height of 20
            // gives 26.
            rows->setDefaultSectionSize(std::max(22, table->fontMetrics().height() + 6));
            rows->setMinimumSectionSize(1);
        } else {
            auto* tree = static_cast<QTreeView*>(list);
            tree->setRootIsDecorated(false);
            // With uniform heights the tree need not ask for the height of each row, which matters
            // for long lists.
            tree->setUniformRowHeights(true);
            header = tree->header();
        }
        header->setHighlightSections(false);
        header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        header->setStretchLastSection(false);
        // The file column takes whatever width is left, while the status column keeps the width
        // FitStatusColumn gives it. That is why the last section must not stretch.
        header->setSectionResizeMode(RecoverDetailModel::kFile, QHeaderView::Stretch);
        header->setSectionResizeMode(RecoverDetailModel::kStatus, QHeaderView::Fixed);
        // The starting width covers the success text; AddRows then widens it for failure texts and
        // never narrows it.
        statusTextWidth_ = list->fontMetrics().horizontalAdvance(QStringLiteral("Success"));
    }
    // Kept as the window's minimum size and as the size ToggleDetails returns to.
    initialSize_ = size();
    // This window alone can be resized, from its corner.
    setMinimumSize(initialSize_);
    if (auto* buttons = Skin().Root() != nullptr ? Skin().Root()->findChild<QHBoxLayout*>("Buttons") : nullptr) {
        auto* grip = new QSizeGrip(this);
        grip->setAccessibleName(QStringLiteral("Resize"));
        buttons->addWidget(grip, 0, Qt::AlignBottom | Qt::AlignRight);
    }
    // Comes last because it starts the worker, and the list, model and sizes should be in place by
    // then.
    CJobWnd::OnInit();
}

// The join is queued to the GUI thread, as the worker cannot join itself. It also lowers running_,
// after which a cancel click no longer reaches the job.
void CRecoverProcessWnd::RunJob() {
    job_.Run();
    // The window stays open with Finish shown; the worker's part is over.
    QMetaObject::invokeMethod(this, [this] { JoinWorker(); }, Qt::QueuedConnection);
}

// When Cancel returns true the window waits for the worker and closes with code 2; when it returns
// false the window stays open. Finishing closes with code 1.
void CRecoverProcessWnd::CancelJob() {
    if (job_.Cancel()) {
        JoinWorker();
        done(2);
    }
}

// The Finish button's visibility, set by a batch in Apply, is the record of completion, so ask on
// the GUI thread. isHidden is used because isVisible would also be false whenever the window
// itself is not shown.
bool CRecoverProcessWnd::Finished() const {
    QWidget* finish = const_cast<CRecoverProcessWnd*>(this)->Skin().Control("FinishBtn");
    return finish != nullptr && !finish->isHidden();
}

// Replaces the base handling entirely, so the cancel names are dealt with here too. Opening the
// folder leaves the window open.
bool CRecoverProcessWnd::OnClick(const QString& name) {
    if (name == QLatin1String("OpenBtn")) {
        CMainWnd::CurrentDialogs().openFolder(folder_);
        return true;
    }
    if (name == QLatin1String("FinishBtn")) {
        JoinWorker();
        done(1);
        return true;
    }
    if (name == QLatin1String("DetailBtn")) {
        ToggleDetails();
        return true;
    }
    if (name == QLatin1String("CancelBtn") || name == QLatin1String("closebtn") || name == QLatin1String("cancelbtn")) {
        // Once the copy has finished, Cancel and the close button mean the same as Finish and give
        // code 1, not 2.
        if (Finished()) {
            JoinWorker();
            done(1);
        } else if (running_) {
            CancelJob();
        }
        return true;
    }
    return false;
}

// Escape asks the same question as Cancel while the copy runs.
void CRecoverProcessWnd::OnEscape() { OnClick(QStringLiteral("CancelBtn")); }

void CRecoverProcessWnd::ToggleDetails() {
    QWidget* list = Skin().Control("DetailList");
    if (list == nullptr) return;
    detailShown_ = !detailShown_;
    list->setVisible(detailShown_);
    // The list takes the room the larger window gains.
    if (auto* body = qobject_cast<QBoxLayout*>(list->parentWidget()->layout())) {
        body->setStretchFactor(list, detailShown_ ? 1 : 0);
    }
    // Sizes are worked out from initialSize_, not the present size, so repeated toggling does not
    // make the window grow: 500 by 250 becomes 650 by 550 and then goes back. A size the user
    // dragged is dropped.
    resize(detailShown_ ? QSize(initialSize_.width() + 150, initialSize_.height() + 300) : initialSize_);
    CentreOverParent();
    // Comes after the resize, as the column's limit depends on the list's new width.
    FitStatusColumn();
}

void CRecoverProcessWnd::AddRows(const QList<DetailRow>& rows) {
    detailModel_->AddRows(rows);
    auto* list = Skin().Find<QAbstractItemView>("DetailList");
    if (list == nullptr || list->model() != detailModel_) return;
    // A batch's failures mostly share their texts: a few measured are enough.
    const QFontMetrics metrics = list->fontMetrics();
    int measured = 0;
    const int before = statusTextWidth_;
    for (const DetailRow& row : rows) {
        // Success rows need no measuring, since their text set the starting width in OnInit.
        if (!RecoverDetailStore::IsFailure(row)) continue;
        statusTextWidth_ = std::max(statusTextWidth_, metrics.horizontalAdvance(row.status));
        // At most 64 failures are measured in a batch, so with 1000 failures the last 936 do not
        // affect the width.
        if (++measured == 64) break;
    }
    if (statusTextWidth_ != before) FitStatusColumn();
}

// The column's limit is a share of the list's width, so it is worked out again on each resize.
// Before OnInit has set the model this changes nothing.
void CRecoverProcessWnd::resizeEvent(QResizeEvent* event) {
    CJobWnd::resizeEvent(event);
    FitStatusColumn();
}

void CRecoverProcessWnd::FitStatusColumn() {
    auto* list = Skin().Find<QAbstractItemView>("DetailList");
    if (list == nullptr || list->model() != detailModel_) return;
    QHeaderView* header = nullptr;
    if (auto* table = qobject_cast<QTableView*>(list)) header = table->horizontalHeader();
    if (auto* tree = qobject_cast<QTreeView*>(list)) header = tree->header();
    if (header == nullptr) return;
    const int title = header->sectionSizeHint(RecoverDetailModel::kStatus);
    // The text gets 16 pixels of room, the limit is two fifths of the list, and the title always
    // fits. With a title of 60, a text of 300 and a list of 500, 316 is wanted and 200 is given;
    // with a list of 100 the title's 60 wins over 40.
    const int wanted = std::max(title, statusTextWidth_ + 16);
    const int width = std::min(wanted, std::max(title, list->viewport()->width() * 2 / 5));
    if (header->sectionSize(RecoverDetailModel::kStatus) != width) header->resizeSection(RecoverDetailModel::kStatus, width);
}

// ---- disk image

CCreateImageProcessWnd::CCreateImageProcessWnd(QWidget* owner, std::string imagePath, int wholeDiskNumber,
                                               std::vector<const ScanTarget*> sources)
    : CJobWnd(owner, QStringLiteral("CreateImageProcessWnd.ui"), QStringLiteral("CreateImageWnd"),
              {"Title", "stage", "percent", "time", "progress", "sectors", "cancelbtn", "closebtn"}),
      job_(std::move(imagePath), wholeDiskNumber, std::move(sources), *view_, Messages()) {}

void CCreateImageProcessWnd::RunJob() { job_.Run(); }
void CCreateImageProcessWnd::CancelJob() { job_.Cancel(); }

// ---- launchers

int RunScanWindow(QWidget* owner, std::vector<ScanTarget*> targets, int scanKind, PostToOwner post,
                  std::shared_ptr<ScanSession>* session) {
    // The post handler is set before Create and ShowModal, so it is in place before the worker can
    // report.
    CScanProcessWnd window(owner, std::move(targets), scanKind);
    window.SetPost(std::move(post));
    window.Create(450, 250);
    const int closeCode = window.ShowModal();
    // Taken after the modal loop but before the window and its job are destroyed; the shared
    // pointer then keeps the session alive for the caller.
    if (session != nullptr) *session = window.Job().SharedSession();
    return closeCode;
}

int RunSearchWindow(QWidget* owner, std::vector<ScanTarget*> targets, std::string filter, IFoundFileSink& found,
                    PostToOwner post) {
    CSearchProcessWnd window(owner, std::move(targets), std::move(filter), found);
    window.SetPost(std::move(post));
    window.Create(450, 220);
    return window.ShowModal();
}

int RunRecoverWindow(QWidget* owner, std::vector<ScanTarget*> targets, const IRecoverSelection& selection,
                     std::string recoverFolder) {
    // The selection is passed by reference and has to stay alive until this function returns.
    CRecoverProcessWnd window(owner, std::move(targets), selection, std::move(recoverFolder));
    window.Create(500, 250);
    return window.ShowModal();
}

int RunCreateImageWindow(QWidget* owner, std::string imagePath, int wholeDiskNumber,
                         std::vector<const ScanTarget*> sources) {
    CCreateImageProcessWnd window(owner, std::move(imagePath), wholeDiskNumber, std::move(sources));
    window.Create(450, 250);
    return window.ShowModal();
}

}  // namespace sl::ui
