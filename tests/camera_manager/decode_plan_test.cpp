// SPDX-License-Identifier: GPL-2.0-or-later
// How each frame is decoded, without a camera or a thread: arrival times in, plans out, with
// the recorder's own planner as the sink that says which frames it takes.
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "camera_manager/decode_plan.h"
#include "recorder/chunk_planner.h"
#include "support/fake_clock.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// Takes what a recorder takes: the frames its planner would show.
class RecorderSink : public FrameSink {
 public:
  explicit RecorderSink(const ChunkPlanner& planner) : planner_(planner) {}
  void put(const Frame&) override {}
  bool takes(SteadyTime captured_at, SteadyDuration next_in) const override {
    return planner_.would_show(captured_at, next_in);
  }

 private:
  const ChunkPlanner& planner_;
};

// Takes none in particular, as the activity scorer: it scores what comes whole.
class WholeOnlySink : public FrameSink {
 public:
  void put(const Frame&) override {}
  bool takes(SteadyTime, SteadyDuration) const override { return false; }
};

enum class Sinks { None, Recording, RecorderIdle, ActivityOnly };

struct DecodeCase {
  const char* name;
  double fps;       // the camera's pace
  int jitter_us;    // each frame up to this much early or late, at random
  double mode_fps;  // what its mode says (0: nothing)
  bool compressed;  // MJPEG, which can be decoded again; YUYV cannot
  Sinks sinks;
  PictureNeed shown;                 // the display's
  bool keep_plain;                   // the enlarged view is open
  int late_ms;                       // frames from the 40th on come this much later (a stall)
  double least_passed, most_passed;  // share of the frames not decoded whole
  PictureNeed passed_need;           // how those are decoded
  int least_remade, most_remade;     // frames passed over and then made again whole
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << c.name; }

const PictureNeed kTile{PictureNeed::AtLeast, {480, 270}};
const PictureNeed kHidden{PictureNeed::Nothing, {}};
const PictureNeed kWhole{};

// "first slot+count #frame" for each frame a recording shows.
std::vector<std::string> shown(const Jobs& jobs) {
  std::vector<std::string> lines;
  for (const Job& job : jobs) {
    if (const auto* show = std::get_if<ShowFrame>(&job))
      lines.push_back(std::to_string(show->first_slot) + "+" + std::to_string(show->slot_count) +
                      " #" + std::to_string(show->frame.at<int>(0, 0)));
  }
  return lines;
}

class DecodePlannerCases : public ::testing::TestWithParam<DecodeCase> {};

