#pragma once
// One copy of the program per user: the first copy holds a lock file and
// listens on a local socket, both named after the key and kept in the user's
// own runtime folder; a second copy asks the first to show its window.
//
// The runtime folder is $XDG_RUNTIME_DIR when it is a real folder of this
// user that nobody else may write, else /tmp/sectorlark-<uid> made 0700 (and
// refused when it belongs to someone else). The socket's peer must be the
// same user on both sides, so another account can neither raise our window
// nor answer for us.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace sl::ui {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Handoff { Raised, FirstHasNoWindow, Failed };

    // key names the program (for example "Quillmoor_Sectorlark_2019_For_Windows");
    // the user's id is added to it.
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this is the first copy (it then answers raise requests). Also
    // true when the lock cannot be made at all: start-up then goes on as the
    // only copy, and errorString() says why.
    bool acquire();
    // For a second copy: asks the first to show its window. Blocks for at
    // most a few seconds; needs no event loop.
    Handoff notifyFirst();
    // The first copy answers raise requests with this (false until its main
    // window exists).
    void setHasWindow(bool hasWindow);

    QString errorString() const { return error_; }
    QString lockPath() const { return lockPath_; }
    QString socketPath() const { return socketPath_; }

    // The user's private runtime folder (made when missing); empty with
    // *error set when no safe one exists.
    static QString RuntimeFolder(QString* error);

signals:
    // A second copy asked the first, which has its window, to show it.
    void raiseRequested();

private:
    void OnNewConnection();
    bool ResolvePaths();

    QString key_;
    QString lockPath_;
    QString socketPath_;
    QString error_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    bool hasWindow_ = false;
};

}  // namespace sl::ui
