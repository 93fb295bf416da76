// SPDX-License-Identifier: GPL-2.0-or-later
// What finishing and reviewing recordings cost, beside what a user would run instead
// (ffmpeg) on the same files in the same run:
//  - finalising one minute of 720p (rewrite as plain MP4) against `ffmpeg -c copy
//    -movflags +faststart`;
//  - reviewing four 720p cameras at 1x and 4x: pictures shown per second per camera and CPU,
//    against ffmpeg decoding and scaling the same files;
//  - scrubbing: what a window tick costs (request + take) and how long until every camera
//    shows the position the slider was let go at;
//  - a 60-minute session of eight 720p cameras in 5-minute chunks: reading the folder, the
//    time to the first picture of every camera, and the time every camera takes to show the
//    moment of a jump anywhere in the hour;
//  - a month of four cameras in 5-minute chunks in hourly sessions (34,560 files, hard links
//    of small chunks): reading the folder without and with its index, the whole timeline
//    made of it, and a jump anywhere in the month until every camera shows it.
// Run: build/bench/review_bench [seconds_per_file=60] [hour=1; 0 skips the hour]
//      [days=0: the month skipped; 30: a month]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "activity/activity.h"
#include "chunk_files/chunk_names.h"
#include "media/opencv_threads.h"
#include "mp4/finalise.h"
#include "mp4/mp4_writer.h"
#include "review/camera_decoder.h"
#include "review/folder_scan.h"
#include "review/recorded_timeline.h"
#include "review/recording_index.h"
#include "review/sessions.h"
#include "review/timeline.h"

namespace fs = std::filesystem;
using namespace orvanta;
using WallClock = std::chrono::steady_clock;

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double since(WallClock::time_point t) {
  return std::chrono::duration<double>(WallClock::now() - t).count();
}

// A moving scene under sensor-like noise (sigma `noise`), as a camera delivers it.
std::vector<cv::Mat> scene(cv::Size size, double noise) {
  std::vector<cv::Mat> ring;
  cv::RNG rng(7);
  for (int i = 0; i < 8; ++i) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar(90, 120, 150));
    for (int k = 0; k < 6; ++k) {
      const cv::Point c(size.width * (k + 1) / 7 + 9 * i, size.height / 2 + 5 * i);
      cv::circle(frame, c, size.height / 10, cv::Scalar(40 * k, 255 - 40 * k, 90), cv::FILLED);
    }
    if (noise > 0) {
      cv::Mat n(size, CV_16SC3);
      rng.fill(n, cv::RNG::NORMAL, 0, noise);
      cv::add(frame, n, frame, cv::noArray(), CV_8UC3);
    }
    ring.push_back(frame);
  }
  return ring;
}

// A fragmented file as the recorder leaves it: `seconds` at 20 frames a second.
void record(const fs::path& file, cv::Size size, double noise, int seconds, std::int64_t start_ms) {
  const std::vector<cv::Mat> ring = scene(size, noise);
  Mp4Settings settings;
  settings.start_time_ms = start_ms;
  std::error_code ec;
  auto writer = Mp4Writer::open(file.string(), size, settings, ec);
  if (!writer) {
    std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), ec.message().c_str());
    std::exit(1);
  }
  for (int i = 0; i < seconds * 20; ++i) writer->write(ring[i % ring.size()], i);
  writer->close();
}

int sh(const std::string& command) { return std::system(command.c_str()); }

