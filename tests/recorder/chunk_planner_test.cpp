// SPDX-License-Identifier: GPL-2.0-or-later
// The recorder's decisions without any encoder: frame times in, jobs out, as tables. Files
// of the same sessions are checked in session_test.cpp and slotting_test.cpp.
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "recorder/chunk_planner.h"
#include "support/fake_clock.h"

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

// A tiny frame whose pixels carry its number.
cv::Mat frame_number(int n) { return cv::Mat(2, 2, CV_8UC3, cv::Scalar(n, n, n)); }

// One line per job: "begin 1 cam0_20261215_101500", "show 1 #3 20+4", "end 1 @60000"; a frame
// held past its live slots says how many those are: "show 1 #3 20+400 live 20".
std::string describe(const Job& job, SteadyTime origin) {
  auto ms = [&](SteadyTime t) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count());
  };
  if (const auto* begin = std::get_if<BeginFile>(&job)) {
    const std::string name = begin->path.substr(begin->path.find("cam"));
    return "begin " + std::to_string(begin->chunk) + " " + name.substr(0, name.size() - 4);
  }
  if (const auto* show = std::get_if<ShowFrame>(&job)) {
    return "show " + std::to_string(show->chunk) + " #" +
           std::to_string(static_cast<int>(show->frame.at<cv::Vec3b>(0, 0)[0])) + " " +
           std::to_string(show->first_slot) + "+" + std::to_string(show->slot_count) +
           (show->live_count < show->slot_count ? " live " + std::to_string(show->live_count)
                                                : "") +
           (show->may_drop ? "" : " kept");
  }
  const auto& end = std::get<EndFile>(job);
  return "end " + std::to_string(end.chunk) + " @" + ms(end.ends_at);
}

struct Step {
  enum Kind { Frame, Clock, End } kind;
  int ms;  // capture time of a frame, the clock's reading, or the end of the session
};
Step frame_at(int ms) { return {Step::Frame, ms}; }
Step clock_at(int ms) { return {Step::Clock, ms}; }
Step end_at(int ms) { return {Step::End, ms}; }

struct PlanCase {
  const char* name;
  int chunk_minutes;
  int max_minutes;
  std::vector<Step> steps;  // after start() at 0; frames are numbered from 0 in order
  std::vector<std::string> jobs;
};

std::ostream& operator<<(std::ostream& os, const PlanCase& c) { return os << c.name; }

class PlannerJobs : public ::testing::TestWithParam<PlanCase> {};

// The jobs a planner gives for `c`'s steps, one line each (describe), refusals included.
std::vector<std::string> plan(const PlanCase& c, bool continuous = false) {
  auto clock = std::make_shared<FakeClock>();
  const SteadyTime origin = clock->steady();
  ChunkPlanner::Setup setup;
  setup.save_dir = "rec";
  setup.chunk_length = chunk_length(c.chunk_minutes);
  setup.session_limit = minutes_span(c.max_minutes);
  setup.continuous = continuous;
  setup.clock = clock;
  ChunkPlanner planner(setup);

  Jobs jobs;
  std::vector<std::string> seen;
  auto take_jobs = [&] {
    for (const Job& job : jobs) seen.push_back(describe(job, origin));
    jobs.clear();
  };
  planner.start(jobs);
  take_jobs();
  int number = 0;
  for (const Step& step : c.steps) {
    const SteadyTime t = origin + std::chrono::milliseconds(step.ms);
    clock->advance(t - clock->steady());
    switch (step.kind) {
      case Step::Frame:
        if (!planner.write_frame(frame_number(number), t, {}, jobs))
          seen.push_back("refused #" + std::to_string(number));
        ++number;
        break;
      case Step::Clock: planner.until(t, jobs); break;
      case Step::End: planner.end_session(t, jobs); break;
    }
    take_jobs();
  }
  return seen;
}

