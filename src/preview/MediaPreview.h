#pragma once
// Media preview through the player programs in the tools folder: "Player1"
// plays audio in a window of its own and is left to itself; "Player" plays
// video in a small window at a fixed screen place and is watched on a thread
// of its own until its output shows that playback has begun.

#include <functional>
#include <string>
#include <vector>

namespace sl {

// ApplicationFolder() + "tools/".
std::string DefaultToolsFolder();

// The video player's argument vector for a media file.
std::vector<std::string> VideoPlayerCommand(const std::string& playerPath, const std::string& mediaPath);

// Starts Player1 on the preview file and does not watch it. 0, or the error
// of the start (nothing is reported to the user either way).
int StartAudioPreview(const std::string& previewPath, const std::string& toolsFolder = DefaultToolsFolder());

// What watching the video player gives: it plays (it wrote "%", and is
// left playing), it ended without playing (the caller shows its "cannot
// play" message), or it could not be started at all (nothing to report).
enum class VideoPreviewResult { kPlaying, kFailed, kNotStarted };

// Runs a video player and reads its output until a piece of it contains
// "%" or the player has ended. Blocks.
VideoPreviewResult WatchVideoPlayer(const std::vector<std::string>& command);

// Starts the video thread for a media file and returns at once. onResult is
// called once, on that thread. The thread is detached: several can run when
// previews follow each other quickly, and stopping the players (below) ends
// the one whose player it watches.
void StartVideoPreview(const std::string& mediaPath, std::function<void(VideoPreviewResult)> onResult,
                       const std::string& toolsFolder = DefaultToolsFolder());

// Ends every process of this user that runs the Player or Player1 program of
// the tools folder (compared by executable path, never by name), together
// with the players they started, and waits up to a second for them to go.
// Returns how many were asked to end.
int StopPlayers(const std::string& toolsFolder = DefaultToolsFolder());

}  // namespace sl
