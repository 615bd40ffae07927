#pragma once
// Start-up and shutdown of the desktop application: one copy per user, the
// main window, the event loop, and on the way out our own players stopped and
// the temporary media file removed.

namespace sl::ui {

// The name the single-copy lock and socket are made from.
inline constexpr const char* kInstanceKey = "Quillmoor_Sectorlark_2019_For_Windows";
inline constexpr const char* kMainWindowTitle = "Free Sectorlark";

int RunApplication(int argc, char** argv);

// What a second copy does after asking the first: nothing more when the
// first showed its window, else the Information box that a copy runs.
void HandOffToFirstCopy(int handoff);

// Ends the media players this program started: processes of this user
// running our own Player or Player1 executable, nothing else.
void StopOwnPlayers();
// Deletes "tmp.avi" in the scan log folder of the application-data folder.
void DeleteTemporaryMedia();

}  // namespace sl::ui
