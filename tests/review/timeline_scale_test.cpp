// SPDX-License-Identifier: GPL-2.0-or-later
// Review's timeline scale without a widget: zoom, pan and follow as a table of steps and the
// window they leave; the tick step and where ticks stand in local time.
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "review/timeline_scale.h"

namespace orvanta::test {
namespace {

// A minute's session, off any whole second of the epoch, shown 600 pixels wide.
constexpr std::int64_t kStart = 1797326100123;
constexpr std::int64_t kLength = 60000;
// At full view the 60000 ms over 600 pixels make 100 ms a pixel; zoomed in 4 times, 25 ms.
constexpr double kWidth = 600;

// One step of a case, filled in by the small functions below so that the table reads as a list of
// calls. `ms` has no default, so each of them has to give it; `factor` and `to` keep theirs where
// the step has no use for them.
struct Move {
  enum Kind { Zoom, Pan, Follow, Show, Grow } kind;
  double factor = 1;    // Zoom
  std::int64_t ms;      // Zoom: the anchor after the start; Pan: how far; Follow: the moment;
                        // Show: from; Grow: the new length
  std::int64_t to = 0;  // Show
};
Move zoom(double factor, std::int64_t anchor) { return {Move::Zoom, factor, anchor}; }
// A distance, not a moment: negative pans earlier.
Move pan(std::int64_t ms) { return {Move::Pan, 1, ms}; }
Move follow(std::int64_t t) { return {Move::Follow, 1, t}; }
Move show(std::int64_t from, std::int64_t to) { return {Move::Show, 1, from, to}; }
Move grow(std::int64_t length) { return {Move::Grow, 1, length}; }

// The window expected is the one left after the last move; the checks inside the loop cover the
// steps between.
struct ScaleCase {
  const char* name;
  std::vector<Move> moves;
  std::int64_t view_start;  // after the session's start
  std::int64_t span;
  // The length the session begins with; a Grow step changes it on the way. Only cases about very
  // short or empty sessions set it.
  std::int64_t length = kLength;
};

// The suite below gives no name function, so gtest only numbers its cases; printing the name as
// the parameter's value tells which one failed.
std::ostream& operator<<(std::ostream& os, const ScaleCase& c) { return os << c.name; }

class TimelineWindow : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(TimelineWindow, MovesInWindowOut) {
  const ScaleCase& c = GetParam();
  TimelineScale scale(kStart, kStart + c.length);
  scale.set_width(kWidth);
  // Follows the session's length through Grow steps, so that the bounds in the loop and `zoomed()`
  // at the end are held against the session as it is then.
  std::int64_t length = c.length;
  for (const Move& move : c.moves) {
    switch (move.kind) {
      case Move::Zoom: {
        const std::int64_t anchor = kStart + move.ms;
        // Both are read before the zoom, which changes them: where the anchor stood and how wide
        // the window was.
        const double x_before = scale.x_of(anchor);
        const std::int64_t span_before = scale.span();
        scale.zoom(move.factor, anchor);
        // Unless an end of the session or of the zoom got in the way, the anchor stays put.
        const bool free = scale.view_start() > kStart && scale.view_end() < kStart + c.length &&
                          scale.span() == std::llround(span_before / move.factor);
        // Zooming 4 times around 45000 is free: 33750 to 48750 touches neither end and 60000 / 4
        // is 15000. Zooming 1000 times is not, as the span stops at 5000 instead of 60. With a
        // factor of 0 the division is never reached: the window still begins at the session's
        // start, and the condition ends there.
        if (free) {
          EXPECT_NEAR(scale.x_of(anchor), x_before, 0.5) << "anchor moved";
        }
        break;
      }
      // Takes a difference, so the session's start is not added as it is for the moments in the
      // other steps.
      case Move::Pan: scale.pan(move.ms); break;
      case Move::Follow: scale.follow(kStart + move.ms); break;
      case Move::Show: scale.show(kStart + move.ms, kStart + move.to); break;
      case Move::Grow:
        length = move.ms;
        // The start stays and only the end moves, as when a recording goes on.
        scale.set_range(kStart, kStart + length);
        break;
    }
    // Checked after every move, so a window that strays outside and is brought back by a later
    // move still fails.
    EXPECT_GE(scale.view_start(), kStart) << "window left the session";
    // An empty session still has a window of 1 ms, so its end may lie 1 ms past the start.
    EXPECT_LE(scale.view_end(), kStart + std::max<std::int64_t>(1, length));
  }
  EXPECT_EQ(scale.view_start() - kStart, c.view_start);
  EXPECT_EQ(scale.span(), c.span);
  // Zoomed means narrower than the session: a 3000 ms session that the 5000 ms minimum keeps whole
  // is not, nor is the empty one, whose span of 1 exceeds its length of 0.
  EXPECT_EQ(scale.zoomed(), c.span < length);
}

// Where an end is in the way, the window is moved and not cut. In
// "OutNearAnEndKeepsTheWindowInside" the first zoom leaves 45000 to 60000; doubling that around
// 59000 would give 31000 to 61000, so it slides back to 30000 to 60000.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimelineWindow,
    ::testing::Values(
        ScaleCase{"WholeSessionAtFirst", {}, 0, kLength},
        ScaleCase{"InTwiceAroundTheMiddle", {zoom(2, 30000)}, 15000, 30000},
        ScaleCase{"InAroundAPointKeepsItsPlace", {zoom(4, 45000)}, 33750, 15000},
        ScaleCase{"InAtTheStartStaysAtTheStart", {zoom(3, 0)}, 0, 20000},
        ScaleCase{"InAtTheEndStaysAtTheEnd", {zoom(3, kLength)}, 40000, 20000},
        ScaleCase{"NoNarrowerThanAFewSeconds", {zoom(1000, 30000)}, 27500, 5000},
        ScaleCase{"OutNoWiderThanTheSession", {zoom(4, 10000), zoom(0.1, 50000)}, 0, kLength},
        ScaleCase{
            "OutNearAnEndKeepsTheWindowInside", {zoom(4, 60000), zoom(0.5, 59000)}, 30000, 30000},
        ScaleCase{
            "ZeroAndNegativeFactorsChangeNothing", {zoom(0, 1000), zoom(-2, 1000)}, 0, kLength},
        ScaleCase{"PanLaterAndBack", {zoom(6, 0), pan(25000), pan(-5000)}, 20000, 10000},
        ScaleCase{"PanStopsAtTheEnds", {zoom(6, 0), pan(100000)}, 50000, 10000},
        ScaleCase{"PanStopsAtTheStart", {zoom(6, 30000), pan(-100000)}, 0, 10000},
        ScaleCase{"FollowInsideLeavesTheWindow", {zoom(6, 0), follow(9000)}, 0, 10000},
        ScaleCase{"FollowOnTheEdgeLeavesTheWindow", {zoom(6, 0), follow(10000)}, 0, 10000},
        // Playing on past the right edge: the playhead a tenth of the way across.
        ScaleCase{"FollowPastTheEndPages", {zoom(6, 0), follow(10001)}, 9001, 10000},
        ScaleCase{"FollowBackJump", {zoom(6, 60000), follow(20000)}, 19000, 10000},
        ScaleCase{"FollowNearTheSessionEndStaysInside", {zoom(6, 0), follow(59000)}, 50000, 10000},
        ScaleCase{"WholeSessionFollowsNothing", {follow(59000)}, 0, kLength},
        // A session shorter than the narrowest window cannot be zoomed into.
        ScaleCase{"ShortSessionStaysWhole", {zoom(10, 1000)}, 0, 3000, 3000},
        ScaleCase{"EmptySession", {zoom(10, 0), pan(5), follow(7)}, 0, 1, 0},
        ScaleCase{"ShowAStretch", {show(10000, 20000)}, 10000, 10000},
        ScaleCase{"ShowPastTheEndStaysInside", {show(55000, 70000)}, 45000, 15000},
        ScaleCase{"ShowNoNarrowerThanAFewSeconds", {show(1000, 2000)}, 1000, 5000},
        // Recording went on: the whole stays whole, a zoomed window keeps its place.
        ScaleCase{"GrownWholeStaysWhole", {grow(120000)}, 0, 120000},
        ScaleCase{"GrownZoomedKeepsItsPlace", {zoom(6, 0), pan(20000), grow(120000)}, 20000, 10000},
        ScaleCase{"ShrunkKeepsTheWindowInside", {zoom(2, 60000), grow(40000)}, 10000, 30000}));

TEST(TimelineScaleMapping, TimeAndPixelAreEachOthersInverse) {
  TimelineScale scale(kStart, kStart + kLength);
  scale.set_width(kWidth);
  scale.zoom(3, kStart + 30000);  // 20 s from 20 s, 600 px: 33.3 ms a pixel
  EXPECT_DOUBLE_EQ(scale.x_of(scale.view_start()), 0);
  EXPECT_DOUBLE_EQ(scale.x_of(scale.view_end()), kWidth);
  EXPECT_DOUBLE_EQ(scale.x_of(kStart + 30000), 300);
  EXPECT_LT(scale.x_of(kStart), 0) << "left of the window";
  // 20001 lies only 0.03 pixels into the window, so the round trip holds only if the pixel
  // position keeps its fraction.
  for (std::int64_t t : {20000, 20001, 27777, 39999, 40000}) {
    EXPECT_EQ(scale.t_at(scale.x_of(kStart + t)), kStart + t) << t;
  }
  // `t_at` stops at the window's edges, while `t_beyond` goes on at the same scale and stops at
  // the session's: 660 pixels are 22000 ms after the window's start at 20000, hence 42000.
  EXPECT_EQ(scale.t_at(-40), scale.view_start());
  EXPECT_EQ(scale.t_at(kWidth + 40), scale.view_end());
  EXPECT_EQ(scale.t_beyond(300), kStart + 30000);
  EXPECT_EQ(scale.t_beyond(kWidth + 60), kStart + 42000) << "past the window, in the session";
  EXPECT_EQ(scale.t_beyond(-60), kStart + 18000);
  EXPECT_EQ(scale.t_beyond(100000), kStart + kLength);
  EXPECT_EQ(scale.t_beyond(-100000), kStart);
  scale.set_width(0);
  EXPECT_EQ(scale.width(), 1) << "a window never zero pixels wide";
}

struct StepCase {
  const char* name;
  std::int64_t span;
  double width;
  double gap_px;          // the room a label needs
  double gap_px_minutes;  // and one of a step of a minute or more ("10:15" against "10:15:30")
  std::int64_t step;
};

std::ostream& operator<<(std::ostream& os, const StepCase& c) { return os << c.name; }

class TimelineTickStep : public ::testing::TestWithParam<StepCase> {};

// A step fits when its width in pixels is at least the room its label needs. 1200000 ms on 1000
// pixels puts minutes 50 pixels apart: enough for 40, not for 80, which takes two minutes at 100.
// When nothing fits, the longest step is given: over 400 days a week is only 17.5 pixels.
TEST_P(TimelineTickStep, ShortestStepWhoseLabelsFit) {
  const StepCase& c = GetParam();
  const std::int64_t start = 1797326100000;
  TimelineScale scale(start, start + c.span);
  scale.set_width(c.width);
  const std::int64_t step =
      scale.tick_step([&](std::int64_t s) { return s >= 60000 ? c.gap_px_minutes : c.gap_px; });
  EXPECT_EQ(step, c.step);
  EXPECT_EQ(step % TimelineScale::minor_step(step), 0) << "minor ticks fall on the labelled ones";
  // Strictly shorter, or the minor ticks would add nothing between the labelled ones.
  EXPECT_LT(TimelineScale::minor_step(step), step);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimelineTickStep,
    ::testing::Values(StepCase{"FewSecondsInTenths", 5000, 1000, 80, 80, 500},
                      StepCase{"FewSecondsNarrow", 5000, 300, 80, 80, 2000},
                      StepCase{"AMinuteInSeconds", 60000, 1000, 80, 80, 5000},
                      StepCase{"AnHourInMinutes", 3600000, 1000, 80, 80, 300000},
                      StepCase{"AnHourNarrow", 3600000, 400, 80, 80, 900000},
                      // Shorter labels for minutes let the ticks stand closer.
                      StepCase{"ShorterMinuteLabels", 1200000, 1000, 80, 40, 60000},
                      StepCase{"SameWithLongLabels", 1200000, 1000, 80, 80, 120000},
                      StepCase{"ADayInHours", 86400000, 1000, 80, 80, 7200000},
                      StepCase{"AMonthInWeeks", 31LL * 86400000, 1000, 80, 80, 7 * 86400000LL},
                      StepCase{"ALongerOneStopsAtAWeek", 400LL * 86400000, 1000, 80, 80,
                               7 * 86400000LL}));

// A tick stands where the time plus the zone's offset is a whole number of steps. With 5 h 30 min,
// 09:30 UTC is 15:00 local and gets an hour's tick; 09:00 UTC is 14:30 and gets none. Both ends of
// the window count.
TEST(TimelineTicks, WholeStepsOfLocalTimeInsideTheWindow) {
  constexpr std::int64_t kHour = 3600000;
  constexpr std::int64_t kMinute = 60000;
  // 2026-12-15 00:00 UTC.
  constexpr std::int64_t kMidnight = 1797292800000;
  struct Case {
    const char* name;
    std::int64_t from, to, step, offset;
    std::vector<std::int64_t> ticks;
  };
  const Case cases[] = {
      {"FiveMinutesUtc",
       10 * kHour + 4 * kMinute + 30000,
       10 * kHour + 20 * kMinute,
       5 * kMinute,
       0,
       {10 * kHour + 5 * kMinute, 10 * kHour + 10 * kMinute, 10 * kHour + 15 * kMinute,
        10 * kHour + 20 * kMinute}},
      // Whole hours of a zone half an hour off UTC stand at half past in UTC.
      {"HoursHalfAnHourOff",
       9 * kHour,
       12 * kHour,
       kHour,
       5 * kHour + 30 * kMinute,
       {9 * kHour + 30 * kMinute, 10 * kHour + 30 * kMinute, 11 * kHour + 30 * kMinute}},
      {"HoursWestOfUtc",
       9 * kHour,
       11 * kHour + 30 * kMinute,
       kHour,
       -(3 * kHour + 30 * kMinute),
       {9 * kHour + 30 * kMinute, 10 * kHour + 30 * kMinute, 11 * kHour + 30 * kMinute}},
      {"ATickOnTheStartCounts",
       10 * kHour,
       10 * kHour + 1000,
       500,
       0,
       {10 * kHour, 10 * kHour + 500, 10 * kHour + 1000}},
      {"TooFineForTheWindowGivesNone", 0, 24 * kHour, 100, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is zoomed, so the window is the whole range from `from` to `to`. The last case would
    // need 864001 ticks and expects an empty list.
    TimelineScale scale(kMidnight + c.from, kMidnight + c.to);
    std::vector<std::int64_t> expected;
    for (std::int64_t t : c.ticks) expected.push_back(kMidnight + t);
    EXPECT_EQ(scale.ticks(c.step, c.offset), expected);
  }
}

}  // namespace
}  // namespace orvanta::test
