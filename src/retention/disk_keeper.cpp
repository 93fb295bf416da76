// SPDX-License-Identifier: GPL-2.0-or-later
#include "retention/disk_keeper.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <unordered_set>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#endif

#include "chunk_files/chunk_names.h"
#include "mp4/finalise.h"
#include "mp4/mp4_reader.h"
#include "mp4/repair.h"
#include "mp4/storage.h"
#include "platform/os.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// The listing plan_purge needs: every name, and the size of those that may be recordings.
// POSIX systems read the folder once and ask only about names of recordings, relative to the
// open folder; elsewhere the standard library lists it.
std::vector<StoredFile> list_folder(const std::string& dir, std::error_code& ec) {
  std::vector<StoredFile> files;
#ifndef _WIN32
  DIR* const folder = ::opendir(dir.c_str());
  if (!folder) {
    ec = os::last_error();
    return files;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    StoredFile file{entry->d_name};
    if (file.name == "." || file.name == "..") continue;
    if (is_chunk_file_name(file.name)) {
      // The entry itself, not what a link points to.
      struct stat info {};
      if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(info.st_mode)) {
        file.regular = true;
        file.bytes = static_cast<std::uint64_t>(info.st_size);
      }
    } else {
      file.regular = entry->d_type == DT_REG;
    }
    files.push_back(std::move(file));
  }
  if (errno != 0) ec = os::last_error();
  ::closedir(folder);
#else
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    StoredFile file{it->path().filename().string()};
    std::error_code entry_ec;
    // The entry itself, not what a link points to.
    file.regular = it->symlink_status(entry_ec).type() == fs::file_type::regular;
    if (file.regular && is_chunk_file_name(file.name)) {
      const std::uintmax_t bytes = it->file_size(entry_ec);
      file.bytes = entry_ec ? 0 : bytes;
    }
    files.push_back(std::move(file));
  }
#endif
  return files;
}

