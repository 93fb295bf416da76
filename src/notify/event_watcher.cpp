// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/event_watcher.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "activity/activity.h"
#include "chunk_files/local_moment.h"
#include "platform/failure.h"

namespace orvanta {

namespace {

// Turns what happens at the station into notices and passes them through the quiet gate to the
// hub. Disk and camera changes reach a listener, which builds notices and leaves them in a
// mutex-guarded inbox; tick() empties that inbox, adds the activity, clock jumps and heartbeats it
// finds itself, and offers them all to the gate. What the gate releases, at once or when due, goes
// through _post(), which attaches the picture of an activity start. Without sinks there is no hub,
// and tick() does nothing beyond having the station check its cameras.
std::int64_t ms_of(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t ms_of(SteadyTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// "12 s", "3 min 5 s", "2 h 0 min"
std::string duration_text(std::int64_t ms) {
  // The sign is dropped because tick() passes a backward clock jump as a negative number, and the
  // part below a second is cut off: -185900 becomes 185 s, told as "3 min 5 s".
  const std::int64_t s = std::llabs(ms) / 1000;
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

void about(Notice& notice, CameraChannel& channel, std::size_t place) {
  notice.camera = static_cast<int>(place);
  notice.caption = channel.route().label();
  notice.identity = channel.camera_id();
}

}  // namespace

bool ActivityTrack::add(const ActivitySample& sample, Change& out) {
  if (sample.score >= ACTIVE_SCORE) {
    // The gap runs from the end of the last active score, not from its start: a score exactly
    // ACTIVITY_SAMPLE_MS after the last one leaves a gap of 0 and prolongs the interval.
    const bool starts = !active || sample.t_ms - last_end_ms >= ACTIVITY_PAUSE_MS;
    if (active && starts) {
      // A pause long enough came between two scores: the last interval ended, this one
      // begins; the start is the one told (its end was due at the next tick anyway).
      out = {false, last_end_ms};
      // The sample is not taken in yet: with `active` cleared, a second add() of the same sample
      // opens the new interval, so the caller must make that second call, as _activity() does.
      active = false;
      return true;
    }
    last_end_ms = sample.t_ms + ACTIVITY_SAMPLE_MS;
    if (!active) {
      active = true;
      start_ms = sample.t_ms;
      out = {true, sample.t_ms};
      return true;
    }
    return false;
  }
  if (active && sample.t_ms - last_end_ms >= ACTIVITY_PAUSE_MS) {
    active = false;
    // The end is dated back to the last active score, not to the weak sample that proved the
    // pause.
    out = {false, last_end_ms};
    return true;
  }
  return false;
}

bool ActivityTrack::idle(std::int64_t now_ms, Change& out) {
  if (!active || now_ms - last_end_ms < ACTIVITY_PAUSE_MS + 1000) return false;
  // start_ms is left alone, since the caller still needs it for the length of the interval.
  active = false;
  out = {false, last_end_ms};
  return true;
}

EventWatcher::EventWatcher(Station& station, std::vector<std::unique_ptr<NoticeSink>> sinks,
                           EventSetup setup, NoticeHub::Log log, std::shared_ptr<const Clock> clock)
    : station_(station), setup_(std::move(setup)), clock_(std::move(clock)), gate_(setup_.quiet) {
  // hub_ stays null and no listener is registered; started(), tick() and stopping() test hub_ for
  // this case.
  if (sinks.empty()) return;
  hub_ = std::make_unique<NoticeHub>(std::move(sinks), std::move(log), setup_.snapshot_dir);
  // Counts as a heartbeat, so the first real one comes a whole interval after construction, not at
  // the first tick.
  last_heartbeat_ = clock_->steady();
  // The capture holds copies and shared pointers and must not gain `this`: the listener can still
  // be called once the watcher is destroyed.
  station_.listen([inbox = inbox_, station_name = setup_.station,
                   clock = clock_](const StationEvent& event) {
    std::vector<Notice> made;
    std::optional<std::pair<std::size_t, bool>> lost;  // a place's camera lost or back
    // Does the work of _notice() again, because that method needs the watcher, which may be gone
    // here.
    const auto notice = [&](const std::string& kind, const std::string& text) {
      Notice n;
      n.event = kind;
      n.time_ms = ms_of(clock->now());
      n.time_text = format_moment(n.time_ms);
      n.station = station_name;
      n.text = text;
      return n;
    };
    if (const auto* changed = std::get_if<CameraChanged>(&event)) {
      const CameraState& was = changed->was;
      const CameraState& now = changed->now;
      // Each block compares one property before and after, so a single event can make several
      // notices, and one that changes none of them makes none.
      if (now.lost != was.lost) {
        lost = {changed->place, now.lost};
        Notice n = now.lost ? notice("camera_lost",
                                     now.unplugged ? "Camera unplugged" : "No frames for 10 s")
                            : notice("camera_back", "Camera back");
        about(n, *changed->channel, changed->place);
        made.push_back(std::move(n));
      }
      if (now.picture.frozen != was.picture.frozen) {
        Notice n = now.picture.frozen ? notice("picture_frozen", "Picture frozen for 60 s")
                                      : notice("picture_frozen_end", "Picture moving again");
        about(n, *changed->channel, changed->place);
        made.push_back(std::move(n));
      }
      // `black` only picks the wording: a change from black to merely covered, with `dark` still
      // set, makes no new notice.
      if (now.picture.dark != was.picture.dark) {
        Notice n =
            now.picture.dark
                ? notice("picture_dark", now.picture.black ? "Picture dark for 30 s"
                                                           : "Picture covered or blank for 30 s")
                : notice("picture_dark_end", "Picture shows detail again");
        about(n, *changed->channel, changed->place);
        made.push_back(std::move(n));
      }
      // The errors themselves are compared, so one error replaced by a different one is told as a
      // further recording_failed.
      if (now.record_error != was.record_error) {
        Notice n = now.record_error ? notice("recording_failed",
                                             "Recording failed: " + failure_text(*now.record_error))
                                    : notice("recording_resumed", changed->channel->is_recording()
                                                                      ? "Recording again"
                                                                      : "Recording stopped");
        about(n, *changed->channel, changed->place);
        made.push_back(std::move(n));
      }
    } else if (const auto* kept = std::get_if<DiskKept>(&event)) {
      const PurgeReport& report = kept->report;
      if (!report.removed.empty()) {
        const std::size_t n = report.removed.size();
        std::string text = "Deleted " + std::to_string(n) + (n == 1 ? " recording" : " recordings");
        if (report.kept_from_ms > 0) text += " up to " + format_moment(report.kept_from_ms);
        made.push_back(notice("files_deleted", text));
      }
      // The keeper tells of the margin whenever the trouble changes.
      if (report.trouble != PurgeTrouble::None)
        made.push_back(notice("disk_margin", report.text));
      else  // the gate tells an end only of a margin it told lost
        made.push_back(notice("disk_margin_end", "The disk's margin is kept again"));
    }
    if (made.empty()) return;
    // Taken only now, with the texts already built, so tick() hardly waits. The notices and the
    // lost state go in under one hold, so tick() sees both or neither.
    std::lock_guard<std::mutex> hold(inbox->mutex);
    for (Notice& n : made) inbox->notices.push_back(std::move(n));
    if (lost) inbox->lost[lost->first] = lost->second;
  });
}

EventWatcher::~EventWatcher() {
  // Must come before the hub stops, or the last notice would have nowhere to go.
  stopping();
  if (hub_) hub_->stop();
}

Notice EventWatcher::_notice(const std::string& event, const std::string& text) const {
  Notice notice;
  notice.event = event;
  notice.time_ms = ms_of(clock_->now());
  notice.time_text = format_moment(notice.time_ms);
  notice.station = setup_.station;
  notice.text = text;
  return notice;
}

void EventWatcher::_post(Notice notice) {
  cv::Mat picture;
  if (notice.event == "activity_start" && notice.camera) {
    const auto it = pictures_.find(static_cast<std::size_t>(*notice.camera));
    // The picture may be up to one sample later than the start it belongs to, but not earlier;
    // outside that range it belongs to another start and stays in the map.
    if (it != pictures_.end() && it->second.ms >= notice.time_ms &&
        it->second.ms < notice.time_ms + ACTIVITY_SAMPLE_MS) {
      picture = it->second.picture;
      pictures_.erase(it);
    }
  }
  hub_->post(std::move(notice), std::move(picture));
}

void EventWatcher::_offer(Notice notice) {
  // The steady clock drives the gate, so a jump of the wall clock neither stretches nor cuts its
  // quiet times.
  for (Notice& out : gate_.offer(std::move(notice), clock_->steady())) _post(std::move(out));
}

void EventWatcher::started() {
  if (!hub_ || stopped_) return;
  const std::size_t n = station_.session().cameras().size();
  _offer(_notice("station_started",
                 "Station started with " + std::to_string(n) + (n == 1 ? " camera" : " cameras")));
}

void EventWatcher::_present(const std::map<std::size_t, bool>& lost) {
  for (const auto& channel : station_.session().cameras()) {
    const auto place = station_.place_of(channel.get());
    if (!place) continue;
    const std::string caption = channel->route().label();
    const auto told = presented_.find(*place);
    if (told != presented_.end() && told->second == caption) continue;
    presented_[*place] = caption;
    const auto it = lost.find(*place);
    // A place without an entry in `lost` has had no loss or return reported and is presented as
    // connected.
    hub_->present(
        {static_cast<int>(*place), caption, channel->camera_id(), it == lost.end() || !it->second});
  }
}

void EventWatcher::_activity() {
  const std::int64_t now_ms = ms_of(clock_->now());
  for (const auto& channel : station_.session().cameras()) {
    const auto place = station_.place_of(channel.get());
    if (!place) continue;
    ActivityRecorder::News news = channel->take_activity();
    if (!news.start_image.empty()) pictures_[*place] = {news.start_ms, std::move(news.start_image)};
    ActivityTrack& track = activity_[*place];
    const auto tell = [&](const ActivityTrack::Change& change, std::int64_t start_ms) {
      Notice notice = change.start
                          ? _notice("activity_start", "Activity")
                          : _notice("activity_end",
                                    "Activity ended after " + duration_text(change.ms - start_ms));
      // The notice carries the moment taken from the scores, not the time of this tick; _post()
      // relies on it to find the matching picture.
      notice.time_ms = change.ms;
      notice.time_text = format_moment(change.ms);
      about(notice, *channel, *place);
      _offer(std::move(notice));
    };
    ActivityTrack::Change change;
    for (const ActivitySample& sample : news.samples) {
      const std::int64_t start_ms = track.start_ms;
      if (!track.add(sample, change)) continue;
      tell(change, start_ms);
      // An end told as a new stretch began: that stretch's start.
      if (!change.start && track.add(sample, change)) tell(change, track.start_ms);
    }
    // Silence is judged by the wall clock only when this round brought no scores; otherwise their
    // own times decide.
    if (news.samples.empty() && track.idle(now_ms, change)) tell(change, track.start_ms);
  }
}

void EventWatcher::tick() {
  // Comes before the inbox is emptied, so that camera changes found here go out in this same tick,
  // and outside its mutex, which the listener takes.
  station_.check_cameras();
  if (!hub_ || stopped_) return;
  std::vector<Notice> heard;
  std::map<std::size_t, bool> lost;
  {
    std::lock_guard<std::mutex> hold(inbox_->mutex);
    // Swapped out so that the gate and the hub work without the lock. `lost` is copied instead, as
    // it is a standing state that later ticks need again.
    heard.swap(inbox_->notices);
    lost = inbox_->lost;
  }
  // Done before the notices are offered, so a camera is introduced before anything is told about
  // it.
  _present(lost);
  for (Notice& notice : heard) _offer(std::move(notice));
  _activity();

  const SteadyTime steady = clock_->steady();
  // Its value alone means nothing, but it stays constant while both clocks run alike: if it falls
  // by 65000 between two ticks, the notice says "back by 1 min 5 s". The first tick has nothing to
  // compare with.
  const std::int64_t offset = ms_of(clock_->now()) - ms_of(steady);
  if (offset_known_ &&
      std::llabs(offset - clock_offset_ms_) >= std::chrono::milliseconds(CLOCK_JUMP).count()) {
    const std::int64_t jump = offset - clock_offset_ms_;
    _offer(_notice("clock_jumped", std::string("The wall clock jumped ") +
                                       (jump > 0 ? "forward" : "back") + " by " +
                                       duration_text(jump)));
  }
  clock_offset_ms_ = offset;
  offset_known_ = true;

  if (setup_.heartbeat.count() > 0 && span(last_heartbeat_, steady) >= setup_.heartbeat) {
    // Set to the present rather than advanced by one interval, so a long gap between ticks yields
    // one heartbeat, not a burst.
    last_heartbeat_ = steady;
    const std::size_t n = station_.session().cameras().size();
    _offer(_notice("heartbeat", "Running with " + std::to_string(n) +
                                    (n == 1 ? " camera" : " cameras") + "; " +
                                    station_.session().summary()));
  }
  // Posted directly, because _offer() would put them through the gate a second time.
  for (Notice& notice : gate_.due(steady)) _post(std::move(notice));
}

void EventWatcher::stopping() {
  if (!hub_ || stopped_) return;
  // Makes the call from the destructor harmless when the owner has already called stopping().
  stopped_ = true;
  _offer(_notice("station_stopping", "Station stopping"));
}

}  // namespace orvanta
