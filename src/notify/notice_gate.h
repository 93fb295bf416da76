// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Which notices go out, so that a flapping camera or a busy scene is no storm: per kind and
// camera at most one notice in each quiet period, the latest of those held back sent once the
// period is over (with the count of the others), and the end of a condition sent only once it
// has lasted END_AFTER, so that a camera lost and back again within it says nothing more.
//
// Kinds come in three sorts:
//   - a condition's start and end (camera_lost / camera_back, recording_failed /
//     recording_resumed, disk_margin / disk_margin_end, picture_frozen / picture_frozen_end,
//     picture_dark / picture_dark_end, activity_start / activity_end; the
//     activity's end needs no wait, its intervals being already whole);
//   - single events, quiet-limited (files_deleted, clock_jumped);
//   - the station's own (station_started, station_stopping, heartbeat, test), always sent.
// The gate keeps the promise a person reads from the notices: the last one sent about a
// condition tells its present state, within the quiet period and END_AFTER.
//
// Pure: no clock, no thread. Its owner's thread alone calls it, with steady readings.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notify/notice.h"
#include "platform/clock.h"

namespace orvanta {

struct QuietRule {
  std::chrono::seconds quiet{60};      // "event_quiet_seconds"
  std::chrono::seconds end_after{30};  // a condition's end, before it is told
};

// What a kind is to the gate: `pair` is the condition's start kind ("camera_lost" for
// "camera_back"), or the kind itself for a single event; `start`/`end` say which side a
// condition's notice is; `always` exempts the station's own from every rule.
struct NoticeKind {
  std::string pair;
  bool start = false;
  bool end = false;
  bool always = false;
  bool waits = true;  // an end that waits END_AFTER (activity_end does not)
};
NoticeKind notice_kind(const std::string& event);

class NoticeGate {
 public:
  explicit NoticeGate(QuietRule rule = {}) : rule_(rule) {}
  // What goes out now of `notice`, which happened at `now`: itself, or nothing (held back,
  // or a duplicate of the state already told).
  std::vector<Notice> offer(Notice notice, SteadyTime now);
  // What is due by `now`: notices held for the end of a quiet period, and ends that lasted.
  std::vector<Notice> due(SteadyTime now);
  // When due() has something next; nullopt when nothing waits.
  std::optional<SteadyTime> next_due() const;

 private:
  struct Line {
    bool sent_any = false;
    SteadyTime last_sent{};      // of its start or single event
    bool told = false;           // its start was sent, and no end since
    int held = 0;                // notices not sent since the last one that went
    std::optional<Notice> wait;  // the latest start or single event held back
    std::optional<Notice> end;   // an end waiting to have lasted
    SteadyTime end_at{};
  };
  using Key = std::pair<std::string, int>;  // pair kind, camera (-1: none)
  bool _quiet(const Line& line, SteadyTime now) const {
    return line.sent_any && span(line.last_sent, now) < rule_.quiet;
  }
  Notice _send(Line& line, Notice notice, SteadyTime now, bool start);

  QuietRule rule_;
  std::map<Key, Line> lines_;
};

}  // namespace orvanta
