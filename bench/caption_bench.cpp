// SPDX-License-Identifier: GPL-2.0-or-later
// What burning the caption into a frame costs, for ASCII captions (Hershey, drawn by OpenCV)
// and for captions in any other script (drawn by the toolkit into the frame), into BGR
// frames and (blending the caption's coverage, rendered once) into YUYV and I420 frames, beside
// what the tile does with every frame anyway: the colour conversion and the scaling into the 480 x
// 360 picture. Run under the offscreen platform: build/bench/caption_bench
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <QGuiApplication>
#include <QImage>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_manager/caption.h"
#include "media/opencv_threads.h"
#include "scene.h"
#include "ui_common/frame_view.h"

namespace {

constexpr int kNoise = 40;  // levels of sensor noise in the scene

cv::Mat scene(int w, int h) { return orvanta::bench::scene(w, h, kNoise); }
cv::Mat yuyv_scene(int w, int h) { return orvanta::bench::yuyv_scene(w, h, kNoise); }

std::string caption_for(const char* label, int w, int h) {
  return orvanta::caption_text(label, w, h, 30.0);
}

void caption(benchmark::State& state, const char* label) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  cv::Mat frame = scene(w, h);
  const std::string text = caption_for(label, w, h);
  for (auto _ : state) {
    orvanta::overlay_text(frame, text, 8, 18);
    benchmark::DoNotOptimize(frame.data);
  }
  state.SetLabel(text);
}

void caption_yuyv(benchmark::State& state, const char* label) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  cv::Mat frame = yuyv_scene(w, h);
  const std::string text = caption_for(label, w, h);
  orvanta::CaptionStamp stamp;
  for (auto _ : state) {
    stamp.draw(frame, text, 8, 18);
    benchmark::DoNotOptimize(frame.data);
  }
  state.SetLabel(text);
}

// The tile's own per-frame work on the same frame, as it was (the whole frame wrapped as
// BGR888, the toolkit's fast scaling, then the pixmap's own conversion to its 32-bit format)
// and as it is now (sampled to the picture's size, then converted once, straight into that
// format).
void display_before(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const cv::Mat frame = scene(w, h);
  for (auto _ : state) {
    const QImage image(frame.data, frame.cols, frame.rows, static_cast<int>(frame.step),
                       QImage::Format_BGR888);
    QImage shown = image.scaled(480, 360, Qt::KeepAspectRatio, Qt::FastTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    benchmark::DoNotOptimize(shown.constBits());
  }
}

void display_now(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const cv::Mat frame = scene(w, h);
  for (auto _ : state) {
    QImage shown = orvanta::shown_image(frame, QSize(480, 360));
    benchmark::DoNotOptimize(shown.constBits());
  }
}

// The same picture made from the frame in YUYV, as a YUYV camera's tile makes it.
void display_yuyv(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const cv::Mat frame = yuyv_scene(w, h);
  for (auto _ : state) {
    QImage shown = orvanta::shown_image(frame, QSize(480, 360));
    benchmark::DoNotOptimize(shown.constBits());
  }
}

// The same, each picture from another of sixteen frames, as the capture's pooled buffers
// hand them over: the frame is in memory, not in the cache.
void display_yuyv_pooled(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  std::vector<cv::Mat> frames;
  for (int i = 0; i < 16; ++i) frames.push_back(yuyv_scene(w, h));
  size_t next = 0;
  for (auto _ : state) {
    QImage shown = orvanta::shown_image(frames[next], QSize(480, 360));
    next = (next + 1) % frames.size();
    benchmark::DoNotOptimize(shown.constBits());
  }
}

// The same into an I420 frame (a decoded MJPEG camera's): with the coverage rendered once,
// or rendered again for every frame, as it was while whole and smaller pictures alternated
// through one stamp.
void caption_i420(benchmark::State& state, const char* label) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  cv::Mat frame;
  cv::cvtColor(scene(w, h), frame, cv::COLOR_BGR2YUV_I420);
  const std::string text = caption_for(label, w, h);
  const bool every_frame = state.range(2) != 0;
  orvanta::CaptionStamp kept;
  for (auto _ : state) {
    orvanta::CaptionStamp fresh;
    (every_frame ? fresh : kept).draw(frame, text, 8, 18);
    benchmark::DoNotOptimize(frame.data);
  }
  state.SetLabel(text + (every_frame ? ", rendered every frame" : ""));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(caption, Ascii, "Cam 0")->Apply(sizes);
BENCHMARK_CAPTURE(caption, Latin,
                  "K\xc3\xbc"
                  "che")
    ->Apply(sizes);
BENCHMARK_CAPTURE(caption, Cjk, "\xe6\x9d\xb1\xe4\xba\xac")->Apply(sizes);
BENCHMARK_CAPTURE(caption_yuyv, Ascii, "Cam 0")->Apply(sizes);
BENCHMARK_CAPTURE(caption_yuyv, Cjk, "\xe6\x9d\xb1\xe4\xba\xac")->Apply(sizes);
BENCHMARK_CAPTURE(caption_i420, Latin,
                  "Haust\xc3\xbc"
                  "r")
    ->ArgsProduct({{1280}, {720}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(display_before)->Apply(sizes);
BENCHMARK(display_now)->Apply(sizes);
BENCHMARK(display_yuyv)->Apply(sizes);
BENCHMARK(display_yuyv_pooled)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  orvanta::run_opencv_on_callers_thread();
  // Fonts need a QGuiApplication; no display is needed.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
