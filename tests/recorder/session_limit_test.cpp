// SPDX-License-Identifier: GPL-2.0-or-later
// What the recorder tells its tile about the session limit.
#include <atomic>
#include <thread>

#include "recorder_fixture.h"

namespace orvanta::test {
namespace {

struct LimitCase {
  const char* name;
  int max_minutes;
  std::vector<double> times;  // seconds after start() at which frames arrive
  bool after_start;           // limit_reached() right after start()
  bool after_frames;          // and after the frames
};
std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.name; }

class SessionLimit : public RecorderTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SessionLimit, IsReachedOnceTheLimitHasEndedTheSession) {
  const LimitCase& c = GetParam();
  auto rec = make(5, c.max_minutes);
  EXPECT_FALSE(rec->limit_reached()) << "no session yet";
  rec->start();
  EXPECT_EQ(rec->limit_reached(), c.after_start);
  for (double t : c.times) {
    at(t);
    put(*rec, numbered_frame(0));
  }
  EXPECT_EQ(rec->limit_reached(), c.after_frames);
  // A new session starts afresh, a stop ends it without a limit.
  rec->start();
  EXPECT_EQ(rec->limit_reached(), c.after_start);
  rec->stop();
  EXPECT_FALSE(rec->limit_reached());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionLimit,
    ::testing::Values(LimitCase{"WithinTheLimit", 1, {0, 30, 59.9}, false, false},
                      LimitCase{"FrameAtTheLimit", 1, {0, 30, 60}, false, true},
                      LimitCase{"FrameLongAfter", 1, {0, 3600}, false, true},
                      LimitCase{"ZeroAtOnce", 0, {}, true, true},
                      LimitCase{"NegativeAtOnce", -5, {0}, true, true}),
    [](const ::testing::TestParamInfo<LimitCase>& param_info) {
      return std::string(param_info.param.name);
    });

// The tile asks from its own thread while frames arrive from the capture thread.
TEST_F(RecorderTest, LimitReachedMayBeAskedWhileFramesArrive) {
  auto rec = make(5, 1);
  rec->start();
  std::atomic<bool> fed{false};
  std::thread feeder([&] {
    for (int i = 0; i <= 70; ++i) rec->write_frame(numbered_frame(i), steady_at(i));
    fed = true;
  });
  while (!fed && !rec->limit_reached()) std::this_thread::yield();
  feeder.join();
  EXPECT_TRUE(rec->limit_reached());
}

}  // namespace
}  // namespace orvanta::test
