/*
 * Locates and creates the per-user data folder, and uses a marker file in it to send the first-use
 * request once. The marker is made before the request goes out, so a request that fails is not
 * tried again while the marker stays. Paths are in the file-name encoding for system calls and are
 * decoded again for messages.
 */
#include "ui/app/AppData.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Paths.h"
#include "ui/app/BuildSettings.h"

namespace sl::ui {

namespace {

// Reads errno, so it must be called straight after the system call that failed.
QString ErrnoText(const char* what, const QByteArray& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(what), QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

QString AppDataFolder() { return QFile::decodeName(QByteArray::fromStdString(sl::ApplicationDataFolder())); }

bool EnsureAppDataFolder(QString* error) {
    const QByteArray path = QFile::encodeName(AppDataFolder());
    // Each missing level is made private; levels that exist stay as they are.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        // For /home/u/data the parts are /home, /home/u and, once indexOf finds no further slash,
        // the whole path. The search starts at 1 to step over the leading slash.
        const QByteArray partial = slash < 0 ? path : path.left(slash);
        if (!partial.isEmpty() && ::mkdir(partial.constData(), 0700) != 0 && errno != EEXIST) {
            if (error != nullptr) *error = ErrnoText("cannot create", partial);
            return false;
        }
        if (slash < 0) break;
    }
    // mkdir reports EEXIST for a plain file of that name too, so the end of the path is checked
    // here. stat follows links, so a link to a folder is accepted.
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        if (error != nullptr) *error = ErrnoText("cannot reach", path);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (error != nullptr) *error = QStringLiteral("%1 is not a folder").arg(QFile::decodeName(path));
        return false;
    }
    return true;
}

QString UsedMarkerPath() { return AppDataFolder() + QStringLiteral("/Used"); }

bool HasUsedMarker() {
    struct stat st {};
    // lstat does not follow links, so even a link that leads nowhere counts as the marker.
    return ::lstat(QFile::encodeName(UsedMarkerPath()).constData(), &st) == 0;
}

QString FirstUseServer() { return QStringLiteral(SL_FIRST_USE_URL).trimmed(); }

QString FirstUseRequestUrl(const QString& server) {
    // Strict mode rejects a malformed address where the tolerant mode would try to repair it.
    QUrl url(server.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) return {};
    // A path of "/app//" ends up as "/app/tools/install.php", and "/" as "/tools/install.php".
    QString path = url.path();
    while (path.endsWith(u'/')) path.chop(1);
    url.setPath(path + QStringLiteral("/tools/install.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("product"), QStringLiteral("2012"));
    query.addQueryItem(QStringLiteral("version"), QStringLiteral("5.8"));
    // Replaces any query the server address carried.
    url.setQuery(query);
    url.setFragment({});
    return url.toString(QUrl::FullyEncoded);
}

FirstUseResult SendFirstUseNotice(QNetworkAccessManager& network, const QString& server) {
    FirstUseResult result;
    if (HasUsedMarker()) return result;
    if (!EnsureAppDataFolder(&result.error)) return result;

    const QByteArray marker = QFile::encodeName(UsedMarkerPath());
    // O_EXCL settles the race between copies that both found no marker: just one of them creates
    // it and goes on to send.
    const int fd = ::open(marker.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Made a moment ago by another copy: that copy sends the notice.
        if (errno != EEXIST) result.error = ErrnoText("cannot create", marker);
        return result;
    }
    ::close(fd);

    // Checked after the marker is made, so a run without a server uses up the first use as well.
    if (server.trimmed().isEmpty()) return result;
    const QString address = FirstUseRequestUrl(server);
    if (address.isEmpty()) {
        result.error = QStringLiteral("the first-use address %1 is not an http or https address").arg(server);
        return result;
    }
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("QuillmoorSectorlark/" SL_VERSION));
    QNetworkReply* reply = network.get(request);
    // Only the headers matter; the body is never read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] { reply->abort(); });
    // finished also follows abort() and a failed request, so the reply is freed in those cases
    // too.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    result.sent = true;
    return result;
}

void SendFirstUseNoticeOnce(QNetworkAccessManager& network) {
    const FirstUseResult result = SendFirstUseNotice(network, FirstUseServer());
    if (!result.error.isEmpty()) qWarning().noquote() << result.error;
}

}  // namespace sl::ui
