#include "recorder/repair.h"

#include <algorithm>
#include <filesystem>
#include <regex>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/os.h"
#include "recorder/finalise.h"

namespace orvanta {

namespace fs = std::filesystem;

bool is_chunk_file_name(const std::string& name) {
  static const std::regex pattern(R"(cam\d{1,3}_\d{8}_\d{6}(_\d{1,6})?\.mp4)");
  return std::regex_match(name, pattern);
}

RepairReport repair_folder(const std::string& dir, const std::atomic<bool>* abort) {
  RepairReport report;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Symbolic links point somewhere that is not ours to rewrite.
    std::error_code type_ec;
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
        setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
#endif
        os::name_this_thread("repair");
        const RepairReport report = repair_folder(dir_, &abort_);
        if (!report.aborted && done) done(report);
      }) {
}

RepairPass::~RepairPass() {
  abort_ = true;
  worker_.join();
}

}  // namespace orvanta
