#pragma once
// The per-user application-data folder of the desktop application, its
// "Used" marker, and the one-time first-use notice.

#include <QString>

class QNetworkAccessManager;

namespace sl::ui {

// $SECTORLARK_DATA_HOME, else $XDG_DATA_HOME (or ~/.local/share) +
// "/Quillmoor Sectorlark". Not created.
QString AppDataFolder();

// Creates the folder, and any missing parent, with mode 0700. An existing
// folder is fine. On failure returns false and says why in *error.
bool EnsureAppDataFolder(QString* error);

// The first-use marker: an empty file "Used" in the folder.
QString UsedMarkerPath();
bool HasUsedMarker();

// The install-counting server of the build setting SECTORLARK_FIRST_USE_URL
// (empty unless the build sets it).
QString FirstUseServer();

// The request that the notice sends to a server address: the address's
// path + "/tools/install.php?product=2012&version=5.8". Empty when the
// address is not an http or https address with a host.
QString FirstUseRequestUrl(const QString& server);

struct FirstUseResult {
    bool sent = false;  // a request was handed to the network manager
    QString error;      // why the folder or the marker could not be made
};

// When the marker is absent: makes the folder and the marker, then sends one
// GET to the server unless its address is empty (then the network manager is
// not touched at all). When the marker cannot be made nothing is sent, so
// the notice can never go out more than once. The reply is dropped once its
// headers are in; no answer or a failed request changes nothing.
FirstUseResult SendFirstUseNotice(QNetworkAccessManager& network, const QString& server);

// The same with the build's server; errors are logged as warnings.
void SendFirstUseNoticeOnce(QNetworkAccessManager& network);

}  // namespace sl::ui
