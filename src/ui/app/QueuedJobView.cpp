/*
 * Carries a worker's reports to the object's own thread and replays them there as signals, in call
 * order and at a limited rate. Reports gather in items_ under mutex_, and the first one after a
 * delivery queues DeliverWhenDue, which delivers at once or arms the timer. DeliverNow moves
 * everything to outbox_ and emits it without the lock. Ask blocks the worker until RunAsk has a
 * reply or a cancel is confirmed.
 */
#include "ui/app/QueuedJobView.h"

#include <QThread>

#include <algorithm>

namespace sl::ui {

// The interval is rounded up so that the rate is not exceeded: 8 a second gives 1007 / 8 = 125 ms,
// and 3 gives 1002 / 3 = 334 ms. A rate below 1 counts as 1, which also rules out a division by
// zero.
QueuedJobView::QueuedJobView(QObject* parent, int maxBatchesPerSecond)
    : QObject(parent),
      maxBatchesPerSecond_(std::max(1, maxBatchesPerSecond)),
      intervalMs_((1000 + maxBatchesPerSecond_ - 1) / maxBatchesPerSecond_) {
    qRegisterMetaType<sl::ui::JobViewUpdate>();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &QueuedJobView::DeliverNow);
}

QueuedJobView::~QueuedJobView() = default;

void QueuedJobView::setAsker(std::function<int(const std::string&, const std::string&)> asker) {
    asker_ = std::move(asker);
}

void QueuedJobView::setReplyWhileCancelling(int reply) {
    std::lock_guard<std::mutex> guard(mutex_);
    replyWhileCancelling_ = reply;
}

// Only a batch at the end of the queue may grow. SetText, Post, SetText therefore gives batch,
// message, batch, and the second text cannot overtake the message. The reference holds only while
// the mutex is held.
QueuedJobView::PendingBatch& QueuedJobView::OpenBatchLocked() {
    if (items_.empty() || !std::holds_alternative<PendingBatch>(items_.back())) items_.emplace_back(PendingBatch{});
    return std::get<PendingBatch>(items_.back());
}

void QueuedJobView::SetText(const std::string& control, const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closeQueued_) return;
        // A later text for the same control replaces the earlier one, so only the last before a
        // delivery is shown.
        OpenBatchLocked().texts[control] = text;
        // A delivery already on its way will take this change along, so no second call is queued.
        if (deliveryRequested_) return;
        deliveryRequested_ = true;
    }
    ScheduleDelivery();
}

void QueuedJobView::SetVisible(const std::string& control, bool visible) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closeQueued_) return;
        OpenBatchLocked().visible[control] = visible;
        if (deliveryRequested_) return;
        deliveryRequested_ = true;
    }
    ScheduleDelivery();
}

void QueuedJobView::SetProgress(int value) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closeQueued_) return;
        // A negative value would read as "unchanged" in the batch.
        OpenBatchLocked().progress = std::max(0, value);
        if (deliveryRequested_) return;
        deliveryRequested_ = true;
    }
    ScheduleDelivery();
}

void QueuedJobView::AddDetailRow(const std::string& path, const std::string& status, bool failed) {
    // Converted before the lock is taken to keep the locked part short. Rows are appended and,
    // unlike texts, never replace one another.
    DetailRow row{QString::fromStdString(path), QString::fromStdString(status), failed};
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closeQueued_) return;
        OpenBatchLocked().rows.append(std::move(row));
        if (deliveryRequested_) return;
        deliveryRequested_ = true;
    }
    ScheduleDelivery();
}

void QueuedJobView::Post(int message) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closeQueued_) return;
        items_.emplace_back(Posted{message});
        if (deliveryRequested_) return;
        deliveryRequested_ = true;
    }
    ScheduleDelivery();
}

void QueuedJobView::Close(int closeCode) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The first close code wins. Once it is queued, the reporting calls return without adding
        // anything, so Closed stays the last item.
        if (closeQueued_) return;
        closeQueued_ = true;
        items_.emplace_back(Closed{closeCode});
        if (deliveryRequested_) return;
        deliveryRequested_ = true;
    }
    ScheduleDelivery();
}

