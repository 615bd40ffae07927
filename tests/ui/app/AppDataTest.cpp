// The data folder, the "Used" marker and the first-use notice against a
// local HTTP endpoint.

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "ui/app/AppData.h"

using namespace sl::ui;

namespace {

// Answers every request with a short 200 and keeps the request lines.
class Endpoint : public QObject {
public:
    Endpoint() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained until it returns null.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in pieces, so bytes are gathered per socket and nothing
                    // is recorded or answered until the blank line that ends the headers.
                    buffer_[socket] += socket->readAll();
                    const QByteArray& request = buffer_[socket];
                    if (!request.contains("\r\n\r\n")) return;
                    requests << request;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    // No port is given, so the system picks a free one; address() is only meaningful after this
    // has succeeded.
    bool listen() { return server_.listen(QHostAddress::LocalHost); }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    QList<QByteArray> requests;

private:
    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffer_;
};

}  // namespace

// Each test starts from an empty temporary home, and the marker and folder checks rely on that.
// Client and Endpoint share one thread, so requests only move while a test runs the event loop,
// through qWait or the QTRY macros.
class AppDataTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void folderIsMadePrivateWithItsParents();
    void folderThatCannotBeMadeIsAnError();
    void emptyAddressSendsNothing();
    void noticeIsSentOnceThenTheMarkerStopsIt();
    void requestAddressIsBuiltFromTheServer();

private:
    std::unique_ptr<QTemporaryDir> home_;
};

void AppDataTest::init() {
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    // Neither "level" nor the folder below it exists yet, so creating the data folder has to make
    // two directories.
    qputenv("SECTORLARK_DATA_HOME", QFile::encodeName(home_->filePath("level/Quillmoor Sectorlark")));
}

void AppDataTest::folderIsMadePrivateWithItsParents() {
    QCOMPARE(AppDataFolder(), home_->filePath("level/Quillmoor Sectorlark"));
    QString error;
    QVERIFY2(EnsureAppDataFolder(&error), qPrintable(error));
    for (const QString& made : {home_->filePath("level"), AppDataFolder()}) {
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(made).constData(), &st) == 0);
        // The mask drops the file type bits. A plain mkdir under the common umask 022 would give
        // 0755 and fail here, for the parent as well as for the folder itself.
        QCOMPARE(st.st_mode & 0777, 0700u);
    }
    QVERIFY(EnsureAppDataFolder(&error));  // already there
}

void AppDataTest::folderThatCannotBeMadeIsAnError() {
    // A regular file takes the parent's name, so creation fails even for root, which permission
    // bits would not stop.
    QFile blocker(home_->filePath("level"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    QVERIFY(!EnsureAppDataFolder(&error));
    QVERIFY2(error.contains(home_->filePath("level")), qPrintable(error));

    QNetworkAccessManager network;
    Endpoint endpoint;
    QVERIFY(endpoint.listen());
    const FirstUseResult result = SendFirstUseNotice(network, endpoint.address());
    QVERIFY(!result.error.isEmpty());
    QVERIFY(!result.sent);
    // Runs the event loop long enough for a stray request to arrive; without it the list would be
    // empty whatever had been sent.
    QTest::qWait(200);
    QVERIFY(endpoint.requests.isEmpty());
    QVERIFY(!HasUsedMarker());
}

void AppDataTest::emptyAddressSendsNothing() {
    QNetworkAccessManager network;
    const FirstUseResult result = SendFirstUseNotice(network, QString());
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY(!result.sent);
    QVERIFY(network.findChildren<QNetworkReply*>().isEmpty());
    // With no address the first use still counts as handled: no error, nothing sent, but the
    // marker is written.
    QVERIFY(HasUsedMarker());
    // This build's own setting is empty unless configured otherwise.
    if (FirstUseServer().isEmpty()) {
        // The marker left by the call above has to go, or it alone could explain why no reply
        // object appears.
        QVERIFY(QFile::remove(UsedMarkerPath()));
        SendFirstUseNoticeOnce(network);
        QVERIFY(network.findChildren<QNetworkReply*>().isEmpty());
        QVERIFY(HasUsedMarker());
    }
}

void AppDataTest::noticeIsSentOnceThenTheMarkerStopsIt() {
    Endpoint endpoint;
    QVERIFY(endpoint.listen());
    QNetworkAccessManager network;
    QVERIFY(!HasUsedMarker());
    const FirstUseResult first = SendFirstUseNotice(network, endpoint.address());
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QVERIFY(first.sent);
    // Checked before the test waits for the request, so the marker must exist once the call
    // returns.
    QVERIFY(HasUsedMarker());
    QTRY_COMPARE(endpoint.requests.size(), 1);
    const QByteArray request = endpoint.requests.first();
    QVERIFY2(request.startsWith("GET /tools/install.php?product=2012&version=5.8 HTTP/1.1\r\n"), request.constData());
    // The leading line break ties the match to the start of a header line; the version after the
    // slash is left open.
    QVERIFY2(request.contains("\r\nUser-Agent: QuillmoorSectorlark/"), request.constData());
    // The reply is dropped by itself.
    QTRY_VERIFY(network.findChildren<QNetworkReply*>().isEmpty());

    const FirstUseResult second = SendFirstUseNotice(network, endpoint.address());
    QVERIFY(!second.sent);
    QVERIFY(second.error.isEmpty());
    // Gives a wrongly repeated request time to show up before the count is compared.
    QTest::qWait(300);
    QCOMPARE(endpoint.requests.size(), 1);
}

void AppDataTest::requestAddressIsBuiltFromTheServer() {
    // An empty request means the server is refused: wrong scheme, no scheme or no host. Otherwise
    // port and base path are kept, a trailing slash is not doubled, and outer spaces, query and
    // fragment are dropped.
    const struct {
        const char* server;
        const char* request;
    } cases[] = {
        {"http://counter.example", "http://counter.example/tools/install.php?product=2012&version=5.8"},
        {"https://counter.example:8443/base/", "https://counter.example:8443/base/tools/install.php?product=2012&version=5.8"},
        {" http://counter.example?x=1#top ", "http://counter.example/tools/install.php?product=2012&version=5.8"},
        {"ftp://counter.example", ""},
        {"counter.example", ""},
        {"file:///etc/passwd", ""},
        {"http://", ""},
    };
    for (const auto& c : cases) {
        // QString compares null and empty as equal, so a refusal may return either.
        QCOMPARE(FirstUseRequestUrl(QString::fromLatin1(c.server)), QString::fromLatin1(c.request));
    }
}

QTEST_GUILESS_MAIN(AppDataTest)
#include "AppDataTest.moc"
