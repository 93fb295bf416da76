// SPDX-License-Identifier: GPL-2.0-or-later
// What recording costs, measured on the same ring of moving, noisy frames (flat frames encode
// unrealistically fast) at 640x480, 1280x720 and 1920x1080:
//   RawVideoWriter   cv::VideoWriter::write, as the program wrote before: the reference;
//   Mp4Writer        the recorder's writer (constant quantiser 6, fragments synced or not);
//   Mp4WriterYuyv    the same, fed the same frames in YUYV, as a YUYV camera's frames come
//                    (fragments not synced): against the unsynced Mp4Writer rows, what the
//                    writer saves by converting YUYV rather than BGR;
//   Interleaved      both, frame by frame in alternating order, so that load from the rest of
//                    the machine hits both alike; its "speed" and "size" counters are the
//                    ratios to trust (writer / reference);
//   RecorderWrite    CameraRecorder::write_frame on the caller's thread (encoding is not
//                    there any more: it runs on the recorder's own thread).
// `recorder_bench --rate-table [--stills DIR]` prints instead the rate-control table: file size
// and PSNR against the source frames for the reference and several encoder settings, and
// saves crops of one frame per setting for a side-by-side look.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "media/opencv_threads.h"
#include "mp4/mp4_writer.h"
#include "recorder/recorder.h"
#include "support/yuyv.h"

namespace {

namespace fs = std::filesystem;
using orvanta::CameraRecorder;
using orvanta::Mp4Settings;
using orvanta::Mp4Writer;
using Seconds = std::chrono::duration<double>;

constexpr int kRing = 8;
constexpr double kFps = 20.0;

fs::path g_root;  // every file of the run goes below it; removed at exit

// A scene that moves a few pixels per frame, under sensor-like noise; `clean` gives the same
// scene without the noise.
const std::vector<cv::Mat>& frames(int w, int h, bool clean = false) {
  static std::map<std::tuple<int, int, bool>, std::vector<cv::Mat>> cache;
  auto& ring = cache[{w, h, clean}];
  if (!ring.empty()) return ring;
  auto& clean_ring = cache[{w, h, true}];
  auto& noisy_ring = cache[{w, h, false}];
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
    clean_ring.push_back(frame);
    noisy_ring.push_back(noisy);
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
        const auto why = rec.error();
        state.SkipWithError(("frame refused: " + (why ? orvanta::failure_text(*why) : "")).c_str());
        break;
      }
    }
    rec.stop();
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}

std::unique_ptr<Mp4Writer> mp4_writer(const fs::path& file, int w, int h,
                                      Mp4Settings settings = {}) {
  std::error_code ec;
  return Mp4Writer::open(file.string(), cv::Size(w, h), settings, ec);
}

double file_bytes(const fs::path& file) {
  std::error_code ec;
  const auto n = fs::file_size(file, ec);
  return ec ? 0.0 : static_cast<double>(n);
}

void write_ring(benchmark::State& state, const std::vector<cv::Mat>& ring, int w, int h,
                const Mp4Settings& settings) {
  const fs::path dir = fresh_dir("mp4");
  auto writer = mp4_writer(dir / "a.mp4", w, h, settings);
  if (!writer) return state.SkipWithError("cannot open the writer");
  std::int64_t pts = 0;
  writer->write(ring.back(), pts++);
  for (auto _ : state) {
    if (writer->write(ring[static_cast<size_t>(pts) % ring.size()], pts)) {
      state.SkipWithError("write failed");
      break;
    }
    ++pts;
  }
  writer->close();
  state.counters["bytes_per_frame"] = file_bytes(dir / "a.mp4") / static_cast<double>(pts);
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}

void BM_Mp4Writer(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Mp4Settings settings;
  settings.sync_fragments = state.range(2) != 0;
  write_ring(state, frames(w, h), w, h, settings);
}

void BM_Mp4WriterYuyv(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<cv::Mat> ring;
  for (const cv::Mat& frame : frames(w, h)) ring.push_back(orvanta::test::to_yuyv(frame));
  Mp4Settings settings;
  settings.sync_fragments = false;
  write_ring(state, ring, w, h, settings);
}

