// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One recording station, without any widget: the search for cameras and the watch for
// cameras plugged in, each camera placed by its identity and opened as its place says, the
// cameras' recording session, the finaliser that rewrites every finished chunk, the repair
// pass of the recordings folder (whose files left unfinished go to the finaliser, to be tried
// again) and the disk keeper while recording. What becomes of the cameras, the files and the
// recording is told to every listener. The window and --headless are faces on it: they send
// it commands and show what it tells.
//
// The station belongs to one thread, its owner's (the window's, or --headless's), which makes
// every call below. A search and a look for cameras plugged in run on threads of their own;
// what they found waits, under news_mutex_, until the owner takes it in with take_news(), which
// the station asks for by calling `wake` (on the search's or the look's thread). A listener is
// called on the thread where the news happens: the finaliser's, the repair pass's or the
// keeper's for files, the owner's for the cameras and the recording. One that wants its news
// on a thread of its own hands them over there (a GuiInbox, for a window).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "camera_manager/camera_controls.h"
#include "camera_manager/camera_identity.h"
#include "camera_manager/camera_manager.h"
#include "camera_manager/camera_mode.h"
#include "camera_manager/capture.h"
#include "camera_manager/capture_thread.h"
#include "mp4/finalise.h"
#include "mp4/finaliser.h"
#include "mp4/repair.h"
#include "platform/background_task.h"
#include "platform/clock.h"
#include "platform/failure.h"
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
// A camera at its place, its channel opened as the place says. Like every channel, it belongs
// to the owner's thread: CamerasFound and CameraArrived are told there alone.
struct PlacedCamera {
  std::shared_ptr<CameraChannel> channel;
  std::size_t place = 0;   // its index in the places' captions, modes and identities
  bool opened = false;     // the device opened; one that did not is tried again in the background
  bool recording = false;  // it joined the session under way
};
// A search for cameras is done: the cameras found, each at its place, in device order; or,
// with `error` (and the capture library's `failure`), why it failed. `first`: the station's
// first search, which a program cannot work without.
struct CamerasFound {
  std::vector<PlacedCamera> cameras;
  std::string error;
  std::exception_ptr failure;
  bool first = false;
};
// A camera plugged in while running: `returns_from`, the channel of an unplugged camera now
// back at another device number, which the new channel replaces at its place (closed, its
// file finished and out of the session already); null for a camera new to the station, at a
// place of its own.
struct CameraArrived {
  PlacedCamera camera;
  std::shared_ptr<CameraChannel> returns_from;
};
// How a camera at its place is doing, as check_cameras() last saw it.
struct CameraState {
  // No frame for CAMERA_LOST_AFTER, or unplugged (at once).
  bool lost = false;
  bool unplugged = false;
  // Why its recording fails right now (the recorder's error, or its folder's); none while
  // it records, or when it does not.
  std::optional<Failure> record_error;
  // What its capture thread last made of its picture (CaptureThread::picture). A camera
  // that stops sending keeps the last: it is lost, which says the rest.
  PictureState picture;
  bool operator==(const CameraState& o) const {
    return lost == o.lost && unplugged == o.unplugged && record_error == o.record_error &&
           picture == o.picture;
  }
  bool operator!=(const CameraState& o) const { return !(*this == o); }
};
// A camera was lost or is back, its recording failed or resumed, its picture froze or went
// dark or is live again (check_cameras, on the owner's thread). `was` is the state last told for
// its place: a camera back at another device number is the same camera, and so is one found again
// by a search.
struct CameraChanged {
  std::shared_ptr<CameraChannel> channel;
  std::size_t place = 0;
  CameraState was;
  CameraState now;
};
using StationEvent = std::variant<FileFinished, FolderRepaired, DiskKept, RecordingStarted,
                                  RecordingEnded, CamerasFound, CameraArrived, CameraChanged>;
using StationListener = std::function<void(const StationEvent&)>;

// What a place gives its camera when it opens: the face's settings for that place.
struct CameraSetup {
  std::string label;               // the caption
  std::optional<CameraMode> mode;  // nullopt: the device's default
  ControlValues controls;          // by name, for every open
  bool timestamp = false;          // the wall-clock time burned in at the top right
  bool shown = true;               // false: nobody shows the pictures (--headless)
};
// The setup of `camera` (its identity in camera.id) at `place`; called on the owner's thread.
using CameraSetupOf = std::function<CameraSetup(const FoundCamera& camera, std::size_t place)>;

class Station {
 public:
  // `retry_after`: how long a file the finaliser could not finish waits when no other file
  // is finished (Finaliser::RETRY_AFTER).
  // `factory` opens the cameras, for the search, the watch and the channels.
  explicit Station(CaptureFactory factory, std::shared_ptr<const Clock> clock = system_clock(),
                   SpaceOf space = disk_space(),
                   std::chrono::milliseconds retry_after = Finaliser::RETRY_AFTER);
  // Joins a search or look under way (their results are dropped), lets go of the cameras
  // (release_cameras), stops the repair pass and the keeper; the finaliser finishes the files
  // queued within its shutdown time. Listeners hear of them until then.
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

