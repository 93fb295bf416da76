// SPDX-License-Identifier: GPL-2.0-or-later
// What a camera frame costs the capture thread before anything else happens to it: an
// uncompressed YUYV frame converted to BGR (as the capture did), or copied out of the
// driver's buffer as it is (as it does now), against an MJPEG frame (as webcams send 720p and
// 1080p) decoded to BGR (as the capture did) or straight to I420 (as it does now), at
// 640x480, 1280x720 and 1920x1080, and smaller as for a tile. Run: build/bench/capture_bench
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_manager/jpeg_yuv.h"
#include "media/pixels.h"
#include "scene.h"

namespace {

constexpr int kNoise = 16;  // levels of sensor noise in the scene

cv::Mat scene(int w, int h) { return orvanta::bench::scene(w, h, kNoise); }
cv::Mat yuyv_scene(int w, int h) { return orvanta::bench::yuyv_scene(w, h, kNoise); }

// Each frame into a new matrix, as the capture thread hands every frame on in one of its own.
void yuyv_to_bgr(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat yuyv = yuyv_scene(w, h);
  for (auto _ : state) {
    cv::Mat bgr;
    cv::cvtColor(yuyv, bgr, cv::COLOR_YUV2BGR_YUYV);
    benchmark::DoNotOptimize(bgr.data);
  }
}

void yuyv_as_is(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat yuyv = yuyv_scene(w, h);
  for (auto _ : state) {
    cv::Mat frame;
    yuyv.copyTo(frame);
    benchmark::DoNotOptimize(frame.data);
  }
}

void mjpeg_to_bgr(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", scene(w, h), jpeg, {cv::IMWRITE_JPEG_QUALITY, 80});
  const cv::Mat data(1, static_cast<int>(jpeg.size()), CV_8UC1, jpeg.data());
  for (auto _ : state) {
    cv::Mat bgr = cv::imdecode(data, cv::IMREAD_COLOR);
    benchmark::DoNotOptimize(bgr.data);
  }
  state.counters["jpeg_KiB"] = static_cast<double>(jpeg.size()) / 1024.0;
}

// The same JPEG straight to I420 into a frame kept from one to the next, as the capture's
// pool does (jpeg_yuv.h).
// The third argument decodes at 1/N of the size, as for a tile while nothing is recorded.
void mjpeg_to_i420(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int denominator = static_cast<int>(state.range(2));
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", scene(w, h), jpeg, {cv::IMWRITE_JPEG_QUALITY, 80});
  orvanta::JpegToYuv decoder;
  cv::Mat i420 = orvanta::make_i420(orvanta::scaled_size({w, h}, denominator));
  if (!orvanta::JpegToYuv::available()) state.SkipWithError("built without TurboJPEG");
  for (auto _ : state) {
    if (!decoder.decode(jpeg.data(), jpeg.size(), i420, denominator))
      state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(i420.data);
  }
  state.counters["jpeg_KiB"] = static_cast<double>(jpeg.size()) / 1024.0;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(yuyv_to_bgr)->Apply(sizes);
BENCHMARK(yuyv_as_is)->Apply(sizes);
BENCHMARK(mjpeg_to_bgr)->Apply(sizes);
BENCHMARK(mjpeg_to_i420)
    ->ArgsProduct({{640}, {480}, {1, 2}})
    ->ArgsProduct({{1280}, {720}, {1, 2, 4}})
    ->ArgsProduct({{1920}, {1080}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
