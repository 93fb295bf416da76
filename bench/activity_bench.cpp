// SPDX-License-Identifier: GPL-2.0-or-later
// What scoring a frame's activity costs the capture thread: shrinking it to a grey picture
// about 320 wide and comparing it with the background, per frame, for the layouts and sizes
// cameras deliver. Each frame is another of sixteen, with a square moving across the noisy
// scene, so the frame comes from memory rather than the cache, as in the program.

#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "activity/activity_scorer.h"
#include "activity/picture_watch.h"
#include "scene.h"

namespace orvanta {
namespace {

std::vector<cv::Mat> frames(int w, int h, bool yuyv) {
  std::vector<cv::Mat> out;
  const cv::Mat base = bench::scene(w, h, 16);
  for (int i = 0; i < 16; ++i) {
    cv::Mat f = base.clone();
    cv::rectangle(f, cv::Rect(i * w / 20, h / 3, w / 6, h / 3), cv::Scalar(20, 20, 20), cv::FILLED);
    out.push_back(yuyv ? test::to_yuyv(f) : f);
  }
  return out;
}

void score(benchmark::State& state, bool yuyv) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const std::vector<cv::Mat> pool = frames(w, h, yuyv);
  ActivityScorer scorer;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scorer.score(pool[i]));
    i = (i + 1) % pool.size();
  }
}

void score_yuyv(benchmark::State& state) { score(state, true); }
void score_bgr(benchmark::State& state) { score(state, false); }

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}

// The frozen and dark watch's reading of a frame (the capture thread makes one every 500 ms,
// whoever takes the frames): its grid of samples, compared with the reading before.
void picture_reading(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const std::vector<cv::Mat> pool = frames(w, h, true);
  PictureSampler sampler;
  PictureReading reading;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sampler.read(pool[i], reading));
    i = (i + 1) % pool.size();
  }
}

BENCHMARK(picture_reading)->Apply(sizes);
BENCHMARK(score_yuyv)->Apply(sizes);
BENCHMARK(score_bgr)->Apply(sizes);

}  // namespace
}  // namespace orvanta

BENCHMARK_MAIN();
