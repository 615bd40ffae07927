// The job view under a worker that reports far faster than any window could
// draw, and the hand-over of questions, posts and the close between threads.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/JobView.h"
#include "ui/app/QueuedJobView.h"

using sl::ui::JobViewUpdate;
using sl::ui::QueuedJobView;

namespace {

// Joins on scope exit, so a failing check never leaves a thread running.
class Worker {
public:
    template <typename F>
    explicit Worker(F body) : thread_(std::move(body)) {}
    ~Worker() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// Runs the GUI thread's event loop until the view closes (or the limit passes).
bool WaitForClose(QueuedJobView& view, int limitMs = 60000) {
    QEventLoop loop;
    bool closed = false;
    QObject::connect(&view, &QueuedJobView::closed, &loop, [&] {
        closed = true;
        loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return closed;
}

}  // namespace

class QueuedJobViewTest : public QObject {
    Q_OBJECT
private slots:
    void millionReportsKeepTheGuiResponsive();
    void workerQuestionIsAnsweredOnTheGuiThread();
    void cancelQuestionPausesTheWorkerAtItsNextReport();
    void workerQuestionDuringConfirmedCancelDoesNotHang();
    void postAndCloseFollowPendingUpdatesInOrder();
    void viewDestroyedWithDeliveriesQueued();
};

void QueuedJobViewTest::millionReportsKeepTheGuiResponsive() {
    constexpr int kReports = 1'000'000;
    constexpr int kRowEvery = 100;
    QueuedJobView view(nullptr, 8);

    int batches = 0;
    QHash<QString, QString> texts;
    QHash<QString, bool> visible;
    int progress = -1;
    QList<sl::ui::DetailRow> rows;
    std::vector<int> order;  // what arrived: 0 batch, 1 post, 2 close
    connect(&view, &QueuedJobView::updated, this, [&](const JobViewUpdate& batch) {
        QCOMPARE(QThread::currentThread(), thread());
        ++batches;
        order.push_back(0);
        texts.insert(batch.texts);
        visible.insert(batch.visible);
        if (batch.progress >= 0) progress = batch.progress;
        rows.append(batch.rows);
    });
    connect(&view, &QueuedJobView::posted, this, [&](int message) {
        QCOMPARE(message, sl::kMessageSearchFinished);
        order.push_back(1);
    });
    connect(&view, &QueuedJobView::closed, this, [&](int) { order.push_back(2); });

    // A GUI-thread timer that should keep firing every 5 ms.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, this, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });

    QElapsedTimer elapsed;
    elapsed.start();
    sinceTick.start();
    ticker.start(5);
    Worker worker([&] {
        for (int i = 0; i < kReports; ++i) {
            view.SetProgress(i % 100);
            view.SetText("current", "/recovered/photo/file" + std::to_string(i) + ".jpg");
            view.SetVisible("sectors", i % 2 == 0);
            if (i % kRowEvery == 0) view.AddDetailRow("file" + std::to_string(i / kRowEvery), "Success", i % 7 == 0);
            // Spread over a couple of seconds, so the run spans many delivery
            // intervals and the rate limit is what keeps batches few.
            if (i % 1000 == 999) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        view.SetProgress(100);
        view.SetText("current", "last");
        view.SetVisible("sectors", false);
        view.Post(sl::kMessageSearchFinished);
        view.Close(sl::kCloseDone);
    });
    QVERIFY(WaitForClose(view));
    const double seconds = static_cast<double>(elapsed.elapsed()) / 1000.0;
    ticker.stop();
    worker.join();

    qInfo("%d reports in %.2f s: %d batches (%.1f a second), longest GUI-thread timer gap %lld ms", kReports, seconds,
          batches, batches / seconds, static_cast<long long>(longestGap));
    QVERIFY2(longestGap < 250, qPrintable(QStringLiteral("longest gap %1 ms").arg(longestGap)));
    QVERIFY2(batches <= view.maxBatchesPerSecond() * seconds + 2,
             qPrintable(QStringLiteral("%1 batches in %2 s").arg(batches).arg(seconds)));

    QCOMPARE(progress, 100);
    QCOMPARE(texts.value("current"), QStringLiteral("last"));
    QCOMPARE(visible.value("sectors", true), false);
    QCOMPARE(rows.size(), kReports / kRowEvery);
    for (int n = 0; n < rows.size(); ++n) {
        const int i = n * kRowEvery;
        if (rows[n].path != QStringLiteral("file%1").arg(n) || rows[n].failed != (i % 7 == 0)) {
            QFAIL(qPrintable(QStringLiteral("row %1 is %2").arg(n).arg(rows[n].path)));
        }
    }
    // Post and close come last, once each, after every batch.
    QVERIFY(order.size() >= 3);
    QCOMPARE(order[order.size() - 2], 1);
    QCOMPARE(order.back(), 2);
    QCOMPARE(std::count(order.begin(), order.end(), 2), 1);
}

void QueuedJobViewTest::workerQuestionIsAnsweredOnTheGuiThread() {
    QueuedJobView view;
    bool windowHiddenWhenAsked = false;
    bool windowHidden = false;
    connect(&view, &QueuedJobView::updated, this, [&](const JobViewUpdate& batch) {
        if (batch.visible.contains("window")) windowHidden = !batch.visible.value("window");
    });
    std::atomic<bool> askerReturned{false};
    QThread* askedOn = nullptr;
    view.setAsker([&](const std::string& key, const std::string& text) {
        askedOn = QThread::currentThread();
        windowHiddenWhenAsked = windowHidden;
        // The asker may report through the same view (its mutex is not held).
        view.SetText("asked", key + ":" + text);
        QTest::qWait(100);  // a box open for a while, its own loop running
        askerReturned = true;
        return 1;
    });

    int reply = -1;
    bool workerWaited = false;
    Worker worker([&] {
        view.SetVisible("window", false);
        reply = view.Ask("MSG1206", "Continue the saved scan?");
        workerWaited = askerReturned.load();
        view.SetVisible("window", true);
        view.Close(sl::kCloseDone);
    });
    QVERIFY(WaitForClose(view));
    worker.join();
    QCOMPARE(reply, 1);
    QCOMPARE(askedOn, thread());
    QVERIFY(workerWaited);
    QVERIFY2(windowHiddenWhenAsked, "reports made before the question reach the window first");
    QVERIFY(!windowHidden);
}

void QueuedJobViewTest::cancelQuestionPausesTheWorkerAtItsNextReport() {
    QueuedJobView view;
    sl::JobControl control;
    std::atomic<int> reports{0};
    QThread* askedOn = nullptr;
    int answer = 0;
    int reportsWhileAsked = -1;
    view.setAsker([&](const std::string& key, const std::string&) {
        askedOn = QThread::currentThread();
        if (key != "MSG0709") return 0;
        const int before = reports.load();
        QThread::msleep(150);
        reportsWhileAsked = reports.load() - before;
        return answer;
    });
    Worker worker([&] {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(control.lock);
                if (control.cancelled) break;
                view.SetProgress(reports++ % 100);
            }
            // The engine's own work between two reports.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        control.finished = true;
        view.Post(sl::kMessageScanFinished);
        view.Close(sl::kCloseCancelled);
    });
    QSignalSpy closed(&view, &QueuedJobView::closed);
    QTRY_VERIFY(reports.load() > 1000);

    // Answered "no": the worker waited while the box was open, then goes on.
    answer = 0;
    QVERIFY(!control.ConfirmCancel(view, "MSG0709", "Stop the scan?"));
    QCOMPARE(askedOn, thread());
    QCOMPARE(reportsWhileAsked, 0);
    const int afterNo = reports.load();
    QTRY_VERIFY(reports.load() > afterNo + 1000);
    QCOMPARE(closed.size(), 0);

    // Answered "yes": the worker stops at its next report and ends.
    answer = 1;
    QVERIFY(control.ConfirmCancel(view, "MSG0709", "Stop the scan?"));
    QCOMPARE(reportsWhileAsked, 0);
    QVERIFY(control.finished.load());
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).toInt(), static_cast<int>(sl::kCloseCancelled));
}

void QueuedJobViewTest::workerQuestionDuringConfirmedCancelDoesNotHang() {
    // The GUI thread confirms a cancel while the worker, between two reports,
    // asks a question of its own: JobControl then blocks the GUI thread until
    // the worker ends, so that question is answered without a box.
    QueuedJobView view;
    view.setReplyWhileCancelling(7);
    sl::JobControl control;
    std::atomic<bool> asking{false};
    std::vector<std::string> asked;
    view.setAsker([&](const std::string& key, const std::string&) {
        asked.push_back(key);
        if (key == "MSG0709") {
            while (!asking.load()) QThread::msleep(1);
            QThread::msleep(50);  // let the worker's question queue up behind this box
            return 1;
        }
        return 0;
    });
    int workerReply = -1;
    Worker worker([&] {
        asking = true;
        workerReply = view.Ask("MSG1206", "Continue the saved scan?");
        {
            std::lock_guard<std::mutex> guard(control.lock);
            (void)control.cancelled;
        }
        control.finished = true;
        view.Close(sl::kCloseCancelled);
    });
    QVERIFY(control.ConfirmCancel(view, "MSG0709", "Stop the scan?"));
    QVERIFY(WaitForClose(view, 5000));
    worker.join();
    QCOMPARE(workerReply, 7);
    // The withdrawn question never opens a box later.
    QTest::qWait(50);
    QCOMPARE(asked, std::vector<std::string>{"MSG0709"});
}

void QueuedJobViewTest::postAndCloseFollowPendingUpdatesInOrder() {
    QueuedJobView view(nullptr, 4);
    // Batches may split anywhere with timing; what matters is which changes
    // arrive between two messages, so updates are gathered per stretch.
    QStringList seen;
    QStringList stretch;
    auto endStretch = [&] {
        if (stretch.isEmpty()) return;
        stretch.sort();
        seen << stretch.join(", ");
        stretch.clear();
    };
    connect(&view, &QueuedJobView::updated, this, [&](const JobViewUpdate& batch) {
        for (auto it = batch.texts.begin(); it != batch.texts.end(); ++it) stretch << it.key() + "=" + it.value();
        for (const auto& row : batch.rows) stretch << "row " + row.path;
        if (batch.progress >= 0) stretch << QStringLiteral("progress %1").arg(batch.progress);
    });
    connect(&view, &QueuedJobView::posted, this, [&](int m) {
        endStretch();
        seen << QStringLiteral("post %1").arg(m);
    });
    connect(&view, &QueuedJobView::closed, this, [&](int c) {
        endStretch();
        seen << QStringLiteral("close %1").arg(c);
    });

    std::atomic<bool> firstDelivered{false};
    connect(&view, &QueuedJobView::updated, this, [&] { firstDelivered = true; });
    Worker worker([&] {
        // After one delivery the next waits for the interval: the changes
        // below are still pending when the posts are made.
        view.SetText("stage", "zero");
        while (!firstDelivered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        view.SetText("stage", "one");
        view.SetProgress(10);
        view.Post(sl::kMessageScanFinished);
        view.SetText("stage", "two");
        view.AddDetailRow("a.jpg", "Success", false);
        view.Post(sl::kMessageSearchFinished);
        view.AddDetailRow("b.jpg", "Success", false);
        view.Close(sl::kCloseDone);
        view.Close(sl::kCloseFailed);   // a window closes once
        view.SetText("stage", "late");  // nothing reaches a closed window
    });
    QVERIFY(WaitForClose(view));
    worker.join();
    QTest::qWait(600);  // more than two delivery intervals: nothing else may come
    endStretch();
    const QStringList expected{"progress 10, stage=one, stage=zero", "post 1025", "row a.jpg, stage=two", "post 1026",
                               "row b.jpg", "close 1"};
    QCOMPARE(seen, expected);
}

void QueuedJobViewTest::viewDestroyedWithDeliveriesQueued() {
    auto view = std::make_unique<QueuedJobView>();
    int batches = 0;
    connect(view.get(), &QueuedJobView::updated, this, [&](const JobViewUpdate&) { ++batches; });
    Worker worker([&] {
        view->SetText("stage", "x");
        view->AddDetailRow("a", "Success", false);
        view->Close(sl::kCloseDone);
    });
    worker.join();
    view.reset();
    QTest::qWait(300);
    QCOMPARE(batches, 0);
}

QTEST_GUILESS_MAIN(QueuedJobViewTest)
#include "QueuedJobViewTest.moc"