void finalise_table(const fs::path& root, int seconds) {
  std::printf("\n## Finalising one file (%d s of 1280x720, 20 fps), median of 3\n\n", seconds);
  std::printf(
      "| scene | MB | ours: wall | ours: CPU | ffmpeg -c copy faststart: wall | "
      "time ratio | per minute of video (ours) |\n|---|---|---|---|---|---|---|\n");
  for (double noise : {0.0, 12.0}) {
    const fs::path source = root / "source.mp4";
    fs::remove(source);
    record(source, {1280, 720}, noise, seconds, 1797326100000);
    const double mb = fs::file_size(source) / 1e6;
    std::vector<double> ours_wall, ours_cpu, theirs;
    for (int rep = 0; rep < 3; ++rep) {
      const fs::path file = root / "cam0_20261215_101500.mp4";
      fs::remove(file);
      fs::copy_file(source, file);
      sh("sync");
      double cpu = cpu_seconds();
      auto t = WallClock::now();
      const FinaliseResult result = finalise_file(file.string());
      ours_wall.push_back(since(t));
      ours_cpu.push_back(cpu_seconds() - cpu);
      if (result.outcome != FinaliseOutcome::Finalised) std::fprintf(stderr, "not finalised\n");
      const fs::path out = root / "ffmpeg.mp4";
      fs::remove(out);
      sh("sync");
      t = WallClock::now();
      sh("ffmpeg -v error -y -i " + source.string() + " -c copy -movflags +faststart " +
         out.string() + " && sync -d " + out.string());
      theirs.push_back(since(t));
    }
    for (auto* v : {&ours_wall, &ours_cpu, &theirs}) std::sort(v->begin(), v->end());
    std::printf("| %s | %.1f | %.3f s | %.3f s | %.3f s | %.2f | %.3f s |\n",
                noise > 0 ? "noisy (sigma 12)" : "clean", mb, ours_wall[1], ours_cpu[1], theirs[1],
                ours_wall[1] / theirs[1], ours_wall[1] * 60.0 / seconds);
  }
}

struct Cameras {
  Session session;
  std::vector<std::unique_ptr<CameraDecoder>> decoders;
};

Cameras open_session(const fs::path& dir) {
  Cameras cams;
  cams.session = group_sessions(probe_folder(dir.string())).front();
  for (int cam : cams.session.cams)
    cams.decoders.push_back(std::make_unique<CameraDecoder>(cams.session, cam));
  return cams;
}

void play_table(const fs::path& dir, int files_seconds) {
  std::printf("\n## Reviewing four 1280x720 cameras (pictures of 480x360), 20 ms window tick\n\n");
  std::printf(
      "| speed | pictures shown/s per camera (min) | CPU | ffmpeg decode+scale CPU for the "
      "same video time | CPU ratio |\n|---|---|---|---|---|\n");
  const cv::Size view(480, 360);
  for (double speed : {1.0, 4.0}) {
    Cameras cams = open_session(dir);
    const double play_seconds = std::min(10.0, files_seconds / speed - 1);
    std::vector<int> shown(cams.decoders.size(), 0);
    std::int64_t position = cams.session.start_ms;
    const double cpu0 = cpu_seconds();
    const auto t0 = WallClock::now();
    auto last = t0;
    while (since(t0) < play_seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto now = WallClock::now();
      position += static_cast<std::int64_t>(
          std::chrono::duration<double, std::milli>(now - last).count() * speed);
      last = now;
      for (size_t i = 0; i < cams.decoders.size(); ++i) {
        cams.decoders[i]->request(position, view);
        if (auto p = cams.decoders[i]->take())
          if (p->kind == ReviewPicture::Kind::Frame) ++shown[i];
      }
    }
    const double wall = since(t0);
    const double cpu = cpu_seconds() - cpu0;
    const double video_seconds = (position - cams.session.start_ms) / 1000.0;
    // ffmpeg on the same stretch of each file: decode and scale to the same size.
    const double child0 = children_cpu_seconds();
    for (const RecordingFile& f : cams.session.files) {
      sh("ffmpeg -v error -threads 1 -t " + std::to_string(video_seconds) + " -i " + f.path +
         " -vf scale=480:360 -f null -");
    }
    const double theirs = children_cpu_seconds() - child0;
    double mean = 0;
    int least = shown[0];
    for (int n : shown) {
      mean += n;
      least = std::min(least, n);
    }
    mean /= shown.size();
    std::printf("| %.0fx | %.1f (%.1f) | %.0f %% | %.0f %% | %.2f |\n", speed, mean / wall,
                least / wall, 100 * cpu / wall, 100 * theirs / wall, cpu / theirs);
  }
}

