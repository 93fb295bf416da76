// SPDX-License-Identifier: GPL-2.0-or-later
// What keeping the disk's margin costs in a folder of 1,000, 10,000 and 100,000 recordings
// (four cameras, one-minute chunks: a week, ten weeks, a year and a half):
//  - purge_pass: one look that finds the disk short, lists the folder, chooses and removes the
//    oldest moment (four files), as the keeper's thread does when the margin is reached;
//  - plan_only: the choice alone, from a listing already in memory.
// Run: build/bench/purge_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chunk_files/chunk_names.h"
#include "retention/disk_keeper.h"
#include "retention/purge.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int CAMERAS = 4;
const TimePoint FIRST = std::chrono::system_clock::from_time_t(1'780'000'000);

std::string name_of(int n) {
  const TimePoint t = FIRST + std::chrono::minutes(n / CAMERAS);
  return fs::path(chunk_file_name("", n % CAMERAS, local_time(t))).filename().string();
}

// A folder of `count` one-byte recordings and a few files of other names.
class Folder {
 public:
  explicit Folder(int count)
      : path_(fs::temp_directory_path() / ("orvanta-purge-bench-" + std::to_string(count))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    for (int n = 0; n < count; ++n) make(name_of(n));
    std::ofstream(path_ / "notes.txt") << "kept";
    fs::create_directory(path_ / "exports");
  }
  ~Folder() { fs::remove_all(path_); }
  void make(const std::string& name) const { std::ofstream(path_ / name, std::ios::binary) << 'x'; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void purge_pass(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Folder folder(count);
  // A disk one byte short of its margin: each pass removes the oldest moment.
  const SpaceOf short_disk = [](const std::string&, std::error_code& ec) {
    ec.clear();
    return fs::space_info{1'000'000'000'000, 999'999'999, 999'999'999};
  };
  for (auto _ : state) {
    Purger purger(folder.path().string(), {1'000'000'000, 0}, short_disk);
    const auto report = purger.look(SteadyTime(1000h), FIRST + 24h * 365 * 2);
    state.PauseTiming();
    if (!report || report->removed.size() != CAMERAS) {
      state.SkipWithError("no moment removed");
      break;
    }
    // Put the moment back, so that every pass finds the same folder.
    for (const std::string& name : report->removed) folder.make(name);
    state.ResumeTiming();
  }
  state.counters["files"] = count;
}
BENCHMARK(purge_pass)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void plan_only(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<StoredFile> files;
  for (int n = 0; n < count; ++n) files.push_back({name_of(n), true, 1});
  files.push_back({"notes.txt", true, 4});
  const DiskState disk{1'000'000'000'000, 999'999'999, 0, 0, 0};
  for (auto _ : state) {
    const PurgePlan plan = plan_purge(files, {1'000'000'000, 0}, disk);
    benchmark::DoNotOptimize(plan.remove.data());
  }
  state.counters["files"] = count;
}
BENCHMARK(plan_only)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanta

BENCHMARK_MAIN();
