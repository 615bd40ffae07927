// Two copies for real: objects in this process and copies of this test
// program started as a second copy (--notify KEY) or as a first copy that
// dies without cleaning up (--hold-and-die KEY).

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ui/app/SingleInstance.h"

using sl::ui::SingleInstance;
using Handoff = SingleInstance::Handoff;

namespace {

constexpr uid_t kNobody = 65534;

// Exit codes of a --notify child.
int ExitCodeOf(Handoff handoff) { return static_cast<int>(handoff); }

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondCopyRaisesTheFirstOrLearnsItHasNoWindow();
    void lockOfADeadCopyIsTakenOver();
    void runtimeFolderMustBeOurOwnAndPrivate();
    void socketOfAnotherUserIsNotTrusted();

private:
    // Runs this program as a second copy and returns its exit code, with the
    // event loop running so the first copy in this process can answer.
    int RunChild(const QString& mode, const QString& key);
    QString Key(const char* name) const {
        return QStringLiteral("SingleInstanceTest_%1_%2").arg(QLatin1String(name)).arg(QCoreApplication::applicationPid());
    }

    QTemporaryDir runtime_;
};

void SingleInstanceTest::initTestCase() {
    QVERIFY(runtime_.isValid());
    QVERIFY(::chmod(QFile::encodeName(runtime_.path()).constData(), 0700) == 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
}

int SingleInstanceTest::RunChild(const QString& mode, const QString& key) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QSignalSpy finished(&child, &QProcess::finished);
    child.start(QCoreApplication::applicationFilePath(), {mode, key});
    if (!finished.wait(20000)) return -1;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
}

void SingleInstanceTest::secondCopyRaisesTheFirstOrLearnsItHasNoWindow() {
    const QString key = Key("handoff");
    auto first = std::make_unique<SingleInstance>(key);
    QVERIFY(first->acquire());
    QVERIFY2(first->errorString().isEmpty(), qPrintable(first->errorString()));
    QVERIFY(first->lockPath().startsWith(runtime_.path() + "/"));
    SingleInstance second(key);
    QVERIFY(!second.acquire());

    QSignalSpy raised(first.get(), &SingleInstance::raiseRequested);
    // Still starting: no window to show yet.
    QCOMPARE(RunChild("--notify", key), ExitCodeOf(Handoff::FirstHasNoWindow));
    QCOMPARE(raised.size(), 0);
    first->setHasWindow(true);
    QCOMPARE(RunChild("--notify", key), ExitCodeOf(Handoff::Raised));
    QCOMPARE(raised.size(), 1);

    // Once the first copy has gone, the next one becomes the first.
    first.reset();
    QVERIFY(second.acquire());
    QCOMPARE(RunChild("--notify", key), ExitCodeOf(Handoff::FirstHasNoWindow));
}

void SingleInstanceTest::lockOfADeadCopyIsTakenOver() {
    const QString key = Key("stale");
    QCOMPARE(RunChild("--hold-and-die", key), 0);
    SingleInstance probe(key);
    QVERIFY(QFile::exists(probe.lockPath()));
    QVERIFY(QFile::exists(probe.socketPath()));

    SingleInstance first(key);
    QVERIFY(first.acquire());
    first.setHasWindow(true);
    QCOMPARE(RunChild("--notify", key), ExitCodeOf(Handoff::Raised));
}

void SingleInstanceTest::runtimeFolderMustBeOurOwnAndPrivate() {
    QTemporaryDir open;
    const QByteArray openPath = QFile::encodeName(open.path());
    QVERIFY(::chmod(openPath.constData(), 0777) == 0);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");

    struct Case {
        const char* name;
        QByteArray value;
    };
    std::vector<Case> cases{{"writable by others", openPath}, {"relative", "run/user"}};
    QTemporaryDir foreign;
    if (::getuid() == 0) {
        const QByteArray foreignPath = QFile::encodeName(foreign.path());
        QVERIFY(::chown(foreignPath.constData(), kNobody, kNobody) == 0);
        cases.push_back({"owned by another user", foreignPath});
    }
    for (const Case& c : cases) {
        qputenv("XDG_RUNTIME_DIR", c.value);
        QString error;
        const QString folder = SingleInstance::RuntimeFolder(&error);
        qputenv("XDG_RUNTIME_DIR", saved);
        QVERIFY2(!folder.isEmpty(), qPrintable(error));
        QVERIFY2(folder != QFile::decodeName(c.value), c.name);
        struct stat st {};
        QVERIFY(::lstat(QFile::encodeName(folder).constData(), &st) == 0);
        QVERIFY2(S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0, c.name);
    }
}

void SingleInstanceTest::socketOfAnotherUserIsNotTrusted() {
    if (::getuid() != 0) QSKIP("needs root to make a socket owned by another user");
    const QString key = Key("foreign");
    SingleInstance probe(key);
    // The lock is held, so the child is a second copy and looks for the socket.
    QLockFile lock(probe.lockPath());
    QVERIFY(lock.tryLock(0));
    QLocalServer impostor;
    QVERIFY(impostor.listen(probe.socketPath()));
    QVERIFY(::chown(QFile::encodeName(probe.socketPath()).constData(), kNobody, kNobody) == 0);
    int connections = 0;
    connect(&impostor, &QLocalServer::newConnection, this, [&] { ++connections; });
    QCOMPARE(RunChild("--notify", key), ExitCodeOf(Handoff::Failed));
    QCOMPARE(connections, 0);
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--notify") == 0) {
        QCoreApplication app(argc, argv);
        SingleInstance second(QString::fromLocal8Bit(argv[2]));
        if (second.acquire()) return 3;  // it should not be the first
        return ExitCodeOf(second.notifyFirst());
    }
    if (argc == 3 && std::strcmp(argv[1], "--hold-and-die") == 0) {
        QCoreApplication app(argc, argv);
        SingleInstance first(QString::fromLocal8Bit(argv[2]));
        if (!first.acquire() || !first.errorString().isEmpty()) return 3;
        std::fflush(nullptr);
        ::_exit(0);  // no destructors: the lock file and the socket stay behind
    }
    QCoreApplication app(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleInstanceTest.moc"