void scrub_table(const fs::path& dir) {
  std::printf("\n## Scrubbing four 1280x720 cameras\n\n");
  Cameras cams = open_session(dir);
  const cv::Size view(480, 360);
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::int64_t> anywhere(0, cams.session.length_ms() - 1);
  double tick_worst = 0, tick_total = 0;
  int ticks = 0;
  std::vector<double> settle;
  for (int drag = 0; drag < 15; ++drag) {
    // A drag: the slider moves 25 times, a tick apart, then is let go.
    std::int64_t position = 0;
    for (int step = 0; step < 25; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      position = cams.session.start_ms + anywhere(rng);
      const auto t = WallClock::now();
      for (auto& d : cams.decoders) {
        d->request(position, view);
        d->take();
      }
      const double spent = since(t) * 1000;
      tick_worst = std::max(tick_worst, spent);
      tick_total += spent;
      ++ticks;
    }
    const auto let_go = WallClock::now();
    for (auto& d : cams.decoders) d->wait_ready(10000);
    settle.push_back(since(let_go) * 1000);
  }
  std::sort(settle.begin(), settle.end());
  std::printf(
      "| window tick while dragging: mean | worst | let go to every camera showing the "
      "position: median | worst |\n|---|---|---|---|\n");
  std::printf("| %.3f ms | %.3f ms | %.0f ms | %.0f ms |\n", tick_total / ticks, tick_worst,
              settle[settle.size() / 2], settle.back());
}

// Eight cameras, twelve 5-minute chunks each: one chunk recorded, the others its copies
// with their own start times (a stream copy with the tag changed), as the recorder leaves a
// session of an hour.
void long_session_table(const fs::path& root) {
  const fs::path dir = root / "hour";
  fs::create_directories(dir);
  const std::int64_t start_ms = 1797326100000;  // 2026-12-15 09:15 UTC
  const fs::path first = root / "chunk.mp4";
  record(first, {1280, 720}, 4.0, 300, start_ms);
  finalise_file(first.string());
  for (int k = 0; k < 12; ++k) {
    const fs::path chunk = root / ("chunk" + std::to_string(k) + ".mp4");
    sh("ffmpeg -v error -y -i " + first.string() + " -c copy -map_metadata 0 -metadata " +
       START_TIME_TAG + "=" + format_start_time(start_ms + k * 300000) +
       " -movflags +faststart+use_metadata_tags " + chunk.string());
    const std::tm local = local_time(TimePoint(std::chrono::milliseconds(start_ms + k * 300000)));
    for (int cam = 0; cam < 8; ++cam)
      fs::copy_file(chunk, chunk_file_name(dir.string(), cam, local));
    fs::remove(chunk);
  }
  std::printf("\n## A session of an hour: eight 1280x720 cameras, twelve 5-minute chunks each\n\n");
  const cv::Size view(320, 180);
  std::vector<double> scans, firsts;
  for (int rep = 0; rep < 3; ++rep) {
    auto t = WallClock::now();
    Cameras cams;
    cams.session = group_sessions(probe_folder(dir.string())).front();
    scans.push_back(since(t) * 1000);
    t = WallClock::now();
    for (int cam : cams.session.cams)
      cams.decoders.push_back(std::make_unique<CameraDecoder>(cams.session, cam));
    for (auto& d : cams.decoders) d->request(cams.session.start_ms, view);
    for (auto& d : cams.decoders) d->wait_ready(10000);
    firsts.push_back(since(t) * 1000);
  }
  std::sort(scans.begin(), scans.end());
  std::sort(firsts.begin(), firsts.end());
  Cameras cams = open_session(dir);
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::int64_t> anywhere(0, cams.session.length_ms() - 1);
  std::vector<double> settle;
  for (int jump = 0; jump < 20; ++jump) {
    const std::int64_t position = cams.session.start_ms + anywhere(rng);
    const auto t = WallClock::now();
    for (auto& d : cams.decoders) d->request(position, view);
    for (auto& d : cams.decoders) d->wait_ready(10000);
    settle.push_back(since(t) * 1000);
  }
  std::sort(settle.begin(), settle.end());
  std::printf(
      "| files | session | reading the folder into its session (median of 3) | every camera's "
      "first "
      "picture (median of 3) | a jump anywhere in the hour until every camera shows it: median "
      "| worst |\n|---|---|---|---|---|---|\n");
  std::printf("| %zu | %.1f min | %.0f ms | %.0f ms | %.0f ms | %.0f ms |\n",
              cams.session.files.size(), cams.session.length_ms() / 60000.0, scans[1], firsts[1],
              settle[settle.size() / 2], settle.back());
}

