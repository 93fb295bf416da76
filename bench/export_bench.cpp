// SPDX-License-Identifier: GPL-2.0-or-later
// How fast a stretch of four 720p cameras exports, in times real time (seconds of the
// stretch per second of wall clock), beside ffmpeg doing the same work on the same files:
//  - plain, as recorded: every camera copied into its own MP4 (`ffmpeg -c copy` of each
//    camera's chunks, concatenated);
//  - plain, H.264: every camera encoded into its own H.264 MP4 (ffmpeg: libx264 with the same
//    preset, quality and keyframes, one thread as ours);
//  - mosaic: the four encoded into one 1920x1080 H.264 MP4 at 20 fps (ffmpeg: each scaled to
//    960x540, xstack, the same encoder settings).
// Then the H.264 export of one camera for each camera size, on the CPU time of its one
// thread (times real time on one core), and its size beside the recorded copy's.
// The recordings: two chunks per camera of a moving scene under sensor-like noise, written
// by the recorder's writer and finished as the recorder finishes them.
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
#include "export/h264_file.h"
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

void record(const fs::path& dir, int cam, std::int64_t start_ms, int seconds,
            cv::Size size = {1280, 720}) {
  const std::vector<cv::Mat> ring = scene(size, cam);
  Mp4Settings settings;
  settings.start_time_ms = start_ms;
  settings.sync_fragments = false;
  const std::string path = chunk_file_name(
      dir.string(), cam, local_time(TimePoint(std::chrono::milliseconds(start_ms))));
  std::error_code ec;
  auto writer = Mp4Writer::open(path, size, settings, ec);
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

Timing ours(const ExportRequest& request, std::uintmax_t* bytes = nullptr) {
  const double cpu = cpu_seconds(RUSAGE_SELF);
  const auto t = WallClock::now();
  const ExportResult result = run_export(request, [] { return false; });
  Timing timing{since(t), cpu_seconds(RUSAGE_SELF) - cpu};
  if (result.error)
    std::fprintf(stderr, "export failed: %s\n", failure_text(*result.error).c_str());
  if (bytes) {
    *bytes = 0;
    for (const std::string& file : result.files) *bytes += fs::file_size(file);
  }
  return timing;
}

// The encoder settings of ours, for ffmpeg.
std::string x264_args() {
  return std::string("-c:v libx264 -preset ") + H264_PRESET + " -crf " + std::to_string(H264_CRF) +
         " -profile:v high -pix_fmt yuv420p -g 40 -threads 1";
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
  for (const char* kind : {"copy", "h264", "mosaic"}) {
    const bool mosaic = kind == std::string("mosaic");
    const bool copy = kind == std::string("copy");
    std::vector<Timing> a, b;
    for (int rep = 0; rep < 3; ++rep) {
      request.mosaic = mosaic;
      request.as_recorded = copy;
      request.out_dir = (root / ("ours" + std::to_string(rep) + kind)).string();
      a.push_back(ours(request));
      const fs::path out = root / ("ffmpeg" + std::to_string(rep) + kind);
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
            "[3]scale=960:540[d];[a][b][c][d]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0' " +
            x264_args() + " -r 20 -movflags +faststart " + (out / "mosaic.mp4").string();
      } else {
        for (int cam = 0; cam < 4; ++cam) {
          const fs::path list = root / ("list" + std::to_string(cam) + ".txt");
          FILE* f = std::fopen(list.c_str(), "w");
          for (const RecordingFile& file : session.files)
            if (file.cam == cam) std::fprintf(f, "file '%s'\n", file.path.c_str());
          std::fclose(f);
          command += (command.empty() ? "" : " && ") + std::string("ffmpeg -v error -y -ss 0.5 ") +
                     "-f concat -safe 0 -i " + list.string() + " " +
                     (copy ? std::string("-c copy") : x264_args()) + " -movflags +faststart " +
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
                mosaic ? "mosaic, 1920x1080, H.264"
                : copy ? "plain, as recorded (stream copy)"
                       : "plain, H.264",
                ours_wall, median(a, &Timing::cpu), stretch / ours_wall, their_wall,
                median(b, &Timing::cpu), stretch / their_wall);
  }

  // One camera of each size, exported plain in H.264 and as recorded.
  std::printf("\n## H.264 export of one camera (%.1f s), by camera size, median of 3\n\n", stretch);
  std::printf(
      "| camera | CPU | times real time on one core | H.264 file | recorded copy | H.264 / "
      "copy |\n|---|---|---|---|---|---|\n");
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
    const fs::path dir = root / ("size" + std::to_string(size.width));
    fs::create_directories(dir);
    record(dir, 0, start_ms, chunk_seconds, size);
    record(dir, 0, start_ms + chunk_seconds * 1000, chunk_seconds, size);
    ExportRequest one;
    one.session = group_sessions(probe_folder(dir.string())).front();
    one.start_ms = one.session.start_ms + 500;
    one.end_ms = one.session.end_ms;
    one.cams = {0};
    std::vector<double> cpu;
    std::uintmax_t h264_bytes = 0, copy_bytes = 0;
    for (int rep = 0; rep < 3; ++rep) {
      one.out_dir = (dir / ("h264_" + std::to_string(rep))).string();
      cpu.push_back(ours(one, &h264_bytes).cpu);
    }
    one.as_recorded = true;
    one.out_dir = (dir / "copy").string();
    ours(one, &copy_bytes);
    std::sort(cpu.begin(), cpu.end());
    const double seconds = (one.end_ms - one.start_ms) / 1000.0;
    std::printf("| %dx%d | %.2f s | %.1f× | %.1f MB | %.1f MB | %.2f |\n", size.width, size.height,
                cpu[1], seconds / cpu[1], h264_bytes / 1e6, copy_bytes / 1e6,
                static_cast<double>(h264_bytes) / static_cast<double>(copy_bytes));
  }
  fs::remove_all(root);
  return 0;
}
