#include "ui/app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sl::ui {

namespace {

constexpr int kHandoffTimeoutMs = 3000;
constexpr char kRaiseRequest[] = "raise\n";

QString ErrnoText(const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// A folder only this user can write: a real folder (not a link), owned by us,
// without group or other write access.
bool IsPrivateFolder(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The socket's other end runs as this user.
bool PeerIsSameUser(qintptr descriptor) {
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == ::getuid();
}

// Keeps the key usable as a file name.
QString FileNameOfKey(const QString& key) {
    QString name;
    for (const QChar c : key) name += c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' ? c : u'_';
    if (name.isEmpty() || name.startsWith(u'.')) name.prepend(u'k');
    return name;
}

}  // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent), key_(key) {
    (void)ResolvePaths();
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lock_) lock_->unlock();
}

QString SingleInstance::RuntimeFolder(QString* error) {
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (xdg.startsWith('/') && IsPrivateFolder(xdg)) return QString::fromLocal8Bit(xdg);

    const QByteArray own = QByteArray("/tmp/sectorlark-") + QByteArray::number(::getuid());
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST) {
        if (error != nullptr) *error = ErrnoText(QStringLiteral("cannot create"), QString::fromLocal8Bit(own));
        return {};
    }
    // Someone may have made it first to catch our socket: it must be ours.
    if (!IsPrivateFolder(own)) {
        if (error != nullptr) {
            *error = QStringLiteral("%1 is not a private folder of this user").arg(QString::fromLocal8Bit(own));
        }
        return {};
    }
    return QString::fromLocal8Bit(own);
}

bool SingleInstance::ResolvePaths() {
    if (!lockPath_.isEmpty()) return true;
    const QString folder = RuntimeFolder(&error_);
    if (folder.isEmpty()) return false;
    const QString base = folder + u'/' + FileNameOfKey(key_) + u'-' + QString::number(::getuid());
    lockPath_ = base + QStringLiteral(".lock");
    socketPath_ = base + QStringLiteral(".socket");
    return true;
}

bool SingleInstance::acquire() {
    if (lock_ && lock_->isLocked()) return true;
    // Without a safe place for the lock there is no way to meet another copy;
    // go on as the only one.
    if (!ResolvePaths()) return true;

    lock_ = std::make_unique<QLockFile>(lockPath_);
    // The first copy holds the lock for its whole life: only a dead owner
    // makes it stale, never its age.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError) return false;
        error_ = QStringLiteral("cannot create the lock file %1").arg(lockPath_);
        lock_.reset();
        return true;
    }

    // We hold the lock, so a socket left at the path belongs to a dead copy.
    QFile::remove(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
    if (!server_->listen(socketPath_)) {
        error_ = QStringLiteral("cannot listen on %1: %2").arg(socketPath_, server_->errorString());
        server_.reset();
    }
    return true;
}

void SingleInstance::setHasWindow(bool hasWindow) { hasWindow_ = hasWindow; }

void SingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // A request is one short line; anything longer is not ours.
                if (socket->bytesAvailable() > 64) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line != kRaiseRequest) {
                socket->abort();
                return;
            }
            const bool shown = hasWindow_;
            socket->write(shown ? "1\n" : "0\n");
            socket->flush();
            socket->disconnectFromServer();
            if (shown) emit raiseRequested();
        });
    }
}

SingleInstance::Handoff SingleInstance::notifyFirst() {
    if (!ResolvePaths()) return Handoff::Failed;
    const QDeadlineTimer deadline(kHandoffTimeoutMs);
    QLocalSocket socket;
    // The first copy takes the lock a moment before it listens.
    for (;;) {
        struct stat st {};
        const QByteArray path = QFile::encodeName(socketPath_);
        if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) {
            socket.connectToServer(socketPath_);
            if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) break;
        }
        if (deadline.hasExpired()) {
            error_ = QStringLiteral("the first copy does not answer on %1").arg(socketPath_);
            return Handoff::Failed;
        }
        QThread::msleep(50);
    }
    if (!PeerIsSameUser(socket.socketDescriptor())) {
        error_ = QStringLiteral("%1 is served by another user").arg(socketPath_);
        return Handoff::Failed;
    }
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
        error_ = QStringLiteral("cannot reach the first copy: %1").arg(socket.errorString());
        return Handoff::Failed;
    }
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            error_ = QStringLiteral("the first copy did not answer");
            return Handoff::Failed;
        }
    }
    const QByteArray reply = socket.readLine(8);
    if (reply == "1\n") return Handoff::Raised;
    if (reply == "0\n") return Handoff::FirstHasNoWindow;
    error_ = QStringLiteral("unexpected answer from the first copy");
    return Handoff::Failed;
}

}  // namespace sl::ui
