// What a camera frame costs the capture thread before anything else happens to it: an
// uncompressed YUYV frame converted to BGR (as the capture did), or copied out of the
// driver's buffer as it is (as it does now), against an MJPEG frame (as webcams send 720p and
// 1080p) decoded to BGR, at 640x480, 1280x720 and 1920x1080. Run: build/bench/capture_bench
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A camera-like picture: a gradient under noise, which JPEG compresses as it does a sensor's.
cv::Mat scene(int w, int h) {
  cv::Mat frame(h, w, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 16);
  for (int y = 0; y < h; ++y) {
    auto* row = frame.ptr<cv::Vec3b>(y);
    for (int x = 0; x < w; ++x) {
      row[x] += cv::Vec3b(static_cast<uchar>(x * 200 / w), static_cast<uchar>(y * 200 / h), 90);
    }
  }
  return frame;
}

// YUYV of the scene's brightness with neutral colour: the conversion's cost does not depend
// on the values.
cv::Mat yuyv_scene(int w, int h) {
  cv::Mat grey;
  cv::cvtColor(scene(w, h), grey, cv::COLOR_BGR2GRAY);
  cv::Mat yuyv(h, w, CV_8UC2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) yuyv.at<cv::Vec2b>(y, x) = cv::Vec2b(grey.at<uchar>(y, x), 128);
  }
  return yuyv;
}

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

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(yuyv_to_bgr)->Apply(sizes);
BENCHMARK(yuyv_as_is)->Apply(sizes);
BENCHMARK(mjpeg_to_bgr)->Apply(sizes);
BENCHMARK_MAIN();
