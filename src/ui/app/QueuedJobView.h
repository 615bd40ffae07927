#pragma once
// A job's view for the desktop application. The worker reports at whatever
// rate the engine calls back; the window sees at most a few merged batches a
// second on the GUI thread, so a million reports never flood the event loop.
//
// Threads: the object lives on the GUI thread (create it there). The worker
// may call every IJobView function; the GUI thread may call Ask (the cancel
// question through JobControl::ConfirmCancel). The view's own mutex is held
// only to merge or take pending changes, never while a signal is emitted or
// the asker runs, so neither side can wait on the other through it.
//
// Lifetime: destroy the view only after the worker has ended (joined); a
// worker still inside a call would use a destroyed object. Deliveries still
// queued when the view goes are dropped.

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/JobView.h"

namespace sl::ui {

struct DetailRow {
    QString path;
    QString status;
    bool failed = false;
};

// Everything that changed since the last delivery, in one batch.
struct JobViewUpdate {
    QHash<QString, QString> texts;  // control name -> latest text
    QHash<QString, bool> visible;   // control name -> latest visibility
    int progress = -1;              // latest progress, -1 = unchanged
    QList<DetailRow> rows;          // detail rows added since the last batch, in order
};

// An IJobView a worker thread may call at any rate. Updates are merged and
// delivered on the GUI thread at most maxBatchesPerSecond times a second;
// Post and Close are delivered in order after flushing pending updates.
class QueuedJobView : public QObject, public sl::IJobView {
    Q_OBJECT
public:
    explicit QueuedJobView(QObject* parent = nullptr, int maxBatchesPerSecond = 8);
    ~QueuedJobView() override;

    // Answers Ask on the GUI thread (the worker waits); called directly when
    // Ask comes from the GUI thread itself (the cancel question). Without an
    // asker every question is answered 0. Set it on the GUI thread.
    void setAsker(std::function<int(const std::string& key, const std::string& text)> asker);

    // A GUI-thread Ask answered 1 is a confirmed cancel: JobControl then
    // blocks the GUI thread until the worker has finished, so a question the
    // worker asks from then on cannot be shown. It is answered with this
    // reply instead of waiting for ever. 1 by default: the question a worker
    // asks (continue a saved scan?) then leaves the saved scan in place,
    // where 0 would delete it without the user having seen the question.
    void setReplyWhileCancelling(int reply);

    void SetText(const std::string& control, const std::string& text) override;
    void SetVisible(const std::string& control, bool visible) override;
    void SetProgress(int value) override;
    void AddDetailRow(const std::string& path, const std::string& status, bool failed) override;
    int Ask(const std::string& messageKey, const std::string& text) override;
    void Post(int message) override;
    void Close(int closeCode) override;

    int maxBatchesPerSecond() const { return maxBatchesPerSecond_; }

signals:
    void updated(const sl::ui::JobViewUpdate& batch);  // GUI thread
    void posted(int message);                          // GUI thread
    void closed(int closeCode);                        // GUI thread, after the last batch

private:
    // Control changes merged on the worker side; converted to Qt text only
    // when delivered, so the worker's hot path does no conversion of texts
    // that are overwritten before anyone sees them.
    struct PendingBatch {
        std::unordered_map<std::string, std::string> texts;
        std::unordered_map<std::string, bool> visible;
        int progress = -1;
        QList<DetailRow> rows;
        bool Empty() const { return texts.empty() && visible.empty() && progress < 0 && rows.isEmpty(); }
    };
    struct Posted { int message; };
    struct Closed { int closeCode; };
    using Item = std::variant<PendingBatch, Posted, Closed>;

    struct AskRequest {
        std::string key;
        std::string text;
        bool answered = false;   // guarded by mutex_
        bool withdrawn = false;  // guarded by mutex_: the worker stopped waiting
        int reply = 0;
    };

    // Worker side, mutex_ held: the batch that collects new changes.
    PendingBatch& OpenBatchLocked();
    // Worker side: asks the GUI thread to deliver unless a delivery is due.
    void ScheduleDelivery();
    // GUI thread: delivers now when the interval has passed, else arms the timer.
    void DeliverWhenDue();
    // GUI thread: takes everything pending and emits it in order.
    void DeliverNow();
    void RunAsk(const std::shared_ptr<AskRequest>& request);

    const int maxBatchesPerSecond_;
    const qint64 intervalMs_;
    QTimer timer_;
    QElapsedTimer sinceDelivery_;
    bool deliveredOnce_ = false;
    std::function<int(const std::string&, const std::string&)> asker_;  // GUI thread only
    std::deque<Item> outbox_;                                           // GUI thread only

    std::mutex mutex_;
    std::condition_variable answered_;
    std::deque<Item> items_;           // in call order; only the last may still grow
    bool deliveryRequested_ = false;   // an invoke is queued or the timer is armed
    bool closeQueued_ = false;
    bool cancelConfirmed_ = false;
    int replyWhileCancelling_ = 1;
};

}  // namespace sl::ui

Q_DECLARE_METATYPE(sl::ui::JobViewUpdate)