TEST_P(PlannerJobs, FrameTimesInJobsOut) {
  const PlanCase& c = GetParam();
  EXPECT_EQ(plan(c), c.jobs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerJobs,
    ::testing::Values(
        // 30 fps into 50 ms slots: a frame shows until the slot of the next; one in the same
        // slot replaces it.
        PlanCase{"SlotsByCaptureTime",
                 5,
                 60,
                 {frame_at(0), frame_at(33), frame_at(67), frame_at(100), end_at(150)},
                 {"begin 1 cam0_20261215_101500", "show 1 #1 0+1", "show 1 #2 1+1",
                  "show 1 #3 2+1 kept", "end 1 @150"}},
        // A picture is live for a second from its slot: a frame a second later keeps it
        // live throughout, one a slot later leaves its last slot without signal, never
        // dropped, nor the picture held to the session's end.
        PlanCase{"HeldPastASecondIsNoSignal",
                 5,
                 60,
                 {frame_at(0), frame_at(1000), frame_at(2050), end_at(17050)},
                 {"begin 1 cam0_20261215_101500", "show 1 #0 0+20", "show 1 #1 20+21 live 20 kept",
                  "show 1 #2 41+300 live 20 kept", "end 1 @17050"}},
        // No frame comes, yet the chunk ends at its minute; the next frame, 15 s later,
        // begins a chunk named after its own time.
        PlanCase{"ChunkEndsOnTimeWithoutFrames",
                 1,
                 60,
                 {frame_at(0), frame_at(1000), clock_at(60000), frame_at(75000), end_at(80000)},
                 {"begin 1 cam0_20261215_101500", "show 1 #0 0+20",
                  "show 1 #1 20+1180 live 20 kept", "end 1 @60000", "begin 2 cam0_20261215_101615",
                  "show 2 #2 0+100 live 20 kept", "end 2 @80000"}},
        // A frame captured at the chunk's length is the next chunk's first.
        PlanCase{"FrameAtTheLengthBeginsTheNextChunk",
                 1,
                 60,
                 {frame_at(0), frame_at(59990), frame_at(60000), end_at(60100)},
                 {"begin 1 cam0_20261215_101500", "show 1 #0 0+1199 live 20 kept",
                  "show 1 #1 1199+1 kept", "end 1 @60000", "begin 2 cam0_20261215_101600",
                  "show 2 #2 0+2 kept", "end 2 @60100"}},
        // A frame captured before the chunk ended but handed over after: it cannot go back
        // into a finished file, so it counts as captured at the end.
        PlanCase{"LateFrameAfterTheEndCountsAsCapturedThen",
                 1,
                 60,
                 {frame_at(0), clock_at(60010), frame_at(59990), end_at(60050)},
                 {"begin 1 cam0_20261215_101500", "show 1 #0 0+1200 live 20 kept", "end 1 @60000",
                  "begin 2 cam0_20261215_101600", "show 2 #1 0+1 kept", "end 2 @60050"}},
        // The limit ends a silent camera's file, on time; later frames are refused.
        PlanCase{"LimitEndsASilentCamerasFile",
                 5,
                 3,
                 {frame_at(0), clock_at(179999), clock_at(180000), frame_at(180001)},
                 {"begin 1 cam0_20261215_101500", "show 1 #0 0+3600 live 20 kept", "end 1 @180000",
                  "refused #1"}},
        PlanCase{"LimitZeroRefusesEverything",
                 5,
                 0,
                 {frame_at(0), frame_at(50)},
                 {"refused #0", "refused #1"}},
        // Chunk ends before the limit: the chunk at its length, then the session at its limit.
        PlanCase{
            "ChunkThenLimitByTheClockAlone",
            1,
            2,
            {frame_at(0), frame_at(70000), clock_at(200000)},
            {"begin 1 cam0_20261215_101500", "show 1 #0 0+1200 live 20 kept", "end 1 @60000",
             "begin 2 cam0_20261215_101610", "show 2 #1 0+1000 live 20 kept", "end 2 @120000"}},
        // A camera that starts late (stalled, or waiting for the bus): its first file is
        // named after its first frame, 12.468 s into the session, not after the session's
        // start; it begins with that frame's slot and still ends with its neighbours' at the
        // minute.
        PlanCase{
            "LateFirstFrameNamesTheFirstFile",
            1,
            60,
            {frame_at(12468), frame_at(12500), clock_at(60000), frame_at(61000), end_at(61100)},
            {"begin 1 cam0_20261215_101512", "show 1 #0 249+1", "show 1 #1 250+950 live 20 kept",
             "end 1 @60000", "begin 2 cam0_20261215_101601", "show 2 #2 0+2 kept", "end 2 @61100"}},
        // Silent for its whole first chunk: no file for it, and the first frame's file is
        // named after that frame.
        PlanCase{"FirstFrameAfterTheFirstChunk",
                 1,
                 60,
                 {clock_at(60000), frame_at(75000), end_at(75100)},
                 {"begin 2 cam0_20261215_101615", "show 2 #0 0+2 kept", "end 2 @75100"}},
        // Ended after the chunk's length, before its deadline was handled: the file still
        // ends at the length, with its neighbours'.
        PlanCase{"EndAfterTheLengthEndsTheChunkAtItsLength",
                 1,
                 60,
                 {frame_at(0), end_at(60500)},
                 {"begin 1 cam0_20261215_101500", "show 1 #0 0+1200 live 20 kept", "end 1 @60000"}},
        // Disabled and enabled within a chunk: one file, the first frame held over the gap.
        PlanCase{"PauseWithinAChunkKeepsTheFile",
                 5,
                 60,
                 {frame_at(0), clock_at(30000), frame_at(40000), end_at(40050)},
                 {"begin 1 cam0_20261215_101500", "show 1 #0 0+800 live 20 kept",
                  "show 1 #1 800+1 kept", "end 1 @40050"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Recording continuously: at the limit the file ends as at a chunk's end and the next frame
// begins the next session's first file, named after itself; a silent camera's session ends
// on time and the next begins then, without a file until a frame comes.
class PlannerContinuous : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlannerContinuous, NextSessionBeginsAtTheLimit) {
  const PlanCase& c = GetParam();
  EXPECT_EQ(plan(c, true), c.jobs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerContinuous,
    ::testing::Values(
        PlanCase{"FramesAcrossTheLimit",
                 5,
                 1,
                 {frame_at(0), frame_at(59990), frame_at(60000), frame_at(60050), end_at(60100)},
                 {"begin 1 cam0_20261215_101500", "show 1 #0 0+1199 live 20 kept",
                  "show 1 #1 1199+1 kept", "end 1 @60000", "begin 2 cam0_20261215_101600",
                  "show 2 #2 0+1", "show 2 #3 1+1 kept", "end 2 @60100"}},
        PlanCase{"SilentThroughTwoLimits",
                 5,
                 1,
                 {frame_at(0), clock_at(60000), clock_at(150000), frame_at(150020), end_at(150100)},
                 {"begin 1 cam0_20261215_101500", "show 1 #0 0+1200 live 20 kept", "end 1 @60000",
                  "begin 2 cam0_20261215_101730", "show 2 #1 0+2 kept", "end 2 @150100"}},
        // The chunk ends inside the session; the session's end still cuts where it is due.
        PlanCase{"ChunkThenLimitThenOn",
                 1,
                 2,
                 {frame_at(0), frame_at(70000), clock_at(120000), frame_at(130000), end_at(130100)},
                 {"begin 1 cam0_20261215_101500", "show 1 #0 0+1200 live 20 kept", "end 1 @60000",
                  "begin 2 cam0_20261215_101610", "show 2 #1 0+1000 live 20 kept", "end 2 @120000",
                  "begin 3 cam0_20261215_101710", "show 3 #2 0+2 kept", "end 3 @130100"}},
        PlanCase{"LimitZeroStillRefusesEverything",
                 5,
                 0,
                 {frame_at(0), frame_at(50)},
                 {"refused #0", "refused #1"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Three hours at 20 frames a second, continuously, in one-hour sessions of five-minute
// chunks: no frame refused, every slot of the three hours in exactly one file, every file
// ending at a chunk's or a session's end, and each session's files sharing its start.
TEST(PlannerContinuous, HoursOfSessionsLoseNoSlot) {
  auto clock = std::make_shared<FakeClock>();
  const SteadyTime origin = clock->steady();
  ChunkPlanner::Setup setup;
  setup.chunk_length = 5min;
  setup.session_limit = 60min;
  setup.continuous = true;
  setup.clock = clock;
  ChunkPlanner planner(setup);
  Jobs jobs;
  planner.start(jobs);
  const cv::Mat frame = frame_number(1);
  constexpr std::int64_t kSlots = 3 * 3600 * 20;
  std::int64_t shown = 0;
  std::vector<std::int64_t> ends_ms;
  std::vector<TimePoint> sessions;
  const auto take = [&] {
    for (const Job& job : jobs) {
      if (const auto* show = std::get_if<ShowFrame>(&job)) shown += show->slot_count;
      if (const auto* end = std::get_if<EndFile>(&job))
        ends_ms.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(end->ends_at - origin).count());
      if (const auto* begin = std::get_if<BeginFile>(&job)) sessions.push_back(begin->session_wall);
    }
    jobs.clear();
  };
  for (std::int64_t i = 0; i < kSlots; ++i) {
    const SteadyTime t = origin + i * 50ms;
    ASSERT_TRUE(planner.write_frame(frame, t, {}, jobs)) << "frame " << i;
    take();
  }
  EXPECT_FALSE(planner.limit_reached());
  planner.end_session(origin + kSlots * 50ms, jobs);
  take();
  EXPECT_EQ(shown, kSlots);
  ASSERT_EQ(ends_ms.size(), 36u);
  for (std::size_t k = 0; k < ends_ms.size(); ++k) EXPECT_EQ(ends_ms[k], (k + 1) * 300000) << k;
  ASSERT_EQ(sessions.size(), 36u);
  for (std::size_t k = 0; k < sessions.size(); ++k) {
    EXPECT_EQ(sessions[k], clock->wall_time_of(origin + (k / 12) * 60min)) << "file " << k;
  }
}

TEST(PlannerLimit, ReachedWhileTheLimitHasEndedTheSession) {
  auto clock = std::make_shared<FakeClock>();
  ChunkPlanner::Setup setup;
  setup.session_limit = 1min;
  setup.clock = clock;
  ChunkPlanner planner(setup);
  Jobs jobs;
  planner.start(jobs);
  EXPECT_FALSE(planner.limit_reached());
  planner.until(clock->steady() + 59s, jobs);
  EXPECT_FALSE(planner.limit_reached());
  planner.until(clock->steady() + 60s, jobs);
  EXPECT_TRUE(planner.limit_reached());
  planner.start(jobs);
  EXPECT_FALSE(planner.limit_reached()) << "a new session";
  planner.until(clock->steady() + 60s, jobs);
  EXPECT_TRUE(planner.limit_reached());
  planner.end_session(clock->steady() + 61s, jobs);
  EXPECT_FALSE(planner.limit_reached()) << "no session, so no limit";
}

// Frames the planner says it would not show (would_show) are never decoded whole and never
// reach it. Ten seconds of a camera at each pace, with its jitter within the room left for
// it: the files come out the same as when every frame is written, and the frames passed over
// are the share expected.
struct PassOverCase {
  const char* name;
  double fps;           // the camera's pace
  int jitter_us;        // each frame up to this much early or late, at random
  double ask_fps;       // the pace the planner is told (0: not known)
  double least_passed;  // of all frames, at least this share is passed over
  double most_passed;
};

std::ostream& operator<<(std::ostream& os, const PassOverCase& c) { return os << c.name; }

class PlannerPassOver : public ::testing::TestWithParam<PassOverCase> {};

TEST_P(PlannerPassOver, FramesPassedOverWouldNotHaveBeenShown) {
  const PassOverCase& c = GetParam();
  auto clock = std::make_shared<FakeClock>();
  const SteadyTime origin = clock->steady();
  ChunkPlanner::Setup setup;
  setup.chunk_length = 1min;
  setup.clock = clock;
  ChunkPlanner every(setup), chosen(setup);
  Jobs every_jobs, chosen_jobs;
  every.start(every_jobs);
  chosen.start(chosen_jobs);
  // "first slot+count #frame" for each frame shown.
  const auto shown = [](const Jobs& jobs) {
    std::vector<std::string> lines;
    for (const Job& job : jobs) {
      if (const auto* show = std::get_if<ShowFrame>(&job))
        lines.push_back(std::to_string(show->first_slot) + "+" + std::to_string(show->slot_count) +
                        " #" + std::to_string(show->frame.at<int>(0, 0)));
    }
    return lines;
  };
  // Foreseen as the capture thread foresees it: the pace and an eighth for jitter.
  const SteadyDuration pace = c.ask_fps > 0 ? std::chrono::duration_cast<SteadyDuration>(
                                                  std::chrono::duration<double>(1.0 / c.ask_fps))
                                            : SteadyDuration::zero();
  const SteadyDuration next_in = pace + pace / 8;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> jitter(-c.jitter_us, c.jitter_us);
  const int frames = static_cast<int>(10 * c.fps);
  int passed = 0;
  for (int i = 0; i < frames; ++i) {
    const SteadyTime t =
        origin + 3ms +
        std::chrono::duration_cast<SteadyDuration>(std::chrono::duration<double>(i / c.fps)) +
        std::chrono::microseconds(jitter(random));
    const cv::Mat frame(1, 1, CV_32SC1, cv::Scalar(i));
    every.write_frame(frame, t, {}, every_jobs);
    if (chosen.would_show(t, next_in))
      chosen.write_frame(frame, t, {}, chosen_jobs);
    else
      ++passed;
  }
  every.end_session(origin + 10s + 50ms, every_jobs);
  chosen.end_session(origin + 10s + 50ms, chosen_jobs);
  EXPECT_EQ(shown(chosen_jobs), shown(every_jobs));
  EXPECT_GE(passed, c.least_passed * frames);
  EXPECT_LE(passed, c.most_passed * frames);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerPassOver,
    ::testing::Values(
        // Files hold 20 frames a second: of a camera at 30, one frame in three is replaced.
        PassOverCase{"ThirtyFpsSteady", 30, 0, 30, 0.32, 0.34},
        PassOverCase{"ThirtyFpsJittering", 30, 3000, 30, 0.15, 0.34},
        PassOverCase{"SixtyFps", 60, 1000, 60, 0.55, 0.67},
        PassOverCase{"TwentyFpsAsTheFiles", 20, 2000, 20, 0, 0},
        PassOverCase{"FifteenFpsInTheDark", 15, 2000, 15, 0, 0},
        PassOverCase{"PaceNotKnown", 30, 0, 0, 0, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PlannerPassOver, TakesNothingWithoutASessionOrPastTheLimit) {
  auto clock = std::make_shared<FakeClock>();
  ChunkPlanner::Setup setup;
  setup.session_limit = 1min;
  setup.clock = clock;
  ChunkPlanner planner(setup);
  Jobs jobs;
  const SteadyTime t = clock->steady();
  EXPECT_FALSE(planner.would_show(t, 33ms)) << "no session yet";
  planner.start(jobs);
  EXPECT_TRUE(planner.would_show(t, SteadyDuration::zero()));
  planner.until(t + 60s, jobs);
  EXPECT_FALSE(planner.would_show(t + 60s, 33ms)) << "the limit has ended the session";
  planner.end_session(t + 61s, jobs);
  EXPECT_FALSE(planner.would_show(t + 61s, 33ms)) << "ended";
}

// Chunk length and session limit from any number of minutes, with the steady clock a day
// short of the far end of what it can hold: lengths saturate to "never"; nothing wraps.
struct LengthCase {
  const char* name;
  double minutes;
  SteadyDuration span;  // minutes_span(minutes)
};

std::ostream& operator<<(std::ostream& os, const LengthCase& c) { return os << c.name; }

class PlannerLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PlannerLengths, SaturateInsteadOfOverflowing) {
  const LengthCase& c = GetParam();
  EXPECT_EQ(minutes_span(c.minutes), c.span);
  EXPECT_EQ(chunk_length(c.minutes), std::max<SteadyDuration>(c.span, 1min));

  const SteadyTime far = NEVER - std::chrono::hours(24);
  // The chunk begins with the 50 ms slot of the clock's grid that `far` falls into.
  const SteadyTime begin = far - far.time_since_epoch() % 50ms;
  auto clock = std::make_shared<FakeClock>(far);
  ChunkPlanner::Setup setup;
  setup.chunk_length = chunk_length(c.minutes);
  setup.session_limit = minutes_span(c.minutes);
  setup.clock = clock;
  ChunkPlanner planner(setup);
  Jobs jobs;
  planner.start(jobs);
  const bool fits = c.span < std::chrono::hours(24);
  const SteadyDuration chunk = std::max<SteadyDuration>(c.span, 1min);
  if (c.span == SteadyDuration::zero()) {
    EXPECT_TRUE(planner.limit_reached());
    EXPECT_FALSE(planner.write_frame(frame_number(0), far, {}, jobs));
    EXPECT_EQ(planner.next_deadline(), NEVER);
    return;
  }
  EXPECT_EQ(planner.next_deadline(), fits ? begin + chunk : NEVER);
  EXPECT_TRUE(planner.write_frame(frame_number(0), far, {}, jobs));
  if (fits) {
    // The chunk and the session end together, at the length.
    EXPECT_TRUE(planner.write_frame(frame_number(1), begin + chunk - 1ms, {}, jobs));
    EXPECT_FALSE(planner.write_frame(frame_number(2), begin + chunk, {}, jobs));
    EXPECT_TRUE(planner.limit_reached());
    ASSERT_FALSE(jobs.empty());
    EXPECT_EQ(std::get<EndFile>(jobs.back()).ends_at, begin + chunk);
  } else {
    // Nothing ends, not even at the last moment the clock can read.
    const SteadyTime last = NEVER - 1ns;
    planner.until(last, jobs);
    EXPECT_TRUE(planner.write_frame(frame_number(1), last, {}, jobs));
    EXPECT_FALSE(planner.limit_reached());
    for (const Job& job : jobs) EXPECT_FALSE(std::holds_alternative<EndFile>(job));
    const auto& shown = std::get<ShowFrame>(jobs.back());
    EXPECT_EQ(shown.first_slot, 0);
    EXPECT_EQ(shown.slot_count, (NEVER - 1ns - begin) / 50ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerLengths,
    ::testing::Values(LengthCase{"One", 1, 1min}, LengthCase{"Five", 5, 5min},
                      LengthCase{"Sixty", 60, 60min},
                      LengthCase{"IntMax", INT_MAX, SteadyDuration::max()},
                      LengthCase{"TwoToTheForty", std::ldexp(1.0, 40), SteadyDuration::max()},
                      LengthCase{"OneE300", 1e300, SteadyDuration::max()},
                      LengthCase{"Infinite", std::numeric_limits<double>::infinity(),
                                 SteadyDuration::max()},
                      LengthCase{"Negative", -5, SteadyDuration::zero()},
                      LengthCase{"NotANumber", std::nan(""), SteadyDuration::zero()}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The clock's saturating arithmetic at its edges.
TEST(SteadyArithmetic, SaturatesAtTheEnds) {
  const SteadyTime zero{};
  EXPECT_EQ(later(zero + 1s, 2s), zero + 3s);
  EXPECT_EQ(later(NEVER - 1s, 2s), NEVER);
  EXPECT_EQ(later(SteadyTime::min(), SteadyDuration::max()), zero - 1ns);
  EXPECT_EQ(span(zero + 1s, zero + 3s), 2s);
  EXPECT_EQ(span(zero + 3s, zero + 1s), SteadyDuration::zero());
  EXPECT_EQ(span(SteadyTime::min(), NEVER), SteadyDuration::max());
}

}  // namespace
}  // namespace orvanta::test

namespace orvanta::test {
namespace {

// A camera's own H.264 stream, as a table: access units at 30 a second, keyframes where the
// case puts them; every unit goes into a file at its own time, a file begins only with a
// keyframe, and a chunk whose time is up ends at the next keyframe (which it asks for).
TEST(PlannerStream, EveryAccessUnitAtItsTimeFilesBeginOnKeyframes) {
  struct Case {
    const char* name;
    int keyframe_every;  // units; the first key at unit `first_key`
    int first_key;
    int units;
    std::vector<int> begins;  // the units that begin files
    int refused;              // units before the first keyframe
    bool asks_at_1805;        // the chunk's time is up at unit 1800 and no keyframe since
  };
  // 30 units a second, 1 minute chunks: unit 1800 is the first past the length.
  const Case cases[] = {
      {"a keyframe each second", 30, 0, 3700, {0, 1800, 3600}, 0, false},
      {"the first keyframe late", 30, 10, 1900, {10, 1810}, 10, true},
      {"keyframes every 7 s", 210, 0, 3800, {0, 1890, 3780}, 0, true},
  };
  for (const Case& c : cases) {
    auto clock = std::make_shared<FakeClock>();
    const SteadyTime origin = clock->steady();
    ChunkPlanner::Setup setup;
    setup.chunk_length = 1min;
    setup.session_limit = 60min;
    setup.clock = clock;
    ChunkPlanner planner(setup);
    Jobs jobs;
    planner.start(jobs);
    std::vector<int> begins;
    int refused = 0;
    std::optional<std::int64_t> last_us;
    int shown = 0;
    bool asked_when_due = false;
    for (int u = 0; u < c.units; ++u) {
      auto packet = std::make_shared<CameraPacket>();
      packet->codec = CameraPacket::Codec::H264;
      packet->size = {64, 48};
      packet->key = u >= c.first_key && (u - c.first_key) % c.keyframe_every == 0;
      packet->bytes = {0, 0, 1, static_cast<std::uint8_t>(u & 0xFF)};
      const SteadyTime t = origin + std::chrono::microseconds(u * 1000000LL / 30);
      FrameTiming timing;
      timing.sequence = 5000 + u;
      if (!planner.write_frame(cv::Mat(), t, {}, jobs, timing, packet)) ++refused;
      if (u == 1805) asked_when_due = planner.wants_keyframe();
      for (const Job& job : jobs) {
        if (std::get_if<BeginFile>(&job)) {
          begins.push_back(u);
          last_us.reset();
        }
        if (const auto* show = std::get_if<ShowFrame>(&job)) {
          ASSERT_TRUE(show->stream_us) << c.name;
          ASSERT_EQ(show->packet, packet) << c.name << " unit " << u;
          if (last_us) {
            EXPECT_GT(*show->stream_us, *last_us) << c.name << " unit " << u;
          } else {
            EXPECT_EQ(*show->stream_us, 0) << c.name;
          }
          EXPECT_EQ(show->timing.sequence, 5000 + u) << c.name << ": the unit's own timing";
          last_us = show->stream_us;
          EXPECT_FALSE(show->may_drop);
          ++shown;
        }
      }
      jobs.clear();
    }
    EXPECT_EQ(begins, c.begins) << c.name;
    EXPECT_EQ(refused, c.refused) << c.name;
    EXPECT_EQ(shown, c.units - c.refused) << c.name << ": none repeated, none left out";
    // Between the chunk's length and its keyframe, the camera is asked for one.
    EXPECT_EQ(asked_when_due, c.asks_at_1805) << c.name;
  }
}

// Started together with other cameras (start_at): a stream's units before the moment are not
// kept, and its first file begins at its first keyframe from the moment on, at the keyframe's
// own time, the camera being asked for one meanwhile.
TEST(PlannerStream, StartedTogetherTheFileBeginsAtTheNextKeyframe) {
  auto clock = std::make_shared<FakeClock>();
  const SteadyTime origin = clock->steady();
  ChunkPlanner::Setup setup;
  setup.chunk_length = 1min;
  setup.session_limit = 60min;
  setup.clock = clock;
  ChunkPlanner planner(setup);
  Jobs jobs;
  planner.start_at(origin + 1s, jobs);
  EXPECT_TRUE(jobs.empty());
  // 30 units a second, a keyframe every 30 from unit 5 on: units 5 and 35 are keys, 30 is the
  // first at the start.
  std::optional<int> began;
  bool asked = false;
  for (int u = 0; u < 40; ++u) {
    auto packet = std::make_shared<CameraPacket>();
    packet->codec = CameraPacket::Codec::H264;
    packet->size = {64, 48};
    packet->key = u % 30 == 5;
    packet->bytes = {0, 0, 1, static_cast<std::uint8_t>(u)};
    const SteadyTime t = origin + std::chrono::microseconds(u * 1000000LL / 30);
    FrameTiming timing;
    timing.sequence = u;
    const bool taken = planner.write_frame(cv::Mat(), t, {}, jobs, timing, packet);
    EXPECT_EQ(taken, u >= 35) << "unit " << u;
    if (u >= 30 && u < 35) asked = asked || planner.wants_keyframe();
    for (const Job& job : jobs) {
      if (const auto* begin = std::get_if<BeginFile>(&job)) {
        EXPECT_FALSE(began) << "one file";
        began = u;
        EXPECT_EQ(begin->first, packet);
        EXPECT_EQ(begin->first_frame_at, t);
        EXPECT_EQ(begin->first_slot_at, t) << "the file's time 0 is its first unit's";
      }
      if (const auto* show = std::get_if<ShowFrame>(&job)) {
        EXPECT_EQ(show->timing.sequence, u);
        EXPECT_EQ(*show->stream_us, std::chrono::duration_cast<std::chrono::microseconds>(
                                        t - (origin + std::chrono::microseconds(35000000LL / 30)))
                                        .count());
      }
    }
    jobs.clear();
  }
  EXPECT_EQ(began, 35);
  EXPECT_TRUE(asked) << "the camera is asked for a keyframe once the session has begun";
}

}  // namespace
}  // namespace orvanta::test
