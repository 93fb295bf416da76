// SPDX-License-Identifier: GPL-2.0-or-later
// Frames into 50 ms slots by capture time: every slot shows the newest frame captured by its
// end, so a file plays exactly as long as it was recorded, whatever the camera's rate.
#include <string>
#include <vector>

#include "recorder_fixture.h"

namespace orvanta::test {
namespace {

struct SlotCase {
  const char* name;
  std::vector<int> capture_ms;  // frame i is captured at capture_ms[i] after start()
  int stop_ms;
  std::vector<int> expected;  // the frame number shown in each slot of the file
  double plays;               // seconds
};

std::ostream& operator<<(std::ostream& os, const SlotCase& c) { return os << c.name; }

std::vector<int> repeated(int number, int times) { return std::vector<int>(times, number); }

std::vector<int> join(std::vector<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Slotting : public RecorderTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(Slotting, EachSlotShowsTheNewestFrameCapturedByItsEnd) {
  const SlotCase& c = GetParam();
  auto rec = make(5, 60);
  rec->start();
  for (size_t i = 0; i < c.capture_ms.size(); ++i) {
    ASSERT_TRUE(put(*rec, numbered_frame(static_cast<int>(i)), steady_at(c.capture_ms[i] / 1000.0)))
        << "frame " << i;
  }
  at(c.stop_ms / 1000.0);
  rec->stop();
  ASSERT_EQ(file_names().size(), 1u);
  const auto path = file(file_names()[0]);
  EXPECT_EQ(recorded_numbers(path, kSmall), c.expected);
  expect_plays(path, c.plays);
  if (const auto probe = ffprobe(path.string())) {
    EXPECT_EQ(probe->rate, "20/1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Slotting,
    ::testing::Values(
        // 30 fps: one frame in three is dropped, 20 frames a second remain.
        SlotCase{"Camera30Fps", {0, 33, 67, 100, 133, 167}, 200, {1, 2, 4, 5}, 0.2},
        // 15 fps: one frame in three is shown twice.
        SlotCase{"Camera15Fps", {0, 67, 133, 200, 267}, 300, {0, 1, 2, 2, 3, 4}, 0.3},
        SlotCase{"Jittery", {0, 10, 95, 160, 170, 290}, 300, {1, 2, 2, 4, 4, 5}, 0.3},
        // Three seconds without a frame: the held frame fills them, live for a second, then
        // marked "No signal".
        SlotCase{"ThreeSecondGap",
                 {0, 50, 3050, 3100},
                 3150,
                 join({{0}, repeated(1, 20), repeated(kNoSignal, 40), {2, 3}}),
                 3.15},
        // Frames queued up in the driver arrive together: the newest wins.
        SlotCase{"Burst", {120, 120, 120, 120, 120, 200}, 250, {4, 4, 5}, 0.15},
        // A file starts with its first frame, not with the session.
        SlotCase{"LateFirstFrame", {1000, 1050}, 1100, {0, 1}, 0.1},
        // The last frame lasts until the stop.
        SlotCase{"HeldUntilStop", {0, 50}, 400, join({{0}, repeated(1, 7)}), 0.4}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Longer silences (a camera disabled, or stuck) are not encoded slot by slot: a second after
// the last frame, its "No signal" picture is written once and held on screen until the next,
// which keeps the time just as true.
TEST_F(RecorderTest, LongSilenceHoldsOneFrameInsteadOfRepeatingIt) {
  auto rec = make(5, 60);
  rec->start();
  ASSERT_TRUE(put(*rec, numbered_frame(0), steady_at(0)));
  ASSERT_TRUE(put(*rec, numbered_frame(1), steady_at(60)));
  ASSERT_TRUE(put(*rec, numbered_frame(2), steady_at(60.05)));
  at(60.1);
  rec->stop();
  ASSERT_EQ(file_names().size(), 1u);
  EXPECT_EQ(recorded_numbers(file(file_names()[0]), kSmall),
            join({repeated(0, 20), {kNoSignal, 1, 2}}));
  expect_plays(file(file_names()[0]), 60.1);
}

// Frames captured out of order (two threads handing them over) never run time backwards.
TEST_F(RecorderTest, FrameCapturedBeforeTheLastOneCountsAsCapturedWithIt) {
  auto rec = make(5, 60);
  rec->start();
  ASSERT_TRUE(put(*rec, numbered_frame(0), steady_at(0.1)));
  ASSERT_TRUE(put(*rec, numbered_frame(1), steady_at(0.02)));
  ASSERT_TRUE(put(*rec, numbered_frame(2), steady_at(0.2)));
  at(0.25);
  rec->stop();
  ASSERT_EQ(file_names().size(), 1u);
  EXPECT_EQ(recorded_numbers(file(file_names()[0]), kSmall), (std::vector<int>{1, 1, 2}));
}

}  // namespace
}  // namespace orvanta::test
