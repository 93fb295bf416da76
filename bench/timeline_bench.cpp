// SPDX-License-Identifier: GPL-2.0-or-later
// Review's timeline on a 60-minute session of eight cameras, four activity scores a second
// each (14,400 a camera), 1000 pixels wide: the activity under each pixel, the whole timeline
// drawn again (after a zoom or a resize) and a playhead move alone (every tick while playing).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include "media/opencv_threads.h"
#include "review/timeline.h"
#include "ui_review/timeline_view.h"

namespace orvanta {
namespace {

constexpr std::int64_t kStart = 1797328800000;  // 2026-12-15 10:00 UTC
constexpr std::int64_t kLength = 3600000;
constexpr int kCameras = 8;
constexpr int kWidth = 1000;

// Someone passing now and then: a minute of movement every few minutes, different per camera.
std::vector<ActivitySample> scores(int cam) {
  std::vector<ActivitySample> samples;
  for (std::int64_t t = 0; t < kLength; t += 250) {
    const double phase = static_cast<double>(t) / 60000.0 + cam;
    const double moving = std::sin(phase) * std::sin(phase * 0.37);
    samples.push_back({kStart + t, moving > 0.4 ? static_cast<float>(moving - 0.4) : 0.0f});
  }
  return samples;
}

std::vector<TimelineView::Lane> lanes() {
  std::vector<TimelineView::Lane> all;
  for (int cam = 0; cam < kCameras; ++cam) {
    TimelineView::Lane lane{cam, QString("Cam %1").arg(cam), {}, scores(cam), {}};
    // Twelve 5-minute chunks, one of them missing.
    lane.footage = {{kStart, kStart + 1500000, Footage::recorded},
                    {kStart + 1500000, kStart + 1800000, Footage::none},
                    {kStart + 1800000, kStart + kLength, Footage::recorded}};
    all.push_back(std::move(lane));
  }
  return all;
}

void column_peaks_whole_session(benchmark::State& state) {
  const std::vector<ActivitySample> samples = scores(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        column_peaks(samples, kStart, static_cast<double>(kLength) / kWidth, kWidth));
  }
}
BENCHMARK(column_peaks_whole_session)->Unit(benchmark::kMicrosecond);

void column_peaks_five_seconds(benchmark::State& state) {
  const std::vector<ActivitySample> samples = scores(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(column_peaks(samples, kStart + kLength / 2, 5000.0 / kWidth, kWidth));
  }
}
BENCHMARK(column_peaks_five_seconds)->Unit(benchmark::kMicrosecond);

// The widget painted into a pixmap as the screen would take it; `redraw` makes it draw its
// strips again first, as after a zoom.
void paint(benchmark::State& state, bool redraw) {
  TimelineView view(kStart, kStart + kLength, lanes());
  view.resize(kWidth + 100, view.sizeHint().height());
  QPixmap target(view.size());
  std::int64_t position = kStart;
  for (auto _ : state) {
    if (redraw) {
      view.zoom(1.0001);
      view.zoom(1 / 1.0001);
    }
    position += 50;
    view.set_position(position);
    view.render(&target);
  }
}
void timeline_redraw(benchmark::State& state) { paint(state, true); }
void timeline_playhead_move(benchmark::State& state) { paint(state, false); }
BENCHMARK(timeline_redraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(timeline_playhead_move)->Unit(benchmark::kMicrosecond);

// A week of four cameras on one timeline, four scores a second each (2.4 million a camera),
// in hourly sessions with ten minutes between them: the whole week drawn again, as after a
// zoom out to it, and the same zoomed to an hour.
constexpr std::int64_t kWeek = 7 * 24 * 3600000LL;
std::vector<TimelineView::Lane> week_lanes() {
  std::vector<TimelineView::Lane> all;
  for (int cam = 0; cam < 4; ++cam) {
    TimelineView::Lane lane{cam, QString("Cam %1").arg(cam), {}, {}, {}};
    lane.samples.reserve(static_cast<size_t>(kWeek / 250));
    for (std::int64_t t = 0; t < kWeek; t += 250) {
      const double phase = static_cast<double>(t) / 60000.0 + cam;
      const double moving = std::sin(phase) * std::sin(phase * 0.37);
      lane.samples.push_back({kStart + t, moving > 0.4 ? static_cast<float>(moving - 0.4) : 0.0f});
    }
    for (std::int64_t h = 0; h < kWeek; h += 3600000) {
      lane.footage.push_back({kStart + h, kStart + h + 3000000, Footage::recorded});
      lane.footage.push_back({kStart + h + 3000000, kStart + h + 3600000, Footage::none});
    }
    all.push_back(std::move(lane));
  }
  return all;
}

void week_redraw(benchmark::State& state, double zoom) {
  TimelineView view(kStart, kStart + kWeek, week_lanes());
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
  for (std::int64_t h = 0; h < kWeek; h += 3600000)
    gaps.emplace_back(kStart + h + 3000000, kStart + h + 3600000);
  view.set_gaps(gaps);
  view.resize(kWidth + 100, view.sizeHint().height());
  view.set_position(kStart + kWeek / 2);
  view.zoom(zoom);
  QPixmap target(view.size());
  for (auto _ : state) {
    view.zoom(1.0001);
    view.zoom(1 / 1.0001);
    view.render(&target);
  }
}
void timeline_week_redraw(benchmark::State& state) { week_redraw(state, 1); }
void timeline_week_redraw_an_hour(benchmark::State& state) { week_redraw(state, 168); }
BENCHMARK(timeline_week_redraw)->Unit(benchmark::kMillisecond);
BENCHMARK(timeline_week_redraw_an_hour)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanta

int main(int argc, char** argv) {
  orvanta::run_opencv_on_callers_thread();
  // Widgets need a QApplication; no display is needed.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
