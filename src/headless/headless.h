// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Recording without a window, for a machine with no desktop or a service: the cameras of the
// settings, found at the start and looked for every 2 s after it (a
// camera plugged in records too, one back at another device number goes on as itself), each
// opened in its chosen mode with its caption, recorded by the same session as the window's,
// with the finished files rewritten and a crash's leftovers mended. What happens goes to a
// log, one line an event.
//
// Owned by one thread, which calls poll() now and then; the station's news of files come on
// the finaliser's, the repair pass's and the disk keeper's threads, and go to the log too,
// under log_mutex_.

#include <chrono>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camera_manager/camera_identity.h"
#include "camera_manager/camera_manager.h"
#include "camera_manager/capture.h"
#include "mp4/finaliser.h"
#include "mp4/repair.h"
#include "platform/clock.h"
#include "retention/purge.h"
#include "session/recording_session.h"
#include "settings_manager/app_settings.h"
#include "station/station.h"

namespace orvanta {

class HeadlessRecorder {
 public:
  // Loads the settings at `place`, starts mending the recordings folder, finds the cameras
  // and opens them. Throws what the capture library throws while searching.
  HeadlessRecorder(CaptureFactory factory, std::ostream& log,
                   std::shared_ptr<const Clock> clock = system_clock(),
                   const SettingsPlace& place = {});
  // Every camera's file ends at this moment and is finished.
  ~HeadlessRecorder();
  HeadlessRecorder(const HeadlessRecorder&) = delete;
  HeadlessRecorder& operator=(const HeadlessRecorder&) = delete;

  // Records every camera, as the record button does. `until_stopped` (the service, a start at
  // login: nobody is there to press the button again) records in continuous sessions, each
  // at most the session limit long, whatever "record_continuously" says.
  void start_recording(bool until_stopped = false);
  // Looks at every camera once and logs what changed since the last look: frames that stop
  // and come back, recording failures and their end, dropped frames, the session limit;
  // every kWatchPeriod also for cameras plugged in, which it opens and records.
  void poll();
  static constexpr std::chrono::seconds kWatchPeriod{2};
  const RecordingSession& session() const { return station_.session(); }

 private:
  void _log(const std::string& line);
  // The station's news, a log line each (any of its threads).
  void _heard(const StationEvent& event);
  // Opens the camera at its place, with that place's caption and mode; it records if the
  // session is on.
  void _add_camera(const FoundCamera& camera, std::size_t place);
  // Looks at the numbers no present camera holds for cameras plugged in.
  void _watch();
  // What one camera looked like at the last poll.
  struct Seen {
    bool failing = false;    // its reads fail
    bool unplugged = false;  // it is not there
    RecordStatus record;
  };

  std::mutex log_mutex_;  // guards log_; taken alone
  std::ostream& log_;
  const CaptureFactory factory_;
  const std::shared_ptr<const Clock> clock_;
  // As loaded, but for the identity kept for each place (camera_ids), which the cameras
  // placed since add to. Never written back.
  AppSettings settings_;
  std::map<const CameraChannel*, std::size_t> places_;
  std::set<int> not_cameras_;  // numbers that are no camera (metadata nodes)
  Waited waited_;              // cameras on a present camera's port at the last look
  SteadyTime last_watch_{};
  RecordingOptions options_;
  KeepRule keep_;
  // After the log, which its threads write to while it ends.
  Station station_;
  std::map<const CameraChannel*, Seen> seen_;  // the owner's thread only
  bool over_said_ = false;
};

}  // namespace orvanta
