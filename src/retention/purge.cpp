// SPDX-License-Identifier: GPL-2.0-or-later
#include "retention/purge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "chunk_files/chunk_names.h"

namespace orvanta {

namespace {

// Turns a folder listing and the disk's figures into a plan of removals, then words that plan for
// the header. The listing is narrowed to the recorder's own files and sorted oldest first; the age
// rule marks files in that list, the space rule marks more, counting what age already frees, and
// one last pass collects the marked ones. Nothing here removes a file or keeps state between
// calls, so the caller acts on the plan.
constexpr std::int64_t MS_PER_DAY = 24ll * 60 * 60 * 1000;

struct OwnFile {
  std::string name;
  std::uint64_t bytes = 0;
  int cam = 0;
  std::int64_t start_ms = 0;
  std::int64_t order = -1;
  bool chosen = false;
};

// One recording without a known order switches the whole list to sorting by start: comparing some
// pairs by order and others by time could contradict itself, which std::sort does not allow.
std::vector<OwnFile> own_files_oldest_first(std::vector<StoredFile> files) {
  std::vector<OwnFile> own;
  bool ordered = true;
  for (StoredFile& file : files) {
    if (!file.regular) continue;
    const std::optional<ChunkName> name = parse_chunk_name(file.name);
    if (!name) continue;
    const bool known = file.order >= 0;
    ordered = ordered && known;
    own.push_back({std::move(file.name), file.bytes, name->cam,
                   known ? file.start_ms : name->start_ms, file.order});
  }
  // Within a second, "_1" and later were begun after the file without a suffix.
  std::sort(own.begin(), own.end(), [ordered](const OwnFile& a, const OwnFile& b) {
    if (ordered) return a.order < b.order;
    if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
  });
  return own;
}

std::tm local_calendar(std::int64_t ms) {
  return local_time(TimePoint(std::chrono::milliseconds(ms)));
}

}  // namespace

PurgePlan plan_purge(std::vector<StoredFile> files, const KeepRule& rule, const DiskState& disk) {
  PurgePlan plan;
  // Scores files by the recording they belong to.
  std::multimap<std::string, std::string> scores;
  std::set<std::string> recordings;
  // Must run before `files` is moved from below, since that empties the names. A link or folder
  // bearing a recording's name counts here too, though it can never be chosen itself.
  for (const StoredFile& file : files) {
    // Whatever bears a recording's name keeps the scores of that name.
    if (is_chunk_file_name(file.name)) recordings.insert(file.name);
    if (!file.regular) continue;
    if (std::string chunk = chunk_of_side_name(file.name); !chunk.empty())
      scores.emplace(std::move(chunk), file.name);
  }
  std::vector<OwnFile> own = own_files_oldest_first(std::move(files));
  std::uint64_t freed = 0;

  if (rule.keep_days > 0) {
    // A file that began exactly at the cutoff stays. Unlike the space rule, this one makes no
    // exception for a camera's newest file.
    const std::int64_t cutoff = disk.now_ms - rule.keep_days * MS_PER_DAY;
    for (OwnFile& file : own) {
      if (file.start_ms >= cutoff) continue;
      file.chosen = plan.for_age = true;
      freed += file.bytes;
    }
  }

  if (rule.keep_free > 0) {
    const std::uint64_t target = std::max(rule.keep_free, disk.floor) + disk.reserve;
    // What age frees counts as free already, so the space rule asks only for the rest.
    const std::uint64_t free_after_age = disk.available + freed;
    if (rule.keep_free >= disk.capacity) {
      plan.trouble = PurgeTrouble::MarginTooLarge;
    } else if (free_after_age < target) {
      // The newest file of each camera stays whatever happens.
      std::map<int, std::size_t> newest;
      // The list runs oldest first, so the last index written for a camera is its newest file.
      for (std::size_t i = 0; i < own.size(); ++i) newest[own[i].cam] = i;
      auto may_go = [&](std::size_t i) { return !own[i].chosen && newest[own[i].cam] != i; };
      std::uint64_t could_free = 0;
      for (std::size_t i = 0; i < own.size(); ++i)
        if (may_go(i)) could_free += own[i].bytes;
      const std::uint64_t short_by = target - free_after_age;
      // All or nothing: when even every permitted file would fall short, none goes for space,
      // while those marked for age still go.
      if (could_free < short_by) {
        plan.trouble = PurgeTrouble::CannotKeep;
      } else {
        std::uint64_t got = 0;
        std::optional<std::int64_t> moment;  // the start of the last file taken
        for (std::size_t i = 0; i < own.size(); ++i) {
          if (!may_go(i)) continue;
          // Measured from the file that opened the moment, not from the last one taken, so moments
          // do not chain. With starts at 0, 2 and 4 s and the first file already enough, the one
          // at 2 s goes too and the one at 4 s ends the loop.
          const bool same_moment =
              moment && own[i].start_ms - *moment <= SAME_MOMENT_SECONDS * 1000ll;
          if (got >= short_by && !same_moment) break;
          own[i].chosen = plan.for_space = true;
          got += own[i].bytes;
          if (!same_moment) moment = own[i].start_ms;
        }
      }
    }
  }

  // Scores without a recording go even when no recording is removed.
  for (const auto& [chunk, name] : scores)
    if (recordings.count(chunk) == 0) plan.scores.push_back(name);
  std::optional<std::int64_t> newest_gone;
  for (const OwnFile& file : own) {
    if (!file.chosen) continue;
    const auto [from, to] = scores.equal_range(file.name);
    for (auto it = from; it != to; ++it) plan.scores.push_back(it->second);
    plan.remove.push_back(file.name);
    plan.bytes += file.bytes;
    newest_gone = file.start_ms;
  }
  if (newest_gone) {
    // A camera's newest file may stay from long before: what counts is where the recordings
    // begin again after the newest that went.
    plan.kept_from_ms = *newest_gone + 1000;
    // If files starting at 10:00 and 10:01 go and the next that stays began at 10:05, this gives
    // 10:05.
    for (const OwnFile& file : own)
      if (!file.chosen && file.start_ms > *newest_gone) {
        plan.kept_from_ms = file.start_ms;
        break;
      }
  }
  return plan;
}

std::string size_text(std::uint64_t bytes) {
  static const char* const units[] = {"MB", "GB", "TB", "PB"};
  // To one decimal: "2 GB", "1.5 GB"; a figure that rounds to 1000 takes the next unit.
  const auto tenths = [](double v) { return static_cast<double>(std::llround(v * 10)) / 10; };
  double value = static_cast<double>(bytes) / 1e6;
  int unit = 0;
  // Tests the rounded figure but divides the exact one: 999,960,000 bytes is 999.96 MB, which
  // rounds to 1000, so it becomes "1 GB".
  while (tenths(value) >= 1000 && unit + 1 < 4) {
    value /= 1000;
    ++unit;
  }
  value = tenths(value);
  char text[32];
  if (value == std::floor(value))
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string moment_text(std::int64_t ms, std::int64_t now_ms) {
  const std::tm at = local_calendar(ms);
  const std::tm now = local_calendar(now_ms);
  char text[40];
  std::strftime(text, sizeof text, at.tm_year == now.tm_year ? "%d %b %H:%M" : "%d %b %Y %H:%M",
                &at);
  // "04 Dec" reads as "4 Dec".
  return text[0] == '0' ? text + 1 : text;
}

std::string purge_text(const PurgePlan& plan, const KeepRule& rule, const DiskState& disk) {
  std::string said;
  const std::string margin = size_text(rule.keep_free);
  if (!plan.remove.empty()) {
    said = "Deleted recordings before " + moment_text(plan.kept_from_ms, disk.now_ms);
    // When files go for both reasons, only the margin is named.
    if (plan.for_space)
      said += " to keep " + margin + " free";
    else
      said += ", older than " + std::to_string(rule.keep_days) +
              (rule.keep_days == 1 ? " day" : " days");
  }
  std::string trouble;
  if (plan.trouble == PurgeTrouble::MarginTooLarge)
    trouble = "Cannot keep " + margin + " free: the disk holds " + size_text(disk.capacity);
  else if (plan.trouble == PurgeTrouble::CannotKeep)
    trouble = "Cannot keep " + margin + " free: other files fill the disk";
  if (said.empty()) return trouble;
  if (trouble.empty()) return said;
  said[0] = 'd';  // "...; deleted recordings before ..."
  return trouble + "; " + said;
}

}  // namespace orvanta
