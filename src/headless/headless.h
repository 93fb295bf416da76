#pragma once
// Recording without a window, for a machine with no desktop or a service: the cameras of the
// working directory's settings, found once at the start, each opened in its chosen mode with
// its caption, recorded by the same session as the window's, with the finished files
// rewritten and a crash's leftovers mended. What happens goes to a log, one line an event.
//
// Owned by one thread, which calls poll() now and then; the finaliser's, the repair pass's
// and the disk keeper's threads write to the log too, under log_mutex_.

#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "camera_manager/capture.h"
#include "platform/clock.h"
#include "recorder/finaliser.h"
#include "recorder/repair.h"
#include "retention/disk_keeper.h"
#include "session/recording_session.h"

namespace orvanta {

class HeadlessRecorder {
 public:
  // Loads the settings, starts mending the recordings folder, finds the cameras and opens
  // them. Throws what the capture library throws while searching.
  HeadlessRecorder(CaptureFactory factory, std::ostream& log,
                   std::shared_ptr<const Clock> clock = system_clock());
  // Every camera's file ends at this moment and is finished.
  ~HeadlessRecorder();
  HeadlessRecorder(const HeadlessRecorder&) = delete;
  HeadlessRecorder& operator=(const HeadlessRecorder&) = delete;

  // Records every camera, as the record button does.
  void start_recording();
  // Looks at every camera once and logs what changed since the last look: frames that stop
  // and come back, recording failures and their end, dropped frames, the session limit.
  void poll();
  const RecordingSession& session() const { return *session_; }

 private:
  void _log(const std::string& line);
  // What one camera looked like at the last poll.
  struct Seen {
    bool failing = false;  // its reads fail
    RecordStatus record;
  };

  std::mutex log_mutex_;  // guards log_; taken alone
  std::ostream& log_;
  RecordingOptions options_;
  std::unique_ptr<Finaliser> finaliser_;  // before the session, whose recorders use it
  std::unique_ptr<RecordingSession> session_;
  std::unique_ptr<RepairPass> repair_;
  KeepRule keep_;
  std::unique_ptr<DiskKeeper> keeper_;         // logs from its thread
  std::map<const CameraChannel*, Seen> seen_;  // the owner's thread only
  bool over_said_ = false;
};

}  // namespace orvanta