  // Before the first search or look: `setup` says what each place gives its camera (by
  // default its device's defaults and the "Cam N" caption), `wake` is called (on the search's
  // or the look's thread) whenever news wait for take_news().
  void set_camera_setup(CameraSetupOf setup);
  void set_wake(std::function<void()> wake);
  // The identity kept for each place ("" for none), as saved; the cameras placed since add
  // theirs.
  void set_camera_ids(std::vector<std::string> ids);
  const std::vector<std::string>& camera_ids() const { return saved_ids_; }

  // Lets go of every camera (release_cameras) and looks for cameras on a thread of its own;
  // take_news() then places and opens each one found and tells CamerasFound. Asked while a
  // search runs, it searches again once that one is done (its result is dropped).
  void search();
  bool searching() const { return searching_; }
  // One look, on a thread of its own, at the device numbers no present camera holds (nor a
  // metadata node, asked once until a camera goes or the next search) for cameras plugged in;
  // take_news() then tells a CameraArrived for each. A search under way or begun before its
  // result is taken in makes the look stale. False when none was started: a search or a look
  // runs, or no number is left to ask.
  bool watch();
  bool watching() const { return watching_; }
  // Takes in what the search and the looks found since the last call, and tells of it.
  void take_news();
  // Waits until the search and the look under way, if any, have left their results for
  // take_news() (--headless's start, tests).
  void wait_for_news();
  // Ends every camera's recording at this moment, closes every channel (a stubborn device
  // does not keep the others open), waits until each has finished its file and lets go of
  // them.
  void release_cameras();
  // Looks at every camera (the owner's thread, a few times a second to every 2 s: the faces'
  // timers) and tells a CameraChanged for each whose state changed since the last look. Only
  // reads what the channels hold: whoever shows a channel's status polls it.
  void check_cameras();
  // A camera that sends no frame for this long is lost, though it is not known unplugged.
  static constexpr std::chrono::seconds CAMERA_LOST_AFTER{10};
  // The place of a channel the station placed.
  std::optional<std::size_t> place_of(const CameraChannel* channel) const;

  RecordingSession& session() { return *session_; }
  const RecordingSession& session() const { return *session_; }
  // Waits until every finished chunk handed over so far is rewritten (tests).
  void wait_for_finalising();

 private:
  void _tell(const StationEvent& event);
  // What a search found, or why it failed.
  struct Search {
    std::vector<FoundCamera> found;
    std::string error;
    std::exception_ptr failure;
  };
  // What a look found, and the count of searches begun when it began.
  struct Look {
    unsigned search = 0;
    ProbeResult result;
  };
  // On the search's or the look's thread: keeps the news for take_news() and wakes the owner.
  void _post(std::optional<Search> search, std::optional<Look> look);
  void _searched(Search search);
  void _looked(Look look);
  // Adds, sets up, opens and (in a session) records the camera at `place`.
  PlacedCamera _place(const FoundCamera& camera, std::size_t place);

  const CaptureFactory factory_;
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
  // What check_cameras() last saw at each place; the owner's thread. A new channel at a place
  // (a camera back, a search) keeps the place's state and is watched afresh.
  struct Watched {
    const CameraChannel* channel = nullptr;
    std::uint64_t frames = 0;
    SteadyTime frame_at{};  // when `frames` last changed, or the channel was first seen
    CameraState told;
  };
  std::map<std::size_t, Watched> watched_;

  // The owner's thread alone, but for the tasks' threads, which touch only what
  // news_mutex_ guards. set_camera_setup and set_wake come before the first task starts.
  CameraSetupOf setup_;
  std::function<void()> wake_;
  std::vector<std::string> saved_ids_;                  // the identity kept for each place
  std::map<const CameraChannel*, std::size_t> places_;  // each channel's place
  bool searching_ = false;
  bool search_again_ = false;
  bool first_search_ = true;
  bool watching_ = false;
  unsigned searches_ = 0;           // searches begun: a look begun before the last is stale
  std::set<int> not_cameras_;       // numbers that are no camera (metadata nodes)
  std::size_t unplugged_seen_ = 0;  // cameras unplugged at the last look
  Waited waited_;                   // cameras on a present camera's port at the last look

  // news_mutex_ guards searched_ and looked_, and is what news_came_ waits on; taken alone,
  // never while `wake` or a listener is called.
  std::mutex news_mutex_;
  std::condition_variable news_came_;
  std::vector<Search> searched_;
  std::vector<Look> looked_;
  // Last: joined first, so that nothing they post outlives the station. The owner's thread
  // replaces each only once its result is in (its thread is then at its end).
  std::unique_ptr<BackgroundTask<Search>> search_;
  std::unique_ptr<BackgroundTask<ProbeResult>> watch_;
};

}  // namespace orvanta
