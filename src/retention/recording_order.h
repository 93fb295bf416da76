// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The order in which a folder's recordings were made, and when each began by the wall clock
// as it reads now, for the disk keeper. The names alone cannot say: the wall clock that names
// the files may be wrong while they are recorded (a machine without a battery-backed clock
// boots in 2020 until the network sets it) and may step back and forth (NTP, the user, the
// autumn hour that comes twice).
//
// While it records, the keeper writes down in a journal beside the recordings every
// recording it finds, in the order it finds them (a listing a minute, so the order of
// recording), with its start as the clock read it then, and every step of the wall clock
// against the steady clock that it sees between two looks. A step moves the starts of every
// recording written down before it in the same run of the keeper, so that their starts are
// readings of one clock, the latest. Recordings of earlier runs, whose clock nothing can
// compare with this one, are judged by their places in the order: none is judged older than
// one recorded before it, and one that the clock puts in the future no newer than the one
// recorded after it, nor than now.
//
// The journal, ORDER_FILE, one line an event:
//   orvanta-order 1
//   run 5f0c1e2d3a4b5c6d 1797326100000   a keeper's run (its token, and the wall clock when
//                                        it began): the steps below it move its files
//   file cam0_20261215_101500.mp4 1797326100000
//                                        recorded in this run, and its start (ms since 1970,
//                                        UTC) by the clock at this point of the journal
//   found cam1_20261201_080000.mp4 1796112000000
//                                        there already, from an earlier run: no step moves it
//   step -3600000                        the wall clock moved by this many ms

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "retention/purge.h"

namespace orvanta {

inline constexpr const char* ORDER_FILE = ".orvanta-order";

// A change of the wall clock against the steady clock between two looks of more than this is
// a step; less is the clock being slewed, or the readings taken a moment apart.
inline constexpr std::int64_t STEP_MS = 2000;

class RecordingOrder {
 public:
  // From the journal's text ("" for none), for the keeper of token `run`, the wall clock
  // reading `now_ms`. A journal whose last run is this one's goes on with it: its steps still
  // move that run's files.
  RecordingOrder(const std::string& journal, const std::string& run, std::int64_t now_ms);

  // The wall clock moved by `by_ms` against the steady clock in the last `within_ms`, and
  // reads `now_ms` after it. Recordings not yet found whose starts fall before that span (by
  // the clock after the step) were begun before it, by the clock before.
  void step(std::int64_t by_ms, std::int64_t now_ms, std::int64_t within_ms);

  // Takes a listing at wall clock `now_ms`: writes down the recordings not known yet, whose
  // start by the clock that named them `start_of` tells, and forgets those no longer there;
  // then sets every regular recording's start_ms and order, for plan_purge.
  using StartOf = std::function<std::int64_t(const std::string& name)>;
  void take(std::vector<StoredFile>& files, std::int64_t now_ms, const StartOf& start_of);

  // The recording of that name was removed: one that takes its name is another.
  void forget(const std::string& name);

  // The journal's lines since the last call, to append to it.
  std::string take_lines();
  // Whether the journal is worth writing anew: the recordings that are gone are most of its
  // lines, or it was not a journal at all.
  bool worth_rewriting() const;
  // The whole journal, to be written in place of the old, without the recordings that are
  // gone; they are forgotten, and so are the lines not yet taken.
  std::string rewrite();

 private:
  struct Entry {
    std::string name;
    std::int64_t start_ms = 0;  // by the clock of the journal's end
    bool moves = false;         // recorded in this run: its steps move it
    bool there = true;          // in the last listing
  };
  void _add(const std::string& name, std::int64_t start_ms, bool moves);

  const std::string run_;
  std::vector<Entry> entries_;  // in the order of recording
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t run_from_ = 0;       // the first entry of this run
  std::int64_t run_began_ms_ = 0;  // by the clock of the journal's end
  std::size_t gone_ = 0;           // entries no longer there
  bool rewrite_ = false;           // the journal read was none of ours
  bool listed_ = false;            // a listing was taken
  std::string lines_;
  struct Pending {
    std::int64_t by_ms = 0;
    std::int64_t from_ms = 0;  // the span of the step, by the clock after it
    // This run up to the step, by the clock before it.
    std::int64_t run_began_ms = 0;
    std::int64_t until_ms = 0;
  };
  std::optional<Pending> pending_;
};

// Where each of the recordings in `starts` (in the order of recording) stands for its age at
// `now_ms`: one in the future is no later than the next one, nor than now, and none is
// earlier than the one before it.
// judged_starts({100, 50, 300, 200}, 250) => {100, 100, 200, 200}
std::vector<std::int64_t> judged_starts(std::vector<std::int64_t> starts, std::int64_t now_ms);

}  // namespace orvanta
