// SPDX-License-Identifier: GPL-2.0-or-later
#include "activity/activity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "chunk_files/chunk_names.h"

namespace orvanta {

// Turns activity scores and no-signal stretches into lines of text and back, and groups scores
// into intervals of activity. Both parsers share one line walker and skip lines of the other kind,
// so a single scores file can hold both. The functions that take a recording's path load its
// scores file and hand the text to those parsers. Results come out sorted by start time, which the
// lookup by moment and the interval grouping both rely on.
std::string activity_line(const ActivitySample& sample) {
  char text[48];
  const int thousandths =
      static_cast<int>(std::lround(std::clamp(sample.score, 0.0f, 1.0f) * 1000));
  // A full score needs its own branch: 1000 through %03d would print "0.1000", which reads back as
  // 0.1. Rounding comes first, so 0.0004 is stored as 0 and 0.9996 as 1.
  if (thousandths == 0)
    std::snprintf(text, sizeof text, "%lld 0\n", static_cast<long long>(sample.t_ms));
  else if (thousandths == 1000)
    std::snprintf(text, sizeof text, "%lld 1\n", static_cast<long long>(sample.t_ms));
  else
    std::snprintf(text, sizeof text, "%lld 0.%03d\n", static_cast<long long>(sample.t_ms),
                  thousandths);
  return text;
}

namespace {
// Calls `take` with each whole line after the header, none when the header is not there; a
// last line without its newline was cut off by a crash and is not read.
template <typename Take>
void for_each_whole_line(const std::string& text, Take take) {
  const std::string header = ACTIVITY_HEADER;
  if (text.compare(0, header.size(), header) != 0) return;
  std::size_t at = header.size();
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    take(text.substr(at, end - at));
    at = end + 1;
  }
}
}  // namespace

std::vector<ActivitySample> parse_activity(const std::string& text) {
  std::vector<ActivitySample> samples;
  for_each_whole_line(text, [&samples](const std::string& line) {
    char* after = nullptr;
    const long long t = std::strtoll(line.c_str(), &after, 10);
    // A nosignal line ends here, since strtoll finds no digits at its start.
    if (after == line.c_str() || *after != ' ') return;
    const char* score_text = after + 1;
    char* score_end = nullptr;
    const float score = std::strtof(score_text, &score_end);
    // Written as a negation so that NaN, which fails both comparisons, is dropped too.
    if (score_end == score_text || *score_end != '\0' || !(score >= 0 && score <= 1)) return;
    samples.push_back({t, score});
  });
  // Appended in order; a clock set back could still mix them.
  std::stable_sort(
      samples.begin(), samples.end(),
      [](const ActivitySample& a, const ActivitySample& b) { return a.t_ms < b.t_ms; });
  return samples;
}

std::string no_signal_line(const NoSignal& stretch) {
  char text[64];
  std::snprintf(text, sizeof text, "nosignal %lld %lld\n", static_cast<long long>(stretch.start_ms),
                static_cast<long long>(stretch.end_ms));
  return text;
}

std::vector<NoSignal> parse_no_signal(const std::string& text) {
  std::vector<NoSignal> stretches;
  const std::string word = "nosignal ";
  for_each_whole_line(text, [&](const std::string& line) {
    if (line.compare(0, word.size(), word) != 0) return;
    const char* from_text = line.c_str() + word.size();
    char* after = nullptr;
    const long long from = std::strtoll(from_text, &after, 10);
    if (after == from_text || *after != ' ') return;
    const char* to_text = after + 1;
    const long long to = std::strtoll(to_text, &after, 10);
    // Empty stretches go as well: the end is not part of a stretch, so one from 5000 to 5000 holds
    // no moment.
    if (after == to_text || *after != '\0' || to <= from) return;
    stretches.push_back({from, to});
  });
  std::stable_sort(stretches.begin(), stretches.end(),
                   [](const NoSignal& a, const NoSignal& b) { return a.start_ms < b.start_ms; });
  return stretches;
}

namespace {
// A file that can't be opened gives empty text, which has no header and so parses to nothing.
std::string read_scores_file(const std::string& recording_path) {
  std::ifstream in(activity_file_name(recording_path), std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

std::vector<ActivitySample> read_activity(const std::string& recording_path) {
  return parse_activity(read_scores_file(recording_path));
}

// Both lists come from the same text, so they describe the same state of a file that may still be
// growing.
StoredActivity read_stored_activity(const std::string& recording_path) {
  const std::string text = read_scores_file(recording_path);
  return {parse_activity(text), parse_no_signal(text)};
}

std::vector<NoSignal> read_no_signal(const std::string& recording_path) {
  return parse_no_signal(read_scores_file(recording_path));
}

// The pointer leads into the caller's vector and lasts only while that is unchanged. For a stretch
// from 1000 to 2000, moment 1999 finds it and 2000 does not.
const NoSignal* no_signal_at(const std::vector<NoSignal>& stretches, std::int64_t t_ms) {
  for (const NoSignal& stretch : stretches) {
    // Later stretches start later still, so none of them can hold the moment.
    if (stretch.start_ms > t_ms) break;
    if (t_ms < stretch.end_ms) return &stretch;
  }
  return nullptr;
}

std::optional<std::int64_t> first_activity_time(const std::string& recording_path) {
  std::ifstream in(activity_file_name(recording_path), std::ios::binary);
  if (!in) return std::nullopt;
  // The header and a few lines: a line cut off here is left out as a crash's would be.
  char head[256];
  // A file shorter than the buffer makes this read fail, yet its bytes are there: gcount tells how
  // many.
  in.read(head, sizeof head);
  const std::vector<ActivitySample> samples =
      parse_activity(std::string(head, static_cast<std::size_t>(in.gcount())));
  if (samples.empty()) return std::nullopt;
  return samples.front().t_ms;
}

std::vector<ActivityInterval> activity_intervals(int cam,
                                                 const std::vector<ActivitySample>& samples) {
  std::vector<ActivityInterval> intervals;
  bool open = false;
  ActivityInterval current;
  for (const ActivitySample& sample : samples) {
    // Quiet samples don't close an interval; only the gap to the next active one decides, so
    // missing samples count as a pause too.
    if (sample.score < ACTIVE_SCORE) continue;
    const std::int64_t end = sample.t_ms + ACTIVITY_SAMPLE_MS;
    // After an active sample at 0, which ends at 250, one at 3000 joins (gap 2750) and one at 3250
    // starts a new interval (gap 3000).
    if (open && sample.t_ms - current.end_ms < ACTIVITY_PAUSE_MS) {
      current.end_ms = std::max(current.end_ms, end);
      current.peak = std::max(current.peak, sample.score);
      continue;
    }
    if (open) intervals.push_back(current);
    current = {cam, sample.t_ms, end, sample.score};
    open = true;
  }
  // An interval is stored only when the next begins, so the last one is still held here.
  if (open) intervals.push_back(current);
  return intervals;
}

}  // namespace orvanta