std::int64_t ms_of(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t ms_of(SteadyTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The start tag of a recording, when it has one.
std::optional<std::int64_t> start_tag(const std::string& path) {
  Mp4ReadOptions tags_only;
  tags_only.stream_info = false;
  tags_only.need_video = false;
  const Mp4Reader reader = Mp4Reader::open(path, tags_only);
  std::optional<std::int64_t> start;
  if (const auto tag = reader.tag(START_TIME_TAG)) start = parse_start_time(*tag);
  return start;
}

bool same_local_second(std::int64_t a_ms, std::int64_t b_ms) {
  const std::tm a = local_time(TimePoint(std::chrono::milliseconds(a_ms)));
  const std::tm b = local_time(TimePoint(std::chrono::milliseconds(b_ms)));
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// When a recording began, by the clock that named it. Its name says so to the second, but
// for the hour that the autumn clock change brings twice: then its start tag does, or for a
// recording without one, the later of the two that had come by the time it was found.
std::int64_t recorded_start(const std::string& dir, const std::string& name,
                            std::int64_t found_ms) {
  const std::optional<ChunkName> parsed = parse_chunk_name(name);
  // A time the time zone cannot place: as young as can be, until the names say otherwise.
  if (!parsed) return found_ms;
  const std::int64_t named = parsed->start_ms;
  constexpr std::int64_t HOUR_MS = 3600 * 1000;
  std::vector<std::int64_t> either{named};
  for (const std::int64_t other : {named - HOUR_MS, named + HOUR_MS})
    if (same_local_second(named, other)) either.push_back(other);
  if (either.size() == 1) return named;
  if (const auto tagged = start_tag((fs::path(dir) / name).string())) return *tagged;
  std::sort(either.begin(), either.end());
  std::int64_t start = either.front();
  for (const std::int64_t t : either)
    if (t <= found_ms) start = t;
  return start;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string ClockWatch::new_run_token() {
  std::random_device random;
  const std::uint64_t token = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(token));
  return text;
}

SpaceOf disk_space() {
  return [](const std::string& dir, std::error_code& ec) { return fs::space(dir, ec); };
}

Purger::Purger(std::string dir, KeepRule rule, SpaceOf space, std::shared_ptr<ClockWatch> watch)
    : dir_(std::move(dir)), rule_(rule), space_(std::move(space)), watch_(std::move(watch)) {}

void Purger::_watch_clock(SteadyTime now, std::int64_t wall_ms) {
  if (!order_) {
    order_.emplace(read_text((fs::path(dir_) / ORDER_FILE).string()), watch_->run, wall_ms);
  }
  if (watch_->steady) {
    const std::int64_t since = ms_of(now) - ms_of(*watch_->steady);
    const std::int64_t by = wall_ms - watch_->wall_ms - since;
    if (by > STEP_MS || by < -STEP_MS) {
      order_->step(by, wall_ms, since);
      stepped_ = true;
    }
  }
  watch_->steady = now;
  watch_->wall_ms = wall_ms;
}

void Purger::_write_order() {
  const fs::path journal = fs::path(dir_) / ORDER_FILE;
  // A journal that cannot be written is kept in memory: the folder then takes no recordings
  // either, and the recorder says so.
  if (order_->worth_rewriting()) {
    const fs::path fresh = fs::path(dir_) / (std::string(ORDER_FILE) + ".new");
    const std::string text = order_->rewrite();
    {
      std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) return;
    }
    std::error_code ec;
    fs::rename(fresh, journal, ec);
    return;
  }
  const std::string lines = order_->take_lines();
  if (lines.empty()) return;
  std::ofstream out(journal, std::ios::binary | std::ios::app);
  out << lines;
}

std::uint64_t Purger::reserve() const {
  double fastest = 0;
  for (const double rate : written_per_second_) fastest = std::max(fastest, rate);
  const double ahead = fastest * 2 * static_cast<double>(LOOK_EVERY.count());
  return static_cast<std::uint64_t>(ahead) + largest_file_;
}

std::optional<PurgeReport> Purger::look(SteadyTime now, TimePoint wall) {
  const std::int64_t wall_ms = ms_of(wall);
  _watch_clock(now, wall_ms);
  std::error_code ec;
  const fs::space_info disk = space_(dir_, ec);
  // A folder that is gone or cannot be read is the recorder's to report.
  if (ec) return std::nullopt;

  if (last_look_ && now > *last_look_) {
    const double seconds = std::chrono::duration<double>(now - *last_look_).count();
    const std::uint64_t had = last_available_ + freed_since_look_;
    const std::uint64_t lost = had > disk.available ? had - disk.available : 0;
    written_per_second_.push_back(static_cast<double>(lost) / seconds);
    const auto kept = static_cast<std::size_t>(LIST_EVERY / LOOK_EVERY);
    while (written_per_second_.size() > kept) written_per_second_.pop_front();
  }
  last_look_ = now;
  last_available_ = disk.available;
  freed_since_look_ = 0;

  const std::uint64_t floor = free_space_margin(disk.capacity);
  const bool short_of_room =
      rule_.keep_free > 0 && disk.available < std::max(rule_.keep_free, floor) + reserve();
  const bool list_due = !listed_at_ || now - *listed_at_ >= LIST_EVERY;
  // While the margin cannot be kept, the folder is listed no more often than otherwise; once
  // there is room again, at once, to say so.
  const bool in_trouble = trouble_ != PurgeTrouble::None;
  // After a step of the clock, at once: the files begun since the last listing are told
  // apart by the clock before and after it.
  if (!list_due && short_of_room == in_trouble && !stepped_) return std::nullopt;

  std::vector<StoredFile> files = list_folder(dir_, ec);
  if (ec) return std::nullopt;
  listed_at_ = now;
  stepped_ = false;
  largest_file_ = 0;
  for (const StoredFile& file : files) largest_file_ = std::max(largest_file_, file.bytes);
  order_->take(files, wall_ms,
               [&](const std::string& name) { return recorded_start(dir_, name, wall_ms); });
  _write_order();

  DiskState state{disk.capacity, disk.available, floor, reserve(), wall_ms};
  // The repair pass and this look never work on one file at once.
  const std::shared_ptr<FolderTurn> turn = folder_turn(dir_);
  turn->keeper_enter();
  struct Leave {
    FolderTurn& turn;
    ~Leave() { turn.leave(); }
  } leave{*turn};
  PurgeReport report;
  PurgePlan done;  // what went, over every round
  PurgePlan plan;
  // A file someone holds stays, and what it would have freed must come from the next ones:
  // the choice is made again without it, a few times at most.
  for (int round = 0; round < 3; ++round) {
    plan = plan_purge(files, rule_, state);
    bool held = false;
    for (const std::string& name : plan.remove) {
      std::uint64_t bytes = 0;
      std::error_code removal_ec;
      const FileRemoval removal =
          remove_unheld_file((fs::path(dir_) / name).string(), &bytes, &removal_ec);
      if (removal == FileRemoval::Removed) {
        order_->forget(name);
        report.removed.push_back(name);
        freed_since_look_ += bytes;
        state.available += bytes;
        done.kept_from_ms = plan.kept_from_ms;
        done.for_space = done.for_space || plan.for_space;
        done.for_age = done.for_age || plan.for_age;
      } else if (removal == FileRemoval::Failed) {
        report.failed.push_back(name + ": " + failure_text(removal_ec));
      }
      held = held || removal == FileRemoval::Busy;
    }
    // A recording's scores go once the recording is gone, and only then.
    for (const std::string& name : plan.scores) {
      const fs::path chunk = fs::path(dir_) / chunk_of_side_name(name);
      std::error_code status_ec;
      if (fs::exists(fs::symlink_status(chunk, status_ec))) continue;
      std::uint64_t bytes = 0;
      if (remove_unheld_file((fs::path(dir_) / name).string(), &bytes) == FileRemoval::Removed) {
        freed_since_look_ += bytes;
        state.available += bytes;
      }
    }
    if (!held) break;
    // Gone, held or failed, a file chosen once is out of the next round's choice.
    const std::unordered_set<std::string> chosen(plan.remove.begin(), plan.remove.end());
    for (StoredFile& file : files)
      if (chosen.count(file.name)) file.regular = false;
  }
  done.trouble = plan.trouble;
  done.remove = report.removed;
  const bool trouble_changed = done.trouble != trouble_;
  trouble_ = done.trouble;
  if (report.removed.empty() && report.failed.empty() && !trouble_changed) return std::nullopt;
  report.text = purge_text(done, rule_, state);
  report.trouble = done.trouble;
  report.kept_from_ms = done.kept_from_ms;
  if (!report.failed.empty()) {
    const std::size_t n = report.failed.size();
    report.text += (report.text.empty() ? "Could not delete " : "; could not delete ") +
                   std::to_string(n) + (n == 1 ? " recording" : " recordings") + " (see the log)";
  }
  return report;
}

DiskKeeper::DiskKeeper(Report report, std::shared_ptr<const Clock> clock, SpaceOf space)
    : report_(std::move(report)),
      clock_(std::move(clock)),
      space_(std::move(space)),
      thread_([this] { _loop(); }) {}

DiskKeeper::~DiskKeeper() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DiskKeeper::start(const std::string& dir, const KeepRule& rule) {
  if (rule.keep_free == 0 && rule.keep_days <= 0) return stop();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    job_ = Job{dir, rule};
    job_changed_ = true;
  }
  wake_.notify_all();
}

void DiskKeeper::stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    job_.reset();
    job_changed_ = true;
  }
  wake_.notify_all();
}

void DiskKeeper::_loop() {
  os::name_this_thread("orvanta-purge");
  os::lower_this_thread_priority(10);
  std::unique_ptr<Purger> purger;  // what it learnt goes with the job it learnt it for
  SteadyTime next = NEVER;
  std::unique_lock<std::mutex> hold(mutex_);
  while (!quit_) {
    if (job_changed_) {
      job_changed_ = false;
      purger.reset();
      if (job_) purger = std::make_unique<Purger>(job_->dir, job_->rule, space_, watch_);
      next = job_ ? clock_->steady() : NEVER;
    }
    if (purger && clock_->steady() >= next) {
      hold.unlock();
      const std::optional<PurgeReport> report = purger->look(clock_->steady(), clock_->now());
      if (report && report_) report_(*report);
      hold.lock();
      next = later(clock_->steady(), Purger::LOOK_EVERY);
      continue;
    }
    clock_->wait(wake_, hold, next);
  }
}

}  // namespace orvanta
