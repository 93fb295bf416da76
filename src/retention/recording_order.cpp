// SPDX-License-Identifier: GPL-2.0-or-later
#include "retention/recording_order.h"

#include <algorithm>
#include <sstream>

#include "chunk_files/chunk_names.h"

namespace orvanta {

namespace {

constexpr const char* HEADER = "orvanta-order 1";

// A recording found after a step was begun after it when its start falls into the step's
// span, give or take the second its name is cut to and the moment between the readings.
constexpr std::int64_t SLACK_MS = 2000;
// The cameras begin recording a moment before the keeper's first look.
constexpr std::int64_t RUN_SLACK_MS = 10'000;

std::string entry_line(const std::string& kind, const std::string& name, std::int64_t start_ms) {
  return kind + " " + name + " " + std::to_string(start_ms) + "\n";
}

}  // namespace

RecordingOrder::RecordingOrder(const std::string& journal, const std::string& run,
                               std::int64_t now_ms)
    : run_(run) {
  // A last line without its newline was cut off by a crash: not read.
  std::istringstream in(journal.substr(0, journal.rfind('\n') + 1));
  std::string line;
  bool header = false;
  std::string last_run;
  while (std::getline(in, line)) {
    if (!header) {
      header = line == HEADER;
      if (!header) break;  // not a journal of ours
      continue;
    }
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "run") {
      std::int64_t began = 0;
      if (!(words >> last_run >> began)) continue;
      run_from_ = entries_.size();
      run_began_ms_ = began;
      // Files of earlier runs are where their steps left them.
      for (Entry& entry : entries_) entry.moves = false;
    } else if (kind == "step") {
      std::int64_t by = 0;
      if (!(words >> by)) continue;
      for (std::size_t i = run_from_; i < entries_.size(); ++i)
        if (entries_[i].moves) entries_[i].start_ms += by;
      run_began_ms_ += by;
    } else if (kind == "file" || kind == "found") {
      std::string name;
      std::int64_t start = 0;
      if (!(words >> name >> start) || !is_chunk_file_name(name)) continue;
      if (index_.count(name)) continue;  // written down twice: the first counts
      _add(name, start, kind == "file");
    }
  }
  // Anything else in its place is written anew, ours.
  rewrite_ = !header && !journal.empty();
  if (last_run != run_) {
    for (Entry& entry : entries_) entry.moves = false;
    run_from_ = entries_.size();
    run_began_ms_ = now_ms;
    if (!header) lines_ += std::string(HEADER) + "\n";
    lines_ += "run " + run_ + " " + std::to_string(now_ms) + "\n";
  }
}

void RecordingOrder::_add(const std::string& name, std::int64_t start_ms, bool moves) {
  index_.emplace(name, entries_.size());
  entries_.push_back({name, start_ms, moves, true});
}

void RecordingOrder::step(std::int64_t by_ms, std::int64_t now_ms, std::int64_t within_ms) {
  for (std::size_t i = run_from_; i < entries_.size(); ++i)
    if (entries_[i].moves) entries_[i].start_ms += by_ms;
  // One step at a time is told apart: files found after two steps without a listing between
  // them count as begun after the later.
  pending_ = Pending{by_ms, now_ms - within_ms, run_began_ms_, now_ms - by_ms};
  run_began_ms_ += by_ms;
  lines_ += "step " + std::to_string(by_ms) + "\n";
}

void RecordingOrder::forget(const std::string& name) {
  const auto known = index_.find(name);
  if (known == index_.end()) return;
  entries_[known->second].there = false;
  index_.erase(known);
}

