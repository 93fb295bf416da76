// SPDX-License-Identifier: GPL-2.0-or-later
// How fast a stretch of four 720p cameras exports, in times real time (seconds of the
// stretch per second of wall clock), beside ffmpeg doing the same work on the same files:
//  - plain: every camera copied into its own MP4 (`ffmpeg -c copy` of each camera's
//    chunks, concatenated);
//  - mosaic: the four re-encoded into one 1920x1080 MP4 at 20 fps, MPEG-4 Part 2 at
//    quantiser 6 (ffmpeg: each scaled to 960x540, xstack, the same encoder and quantiser, one
//    thread as ours).
// The recordings: four cameras, two chunks each, of a moving scene under sensor-like noise,
// written by the recorder's writer and finished as the recorder finishes them.
// Run: build/bench/export_bench [seconds_per_chunk=30]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "chunk_files/chunk_names.h"
#include "export/range_export.h"
#include "media/opencv_threads.h"
#include "mp4/finalise.h"
#include "mp4/mp4_writer.h"
#include "review/folder_scan.h"
#include "review/sessions.h"

namespace fs = std::filesystem;
using namespace orvanta;
using WallClock = std::chrono::steady_clock;

namespace {

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double since(WallClock::time_point t) {
  return std::chrono::duration<double>(WallClock::now() - t).count();
}

int sh(const std::string& command) { return std::system(command.c_str()); }

// A moving scene under sensor-like noise (sigma 4), a different one for each camera.
std::vector<cv::Mat> scene(cv::Size size, int cam) {
  std::vector<cv::Mat> ring;
  cv::RNG rng(7 + cam);
  for (int i = 0; i < 8; ++i) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar(90 + 30 * cam, 120, 150));
    for (int k = 0; k < 6; ++k) {
      const cv::Point c(size.width * (k + 1) / 7 + 9 * i, size.height / 2 + 5 * i);
      cv::circle(frame, c, size.height / 10, cv::Scalar(40 * k, 255 - 40 * k, 90), cv::FILLED);
    }
    cv::Mat n(size, CV_16SC3);
    rng.fill(n, cv::RNG::NORMAL, 0, 4);
    cv::add(frame, n, frame, cv::noArray(), CV_8UC3);
    ring.push_back(frame);
  }
  return ring;
}

void record(const fs::path& dir, int cam, std::int64_t start_ms, int seconds) {
  const std::vector<cv::Mat> ring = scene({1280, 720}, cam);
  Mp4Settings settings;
  settings.start_time_ms = start_ms;
  settings.sync_fragments = false;
  const std::string path = chunk_file_name(
      dir.string(), cam, local_time(TimePoint(std::chrono::milliseconds(start_ms))));
  std::error_code ec;
  auto writer = Mp4Writer::open(path, {1280, 720}, settings, ec);
  if (!writer) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), ec.message().c_str());
    std::exit(1);
  }
  for (int i = 0; i < seconds * 20; ++i) writer->write(ring[i % ring.size()], i);
  writer->close();
  finalise_file(path);
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

Timing ours(const ExportRequest& request) {
  const double cpu = cpu_seconds(RUSAGE_SELF);
  const auto t = WallClock::now();
  const ExportResult result = run_export(request, [] { return false; });
  Timing timing{since(t), cpu_seconds(RUSAGE_SELF) - cpu};
  if (result.error)
    std::fprintf(stderr, "export failed: %s\n", failure_text(*result.error).c_str());
  return timing;
}

Timing theirs(const std::string& command) {
  const double cpu = cpu_seconds(RUSAGE_CHILDREN);
  const auto t = WallClock::now();
  if (sh(command) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return {since(t), cpu_seconds(RUSAGE_CHILDREN) - cpu};
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::run_opencv_on_callers_thread();
  const int chunk_seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;
  const fs::path root = fs::temp_directory_path() / "orvanta_export_bench";
  fs::remove_all(root);
  fs::create_directories(root / "rec");
  const std::int64_t start_ms = 1797326100000;  // 2026-12-15 09:15:00 UTC
  for (int cam = 0; cam < 4; ++cam) {
    record(root / "rec", cam, start_ms, chunk_seconds);
    record(root / "rec", cam, start_ms + chunk_seconds * 1000, chunk_seconds);
  }
  const Session session = group_sessions(probe_folder((root / "rec").string())).front();

  ExportRequest request;
  request.session = session;
  // The whole of both chunks but the first half second, so that the plain copy seeks.
  request.start_ms = session.start_ms + 500;
  request.end_ms = session.end_ms;
  request.cams = session.cams;
  const double stretch = (request.end_ms - request.start_ms) / 1000.0;

  std::printf("## Exporting %.1f s of four 1280x720 cameras (two chunks each), median of 3\n\n",
              stretch);
  std::printf(
      "| export | ours: wall | ours: CPU | ours: times real time | ffmpeg: wall | ffmpeg: CPU | "
      "ffmpeg: times real time |\n|---|---|---|---|---|---|---|\n");
  for (bool mosaic : {false, true}) {
    std::vector<Timing> a, b;
    for (int rep = 0; rep < 3; ++rep) {
      request.mosaic = mosaic;
      request.out_dir = (root / ("ours" + std::to_string(rep) + (mosaic ? "m" : "p"))).string();
      a.push_back(ours(request));
      const fs::path out = root / ("ffmpeg" + std::to_string(rep) + (mosaic ? "m" : "p"));
      fs::create_directories(out);
      std::string command;
      if (mosaic) {
        command = "ffmpeg -v error -y";
        for (int cam = 0; cam < 4; ++cam) {
          const fs::path list = root / ("list" + std::to_string(cam) + ".txt");
          command += " -f concat -safe 0 -i " + list.string();
        }
        command +=
            " -filter_complex '[0]scale=960:540[a];[1]scale=960:540[b];[2]scale=960:540[c];"
            "[3]scale=960:540[d];[a][b][c][d]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0' "
            "-c:v mpeg4 -q:v 6 -g 20 -threads 1 -r 20 " +
            (out / "mosaic.mp4").string();
      } else {
        for (int cam = 0; cam < 4; ++cam) {
          const fs::path list = root / ("list" + std::to_string(cam) + ".txt");
          FILE* f = std::fopen(list.c_str(), "w");
          for (const RecordingFile& file : session.files)
            if (file.cam == cam) std::fprintf(f, "file '%s'\n", file.path.c_str());
          std::fclose(f);
          command += (command.empty() ? "" : " && ") + std::string("ffmpeg -v error -y -ss 0.5 ") +
                     "-f concat -safe 0 -i " + list.string() + " -c copy -movflags +faststart " +
                     (out / ("cam" + std::to_string(cam) + ".mp4")).string();
        }
      }
      b.push_back(theirs(command));
    }
    const auto median = [](std::vector<Timing> v, double Timing::*field) {
      std::sort(v.begin(), v.end(),
                [field](const Timing& x, const Timing& y) { return x.*field < y.*field; });
      return v[1].*field;
    };
    const double ours_wall = median(a, &Timing::wall);
    const double their_wall = median(b, &Timing::wall);
    std::printf("| %s | %.2f s | %.2f s | %.1f× | %.2f s | %.2f s | %.1f× |\n",
                mosaic ? "mosaic, 1920x1080" : "plain, stream copy", ours_wall,
                median(a, &Timing::cpu), stretch / ours_wall, their_wall, median(b, &Timing::cpu),
                stretch / their_wall);
  }
  fs::remove_all(root);
  return 0;
}