void QueuedJobView::ScheduleDelivery() {
    // One queued call per delivery at most: deliveryRequested_ stays set
    // until DeliverNow has taken the pending items.
    QMetaObject::invokeMethod(this, &QueuedJobView::DeliverWhenDue, Qt::QueuedConnection);
}

void QueuedJobView::DeliverWhenDue() {
    if (timer_.isActive()) return;
    // The first delivery counts as due at once. Later, with an interval of 125 ms and 40 ms gone,
    // the timer is set to the remaining 85 ms.
    const qint64 waited = deliveredOnce_ ? sinceDelivery_.elapsed() : intervalMs_;
    if (waited >= intervalMs_) {
        DeliverNow();
    } else {
        timer_.start(static_cast<int>(intervalMs_ - waited));
    }
}

void QueuedJobView::DeliverNow() {
    // RunAsk may deliver ahead of an armed timer, which would otherwise fire again for nothing.
    timer_.stop();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (Item& item : items_) outbox_.push_back(std::move(item));
        items_.clear();
        // Cleared under the same lock that empties items_, so a report that comes next asks for
        // its own delivery. Cleared later, that report could be left waiting with no delivery
        // queued.
        deliveryRequested_ = false;
    }
    sinceDelivery_.start();
    deliveredOnce_ = true;
    // A slot may run a nested event loop (a modal window) that delivers
    // again; it continues this same outbox, so nothing overtakes.
    while (!outbox_.empty()) {
        // Taken out of the queue before the signal is emitted, because a nested delivery may
        // change outbox_ meanwhile.
        Item item = std::move(outbox_.front());
        outbox_.pop_front();
        if (auto* batch = std::get_if<PendingBatch>(&item)) {
            if (batch->Empty()) continue;
            JobViewUpdate update;
            update.texts.reserve(static_cast<qsizetype>(batch->texts.size()));
            for (const auto& [control, text] : batch->texts) {
                update.texts.insert(QString::fromStdString(control), QString::fromStdString(text));
            }
            for (const auto& [control, shown] : batch->visible) update.visible.insert(QString::fromStdString(control), shown);
            update.progress = batch->progress;
            update.rows = std::move(batch->rows);
            emit updated(update);
        } else if (const auto* post = std::get_if<Posted>(&item)) {
            emit posted(post->message);
        } else {
            emit closed(std::get<Closed>(item).closeCode);
        }
    }
}

int QueuedJobView::Ask(const std::string& messageKey, const std::string& text) {
    if (QThread::currentThread() == thread()) {
        // The cancel question: the caller holds the job lock, so the worker
        // waits at its next report while the box is open.
        const int reply = asker_ ? asker_(messageKey, text) : 0;
        if (reply == 1) {
            std::lock_guard<std::mutex> guard(mutex_);
            // Never cleared again: it wakes a worker that is waiting in Ask and answers its later
            // questions without a box.
            cancelConfirmed_ = true;
            answered_.notify_all();
        }
        return reply;
    }

    // Shared with the queued call, which may still run after Ask has returned because of a cancel.
    auto request = std::make_shared<AskRequest>();
    request->key = messageKey;
    request->text = text;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (cancelConfirmed_) return replyWhileCancelling_;
    }
    QMetaObject::invokeMethod(
        this, [this, request] { RunAsk(request); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(mutex_);
    answered_.wait(lock, [&] { return request->answered || cancelConfirmed_; });
    // A reply already given counts even when a cancel was confirmed as well.
    if (request->answered) return request->reply;
    // Tells a queued RunAsk that has not started yet to show no question.
    request->withdrawn = true;
    return replyWhileCancelling_;
}

void QueuedJobView::RunAsk(const std::shared_ptr<AskRequest>& request) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (request->withdrawn) return;
    }
    // What the worker reported before asking (a hidden window, a stage
    // text) is on screen before the question.
    DeliverNow();
    // Runs without the mutex, since a cancel question asked while the box is open needs it to
    // record the answer.
    const int reply = asker_ ? asker_(request->key, request->text) : 0;
    std::lock_guard<std::mutex> guard(mutex_);
    request->reply = reply;
    request->answered = true;
    answered_.notify_all();
}

}  // namespace sl::ui
