// What the recorder costs on top of the encoder it drives. Each size is measured three ways
// on the same ring of moving, noisy frames (flat frames encode unrealistically fast):
//   RawVideoWriter   cv::VideoWriter::write alone;
//   RecorderWrite    CameraRecorder::write_frame alone;
//   Interleaved      both, frame by frame in alternating order, so that load from the rest of
//                    the machine hits both alike; its "overhead" counter is the ratio to trust.
// After the run a summary line per size gives recorder / raw from the first two as well.
// Both sides get one untimed frame first: the recorder opens a chunk's file on the chunk's
// first frame, a cost paid once per chunk (every 6000 frames at 20 fps and 5 minutes).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "recorder/recorder.h"

namespace {

namespace fs = std::filesystem;
using orvanta::CameraRecorder;
using Seconds = std::chrono::duration<double>;

constexpr int kRing = 8;
constexpr double kFps = 20.0;

fs::path g_root;  // every file of the run goes below it; removed at exit

// A scene that moves a few pixels per frame, under sensor-like noise.
const std::vector<cv::Mat>& frames(int w, int h) {
  static std::map<std::pair<int, int>, std::vector<cv::Mat>> cache;
  auto& ring = cache[{w, h}];
  if (!ring.empty()) return ring;
  cv::RNG rng(12345);
  for (int i = 0; i < kRing; ++i) {
    cv::Mat frame(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
      auto* row = frame.ptr<cv::Vec3b>(y);
      for (int x = 0; x < w; ++x) {
        row[x] = cv::Vec3b(static_cast<uchar>((x + 6 * i) * 255 / w),
                           static_cast<uchar>((y + 4 * i) * 255 / h), 128);
      }
    }
    for (int k = 0; k < 6; ++k) {
      const cv::Point c(w * (k + 1) / 7 + 9 * i, h / 2 + (k % 2 ? 1 : -1) * (h / 5) + 5 * i);
      cv::circle(frame, c, h / 10, cv::Scalar(40 * k, 255 - 40 * k, 90), cv::FILLED, cv::LINE_AA);
    }
    cv::putText(frame, "frame " + std::to_string(i), {w / 20, h / 8}, cv::FONT_HERSHEY_SIMPLEX,
                h / 400.0, cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
    cv::Mat noise(h, w, CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 12);
    cv::Mat noisy;
    cv::add(frame, noise, noisy, cv::noArray(), CV_8UC3);
    ring.push_back(noisy);
  }
  return ring;
}

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = g_root / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

cv::VideoWriter raw_writer(const fs::path& file, int w, int h) {
  cv::VideoWriter writer(file.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                         kFps, cv::Size(w, h), true);
  return writer;
}

void BM_RawVideoWriter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto& ring = frames(w, h);
  const fs::path dir = fresh_dir("raw");
  cv::VideoWriter writer = raw_writer(dir / "raw.mp4", w, h);
  if (!writer.isOpened()) return state.SkipWithError("cannot open the raw writer");
  writer.write(ring.back());  // as the recorder's warm-up frame
  size_t i = 0;
  for (auto _ : state) writer.write(ring[i++ % ring.size()]);
  writer.release();
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}

void BM_RecorderWrite(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto& ring = frames(w, h);
  const fs::path dir = fresh_dir("recorder");
  {
    CameraRecorder rec(dir.string(), 0);
    rec.start();
    rec.write_frame(ring.back());  // opens the chunk's file: once per chunk, not per frame
    size_t i = 0;
    for (auto _ : state) {
      if (!rec.write_frame(ring[i++ % ring.size()])) {
        state.SkipWithError(("frame refused: " + rec.error()).c_str());
        break;
      }
    }
    rec.stop();
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}

void BM_Interleaved(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto& ring = frames(w, h);
  const fs::path dir = fresh_dir("interleaved");
  double raw_total = 0, rec_total = 0;  // wall-clock seconds
  double raw_cpu = 0, rec_cpu = 0;      // process CPU time, in clock ticks
  {
    cv::VideoWriter writer = raw_writer(dir / "raw.mp4", w, h);
    CameraRecorder rec(dir.string(), 0);
    rec.start();
    if (!writer.isOpened()) return state.SkipWithError("cannot open the raw writer");
    writer.write(ring.back());
    rec.write_frame(ring.back());
    size_t i = 0;
    for (auto _ : state) {
      const cv::Mat& frame = ring[i % ring.size()];
      const bool raw_first = i % 2 == 0;  // neither side always gets the warm cache
      ++i;
      double raw = 0, mine = 0;
      for (int side = 0; side < 2; ++side) {
        const auto t = std::chrono::steady_clock::now();
        const std::clock_t c = std::clock();
        if ((side == 0) == raw_first) {
          writer.write(frame);
          raw = Seconds(std::chrono::steady_clock::now() - t).count();
          raw_cpu += static_cast<double>(std::clock() - c);
        } else {
          benchmark::DoNotOptimize(rec.write_frame(frame));
          mine = Seconds(std::chrono::steady_clock::now() - t).count();
          rec_cpu += static_cast<double>(std::clock() - c);
        }
      }
      raw_total += raw;
      rec_total += mine;
      state.SetIterationTime(mine);
    }
    rec.stop();
    writer.release();
  }
  fs::remove_all(dir);
  const double n = static_cast<double>(state.iterations());
  state.counters["raw_ms"] = raw_total / n * 1e3;
  state.counters["recorder_ms"] = rec_total / n * 1e3;
  state.counters["overhead"] = rec_total / raw_total;
  state.counters["cpu_overhead"] = rec_cpu / raw_cpu;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RawVideoWriter)->Apply(sizes);
BENCHMARK(BM_RecorderWrite)->Apply(sizes);
BENCHMARK(BM_Interleaved)->Apply(sizes)->UseManualTime();

// Prints the usual table, then recorder / raw per size from the two separate benchmarks.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Single runs, or the medians when repetitions were asked for.
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string& size = run.run_name.args;
      if (times_.find(size) == times_.end()) order_.push_back(size);
      times_[size][run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                                  run.GetAdjustedCPUTime()};
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const std::string& size : order_) {
      const auto& by_name = times_[size];
      const auto raw = by_name.find("BM_RawVideoWriter");
      const auto rec = by_name.find("BM_RecorderWrite");
      if (raw == by_name.end() || rec == by_name.end()) continue;
      std::printf(
          "overhead %-10s recorder / raw: real %.3f / %.3f ms = %.4f, cpu %.3f / %.3f ms = %.4f\n",
          size.c_str(), rec->second.first, raw->second.first, rec->second.first / raw->second.first,
          rec->second.second, raw->second.second, rec->second.second / raw->second.second);
    }
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::map<std::string, std::pair<double, double>>> times_;  // real, cpu
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_root = fs::temp_directory_path() / ("orvanta-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(g_root);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