// Ten seconds of a camera, each frame planned as it arrives. The recording made of the
// frames decoded whole (and of those made again) is the one made of every frame: nothing a
// file shows is lost to a frame passed over.
TEST_P(DecodePlannerCases, PassesOverOnlyWhatNoFileShows) {
  const DecodeCase& c = GetParam();
  auto clock = std::make_shared<test::FakeClock>();
  const SteadyTime origin = clock->steady();
  ChunkPlanner::Setup setup;
  setup.chunk_length = 1min;
  setup.clock = clock;
  ChunkPlanner every(setup), given(setup);
  Jobs every_jobs, given_jobs;
  const bool recording = c.sinks == Sinks::Recording;
  if (recording) {
    every.start(every_jobs);
    given.start(given_jobs);
  }
  FrameRoute::Orders orders;
  orders.shown = c.shown;
  orders.keep_plain = c.keep_plain;
  auto sinks = std::make_shared<FrameRoute::Sinks>();
  if (c.sinks == Sinks::Recording || c.sinks == Sinks::RecorderIdle)
    sinks->push_back(std::make_shared<RecorderSink>(given));
  if (c.sinks == Sinks::ActivityOnly) sinks->push_back(std::make_shared<WholeOnlySink>());
  if (c.sinks != Sinks::None) orders.sinks = sinks;

  DecodePlanner planner;
  planner.new_capture(c.mode_fps, c.compressed);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> jitter(-c.jitter_us, c.jitter_us);
  const int frames = static_cast<int>(10 * c.fps);
  int passed = 0, remade = 0;
  std::optional<SteadyTime> previous;
  for (int i = 0; i < frames; ++i) {
    const SteadyTime t =
        origin + 3ms +
        std::chrono::duration_cast<SteadyDuration>(std::chrono::duration<double>(i / c.fps)) +
        std::chrono::microseconds(jitter(random)) +
        std::chrono::milliseconds(i >= 40 ? c.late_ms : 0);
    const cv::Mat frame(1, 1, CV_32SC1, cv::Scalar(i));
    every.write_frame(frame, t, {}, every_jobs);
    const DecodePlan plan = planner.on_arrival(t, orders);
    if (plan.remake_previous) {
      ++remade;
      ASSERT_EQ(plan.remake_previous, previous) << "frame " << i;
      given.write_frame(cv::Mat(1, 1, CV_32SC1, cv::Scalar(i - 1)), *previous, {}, given_jobs);
    }
    // Whoever takes frames gets every frame that comes whole, wanted or not.
    if (plan.need == kWhole) {
      given.write_frame(frame, t, {}, given_jobs);
    } else {
      ++passed;
      EXPECT_EQ(plan.need, c.passed_need) << "frame " << i;
    }
    previous = t;
  }
  if (recording) {
    every.end_session(origin + 11s, every_jobs);
    given.end_session(origin + 11s, given_jobs);
    EXPECT_EQ(shown(given_jobs), shown(every_jobs));
  }
  EXPECT_GE(passed, c.least_passed * frames);
  EXPECT_LE(passed, c.most_passed * frames);
  EXPECT_GE(remade, c.least_remade);
  EXPECT_LE(remade, c.most_remade);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodePlannerCases,
    ::testing::Values(
        // Files hold 20 frames a second: of a camera at 30, one frame in three is replaced in
        // its slot by the next and decoded only as large as the tile shows it.
        DecodeCase{"RecordingThirtyFps", 30, 0, 30, true, Sinks::Recording, kTile, false, 0, 0.32,
                   0.34, kTile, 0, 0},
        // Jitter beyond the eighth left for it (8 ms on 33) makes wrong guesses, each made
        // good again.
        DecodeCase{"RecordingThirtyFpsJittering", 30, 8000, 30, true, Sinks::Recording, kTile,
                   false, 0, 0.15, 0.34, kTile, 1, 30},
        DecodeCase{"RecordingTwentyFps", 20, 2000, 20, true, Sinks::Recording, kTile, false, 0, 0,
                   0, kTile, 0, 0},
        // A webcam in the dark, slower than its mode: the first frame is guessed at the
        // mode's pace and made again; then the pace measured keeps every frame.
        DecodeCase{"RecordingFifteenFpsInTheDark", 15, 2000, 30, true, Sinks::Recording, kTile,
                   false, 0, 0, 0.01, kTile, 1, 1},
        // The frame before a stall was passed over for a next that came 200 ms late.
        DecodeCase{"RecordingThroughAStall", 30, 0, 30, true, Sinks::Recording, kTile, false, 200,
                   0.2, 0.34, kTile, 1, 1},
        // A YUYV frame cannot be made again: none is passed over while recording.
        DecodeCase{"RecordingYuyv", 30, 0, 30, false, Sinks::Recording, kTile, false, 0, 0, 0,
                   kTile, 0, 0},
        DecodeCase{"RecordingHeadless", 30, 0, 30, true, Sinks::Recording, kHidden, false, 0, 0.32,
                   0.34, kHidden, 0, 0},
        DecodeCase{"RecordingWithTheEnlargedViewOpen", 30, 0, 30, true, Sinks::Recording, kTile,
                   true, 0, 0, 0, kTile, 0, 0},
        DecodeCase{"NoSessionTileShown", 30, 0, 30, true, Sinks::RecorderIdle, kTile, false, 0, 1,
                   1, kTile, 0, 0},
        DecodeCase{"NoSessionMinimised", 30, 0, 30, true, Sinks::RecorderIdle, kHidden, false, 0, 1,
                   1, kHidden, 0, 0},
        DecodeCase{"NoSessionYuyvTileHidden", 30, 0, 30, false, Sinks::RecorderIdle, kHidden, false,
                   0, 1, 1, kHidden, 0, 0},
        DecodeCase{"HeadlessNotRecording", 30, 0, 30, true, Sinks::None, kHidden, false, 0, 1, 1,
                   kHidden, 0, 0},
        DecodeCase{"ActivityAloneTakesWhatComesWhole", 30, 0, 30, true, Sinks::ActivityOnly, kTile,
                   false, 0, 1, 1, kTile, 0, 0},
        // Nobody said what the display shows: every picture whole.
        DecodeCase{"DisplayUnsaid", 30, 0, 30, true, Sinks::None, kWhole, false, 0, 0, 0, kWhole, 0,
                   0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A new capture has no frame before its first: nothing of the old one is made again.
TEST(DecodePlanner, ANewCaptureForgetsTheFrameBefore) {
  auto clock = std::make_shared<test::FakeClock>();
  ChunkPlanner::Setup setup;
  setup.clock = clock;
  ChunkPlanner recorder(setup);
  Jobs jobs;
  recorder.start(jobs);
  FrameRoute::Orders orders;
  orders.shown = kTile;
  orders.sinks = std::make_shared<const FrameRoute::Sinks>(
      FrameRoute::Sinks{std::make_shared<RecorderSink>(recorder)});
  const SteadyTime slot = clock->steady();  // a slot of the recorder's grid begins here
  for (const bool reopened : {false, true}) {
    DecodePlanner planner;
    planner.new_capture(30, true);
    ASSERT_EQ(planner.on_arrival(slot + 3ms, orders).need, kTile) << "replaced by the next";
    if (reopened) planner.new_capture(30, true);
    const DecodePlan late = planner.on_arrival(slot + 60ms, orders);
    if (reopened)
      EXPECT_EQ(late.remake_previous, std::nullopt) << "the old capture's frame is gone";
    else
      EXPECT_EQ(late.remake_previous, slot + 3ms) << "the next came late: it is made again";
  }
}

}  // namespace
}  // namespace orvanta