void BM_Interleaved(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto& ring = frames(w, h);
  const fs::path dir = fresh_dir("interleaved");
  double raw_total = 0, mine_total = 0;  // wall-clock seconds
  std::int64_t n = 0;
  {
    cv::VideoWriter raw = raw_writer(dir / "raw.mp4", w, h);
    auto writer = mp4_writer(dir / "mine.mp4", w, h);
    if (!raw.isOpened() || !writer) return state.SkipWithError("cannot open the writers");
    raw.write(ring.back());
    writer->write(ring.back(), n++);
    for (auto _ : state) {
      const cv::Mat& frame = ring[static_cast<size_t>(n) % ring.size()];
      const bool raw_first = n % 2 == 0;  // neither side always gets the warm cache
      double raw_s = 0, mine_s = 0;
      for (int side = 0; side < 2; ++side) {
        const auto t = std::chrono::steady_clock::now();
        if ((side == 0) == raw_first) {
          raw.write(frame);
          raw_s = Seconds(std::chrono::steady_clock::now() - t).count();
        } else {
          benchmark::DoNotOptimize(writer->write(frame, n));
          mine_s = Seconds(std::chrono::steady_clock::now() - t).count();
        }
      }
      ++n;
      raw_total += raw_s;
      mine_total += mine_s;
      state.SetIterationTime(mine_s);
    }
    raw.release();
    writer->close();
  }
  const double frames_written = static_cast<double>(n);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["raw_ms"] = raw_total / iterations * 1e3;
  state.counters["writer_ms"] = mine_total / iterations * 1e3;
  state.counters["speed"] = mine_total / raw_total;
  state.counters["raw_kB"] = file_bytes(dir / "raw.mp4") / frames_written / 1e3;
  state.counters["writer_kB"] = file_bytes(dir / "mine.mp4") / frames_written / 1e3;
  state.counters["size"] = file_bytes(dir / "mine.mp4") / file_bytes(dir / "raw.mp4");
  fs::remove_all(dir);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
}

void sizes_sync(benchmark::internal::Benchmark* b) {
  for (int sync : {0, 1}) {
    b->Args({640, 480, sync})->Args({1280, 720, sync})->Args({1920, 1080, sync});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RawVideoWriter)->Apply(sizes);
BENCHMARK(BM_Mp4Writer)->Apply(sizes_sync);
BENCHMARK(BM_Mp4WriterYuyv)->Apply(sizes);
BENCHMARK(BM_Interleaved)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_RecorderWrite)->Apply(sizes);

// One row of the rate-control table: a setting, written over `count` frames of the ring.
struct RateRow {
  std::string name;
  double kb_per_frame = 0;
  double psnr = 0;        // dB, mean over the frames, against the source frames
  double psnr_clean = 0;  // dB, against the scene without its noise
  double ms_per_frame = 0;
};

// Decodes `file` and fills the row's two PSNR columns; keeps the middle frame in `still`.
void measure_psnr(const fs::path& file, cv::Size size, int count, RateRow& row, cv::Mat& still) {
  const auto& noisy = frames(size.width, size.height);
  const auto& clean = frames(size.width, size.height, true);
  cv::VideoCapture cap(file.string(), cv::CAP_FFMPEG);
  cv::Mat frame;
  double sum = 0, sum_clean = 0;
  int n = 0;
  while (n < count && cap.read(frame)) {
    sum += cv::PSNR(frame, noisy[static_cast<size_t>(n) % noisy.size()]);
    sum_clean += cv::PSNR(frame, clean[static_cast<size_t>(n) % clean.size()]);
    if (n == count / 2) still = frame.clone();
    ++n;
  }
  row.psnr = n ? sum / n : 0.0;
  row.psnr_clean = n ? sum_clean / n : 0.0;
}