void RecordingOrder::take(std::vector<StoredFile>& files, std::int64_t now_ms,
                          const StartOf& start_of) {
  // What the journal holds is there until the first listing says otherwise; later, a name
  // that comes back after a listing without it is another recording.
  std::vector<bool> was(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    was[i] = entries_[i].there || !listed_;
    entries_[i].there = false;
  }
  listed_ = true;
  struct Found {
    std::size_t file;
    std::int64_t start_ms;
    bool this_run;
  };
  std::vector<Found> found;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const StoredFile& file = files[i];
    if (!file.regular || !is_chunk_file_name(file.name)) continue;
    if (const auto known = index_.find(file.name); known != index_.end()) {
      if (was[known->second]) {
        entries_[known->second].there = true;
        continue;
      }
      index_.erase(known);
    }
    std::int64_t start = start_of(file.name);
    // Begun in this run before the step, by the clock before it (and not after it, by the
    // clock after): moved as the files known then were.
    if (pending_ && !(start >= pending_->from_ms - SLACK_MS && start <= now_ms + SLACK_MS) &&
        start >= pending_->run_began_ms - SLACK_MS && start <= pending_->until_ms + SLACK_MS)
      start += pending_->by_ms;
    // Recorded in this run, by this clock: from its beginning up to now. Anything else was
    // there already (before the keeper first looked, or copied in).
    const bool this_run = start >= run_began_ms_ - RUN_SLACK_MS && start <= now_ms + SLACK_MS;
    found.push_back({i, start, this_run});
  }
  pending_.reset();
  // What was there already goes before what this run recorded; the cameras of one listing by
  // their starts, and within a second "_1" after the name without a suffix.
  std::sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
    if (a.this_run != b.this_run) return !a.this_run;
    if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
    const std::string& x = files[a.file].name;
    const std::string& y = files[b.file].name;
    if (x.size() != y.size()) return x.size() < y.size();
    return x < y;
  });
  for (const Found& f : found) {
    _add(files[f.file].name, f.start_ms, f.this_run);
    lines_ += entry_line(f.this_run ? "file" : "found", files[f.file].name, f.start_ms);
  }

  gone_ = 0;
  std::vector<std::size_t> live;
  std::vector<std::int64_t> starts;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].there) {
      ++gone_;
      continue;
    }
    live.push_back(i);
    starts.push_back(entries_[i].start_ms);
  }
  const std::vector<std::int64_t> judged = judged_starts(std::move(starts), now_ms);
  std::vector<std::size_t> place(entries_.size());  // entry => its place among the live
  for (std::size_t n = 0; n < live.size(); ++n) place[live[n]] = n;
  for (StoredFile& file : files) {
    if (!file.regular) continue;
    const auto known = index_.find(file.name);
    if (known == index_.end()) continue;
    const std::size_t n = place[known->second];
    file.order = static_cast<std::int64_t>(n);
    file.start_ms = judged[n];
  }
}

std::string RecordingOrder::take_lines() {
  std::string lines;
  lines.swap(lines_);
  return lines;
}

std::string RecordingOrder::rewrite() {
  std::vector<Entry> kept;
  std::size_t run_from = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i == run_from_) run_from = kept.size();
    if (entries_[i].there) kept.push_back(std::move(entries_[i]));
  }
  if (run_from_ == entries_.size()) run_from = kept.size();
  entries_ = std::move(kept);
  run_from_ = run_from;
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].name, i);
  gone_ = 0;
  rewrite_ = false;
  lines_.clear();

  // Earlier runs' files are where their steps left them: "found", as is this run's.
  std::string text = std::string(HEADER) + "\n";
  for (std::size_t i = 0; i < run_from_; ++i)
    text += entry_line("found", entries_[i].name, entries_[i].start_ms);
  text += "run " + run_ + " " + std::to_string(run_began_ms_) + "\n";
  for (std::size_t i = run_from_; i < entries_.size(); ++i)
    text +=
        entry_line(entries_[i].moves ? "file" : "found", entries_[i].name, entries_[i].start_ms);
  return text;
}

bool RecordingOrder::worth_rewriting() const {
  return rewrite_ || (gone_ > 1000 && gone_ > entries_.size() / 2);
}

std::vector<std::int64_t> judged_starts(std::vector<std::int64_t> starts, std::int64_t now_ms) {
  // Read off a clock that was ahead: no later than what was recorded after it.
  for (std::size_t i = starts.size(); i-- > 0;) {
    if (starts[i] <= now_ms) continue;
    starts[i] = i + 1 < starts.size() ? std::min(now_ms, starts[i + 1]) : now_ms;
  }
  // Read off a clock that was behind: no earlier than what was recorded before it.
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] = std::max(starts[i], starts[i - 1]);
  return starts;
}

}  // namespace orvanta
