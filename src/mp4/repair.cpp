// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/repair.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "chunk_files/chunk_names.h"
#include "chunk_files/timing_file.h"
#include "mp4/finalise.h"
#include "platform/os.h"

namespace orvanta {

namespace fs = std::filesystem;

// Decides from a folder's names what a crash left to mend, then carries the steps out one file at
// a time and sums them up in words. repair_folder lists the folder, lets plan_repair turn the
// names into steps, and takes the folder's turn afresh for each step, so that a waiting keeper
// gets in between two files. Both sides must get their FolderTurn from folder_turn, which hands
// out one shared object per folder. The resulting report is worded by repair_text and
// repair_lines, and RepairPass runs the whole on a background thread.
std::vector<RepairStep> plan_repair(std::vector<FolderEntry> entries) {
  // Byte order makes the steps the same whatever order the directory lists its names in, and puts
  // hidden names first, since '.' sorts before letters and digits.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  // Filled in a pass of its own, because a hidden leftover sorts ahead of its chunk file and the
  // loop below could not yet know that the chunk is there. Links and folders count too.
  std::set<std::string> chunks;
  for (const FolderEntry& entry : entries)
    if (is_chunk_file_name(entry.name)) chunks.insert(entry.name);
  // Whatever bears a chunk's name keeps the scores of that name.
  std::vector<RepairStep> steps;
  for (const FolderEntry& entry : entries) {
    // Symbolic links point somewhere that is not ours to rewrite or remove.
    if (!entry.regular) continue;
    if (is_chunk_file_name(entry.name)) {
      steps.push_back({entry.name, RepairAction::Finish});
      continue;
    }
    // An empty answer means that the name is not of that kind; a name that is of neither kind gets
    // no step.
    const std::string chunk = chunk_of_part_name(entry.name);
    // A chunk file's own rewrite removes its leftover, holding the chunk file's lock.
    if (!chunk.empty() && chunks.count(chunk) == 0)
      steps.push_back({entry.name, RepairAction::RemoveLeftover});
    const std::string scored = chunk_of_side_name(entry.name);
    if (!scored.empty() && chunks.count(scored) == 0)
      steps.push_back({entry.name, RepairAction::RemoveScores});
  }
  return steps;
}

// The count goes up before the wait, so that repair_enter holds back even at a moment when busy_
// is false. It goes down under the same lock that sets busy_, which leaves no gap for the repair
// pass to slip through.
void FolderTurn::keeper_enter() {
  std::unique_lock<std::mutex> hold(mutex_);
  ++keepers_waiting_;
  changed_.wait(hold, [this] { return !busy_; });
  --keepers_waiting_;
  busy_ = true;
}

// A null `abort` means waiting without end. The flag is looked at only while waiting: a free turn
// is granted even when the flag is already set, so the caller has to test it again.
bool FolderTurn::repair_enter(const std::atomic<bool>* abort) {
  std::unique_lock<std::mutex> hold(mutex_);
  while (busy_ || keepers_waiting_ > 0) {
    if (abort && abort->load()) return false;
    // Nothing notifies an abort: it is looked at now and then while waiting.
    changed_.wait_for(hold, std::chrono::milliseconds(20));
  }
  busy_ = true;
  return true;
}

void FolderTurn::leave() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    busy_ = false;
  }
  // Keepers and repair passes wait on the same condition variable. Waking just one could pick a
  // repair pass that steps back for a waiting keeper, and the keeper's wait has no timeout to save
  // it.
  changed_.notify_all();
}

// The map is never emptied, so a folder keeps the same turn for the life of the program and later
// callers meet the earlier ones on it.
std::shared_ptr<FolderTurn> folder_turn(const std::string& dir) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<FolderTurn>> turns;
  std::error_code ec;
  fs::path key = fs::absolute(fs::path(dir), ec).lexically_normal();
  if (ec) key = fs::path(dir).lexically_normal();
  // "recordings/" is the folder "recordings".
  if (key.filename().empty()) key = key.parent_path();
  std::lock_guard<std::mutex> hold(mutex);
  // A new key starts as a null pointer, filled in through this reference while the map is still
  // locked, so two first callers cannot make two turns.
  std::shared_ptr<FolderTurn>& turn = turns[key.string()];
  if (!turn) turn = std::make_shared<FolderTurn>();
  return turn;
}

namespace {
// Holds a folder's turn for as long as it lives.
class RepairTurn {
 public:
  RepairTurn(FolderTurn& turn, const std::atomic<bool>* abort)
      : turn_(turn), held_(turn.repair_enter(abort)) {}
  ~RepairTurn() {
    // Leaving a turn that was never granted would clear busy_ under whoever really holds it.
    if (held_) turn_.leave();
  }
  RepairTurn(const RepairTurn&) = delete;
  RepairTurn& operator=(const RepairTurn&) = delete;
  bool held() const { return held_; }

 private:
  FolderTurn& turn_;
  const bool held_;
};
}  // namespace

