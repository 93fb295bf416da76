// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One recording station, without any widget: the cameras' recording session, the finaliser
// that rewrites every finished chunk, the repair pass of the recordings folder (whose files
// left unfinished go to the finaliser, to be tried again) and the disk keeper while
// recording. What becomes of the files and of the recording is told to every listener. The
// window and --headless are faces on it: they send it commands and show what it tells.
//
// The station belongs to one thread, its owner's (the window's, or --headless's), which makes
// every call below. A listener is called on the thread where the news happens: the
// finaliser's, the repair pass's or the keeper's for files, the owner's for the recording. One
// that wants its news on a thread of its own hands them over there (a GuiInbox, for a window).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "mp4/finalise.h"
#include "mp4/finaliser.h"
#include "mp4/repair.h"
#include "platform/clock.h"
#include "retention/disk_keeper.h"
#include "session/recording_session.h"

namespace orvanta {

// The finaliser tried a finished chunk: rewritten, or why not.
struct FileFinished {
  std::string path;
  FinaliseResult result;
};
// The repair pass of `dir` is done; its unfinished files are already with the finaliser.
struct FolderRepaired {
  std::string dir;
  RepairReport report;
};
// The disk keeper deleted files, could not, or found the margin cannot be kept (or can again).
struct DiskKept {
  PurgeReport report;
};
// Every camera records as `options` say.
struct RecordingStarted {
  RecordingOptions options;
};
// Nothing records any more: stopped, or (`by_limit`) ended by the session limit.
struct RecordingEnded {
  bool by_limit = false;
};
using StationEvent =
    std::variant<FileFinished, FolderRepaired, DiskKept, RecordingStarted, RecordingEnded>;
using StationListener = std::function<void(const StationEvent&)>;

class Station {
 public:
  // `retry_after`: how long a file the finaliser could not finish waits when no other file
  // is finished (Finaliser::RETRY_AFTER).
  explicit Station(std::shared_ptr<const Clock> clock = system_clock(),
                   SpaceOf space = disk_space(),
                   std::chrono::milliseconds retry_after = Finaliser::RETRY_AFTER);
  // Stops the repair pass and the keeper; the session's channels finish their files, and the
  // finaliser the files queued, within its shutdown time. Listeners hear of them until then.
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Hears everything that happens from now on, until the station is gone.
  void listen(StationListener listener);

  // Mends what a crash left in `dir` in the background, unless the last pass was of `dir`
  // (a folder used before may hold what a crash left: a change of folder mends the new one).
  void repair_folder(const std::string& dir);
  // The folder the last repair pass was of ("" before the first).
  std::string repaired_folder() const;

  // Every camera records as `options` say, and the keeper keeps `keep` in their folder.
  void start_recording(const RecordingOptions& options, const KeepRule& keep);
  // Every camera's file ends at this moment, then each is finished; the keeper rests.
  void stop_recording();
  // Whether the session limit has ended every camera's recording. The first call that finds
  // it so lets the keeper rest and tells the listeners (RecordingEnded{true}).
  bool over();

  RecordingSession& session() { return *session_; }
  const RecordingSession& session() const { return *session_; }
  // Waits until every finished chunk handed over so far is rewritten (tests).
  void wait_for_finalising();

 private:
  void _tell(const StationEvent& event);

  const std::shared_ptr<const Clock> clock_;
  // listeners_mutex_ guards listeners_; taken alone, never while a listener is called.
  mutable std::mutex listeners_mutex_;
  std::vector<std::shared_ptr<const StationListener>> listeners_;
  // Before the session, whose recorders hand it their files.
  std::unique_ptr<Finaliser> finaliser_;
  std::unique_ptr<RecordingSession> session_;
  std::unique_ptr<RepairPass> repair_;  // the owner's thread alone replaces it
  std::unique_ptr<DiskKeeper> keeper_;
  bool recording_ = false;  // between a start and its end; the owner's thread
};

}  // namespace orvanta