// The median and the worst of `ms`.
std::pair<double, double> median_worst(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

void month_table(const fs::path& root, int days) {
  const fs::path dir = root / "month";
  const fs::path chunks = root / "hours";
  fs::create_directories(dir);
  fs::create_directories(chunks);
  const std::int64_t start_ms = 1797326100000;  // 2026-12-15 09:15 UTC
  constexpr int kCams = 4, kPerHour = 12;
  constexpr std::int64_t kHour = 3600000;
  // One 5-minute chunk, a picture a second, that names its session but not its start (so
  // that its copies start where their names say); one copy of it per hour, its session
  // written into it, and every chunk of that hour a hard link of that copy.
  const fs::path first = root / "small.mp4";
  {
    const std::vector<cv::Mat> ring = scene({160, 120}, 0);
    Mp4Settings settings;
    settings.session_start_ms = start_ms;
    std::error_code ec;
    auto writer = Mp4Writer::open(first.string(), {160, 120}, settings, ec);
    if (!writer) std::exit(1);
    for (int s = 0; s < 300; ++s)
      writer->write(ring[static_cast<size_t>(s) % ring.size()], s * 20, 20);
    writer->close();
    finalise_file(first.string());
  }
  std::string bytes;
  {
    std::ifstream in(first, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string said = format_start_time(start_ms);
  const size_t at = bytes.find(said);
  if (at == std::string::npos) {
    std::fprintf(stderr, "no session tag in the small chunk\n");
    std::exit(1);
  }
  const int hours = days * 24;
  for (int h = 0; h < hours; ++h) {
    const std::int64_t hour_ms = start_ms + h * kHour;
    std::string copy = bytes;
    copy.replace(at, said.size(), format_start_time(hour_ms));
    const fs::path hour_file = chunks / (std::to_string(h) + ".mp4");
    std::ofstream(hour_file, std::ios::binary) << copy;
    for (int k = 0; k < kPerHour; ++k) {
      const std::tm local = local_time(TimePoint(std::chrono::milliseconds(hour_ms + k * 300000)));
      for (int cam = 0; cam < kCams; ++cam) {
        const std::string chunk = chunk_file_name(dir.string(), cam, local);
        fs::create_hard_link(hour_file, chunk);
        // Its scores, four a second, someone passing by every few minutes.
        std::string scores = ACTIVITY_HEADER;
        const std::int64_t chunk_ms = hour_ms + k * 300000;
        for (std::int64_t t = 0; t < 300000; t += ACTIVITY_SAMPLE_MS) {
          const bool moving = (t / 1000 + cam * 17 + h) % 160 < 8;
          scores += activity_line({chunk_ms + t, moving ? 0.1f : 0.0f});
        }
        std::ofstream(activity_file_name(chunk), std::ios::binary) << scores;
      }
    }
  }

  std::printf("\n## A month: four cameras, 5-minute chunks in hourly sessions (%d days)\n\n", days);
  std::vector<double> cold, warm, joined;
  std::size_t files = 0, parts = 0;
  Session timeline;
  for (int rep = 0; rep < 3; ++rep) {
    fs::remove(index_path(dir.string()));
    auto t = WallClock::now();
    const IndexedReading first_reading = read_indexed_folder(dir.string());
    cold.push_back(since(t) * 1000);
    t = WallClock::now();
    const IndexedReading second = read_indexed_folder(dir.string());
    warm.push_back(since(t) * 1000);
    if (second.from_index != first_reading.files.size())
      std::fprintf(stderr, "index missed files\n");
    t = WallClock::now();
    timeline = whole_timeline(group_sessions(second.files));
    joined.push_back(since(t) * 1000);
    files = second.files.size();
    parts = timeline.parts.size();
  }
  // The model's answers the window asks for: where every camera stands, and its strip.
  auto t = WallClock::now();
  std::mt19937 rng(9);
  std::uniform_int_distribution<std::int64_t> anywhere(0, timeline.length_ms() - 1);
  constexpr int kLooks = 10000;
  for (int i = 0; i < kLooks; ++i) locate(timeline, i % kCams, timeline.start_ms + anywhere(rng));
  const double locate_us = since(t) * 1e6 / kLooks;
  t = WallClock::now();
  for (int cam = 0; cam < kCams; ++cam) footage_stretches(timeline, cam);
  const double strips_ms = since(t) * 1000;

  const cv::Size view(320, 240);
  std::vector<std::unique_ptr<CameraDecoder>> decoders;
  for (int cam : timeline.cams) decoders.push_back(std::make_unique<CameraDecoder>(timeline, cam));
  std::vector<double> settle;
  for (int jump = 0; jump < 30; ++jump) {
    const std::int64_t position = timeline.start_ms + anywhere(rng);
    const auto t0 = WallClock::now();
    for (auto& d : decoders) d->request(position, view);
    for (auto& d : decoders) d->wait_ready(10000);
    settle.push_back(since(t0) * 1000);
  }
  const auto [jump_median, jump_worst] = median_worst(settle);
  std::printf(
      "| files | sessions | reading the folder, no index | with its index | one timeline of it "
      "| a look where every camera stands | every camera's strip | a jump anywhere until every "
      "camera shows it: median | worst |\n|---|---|---|---|---|---|---|---|---|\n");
  std::printf(
      "| %zu | %zu | %.0f ms | %.0f ms | %.0f ms | %.1f us | %.0f ms | %.0f ms | %.0f ms |\n",
      files, parts, median_worst(cold).first, median_worst(warm).first, median_worst(joined).first,
      locate_us, strips_ms, jump_median, jump_worst);

  // Review's own memory on the month, in a process of its own (review_memory).
  const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "review_memory";
  std::printf(
      "\n| Review opened on the month, every camera's activity read | VmRSS | VmHWM | "
      "until read |\n|---|---|---|---|\n");
  for (const char* mode : {"", "whole"}) {
    const std::string command = probe.string() + " " + dir.string() + " " + mode;
    FILE* out = ::popen(command.c_str(), "r");
    double rss = 0, hwm = 0, seconds = 0;
    if (!out || std::fscanf(out, "%lf %lf %lf", &rss, &hwm, &seconds) != 3)
      std::fprintf(stderr, "%s failed\n", command.c_str());
    if (out) ::pclose(out);
    std::printf("| %s | %.0f MB | %.0f MB | %.0f s |\n",
                *mode ? "every score held (as before)" : "summary, scores around the view", rss,
                hwm, seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::run_opencv_on_callers_thread();
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const fs::path root =
      fs::temp_directory_path() / ("orvanta-review-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "session");
  finalise_table(root, seconds);

  // Four cameras of one session: the same minute, started 10 ms apart.
  record(root / "session" / "cam0_20261215_101500.mp4", {1280, 720}, 4.0, seconds, 1797326100000);
  for (int cam = 1; cam < 4; ++cam) {
    const fs::path file = root / "session" / ("cam" + std::to_string(cam) + "_20261215_101500.mp4");
    fs::copy_file(root / "session" / "cam0_20261215_101500.mp4", file);
  }
  for (const auto& entry : fs::directory_iterator(root / "session"))
    finalise_file(entry.path().string());
  play_table(root / "session", seconds);
  scrub_table(root / "session");
  if (argc <= 2 || std::atoi(argv[2]) != 0) long_session_table(root);
  const int days = argc > 3 ? std::atoi(argv[3]) : 0;
  if (days > 0) month_table(root, days);
  fs::remove_all(root);
  return 0;
}
