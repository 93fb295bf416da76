// SPDX-License-Identifier: GPL-2.0-or-later
// Review's playhead as a clock, without any window: clicks and clock advances in, position
// and state out, as a table.
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "review/playhead.h"
#include "support/fake_clock.h"

namespace orvanta::test {
namespace {

using std::chrono::milliseconds;

// A minute's session starting off the 50 ms grid of the epoch (…:00.123), so that a step
// counted from the epoch, not from the session's start, shows.
constexpr std::int64_t kStart = 1797326100123;
constexpr std::int64_t kEnd = kStart + 60000;

struct Click {
  enum Kind { Play, Pause, Toggle, Seek, Step, Speed, Wait, Range } kind;
  double value = 0;  // Seek: ms after the start; Step: frames; Speed: ×; Wait: ms; Range: start
  int times = 1;     // Wait: how many waits of `value` in a row, as the window's ticks
  double end = 0;    // Range: the new end, after the old start
};
Click play() { return {Click::Play}; }
Click pause() { return {Click::Pause}; }
Click toggle() { return {Click::Toggle}; }
Click seek(double ms) { return {Click::Seek, ms}; }
Click step(int frames) { return {Click::Step, static_cast<double>(frames)}; }
Click speed(double x) { return {Click::Speed, x}; }
Click wait(double ms, int times = 1) { return {Click::Wait, ms, times}; }
Click range(double start, double end) { return {Click::Range, start, 1, end}; }

struct PlayheadCase {
  const char* name;
  std::vector<Click> clicks;
  std::int64_t position;  // ms after the start
  bool playing;
  double speed = 1.0;
};

std::ostream& operator<<(std::ostream& os, const PlayheadCase& c) { return os << c.name; }

class PlayheadClock : public ::testing::TestWithParam<PlayheadCase> {};

TEST_P(PlayheadClock, ClicksAndTimeInPositionOut) {
  const PlayheadCase& c = GetParam();
  auto clock = std::make_shared<FakeClock>();
  Playhead playhead(kStart, kEnd, clock);
  std::int64_t end = kEnd;
  for (const Click& click : c.clicks) {
    switch (click.kind) {
      case Click::Play: playhead.play(); break;
      case Click::Pause: playhead.pause(); break;
      case Click::Toggle: playhead.toggle_play(); break;
      case Click::Seek: playhead.seek(kStart + static_cast<std::int64_t>(click.value)); break;
      case Click::Step: playhead.step(static_cast<int>(click.value)); break;
      case Click::Speed: playhead.set_speed(click.value); break;
      case Click::Range:
        end = kStart + static_cast<std::int64_t>(click.end);
        playhead.set_range(kStart + static_cast<std::int64_t>(click.value), end);
        break;
      case Click::Wait:
        for (int i = 0; i < click.times; ++i) {
          clock->advance(std::chrono::duration<double, std::milli>(click.value));
          // The window reads it at every tick; reading must not move it.
          const std::int64_t seen = playhead.position();
          EXPECT_LE(seen, end);
          EXPECT_EQ(playhead.position(), seen);
        }
        break;
    }
  }
  EXPECT_EQ(playhead.position() - kStart, c.position);
  EXPECT_EQ(playhead.playing(), c.playing);
  EXPECT_EQ(playhead.speed(), c.speed);
  // The same, asked for a given steady time.
  EXPECT_EQ(playhead.position_at(clock->steady()) - kStart, c.position);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayheadClock,
    ::testing::Values(
        PlayheadCase{"PausedAtTheStart", {wait(5000)}, 0, false},
        PlayheadCase{"PlaysInRealTime", {play(), wait(1500)}, 1500, true},
        PlayheadCase{"DoubleSpeed", {speed(2), play(), wait(1000)}, 2000, true, 2},
        PlayheadCase{"QuarterSpeed", {speed(0.25), play(), wait(1000)}, 250, true, 0.25},
        PlayheadCase{"SpeedChangeKeepsTheWayCovered",
                     {play(), wait(1000), speed(4), wait(1000)},
                     5000,
                     true,
                     4},
        PlayheadCase{"SpeedAboveTheRange", {speed(100), play(), wait(1000)}, 8000, true, 8},
        PlayheadCase{"SpeedBelowTheRange", {speed(0.01), play(), wait(1000)}, 250, true, 0.25},
        // 7 ms ticks at 0.25×: 1.75 ms each. Rounded per tick, 100 of them would make 200.
        PlayheadCase{
            "SlowSpeedLosesNoTimeTickByTick", {speed(0.25), play(), wait(7, 100)}, 175, true, 0.25},
        PlayheadCase{"TicksAddUpToTheClock", {play(), wait(16.7, 60)}, 1002, true},
        PlayheadCase{"PauseHolds", {play(), wait(1000), pause(), wait(5000)}, 1000, false},
        PlayheadCase{"PlayGoesOnFromThePause",
                     {play(), wait(1000), pause(), wait(5000), play(), wait(500)},
                     1500,
                     true},
        PlayheadCase{"ToggleTwice", {toggle(), wait(300), toggle(), wait(300)}, 300, false},
        PlayheadCase{"SeekWhilePlayingGoesOnFromThere",
                     {play(), wait(1000), seek(30000), wait(500)},
                     30500,
                     true},
        PlayheadCase{"SeekBeforeTheStart", {seek(-5000)}, 0, false},
        PlayheadCase{"SeekAfterTheEnd", {seek(99999)}, 60000, false},
        PlayheadCase{"EndPausesThere", {play(), wait(61000)}, 60000, false},
        PlayheadCase{"EndPausesAtEightTimesInOneTick",
                     {speed(8), seek(59900), play(), wait(20), wait(1000)},
                     60000,
                     false,
                     8},
        PlayheadCase{"ClickAfterTheEndKeepsItPaused",
                     {play(), wait(61000), speed(2), wait(1000)},
                     60000,
                     false,
                     2},
        PlayheadCase{"PlayAtTheEndStartsOver", {seek(60000), play(), wait(100)}, 100, true},
        PlayheadCase{"PlayAfterPlayingToTheEndStartsOver",
                     {play(), wait(70000), play(), wait(100)},
                     100,
                     true},
        // Steps go from the frame on show (the position down to the 50 ms grid of the start).
        PlayheadCase{"StepForward", {seek(10049), step(1)}, 10050, false},
        PlayheadCase{"StepBack", {seek(10049), step(-1)}, 9950, false},
        PlayheadCase{"StepBackFromAFrameStart", {seek(10000), step(-1)}, 9950, false},
        PlayheadCase{"StepsAddUp", {step(1), step(1), step(1), step(-1)}, 100, false},
        PlayheadCase{"StepPausesPlaying", {play(), wait(1234), step(1)}, 1250, false},
        PlayheadCase{"StepBackAtTheStartStays", {step(-1)}, 0, false},
        PlayheadCase{"StepForwardAtTheEndStays", {seek(60000), step(1)}, 60000, false},
        // Recording went on: playing goes on past the old end; paused at it, it stays there.
        PlayheadCase{
            "GrowsWhilePlaying", {play(), wait(1000), range(0, 120000), wait(60000)}, 61000, true},
        PlayheadCase{"PausedAtTheEndStaysWhenItGrows",
                     {play(), wait(61000), range(0, 120000), wait(1000)},
                     60000,
                     false},
        // The oldest files went: a position before the new start moves to it.
        PlayheadCase{"StartMovesLater", {seek(1000), range(5000, 60000)}, 5000, false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A session of no length (a file that could not be read) stays at its one moment.
TEST(Playhead, EmptySessionStaysPut) {
  auto clock = std::make_shared<FakeClock>();
  Playhead playhead(kStart, kStart, clock);
  playhead.play();
  clock->advance(milliseconds(500));
  EXPECT_EQ(playhead.position(), kStart);
  EXPECT_FALSE(playhead.playing());
  playhead.step(1);
  EXPECT_EQ(playhead.position(), kStart);
}

}  // namespace
}  // namespace orvanta::test
