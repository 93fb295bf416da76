// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The station's events as notices: one more listener on the station, which makes a notice of
// each camera lost or back, each picture frozen or dark and its end, each recording failed
// or resumed, each margin that cannot be kept (and can again) and each listing that deleted
// files; at each tick it also makes the
// cameras' activity into activity_start (with the picture of its first moving frame) and
// activity_end, notices a wall clock that jumped against the steady one, and sends the
// heartbeat. What the quiet rule lets through (NoticeGate) goes to the hub, which hands it to
// the destinations on its own thread.
//
// Threads: everything but the listener runs on the station's owner's thread (tick() from the
// faces' timers). The listener is called where the station's news happen (the keeper's
// thread for the disk, the owner's for the cameras); it only makes the notice and leaves it
// in the inbox, under the inbox's mutex (taken alone). The inbox is shared with the
// listener, which the station keeps as long as it lives: the watcher may go first.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "notify/notice.h"
#include "notify/notice_gate.h"
#include "notify/notice_hub.h"
#include "platform/clock.h"
#include "station/station.h"

namespace orvanta {

struct EventSetup {
  std::string station;  // the station's name in every notice
  QuietRule quiet;
  std::chrono::minutes heartbeat{5};  // 0: none
  std::string snapshot_dir;           // where the pictures of activity go ("": none)
};

// One camera's activity as it happens, from its stored scores in time order: a start at the
// first score of ACTIVE_SCORE or more, an end (at the end of the last such score) once a pause
// of ACTIVITY_PAUSE_MS follows it, or once no score has come for that long and a second more
// (the camera lost, the recording stopped). The same intervals activity_intervals() finds
// afterwards in the stored scores.
struct ActivityTrack {
  struct Change {
    bool start = false;
    std::int64_t ms = 0;
  };
  // What `sample` changes; `out` gets a start or an end, or nothing.
  bool add(const ActivitySample& sample, Change& out);
  // Whether, by wall-clock `now_ms`, the interval under way has ended for want of scores.
  bool idle(std::int64_t now_ms, Change& out);
  bool active = false;
  std::int64_t start_ms = 0;
  std::int64_t last_end_ms = 0;  // the end of the last active score
};

class EventWatcher {
 public:
  // Listens to `station`, which must outlive the watcher's ticks. Sends nothing when `sinks`
  // is empty (no thread is started then).
  EventWatcher(Station& station, std::vector<std::unique_ptr<NoticeSink>> sinks, EventSetup setup,
               NoticeHub::Log log, std::shared_ptr<const Clock> clock = system_clock());
  // stopping(), and the hub sends what waits and ends.
  ~EventWatcher();
  EventWatcher(const EventWatcher&) = delete;
  EventWatcher& operator=(const EventWatcher&) = delete;

  // station_started; once, when the faces have started the station.
  void started();
  // Has the station look at its cameras, then sends what is due. A few times a second to
  // once every 2 s.
  void tick();
  // station_stopping; once, the last notice. Later ticks send nothing.
  void stopping();
  bool sends() const { return hub_ != nullptr; }
  NoticeHub* hub() { return hub_.get(); }

  // A wall clock that moved this much against the steady one between two ticks has jumped.
  static constexpr std::chrono::seconds CLOCK_JUMP{5};

 private:
  struct Inbox {
    std::mutex mutex;
    std::vector<Notice> notices;
    std::map<std::size_t, bool> lost;  // by place, whether its camera was last told lost
  };
  Notice _notice(const std::string& event, const std::string& text) const;
  void _offer(Notice notice);
  void _post(Notice notice);
  // Tells the destinations of each camera at a place not told yet, or under a new caption.
  void _present(const std::map<std::size_t, bool>& lost);
  void _activity();

  Station& station_;
  const EventSetup setup_;
  const std::shared_ptr<const Clock> clock_;
  std::unique_ptr<NoticeHub> hub_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  NoticeGate gate_;
  std::map<std::size_t, ActivityTrack> activity_;  // by place
  std::map<std::size_t, std::string> presented_;   // by place, the caption told
  // The picture of each place's last activity_start, kept until that notice leaves the gate.
  struct StartPicture {
    std::int64_t ms = 0;
    cv::Mat picture;
  };
  std::map<std::size_t, StartPicture> pictures_;
  std::int64_t clock_offset_ms_ = 0;  // wall minus steady at the last tick
  bool offset_known_ = false;
  SteadyTime last_heartbeat_{};
  bool stopped_ = false;
};

}  // namespace orvanta
