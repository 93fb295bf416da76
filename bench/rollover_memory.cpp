// SPDX-License-Identifier: GPL-2.0-or-later
// What the process keeps from one chunk to the next: several cameras record hours of chunks on
// fake clocks that run as fast as the encoders can go, through the real writer and the real
// finaliser, and the resident memory is printed after every rollover. A leak grows by the same
// step every rollover; allocator caches grow for a rollover or two and then stay.
//
// Each camera has its own feeder thread, standing in for its capture thread: it makes a new
// frame for every 1/20 s of its clock (a copy of a still scene with moving blocks, as a camera
// delivers a fresh buffer each time) and hands it over. The cameras meet at every chunk's end,
// where the rollover has happened for all of them; the finaliser rewrites the finished files
// while they record the next chunk, and the files are deleted afterwards to spare the disk.
//
// Run: build/bench/rollover_memory [--cameras 8] [--rollovers 120] [--chunk 1] [--every 1]
//                                  [--noise 0] [--trim]
//   --chunk M  chunks of M minutes
//   --every N  prints one line every N rollovers (the first five are always printed)
//   --noise S  sensor noise of standard deviation S levels (slower, larger files)
//   --trim     calls malloc_trim(0) at every rollover, to show what the allocator holds free
// Environment such as MALLOC_ARENA_MAX=2 changes the allocator for comparison.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "media/opencv_threads.h"
#include "mp4/finaliser.h"
#include "recorder/recorder.h"
#include "support/fake_clock.h"
#include "support/yuyv.h"

namespace fs = std::filesystem;
using namespace orvanta;
using orvanta::test::FakeClock;

namespace {

constexpr int kFps = 20;
constexpr int kRing = 8;

// Kilobytes of a line of /proc/self/status ("VmRSS:   123456 kB"); 0 where there is none.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::strtol(line.c_str() + n + 1, nullptr, 10);
  }
  return 0;
}

struct Heap {
  double in_use_mb = 0;  // handed out by malloc, mapped chunks included
  double free_mb = 0;    // free inside the arenas, kept by the allocator
  int arenas = 0;
};

Heap heap() {
  Heap h;
#ifdef __GLIBC__
  const struct mallinfo2 info = mallinfo2();  // sums every arena
  h.in_use_mb = static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
  h.free_mb = static_cast<double>(info.fordblks) / (1 << 20);
  char* text = nullptr;
  std::size_t size = 0;
  if (FILE* out = open_memstream(&text, &size)) {
    malloc_info(0, out);
    std::fclose(out);
    for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++h.arenas;
    std::free(text);
  }
#endif
  return h;
}

// A ring of frames of a still, textured scene with a few moving blocks, as a watched room or
// yard looks most of the time; `noise` adds that much sensor-like noise (standard deviation,
// in levels), which makes every frame cost the encoder several times more.
std::vector<cv::Mat> scene(cv::Size size, int seed, double noise) {
  std::vector<cv::Mat> ring;
  cv::RNG rng(seed);
  for (int i = 0; i < kRing; ++i) {
    cv::Mat f(size, CV_8UC3);
    cv::RNG still(seed);  // the same background in every frame
    still.fill(f, cv::RNG::UNIFORM, 60, 120);
    cv::GaussianBlur(f, f, cv::Size(0, 0), 3);
    for (int b = 0; b < 12; ++b) {
      const cv::Point at((b * 97 + i * 4) % size.width, (b * 53 + i * 2) % size.height);
      cv::rectangle(f, cv::Rect(at, cv::Size(size.width / 8, size.height / 8)),
                    cv::Scalar(b * 20 % 255, 255 - b * 15, b * 30 % 255), cv::FILLED);
    }
    if (noise > 0) {
      cv::Mat grain(size, CV_16SC3);
      rng.fill(grain, cv::RNG::NORMAL, 0, noise);
      cv::Mat sum;
      cv::add(f, grain, sum, cv::noArray(), CV_16SC3);
      sum.convertTo(f, CV_8UC3);
    }
    // A 640x480 webcam streams YUYV, which the recorder takes as it comes; larger modes come
    // as MJPEG, decoded to BGR.
    ring.push_back(size.width <= 640 ? test::to_yuyv(f) : f);
  }
  return ring;
}

