// SPDX-License-Identifier: GPL-2.0-or-later
// Whole sessions on a fake clock: which frames are taken, how they fall into chunk files,
// and what those files hold.
#include <algorithm>
#include <string>
#include <vector>

#include "recorder_fixture.h"

namespace orvanta::test {
namespace {

struct SessionCase {
  const char* name;
  int chunk_minutes;  // as given to the recorder
  int max_minutes;
  std::vector<double> times;    // seconds after start() at which frames arrive
  int effective_chunk_minutes;  // the chunk length the recorder must use
  int expected_files;
};

std::vector<double> every(double step, double until) {
  std::vector<double> out;
  for (int i = 0; i * step <= until; ++i) out.push_back(i * step);
  return out;
}

std::ostream& operator<<(std::ostream& os, const SessionCase& c) { return os << c.name; }

class RecorderSession : public RecorderTest, public ::testing::WithParamInterface<SessionCase> {};

// The rules checked for every case: a frame is taken exactly while the session is younger
// than its limit; every taken frame is in a file, in order; a chunk holds the frames captured
// before its length from its start and plays until then (or until the limit or the stop);
// the next chunk starts with the next frame and is named after that moment.
TEST_P(RecorderSession, FramesFallIntoChunksByTheirArrival) {
  const SessionCase& c = GetParam();
  auto rec = make(c.chunk_minutes, c.max_minutes);
  EXPECT_TRUE(std::filesystem::is_directory(dir()));
  rec->start();
  int accepted = 0;
  for (size_t i = 0; i < c.times.size(); ++i) {
    at(c.times[i]);
    const bool expected = c.times[i] < c.max_minutes * 60.0;
    EXPECT_EQ(put(*rec, numbered_frame(static_cast<int>(i))), expected)
        << "frame at " << c.times[i] << " s";
    if (expected) ++accepted;
  }
  rec->stop();

  const std::vector<std::string> names = file_names();
  ASSERT_EQ(static_cast<int>(names.size()), c.expected_files);
  const double chunk_seconds = c.effective_chunk_minutes * 60.0;
  const double stop = c.times.empty() ? 0 : c.times.back();
  double chunk_start = 0;
  int next_number = 0;
  for (size_t f = 0; f < names.size(); ++f) {
    SCOPED_TRACE("chunk " + std::to_string(f));
    EXPECT_EQ(names[f], chunk_at(chunk_start));
    const std::vector<int> numbers = live_pictures(recorded_numbers(file(names[f]), kSmall));
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers, range(next_number, static_cast<int>(numbers.size())));
    next_number += static_cast<int>(numbers.size());
    for (int n : numbers) EXPECT_LT(c.times[n] - chunk_start, chunk_seconds) << "frame " << n;
    const double first = c.times[numbers.front()];
    const double end = std::min({chunk_start + chunk_seconds, c.max_minutes * 60.0, stop});
    expect_plays(file(names[f]), end - first);
    if (f + 1 < names.size()) {
      const double next = c.times[numbers.back() + 1];
      EXPECT_GE(next - chunk_start, chunk_seconds) << "chunk ended early";
      chunk_start = next;
    }
  }
  EXPECT_EQ(next_number, accepted) << "frames taken but not in any file";
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderSession,
    ::testing::Values(
        // Frames every 13 s so that chunk ends fall between frames.
        SessionCase{"Chunk5Limit60", 5, 60, every(13, 3700), 5, 12},
        SessionCase{"Chunk5Limit3", 5, 3, every(7, 400), 5, 1},
        SessionCase{"Chunk0IsOneMinute", 0, 3, every(7, 400), 1, 3},
        SessionCase{"NegativeChunkIsOneMinute", -2, 3, every(7, 400), 1, 3},
        SessionCase{"ChunkEqualsLimit", 5, 5, every(7, 400), 5, 1},
        SessionCase{"LimitNotAMultipleOfChunk", 2, 5, every(11, 400), 2, 3},
        SessionCase{"LimitZeroRefusesEverything", 5, 0, every(7, 100), 5, 0},
        SessionCase{"NegativeLimitRefusesEverything", 5, -3, every(7, 100), 5, 0},
        SessionCase{"NoFramesNoFile", 5, 60, {}, 5, 0},
        // Silent from 300 s to 900 s: the chunk begun by the frame at 300 s ends at 600 s all
        // the same; the frame at 900 s begins a chunk of its own, named after it. No file for
        // the minutes nobody filmed.
        SessionCase{"SilentChunkEndsOnTime", 5, 60, {0, 100, 200, 300, 900, 910}, 5, 3},
        // Camera off from 20 s to 200 s: one file all the same.
        SessionCase{"PauseWithinAChunkKeepsOneFile", 5, 60, concat(every(10, 20), {200, 210, 220}),
                    5, 1}),
    [](const ::testing::TestParamInfo<SessionCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace orvanta::test
