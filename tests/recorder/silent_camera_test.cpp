// SPDX-License-Identifier: GPL-2.0-or-later
// A camera that stops delivering while it records: its chunk still ends at its length and its
// session at its limit, on the clock, with nobody calling the recorder.
#include <chrono>
#include <climits>
#include <memory>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "recorder_fixture.h"

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

using SilentCamera = RecorderTest;

// Polls `done` for up to ten seconds of real time: the encoder thread notices the fake clock's
// moves by itself, a little later.
template <class Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

TEST_F(SilentCamera, ChunkEndsAtItsLengthAndTheNextFrameBeginsANewOneNamedAfterIt) {
  auto rec = make(1, 60);
  rec->start();
  for (int i = 0; i <= 10; ++i) {
    at(i);
    ASSERT_TRUE(put(*rec, numbered_frame(i)));
  }
  at(75);  // stalled since 10 s
  rec->flush();
  ASSERT_EQ(file_names(), std::vector<std::string>{chunk_at(0)});
  // Finished while the recorder runs: the last frame holds until the minute is over, marked
  // "No signal" a second after it came.
  std::vector<int> shown = range(0, 11);
  shown.push_back(kNoSignal);
  EXPECT_EQ(distinct(recorded_numbers(file(chunk_at(0)), kSmall)), shown);
  expect_plays(file(chunk_at(0)), 60.0);

  ASSERT_TRUE(put(*rec, numbered_frame(11)));
  at(76);
  ASSERT_TRUE(put(*rec, numbered_frame(12)));
  rec->stop();
  ASSERT_EQ(file_names(), (std::vector<std::string>{chunk_at(0), chunk_at(75)}));
  EXPECT_EQ(distinct(recorded_numbers(file(chunk_at(75)), kSmall)), range(11, 2));
  expect_plays(file(chunk_at(75)), 1.0);
}

// The same with the camera's own JPEGs copied: the stretch without signal is a JPEG of the
// last picture marked "No signal", made once, the file's slots going on at 20 a second.
TEST_F(SilentCamera, CopiedJpegsGoOnMarkedNoSignalWhileTheCameraIsSilent) {
  auto rec = std::make_unique<CameraRecorder>(dir(), 0, 1, 60, "mp4v", 20.0, clock,
                                              mp4_storage(20.0, "", "", VideoCodec::Camera));
  rec->copy_camera_packets(true);
  rec->start();
  for (int i = 0; i <= 10; ++i) {
    at(i);
    auto packet = std::make_shared<CameraPacket>();
    packet->size = kSmall;
    cv::imencode(".jpg", numbered_frame(i), packet->bytes);
    ASSERT_TRUE(rec->write_packet(packet, clock->steady()));
    rec->flush();
  }
  at(20);  // silent since 10 s
  rec->stop();
  ASSERT_EQ(file_names(), std::vector<std::string>{chunk_at(0)});
  std::vector<int> shown = range(0, 11);
  shown.push_back(kNoSignal);
  EXPECT_EQ(distinct(recorded_numbers(file(chunk_at(0)), kSmall, "mjpeg")), shown);
  expect_plays(file(chunk_at(0)), 20.0);
}

TEST_F(SilentCamera, LimitEndsTheSessionWithoutAnyCall) {
  auto rec = make(5, 2);
  rec->start();
  ASSERT_TRUE(put(*rec, numbered_frame(0)));
  at(30);
  ASSERT_TRUE(put(*rec, numbered_frame(1)));
  at(125);
  // No flush and no frame: the recorder's own thread ends the session on the clock.
  EXPECT_TRUE(eventually([&] { return rec->limit_reached(); }));
  rec->flush();
  ASSERT_EQ(file_names().size(), 1u);
  EXPECT_EQ(live_pictures(recorded_numbers(file(file_names()[0]), kSmall)), range(0, 2));
  expect_plays(file(file_names()[0]), 120.0);
  EXPECT_FALSE(put(*rec, numbered_frame(2)));
  rec->stop();
}

TEST_F(SilentCamera, CameraThatNeverDeliversStillReachesTheLimit) {
  auto rec = make(1, 3);
  rec->start();
  at(179);
  rec->flush();
  EXPECT_FALSE(rec->limit_reached());
  at(180);
  EXPECT_TRUE(eventually([&] { return rec->limit_reached(); }));
  rec->stop();
  EXPECT_TRUE(file_names().empty());
}

TEST_F(SilentCamera, LimitOfZeroOrBelowIsReachedAtTheStart) {
  for (int limit : {0, -1, INT_MIN}) {
    auto rec = make(5, limit);
    rec->start();
    EXPECT_TRUE(rec->limit_reached()) << limit;
    EXPECT_FALSE(put(*rec, numbered_frame(0))) << limit;
    rec->stop();
  }
  EXPECT_TRUE(file_names().empty());
}

// Lengths the clock cannot hold mean "never", even with the steady clock near its far end.
TEST_F(SilentCamera, LengthsBeyondTheClockNeverEndAnything) {
  auto far_clock = std::make_shared<FakeClock>(NEVER - std::chrono::hours(48));
  CameraRecorder rec(dir(), 0, INT_MAX, INT_MAX, "mp4v", 20.0, far_clock);
  rec.start();
  const SteadyTime begun = far_clock->steady();
  ASSERT_TRUE(put(rec, numbered_frame(0), begun));
  far_clock->advance(std::chrono::hours(47));
  rec.flush();
  EXPECT_FALSE(rec.limit_reached());
  ASSERT_TRUE(put(rec, numbered_frame(1), far_clock->steady()));
  far_clock->advance(1s);
  rec.stop();
  ASSERT_EQ(file_names().size(), 1u);
  EXPECT_EQ(live_pictures(recorded_numbers(file(file_names()[0]), kSmall)), range(0, 2));
  expect_plays(file(file_names()[0]), 47 * 3600.0 + 1.0);
}

}  // namespace
}  // namespace orvanta::test