// The cameras meet here, numbered stops in their recording; the last to come wakes the printer.
class Meeting {
 public:
  explicit Meeting(int cameras) : cameras_(cameras) {}
  // A camera has reached stop `stop`; returns once the printer lets it go on.
  void arrive(int stop) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (++arrived_ == cameras_) changed_.notify_all();
    changed_.wait(hold, [&] { return released_ >= stop; });
  }
  void wait_all() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return arrived_ == cameras_; });
  }
  void release(int stop) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      arrived_ = 0;
      released_ = stop;
    }
    changed_.notify_all();
  }

 private:
  const int cameras_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int released_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  orvanta::run_opencv_on_callers_thread();
  int cameras = 8;
  int rollovers = 120;
  int chunk_minutes = 1;
  int every = 1;
  bool trim = false;
  double noise = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--cameras" && has_value)
      cameras = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--rollovers" && has_value)
      rollovers = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--chunk" && has_value)
      chunk_minutes = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--every" && has_value)
      every = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--noise" && has_value)
      noise = std::atof(argv[++i]);
    else if (arg == "--trim")
      trim = true;
    else {
      std::fprintf(
          stderr,
          "usage: %s [--cameras N] [--rollovers N] [--chunk MINUTES] [--every N] [--noise SIGMA] "
          "[--trim]\n",
          argv[0]);
      return 2;
    }
  }

  const fs::path dir = fs::temp_directory_path() / ("orvanta-rollover-" + std::to_string(getpid()));
  // Half the cameras at 640x480 (YUYV), half at 1280x720 (BGR), as a mixed set of webcams.
  std::vector<cv::Size> sizes;
  for (int c = 0; c < cameras; ++c)
    sizes.push_back(c % 2 ? cv::Size(1280, 720) : cv::Size(640, 480));
  std::vector<std::vector<cv::Mat>> scenes;
  for (int c = 0; c < cameras; ++c) scenes.push_back(scene(sizes[c], 100 + c, noise));

  std::printf(
      "%d cameras (%s), %d-minute chunks at %d fps, noise %.1f, finalised as the program does%s\n",
      cameras, cameras > 1 ? "640x480 YUYV and 1280x720 BGR" : "640x480 YUYV", chunk_minutes, kFps,
      noise, trim ? ", malloc_trim(0) at every rollover" : "");
  std::printf("%9s %8s %9s %9s %9s %7s %8s %8s\n", "rollovers", "minutes", "RSS MB", "peak MB",
              "in use MB", "free MB", "arenas", "seconds");
  const auto began = std::chrono::steady_clock::now();
  // `done` rollovers, `minutes` recorded.
  auto line = [&](const std::string& done, double minutes) {
    const Heap h = heap();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%9s %8g %9.1f %9.1f %9.1f %7.1f %8d %8.0f\n", done.c_str(), minutes,
                status_kb("VmRSS") / 1024.0, status_kb("VmHWM") / 1024.0, h.in_use_mb, h.free_mb,
                h.arenas, seconds);
    std::fflush(stdout);
  };
  line("start", 0);

  {
    Finaliser finaliser;
    Meeting meeting(cameras);
    std::vector<std::shared_ptr<FakeClock>> clocks;
    std::vector<std::unique_ptr<CameraRecorder>> recorders;
    // Files handed to the finaliser and not yet deleted.
    std::mutex finished_mutex;
    std::vector<std::string> finished;
    const ChunkFinished to_finaliser = finaliser.hook();
    for (int c = 0; c < cameras; ++c) {
      clocks.push_back(std::make_shared<FakeClock>());
      recorders.push_back(std::make_unique<CameraRecorder>(
          dir.string(), c, chunk_minutes, (rollovers + 1) * chunk_minutes, "mp4v", kFps, clocks[c],
          nullptr, [&](const std::string& path) {
            {
              std::lock_guard<std::mutex> hold(finished_mutex);
              finished.push_back(path);
            }
            to_finaliser(path);
          }));
      recorders[c]->start();
    }
    const long frames_per_chunk = static_cast<long>(chunk_minutes) * 60 * kFps;
    std::vector<std::thread> feeders;
    for (int c = 0; c < cameras; ++c) {
      feeders.emplace_back([&, c] {
        CameraRecorder& rec = *recorders[c];
        FakeClock& clock = *clocks[c];
        long n = 0;
        // The first meeting is halfway through the first chunk, while recording, before any
        // rollover; the others at the chunks' ends. Each chunk's last frame comes at its
        // length: it begins the next chunk, so the rollover is done at the meeting.
        for (int stop = 0; stop <= rollovers; ++stop) {
          const long until = stop == 0 ? frames_per_chunk / 2 : stop * frames_per_chunk;
          for (; n < until; ++n) {
            clock.advance(std::chrono::milliseconds(1000 / kFps));
            rec.write_frame(scenes[c][static_cast<std::size_t>(n % kRing)].clone());
            // Never outruns its encoder: every frame is encoded, none is dropped.
            rec.flush();
          }
          meeting.arrive(stop);
        }
      });
    }
    meeting.wait_all();
    line("mid 1st", chunk_minutes / 2.0);
    meeting.release(0);
    for (int chunk = 1; chunk <= rollovers; ++chunk) {
      meeting.wait_all();
#ifdef __GLIBC__
      if (trim) malloc_trim(0);
#endif
      if (chunk <= 5 || chunk % every == 0 || chunk == rollovers)
        line(std::to_string(chunk), chunk * chunk_minutes);
      std::vector<std::string> done;
      {
        std::lock_guard<std::mutex> hold(finished_mutex);
        done.swap(finished);
      }
      // The finaliser rewrites this chunk's files while the cameras record the next, as in
      // the program; once it is idle they are rewritten and go.
      meeting.release(chunk);
      finaliser.wait_idle();
      std::error_code gone;
      for (const std::string& path : done) fs::remove(path, gone);
    }
    for (auto& t : feeders) t.join();
    for (auto& rec : recorders) rec->stop();
    std::uint64_t dropped = 0;
    for (auto& rec : recorders) dropped += rec->dropped_frames();
    recorders.clear();
    finaliser.wait_idle();
    if (dropped) std::printf("(%llu slots dropped)\n", static_cast<unsigned long long>(dropped));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
