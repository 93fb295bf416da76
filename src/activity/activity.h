// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How much of a camera's picture moved, as stored with its recordings and read back by
// Review and `--activity`: a few scores a second per camera, and the stretches of activity
// they make.
//
// Storage: beside each chunk file, under its base name, a text file of its scores
// (activity_file_name: cam0_20261215_101500.mp4 keeps them in cam0_20261215_101500.activity):
//   orvanta-activity 1
//   1797326100250 0.125
//   1797326100500 0
// one line per ACTIVITY_SAMPLE_MS: the start of the stretch in ms since 1970 (UTC) and the
// highest score in it. Lines are appended and synced once a second, at the pace of the
// video's fragments, so a crash loses at most the last second of scores as it does of video;
// a line cut off by the crash has no newline and is not read.
// The same file keeps the stretches in which the recording shows no live picture
// (NoSignal), a line each, which readers of scores alone pass over as lines that are no score:
//   nosignal 1797326110250 1797326125000

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// One score: the share of the picture that moved (0 to 1) around wall-clock time `t_ms`
// (ms since 1970).
struct ActivitySample {
  std::int64_t t_ms = 0;
  float score = 0;
  bool operator==(const ActivitySample& o) const { return t_ms == o.t_ms && score == o.score; }
};

// A stretch in which one camera's picture kept moving, with pauses shorter than a few seconds
// inside it; its peak is the highest score in it.
struct ActivityInterval {
  int cam = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  float peak = 0;
  bool operator==(const ActivityInterval& o) const {
    return cam == o.cam && start_ms == o.start_ms && end_ms == o.end_ms && peak == o.peak;
  }
};

// Each stored score is the highest of the frames in one such stretch of time.
inline constexpr int ACTIVITY_SAMPLE_MS = 250;
// A score of at least this counts as activity: 2 % of the picture moved (the scorer already
// gives 0 below 1 %).
inline constexpr float ACTIVE_SCORE = 0.02f;
// Activity that pauses for less than this goes on as one interval.
inline constexpr int ACTIVITY_PAUSE_MS = 3000;

// The first line of every scores file.
inline constexpr const char* ACTIVITY_HEADER = "orvanta-activity 1\n";

// A stretch in which a recording shows a picture that is no longer live: its camera sent
// none for longer than NO_SIGNAL_AFTER_MS (unplugged, stalled), and the file holds its last
// one, marked "No signal", from NO_SIGNAL_AFTER_MS after that picture's start to the next
// picture or the file's end. Wall-clock ms since 1970, on the file's own time line (its start
// tag plus the time into it), start included, end not.
struct NoSignal {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const NoSignal& o) const { return start_ms == o.start_ms && end_ms == o.end_ms; }
};

// A picture is taken as live for this long after it began, the jitter of a camera and its
// bus; held any longer, it is no signal.
inline constexpr int NO_SIGNAL_AFTER_MS = 1000;
// The text that stands for such a stretch wherever a recording is shown.
inline constexpr const char* NO_SIGNAL_TEXT = "No signal";

// no_signal_line({1797326110250, 1797326125000}) => "nosignal 1797326110250 1797326125000\n"
std::string no_signal_line(const NoSignal& stretch);

// The stretches in the text of a scores file, oldest first; none without the header. Lines
// that do not read as one (scores among them), and a last line without its newline, are left
// out, as are stretches that end before they start.
std::vector<NoSignal> parse_no_signal(const std::string& text);

// What is stored beside one recording.
struct StoredActivity {
  std::vector<ActivitySample> samples;
  std::vector<NoSignal> no_signal;
};
// Both from the recording at `recording_path`'s scores file, read once; empty when there is
// none. Blocks on the disk, so never on the GUI thread.
StoredActivity read_stored_activity(const std::string& recording_path);
// The stretches alone (read_stored_activity(path).no_signal).
std::vector<NoSignal> read_no_signal(const std::string& recording_path);

// The stretch of `stretches` (sorted by start) that holds moment `t_ms`, if any.
const NoSignal* no_signal_at(const std::vector<NoSignal>& stretches, std::int64_t t_ms);

// activity_line({1797326100250, 0.125f}) => "1797326100250 0.125\n" (scores to 1/1000).
std::string activity_line(const ActivitySample& sample);

// The samples in the text of a scores file, oldest first; none without the header. Lines
// that do not read as a sample, and a last line without its newline, are left out.
std::vector<ActivitySample> parse_activity(const std::string& text);

// The scores stored with the recording at `recording_path`, oldest first; none when it has
// none (recorded before scores were kept, or its scores are gone). Blocks on the disk, so
// never on the GUI thread.
std::vector<ActivitySample> read_activity(const std::string& recording_path);

// When the scores stored with the recording at `recording_path` begin (its first sample's
// time, UTC), read from the head of the file alone; nothing when it has none.
std::optional<std::int64_t> first_activity_time(const std::string& recording_path);

// The stretches of activity in one camera's scores (oldest first), oldest first: from the
// start of its first score of at least ACTIVE_SCORE to the end of its last one
// (t_ms + ACTIVITY_SAMPLE_MS), as long as no pause in it (from the end of one such score to
// the start of the next) lasts ACTIVITY_PAUSE_MS or more.
std::vector<ActivityInterval> activity_intervals(int cam,
                                                 const std::vector<ActivitySample>& samples);

}  // namespace orvanta