void rate_table(const std::string& stills) {
  const std::vector<cv::Size> sizes = {{640, 480}, {1280, 720}, {1920, 1080}};
  struct Setting {
    std::string name;
    int qscale;
    double bpp;
  };
  const std::vector<Setting> settings = {
      {"q2", 2, 0},
      {"q3", 3, 0},
      {"q4", 4, 0},
      {"q5", 5, 0},
      {"q6", 6, 0},
      {"q7", 7, 0},
      {"q8", 8, 0},
      {"q12", 12, 0},
      {"0.10 bit/px", 0, 0.10},
      {"0.25 bit/px", 0, 0.25},
  };
  const int count = 60;  // three seconds: three keyframes
  for (const cv::Size size : sizes) {
    const auto& ring = frames(size.width, size.height);
    const fs::path dir = fresh_dir("rate");
    std::vector<RateRow> rows;
    std::vector<std::pair<std::string, cv::Mat>> crops;
    const cv::Rect crop(size.width / 4, size.height / 4, size.width / 2, size.height / 2);
    crops.emplace_back("source", ring[static_cast<size_t>(count / 2) % ring.size()](crop).clone());
    {
      RateRow row{"cv::VideoWriter (before)"};
      cv::VideoWriter raw = raw_writer(dir / "raw.mp4", size.width, size.height);
      const auto t = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) raw.write(ring[static_cast<size_t>(i) % ring.size()]);
      raw.release();
      row.ms_per_frame = Seconds(std::chrono::steady_clock::now() - t).count() * 1e3 / count;
      row.kb_per_frame = file_bytes(dir / "raw.mp4") / count / 1e3;
      cv::Mat still;
      measure_psnr(dir / "raw.mp4", size, count, row, still);
      if (!still.empty()) crops.emplace_back("videowriter", still(crop).clone());
      rows.push_back(row);
    }
    for (const Setting& setting : settings) {
      RateRow row{setting.name};
      Mp4Settings mp4;
      mp4.qscale = setting.qscale;
      mp4.bits_per_pixel = setting.bpp;
      const fs::path file = dir / ("s" + std::to_string(rows.size()) + ".mp4");
      auto writer = mp4_writer(file, size.width, size.height, mp4);
      if (!writer) continue;
      const auto t = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) writer->write(ring[static_cast<size_t>(i) % ring.size()], i);
      writer->close();
      row.ms_per_frame = Seconds(std::chrono::steady_clock::now() - t).count() * 1e3 / count;
      row.kb_per_frame = file_bytes(file) / count / 1e3;
      cv::Mat still;
      measure_psnr(file, size, count, row, still);
      if (!still.empty()) crops.emplace_back(setting.name, still(crop).clone());
      rows.push_back(row);
    }
    std::printf("\n%dx%d, %d frames\n", size.width, size.height, count);
    std::printf(
        "| setting | kB/frame | MB per camera-minute | size vs before | PSNR vs source | PSNR vs "
        "clean scene | ms/frame |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const RateRow& row : rows) {
      std::printf("| %s | %.1f | %.1f | %.2f | %.2f dB | %.2f dB | %.2f |\n", row.name.c_str(),
                  row.kb_per_frame, row.kb_per_frame * 20 * 60 / 1e3,
                  row.kb_per_frame / rows.front().kb_per_frame, row.psnr, row.psnr_clean,
                  row.ms_per_frame);
    }
    if (!stills.empty()) {
      fs::create_directories(stills);
      for (const auto& [name, image] : crops) {
        std::string file = name;
        for (char& c : file)
          if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        cv::imwrite(
            (fs::path(stills) / (std::to_string(size.width) + "_" + file + ".png")).string(),
            image);
      }
    }
    fs::remove_all(dir);
  }
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::run_opencv_on_callers_thread();
  benchmark::Initialize(&argc, argv);
  g_root = fs::temp_directory_path() / ("orvanta-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(g_root);
  std::string stills;
  bool table = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rate-table") table = true;
    if (arg == "--stills" && i + 1 < argc) stills = argv[++i];
  }
  if (table)
    rate_table(stills);
  else
    benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