// The listing is complete before the first step, so files that the rewrites create are not picked
// up halfway. A folder that cannot be opened yields no entries and hence an empty report.
RepairReport repair_folder(const std::string& dir, const std::atomic<bool>* abort) {
  RepairReport report;
  std::vector<FolderEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // is_regular_file follows a symbolic link to its target, so links have to be ruled out
    // separately. A name whose type cannot be read counts as not regular.
    const bool regular = it->is_regular_file(type_ec) && !it->is_symlink(type_ec);
    entries.push_back({it->path().filename().string(), regular});
  }
  FinaliseOptions options;
  options.abort = abort;
  options.remove_empty = true;
  const std::shared_ptr<FolderTurn> turn = folder_turn(dir);
  for (const RepairStep& step : plan_repair(std::move(entries))) {
    // Lives for one round of the loop: its destructor gives the turn back on `continue` and
    // `break` as well.
    const RepairTurn mine(*turn, abort);
    if (!mine.held() || (abort && abort->load())) {
      report.aborted = true;
      break;
    }
    const std::string path = (fs::path(dir) / step.name).string();
    if (step.action == RepairAction::RemoveLeftover) {
      if (remove_leftover_part(path) == FileRemoval::Removed) ++report.removed;
      continue;
    }
    if (step.action == RepairAction::RemoveScores) {
      remove_unheld_file(path);
      continue;
    }
    const FinaliseResult result = finalise_file(path, options);
    // Without a single whole frame there is no video left for the scores and timing to describe,
    // so they go too. They are not counted in `removed`.
    if (result.outcome == FinaliseOutcome::Empty) {
      remove_unheld_file(activity_file_name(path));
      remove_unheld_file(timing_file_name(path));
    }
    // The timing keeps no slot that the video lost with the crash.
    if (result.outcome == FinaliseOutcome::Finalised)
      trim_timing_file(path, result.seconds, result.frames);
    switch (result.outcome) {
      case FinaliseOutcome::Finalised: ++report.repaired; break;
      case FinaliseOutcome::Empty: ++report.removed; break;
      case FinaliseOutcome::Unreadable:
        // Gone since the listing is not unreadable: there is nothing left to read.
        if (result.error != std::errc::no_such_file_or_directory)
          report.unreadable.push_back(step.name);
        break;
      case FinaliseOutcome::Uncertain:
      case FinaliseOutcome::Failed:
        report.unfinished.push_back({step.name, unfinished_reason(result)});
        break;
      // This leaves only the switch; the loop itself ends at the next step's look at `abort`.
      case FinaliseOutcome::Aborted: report.aborted = true; break;
      case FinaliseOutcome::AlreadyPlain:
      case FinaliseOutcome::Busy: break;
    }
  }
  return report;
}

namespace {
// The lowest: a pass may take as long as it likes, the cameras and the window may not.
constexpr int REPAIR_NICENESS = 19;
// Names shown in the header before the rest go to the log.
constexpr std::size_t kNamesShown = 2;

std::string recordings(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " recording" : " recordings");
}
}  // namespace

// Parts are joined with "; " and only the first letter of the whole is made a capital, so later
// parts begin in lower case. Removals and an abort are not mentioned. Two files that both failed
// with "disk full" give "Could not finish 2 recordings: disk full (see the log)".
std::string repair_text(const RepairReport& report) {
  std::vector<std::string> parts;
  if (report.repaired > 0)
    parts.push_back("Repaired " + recordings(static_cast<std::size_t>(report.repaired)));
  const auto& unreadable = report.unreadable;
  if (!unreadable.empty()) {
    std::string part = "cannot read ";
    // The count appears only when names are cut off: two names are simply listed, three become "3
    // recordings: " and the first two.
    if (unreadable.size() > kNamesShown) part += recordings(unreadable.size()) + ": ";
    for (std::size_t i = 0; i < unreadable.size() && i < kNamesShown; ++i)
      part += (i > 0 ? ", " : "") + unreadable[i];
    if (unreadable.size() > kNamesShown) part += " (see the log)";
    parts.push_back(part);
  }
  const auto& unfinished = report.unfinished;
  if (unfinished.size() == 1) {
    parts.push_back("could not finish " + unfinished[0].name + ": " + unfinished[0].reason);
  } else if (!unfinished.empty()) {
    // The reasons are what the user can act on; the names are in the log.
    std::vector<std::string> reasons;
    // Each reason is kept once, in the order it first appears.
    for (const Unfinished& u : unfinished)
      if (std::find(reasons.begin(), reasons.end(), u.reason) == reasons.end())
        reasons.push_back(u.reason);
    std::string part = "could not finish " + recordings(unfinished.size()) + ": ";
    for (std::size_t i = 0; i < reasons.size(); ++i) part += (i > 0 ? ", " : "") + reasons[i];
    parts.push_back(part + " (see the log)");
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  // toupper is undefined for negative values, which a plain char may hold, hence the cast.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::vector<std::string> repair_lines(const RepairReport& report) {
  std::vector<std::string> lines;
  for (const std::string& name : report.unreadable) lines.push_back("cannot read " + name);
  for (const Unfinished& u : report.unfinished)
    lines.push_back("could not finish " + u.name + ": " + u.reason);
  return lines;
}

// The task's thread may run before this constructor returns, so dir_ has to be set first. The
// lambda holds `this`, so the object must stay where it is while the task runs.
RepairPass::RepairPass(std::string dir, std::function<void(const RepairReport&)> done)
    : dir_(std::move(dir)),
      task_(
          "repair", [this](const std::atomic<bool>& abort) { return repair_folder(dir_, &abort); },
          std::move(done), REPAIR_NICENESS) {}

}  // namespace orvanta
