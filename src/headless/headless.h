// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Recording without a window, for a machine with no desktop or a service: the cameras of the
// settings, found at the start and looked for every 2 s after it (a
// camera plugged in records too, one back at another device number goes on as itself), each
// opened in its chosen mode with its caption, recorded by the same session as the window's,
// with the finished files rewritten and a crash's leftovers mended. What happens goes to a
// log, one line an event.
//
// Owned by one thread, which calls poll() now and then; the station looks for cameras plugged
// in on a thread of its own, and poll() takes in what it found. The station's news of files
// come on the finaliser's, the repair pass's and the disk keeper's threads, and go to the log
// too, under log_mutex_; its news of cameras come on the owner's thread.

#include <chrono>
#include <exception>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera_manager/camera_manager.h"
#include "camera_manager/capture.h"
#include "notify/event_watcher.h"
#include "platform/clock.h"
#include "retention/purge.h"
#include "session/recording_session.h"
#include "settings_manager/app_settings.h"
#include "station/station.h"

namespace orvanta {

class HeadlessRecorder {
 public:
  // Loads the settings at `place`, starts mending the recordings folder, finds the cameras
  // and opens them (waiting for the station's search). Throws what the capture library
  // throws while searching.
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
  // every kWatchPeriod it also has the station look for cameras plugged in, which the next
  // poll after the look opens and records.
  void poll();
  static constexpr std::chrono::seconds kWatchPeriod{2};
  const RecordingSession& session() const { return station_.session(); }
  const Station& station() const { return station_; }

 private:
  void _log(const std::string& line);
  // The station's news, a log line each (any of its threads).
  void _heard(const StationEvent& event);
  // The station placed and opened a camera (the owner's thread): says so.
  void _placed(const PlacedCamera& camera);
  // What one camera looked like at the last poll.
  struct Seen {
    bool failing = false;    // its reads fail
    bool unplugged = false;  // it is not there
    RecordStatus record;
  };

  std::mutex log_mutex_;  // guards log_; taken alone
  std::ostream& log_;
  const std::shared_ptr<const Clock> clock_;
  AppSettings settings_;  // as loaded; never written back
  SteadyTime last_watch_{};
  std::exception_ptr search_failure_;  // the first search's; the owner's thread
  RecordingOptions options_;
  KeepRule keep_;
  // After the log, which its threads write to while it ends.
  Station station_;
  // The events (notify), one more listener on the station; it goes before the station.
  std::unique_ptr<EventWatcher> events_;
  std::map<const CameraChannel*, Seen> seen_;  // the owner's thread only (_heard's camera news)
  bool over_said_ = false;
  std::string together_said_;  // the note of cameras that did not start together, once logged
};

}  // namespace orvanta
