// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/notice_gate.h"

namespace orvanta {

// Sorts notices into those that leave now, those that wait and those only counted. notice_kind()
// gives a start and its end the same pair, so both meet in one Line per pair and camera; an
// unlisted event is its own pair, under the quiet rule. offer() answers at once and may leave a
// notice in that Line; due() releases it later, and next_due() tells the owner when to call due().
NoticeKind notice_kind(const std::string& event) {
  static const std::map<std::string, NoticeKind> kinds = {
      {"camera_lost", {"camera_lost", true, false, false, true}},
      {"camera_back", {"camera_lost", false, true, false, true}},
      {"recording_failed", {"recording_failed", true, false, false, true}},
      {"recording_resumed", {"recording_failed", false, true, false, true}},
      {"disk_margin", {"disk_margin", true, false, false, true}},
      {"disk_margin_end", {"disk_margin", false, true, false, true}},
      {"picture_frozen", {"picture_frozen", true, false, false, true}},
      {"picture_frozen_end", {"picture_frozen", false, true, false, true}},
      {"picture_dark", {"picture_dark", true, false, false, true}},
      {"picture_dark_end", {"picture_dark", false, true, false, true}},
      {"activity_start", {"activity_start", true, false, false, false}},
      {"activity_end", {"activity_start", false, true, false, false}},
      {"station_started", {"station_started", false, false, true, false}},
      {"station_stopping", {"station_stopping", false, false, true, false}},
      {"heartbeat", {"heartbeat", false, false, true, false}},
      {"test", {"test", false, false, true, false}},
  };
  const auto it = kinds.find(event);
  if (it != kinds.end()) return it->second;
  return {event, false, false, false, true};
}

// Hands over the count of unsent notices and restarts the quiet period. Ends bypass this, so they
// neither carry the count nor move last_sent.
Notice NoticeGate::_send(Line& line, Notice notice, SteadyTime now, bool start) {
  notice.held_back += line.held;
  line.held = 0;
  line.sent_any = true;
  line.last_sent = now;
  if (start) line.told = true;
  return notice;
}

std::vector<Notice> NoticeGate::offer(Notice notice, SteadyTime now) {
  const NoticeKind kind = notice_kind(notice.event);
  if (kind.always) return {std::move(notice)};
  Line& line = lines_[{kind.pair, notice.camera.value_or(-1)}];
  std::vector<Notice> out;
  if (kind.end) {
    if (line.wait) {
      // Its start was never told: the whole episode is one held back.
      line.wait.reset();
      ++line.held;
    } else if (line.told && !line.end) {
      if (!kind.waits) {
        line.told = false;
        out.push_back(std::move(notice));
      } else {
        // With the default rule, a camera_lost sent at 0 s and a camera_back at 10 s leave the end
        // waiting here until 40 s; another camera_lost at 20 s drops it and counts one held.
        line.end = std::move(notice);
        line.end_at = now;
      }
    }
    return out;
  }
  if (kind.start) {
    if (line.end) {
      // Back to what was told before its end had lasted: a flap, told by nobody.
      line.end.reset();
      ++line.held;
      return out;
    }
    if (line.told) return out;  // the state told already
  }
  // Single events at 0, 10 and 20 s with a quiet period of 60 s: the first goes out, the third
  // replaces the second, and due() sends it at 60 s with held_back 1.
  if (_quiet(line, now)) {
    if (line.wait) ++line.held;  // the one it replaces
    line.wait = std::move(notice);
    return out;
  }
  out.push_back(_send(line, std::move(notice), now, kind.start));
  return out;
}

std::vector<Notice> NoticeGate::due(SteadyTime now) {
  std::vector<Notice> out;
  for (auto& [key, line] : lines_) {
    if (line.wait && !_quiet(line, now)) {
      const bool start = notice_kind(line.wait->event).start;
      Notice notice = std::move(*line.wait);
      // A moved-from optional still holds a value, so without the reset the Line would seem to
      // have a notice waiting.
      line.wait.reset();
      out.push_back(_send(line, std::move(notice), now, start));
    }
    if (line.end && span(line.end_at, now) >= rule_.end_after) {
      out.push_back(std::move(*line.end));
      line.end.reset();
      line.told = false;
    }
  }
  return out;
}

std::optional<SteadyTime> NoticeGate::next_due() const {
  std::optional<SteadyTime> next;
  const auto consider = [&next](SteadyTime at) {
    if (!next || at < *next) next = at;
  };
  for (const auto& [key, line] : lines_) {
    if (line.wait) consider(later(line.last_sent, rule_.quiet));
    if (line.end) consider(later(line.end_at, rule_.end_after));
  }
  return next;
}

}  // namespace orvanta
