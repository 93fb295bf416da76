/*
 * Lists a folder once, keeps the regular files whose names fit the chunk pattern, and passes them
 * in name order to finalise_file, whose outcomes are tallied in a RepairReport. RepairPass runs
 * this on its own thread and shares one atomic flag with the loop and with finalise_file, so that
 * its destructor can cut the work short. repair_text turns the tally into a line for the user.
 */
#include "recorder/repair.h"

#include <algorithm>
#include <filesystem>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/os.h"
#include "recorder/finalise.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {
// Takes `min` to `max` decimal digits at `at`, moving past them; false when there are fewer.
bool digits(const std::string& text, std::size_t& at, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (at + n < text.size() && n < max && text[at + n] >= '0' && text[at + n] <= '9') ++n;
  // Digits beyond `max` stay unread for the next literal to stumble on: in "cam1234_" three are
  // taken and "_" then meets the 4.
  at += n;
  return n >= min;
}

bool literal(const std::string& text, std::size_t& at, const std::string& word) {
  // `at` may equal the text's size, where compare sees an empty rest; past the size it would
  // throw.
  if (text.compare(at, word.size(), word) != 0) return false;
  at += word.size();
  return true;
}
}  // namespace

// cam{1-3 digits}_{8 digits}_{6 digits}[_{1-6 digits}].mp4, written out by hand: GCC 12's
// <regex> trips its own -Wmaybe-uninitialized in sanitizer builds.
bool is_chunk_file_name(const std::string& name) {
  std::size_t at = 0;
  if (!literal(name, at, "cam") || !digits(name, at, 1, 3) || !literal(name, at, "_") ||
      !digits(name, at, 8, 8) || !literal(name, at, "_") || !digits(name, at, 6, 6))
    return false;
  if (at < name.size() && name[at] == '_') {
    ++at;
    if (!digits(name, at, 1, 6)) return false;
  }
  // Requiring the end here turns away longer names such as "cam0_20261215_101500.mp4.tmp".
  return literal(name, at, ".mp4") && at == name.size();
}

RepairReport repair_folder(const std::string& dir, const std::atomic<bool>* abort) {
  RepairReport report;
  std::vector<fs::path> files;
  std::error_code ec;
  // All names are gathered before the first file is rewritten, so the listing never runs over a
  // folder this pass is changing. A listing error ends the loop, and the files found until then
  // are still mended.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Symbolic links point somewhere that is not ours to rewrite.
    std::error_code type_ec;
    // is_regular_file follows links, so only the second test keeps out a link to a regular file.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (is_chunk_file_name(it->path().filename().string())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  FinaliseOptions options;
  options.abort = abort;
  options.remove_empty = true;
  for (const fs::path& file : files) {
    if (abort && abort->load()) {
      report.aborted = true;
      break;
    }
    const FinaliseResult result = finalise_file(file.string(), options);
    // An aborted file leaves only the switch; the loop ends at the next check of `abort`. Plain
    // and busy files leave no trace in the report.
    switch (result.outcome) {
      case FinaliseOutcome::Finalised: ++report.repaired; break;
      case FinaliseOutcome::Empty: ++report.removed; break;
      case FinaliseOutcome::Unreadable:
      case FinaliseOutcome::Failed: report.unreadable.push_back(file.filename().string()); break;
      case FinaliseOutcome::Aborted: report.aborted = true; break;
      case FinaliseOutcome::AlreadyPlain:
      case FinaliseOutcome::Busy: break;
    }
  }
  return report;
}

std::string repair_text(const RepairReport& report) {
  std::string text;
  if (report.repaired > 0)
    text = "Repaired " + std::to_string(report.repaired) +
           (report.repaired == 1 ? " recording" : " recordings");
  if (!report.unreadable.empty()) {
    if (!text.empty()) text += "; ";
    text += "cannot read ";
    for (size_t i = 0; i < report.unreadable.size(); ++i) {
      if (i > 0) text += ", ";
      text += report.unreadable[i];
    }
  }
  return text;
}

RepairPass::RepairPass(std::string dir, std::function<void(const RepairReport&)> done)
    : dir_(std::move(dir)), worker_([this, done = std::move(done)] {
#ifdef __linux__
        // On Linux PRIO_PROCESS with a thread's id changes that thread alone, not the whole
        // process.
        setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
#endif
        os::name_this_thread("repair");
        const RepairReport report = repair_folder(dir_, &abort_);
        if (!report.aborted && done) done(report);
      }) {
}

RepairPass::~RepairPass() {
  // The flag must be set before the join, which otherwise lasts until the whole folder is done.
  abort_ = true;
  worker_.join();
}

}  // namespace orvanta
