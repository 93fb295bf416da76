// SPDX-License-Identifier: GPL-2.0-or-later
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_manager/caption.h"
#include "camera_manager/capture_thread.h"
#include "media/pixels.h"
#include "recorder/recorder.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/video_probe.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeCameras;
using test::FakeDevice;

// A small, fast, black camera: captions show as the only bright pixels near the top.
FakeDevice black_camera(double fps = 30.0) {
  FakeDevice device;
  device.width = 160;
  device.height = 120;
  device.fps = fps;
  device.colour = cv::Scalar(0, 0, 0);
  return device;
}

bool captioned(const cv::Mat& frame) { return cv::mean(frame(cv::Rect(8, 4, 100, 16)))[0] > 20; }

Grab next_frame(CaptureThread& stream) {
  EXPECT_TRUE(eventually([&] { return stream.frame_waiting(); })) << "no frame arrived";
  return stream.take();
}

TEST(CaptureRoute, WithoutARouteFramesArriveAsTheDeviceDeliveredThem) {
  FakeCameras rig;
  rig.add(0, black_camera());
  CaptureThread stream(rig.factory(), 0);
  ASSERT_TRUE(stream.opened());
  const Grab grab = next_frame(stream);
  ASSERT_EQ(grab.outcome, Grab::NewFrame);
  EXPECT_FALSE(captioned(grab.frame.image));
  EXPECT_TRUE(grab.frame.plain.empty());
}

TEST(CaptureRoute, BurnsTheCaptionInAndKeepsAPlainCopyOnlyWhenAsked) {
  FakeCameras rig;
  rig.add(0, black_camera());
  auto route = std::make_shared<FrameRoute>();
  route->set_label("Porch");
  CaptureThread stream(rig.factory(), 0, system_clock(), ReopenPolicy{}, route);
  ASSERT_TRUE(stream.opened());

  Grab grab = next_frame(stream);
  cv::Mat expected(120, 160, CV_8UC3, cv::Scalar(0, 0, 0));
  test::stamp_number(expected, test::read_number(grab.frame.image));
  overlay_text(expected, "Porch | 160x120 | 30FPS", 8, 18);
  EXPECT_EQ(cv::norm(grab.frame.image, expected, cv::NORM_INF), 0.0);
  EXPECT_TRUE(grab.frame.plain.empty());

  route->keep_plain(true);
  route->set_label("Gate");
  stream.take();  // a frame that may predate the change
  grab = next_frame(stream);
  expected.setTo(cv::Scalar(0, 0, 0));
  test::stamp_number(expected, test::read_number(grab.frame.image));
  overlay_text(expected, "Gate | 160x120 | 30FPS", 8, 18);
  EXPECT_EQ(cv::norm(grab.frame.image, expected, cv::NORM_INF), 0.0);
  ASSERT_FALSE(grab.frame.plain.empty());
  EXPECT_FALSE(captioned(grab.frame.plain));
  EXPECT_EQ(test::read_number(grab.frame.plain), test::read_number(grab.frame.image));
  EXPECT_NE(grab.frame.plain.data, grab.frame.image.data);
}

// With the time burned in, a caption longer than the frame stops where the time's side
// begins: the frame is the caption clipped there, and the time.
TEST(CaptureRoute, ALongCaptionStopsBeforeTheTime) {
  FakeCameras rig;
  FakeDevice camera = black_camera();
  camera.width = 640;
  camera.height = 480;
  rig.add(0, camera);
  auto clock = std::make_shared<test::FakeClock>();
  auto route = std::make_shared<FrameRoute>();
  const std::string label = "The camera over the front door, looking down the drive to the gate";
  route->set_label(label);
  route->set_timestamp(true);
  CaptureThread stream(rig.factory(), 0, clock, ReopenPolicy{}, route);
  ASSERT_TRUE(stream.opened());

  const Grab grab = next_frame(stream);
  const cv::Size size(640, 480);
  cv::Mat expected(size, CV_8UC3, cv::Scalar(0, 0, 0));
  test::stamp_number(expected, test::read_number(grab.frame.image));
  overlay_text(expected, label + " | 640x480 | 30FPS", 8, 18, 1.0, caption_end(size));
  const std::string time = timestamp_text(clock->now());
  const cv::Point time_at = timestamp_origin(size, time);
  overlay_text(expected, time, time_at.x, time_at.y);
  EXPECT_EQ(cv::norm(grab.frame.image, expected, cv::NORM_INF), 0.0);
}

// Keeps the number stamped on each frame it is handed, and whether it was captioned.
class CountingSink : public FrameSink {
 public:
  void put(const Frame& frame) override {
    std::lock_guard<std::mutex> hold(mutex_);
    numbers_.push_back(test::read_number(frame.image));
    all_captioned_ = all_captioned_ && captioned(frame.image);
  }
  std::vector<int> numbers() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return numbers_;
  }
  bool all_captioned() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return all_captioned_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> numbers_;
  bool all_captioned_ = true;
};

// Sinks added while frames flow get every frame from then on, captioned, in the order read;
// one added later gets the same frames from its start; a removed sink gets no more.
TEST(CaptureRoute, EverySinkGetsEveryFrameInOrderUntilRemoved) {
  FakeCameras rig;
  rig.add(0, black_camera(200.0));
  auto route = std::make_shared<FrameRoute>();
  route->set_label("Yard");
  CaptureThread stream(rig.factory(), 0, system_clock(), ReopenPolicy{}, route);
  ASSERT_TRUE(stream.opened());
  auto first = std::make_shared<CountingSink>();
  auto second = std::make_shared<CountingSink>();
  route->add_sink(first);
  ASSERT_TRUE(eventually([&] { return first->numbers().size() >= 5; }));
  route->add_sink(second);
  ASSERT_TRUE(eventually([&] { return second->numbers().size() >= 5; }));
  route->remove_sink(first.get());
  route->remove_sink(first.get());  // gone already: nothing happens
  const std::size_t first_count = first->numbers().size();
  ASSERT_TRUE(eventually([&] { return second->numbers().size() >= 20; }));
  route->remove_sink(second.get());

  EXPECT_EQ(first->numbers().size(), first_count) << "a removed sink is called no more";
  const std::vector<int> a = first->numbers();
  const std::vector<int> b = second->numbers();
  for (std::size_t i = 1; i < a.size(); ++i) EXPECT_EQ(a[i], a[i - 1] + 1) << i;
  for (std::size_t i = 1; i < b.size(); ++i) EXPECT_EQ(b[i], b[i - 1] + 1) << i;
  // Where both were added, both saw the same frames.
  const auto from = std::find(a.begin(), a.end(), b.front());
  ASSERT_NE(from, a.end());
  EXPECT_TRUE(std::equal(from, a.end(), b.begin()));
  EXPECT_TRUE(first->all_captioned());
  EXPECT_TRUE(second->all_captioned());
}

// What a sink hears of each frame's timing.
class TimingSink : public FrameSink {
 public:
  void put(const Frame& frame) override {
    std::lock_guard<std::mutex> hold(mutex_);
    timings_.push_back(frame.timing);
    captured_.push_back(frame.captured_at);
  }
  std::vector<FrameTiming> timings() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return timings_;
  }
  std::vector<SteadyTime> captured() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return captured_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<FrameTiming> timings_;
  std::vector<SteadyTime> captured_;
};

// Each frame carries the driver's sequence number, and the camera's drops so far: every gap
// in the numbers is counted, and only those; a capture that gives no timestamp has its
// frames taken when they arrived.
TEST(CaptureRoute, FramesCarryTheDriversNumberAndTheDropsBeforeThem) {
  FakeCameras rig;
  FakeDevice device = black_camera(200.0);
  device.drops_every = 4;
  rig.add(0, device);
  auto route = std::make_shared<FrameRoute>();
  CaptureThread stream(rig.factory(), 0, system_clock(), ReopenPolicy{}, route);
  ASSERT_TRUE(stream.opened());
  auto sink = std::make_shared<TimingSink>();
  route->add_sink(sink);
  ASSERT_TRUE(eventually([&] { return sink->timings().size() >= 30; }));
  route->remove_sink(sink.get());
  const std::vector<FrameTiming> t = sink->timings();
  const std::vector<SteadyTime> at = sink->captured();
  std::uint64_t gaps = t.front().dropped;
  for (std::size_t i = 1; i < t.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_GT(t[i].sequence, t[i - 1].sequence);
    gaps += static_cast<std::uint64_t>(t[i].sequence - t[i - 1].sequence - 1);
    EXPECT_EQ(t[i].dropped, gaps);
    EXPECT_EQ(t[i].taken_at, at[i]);
  }
  EXPECT_GE(gaps, 6u) << "one frame in four lost";
  EXPECT_GE(stream.camera_dropped(), gaps);
}

// Takes a frame only when the camera's next one comes at least 60 ms after it, as the
// recorder takes a frame only when no later one replaces it in its slot.
class LateNextSink : public FrameSink {
 public:
  void put(const Frame& frame) override {
    std::lock_guard<std::mutex> hold(mutex_);
    numbers_.push_back(test::read_number(frame.image));
    sizes_.push_back(picture_size(frame.image));
  }
  bool takes(SteadyTime, SteadyDuration next_in) const override { return next_in >= 60ms; }
  std::vector<int> numbers() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return numbers_;
  }
  std::vector<cv::Size> sizes() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return sizes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> numbers_;
  std::vector<cv::Size> sizes_;
};

// An MJPEG camera's frame that no sink takes is decoded only as small as the tile shows it.
// When the camera's next frame then comes later than foreseen (a stall here), the frame was
// wanted after all: it is made again whole and handed to the sinks, before the next one.
TEST(CaptureRoute, AFramePassedOverIsMadeWholeWhenItsNextComesLate) {
  FakeCameras rig;
  FakeDevice camera = black_camera(30.0);
  camera.format = "MJPG";
  camera.shrinks = true;
  rig.add(0, camera);
  auto route = std::make_shared<FrameRoute>();
  route->set_label("Yard");
  route->set_shown({PictureNeed::AtLeast, {40, 30}});
  CaptureThread stream(rig.factory(), 0, system_clock(), ReopenPolicy{}, route);
  ASSERT_TRUE(stream.opened());
  auto sink = std::make_shared<LateNextSink>();
  route->add_sink(sink);
  ASSERT_TRUE(eventually([&] { return rig.frames_read(0) >= 10; }));
  EXPECT_EQ(picture_size(next_frame(stream).frame.image), cv::Size(40, 30)) << "for the tile";
  EXPECT_TRUE(sink->numbers().empty()) << "every frame passed over at the camera's pace";

  rig.stall(0);
  ASSERT_TRUE(eventually([&] { return rig.waiting_reads(0) > 0; }));
  const int last_before_stall = rig.frames_read(0) - 1;
  std::this_thread::sleep_for(100ms);
  rig.allow(0, -1);
  ASSERT_TRUE(eventually([&] { return !sink->numbers().empty(); }));
  route->remove_sink(sink.get());
  EXPECT_EQ(sink->numbers().front(), last_before_stall);
  EXPECT_EQ(sink->sizes().front(), cv::Size(160, 120)) << "made again whole";
}

// Every capture the thread opens is told how to ask for its frames' pictures: after a mode
// change and after the camera was lost and came back, the tile's pictures still come as
// small as the tile shows them. (The capture opened again may well live where the one before
// did.)
TEST(CaptureRoute, ACameraOpenedAgainStillDecodesNoLargerThanShown) {
  FakeCameras rig;
  FakeDevice camera = black_camera(30.0);
  camera.format = "MJPG";
  camera.shrinks = true;
  rig.add(0, camera);
  auto route = std::make_shared<FrameRoute>();
  route->set_shown({PictureNeed::AtLeast, {40, 30}});
  ReopenPolicy policy;
  policy.reopen_period = 10ms;
  policy.retry_pause = 1ms;
  CaptureThread stream(rig.factory(), 0, system_clock(), policy, route);
  ASSERT_TRUE(stream.opened());
  const auto small_again = [&] {
    return eventually([&] {
      const Grab grab = stream.take();
      return grab.outcome == Grab::NewFrame && picture_size(grab.frame.image) == cv::Size(40, 30);
    });
  };
  ASSERT_TRUE(small_again());

  const int created = rig.created();
  stream.request_mode(std::nullopt);
  ASSERT_TRUE(eventually([&] { return rig.created() > created; }));
  stream.take();  // a frame that may predate the reopen
  EXPECT_TRUE(small_again()) << "after a mode change";

  rig.unplug(0);
  ASSERT_TRUE(eventually([&] { return stream.failing(); }));
  rig.add(0, camera);
  ASSERT_TRUE(eventually([&] { return stream.reopened() >= 1; }));
  stream.take();
  EXPECT_TRUE(small_again()) << "after the camera came back";
}

cv::Mat gray_of_yuyv(const cv::Mat& yuyv) {
  cv::Mat bgr, gray;
  cv::cvtColor(yuyv, bgr, cv::COLOR_YUV2BGR_YUYV);
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

// A YUYV camera's frames stay YUYV all the way: captioned in YUYV (looking as the caption on
// the BGR picture does), kept plain in YUYV for the enlarged view, and recorded from YUYV.
TEST(CaptureRoute, YuyvFramesAreCaptionedAndRecordedWithoutTurningBgr) {
  test::TempDir dir;
  FakeCameras rig;
  FakeDevice device = black_camera();
  device.colour = cv::Scalar(60, 120, 90);
  device.yuyv = true;
  rig.add(0, device);
  auto route = std::make_shared<FrameRoute>();
  route->set_label("Porch");
  route->keep_plain(true);
  CaptureThread stream(rig.factory(), 0, system_clock(), ReopenPolicy{}, route);
  ASSERT_TRUE(stream.opened());
  stream.take();  // a frame that may predate the orders
  const Grab grab = next_frame(stream);
  ASSERT_EQ(grab.outcome, Grab::NewFrame);
  ASSERT_EQ(pixel_format(grab.frame.image), PixelFormat::Yuyv);
  ASSERT_EQ(pixel_format(grab.frame.plain), PixelFormat::Yuyv);
  cv::Mat expected;
  cv::cvtColor(grab.frame.plain, expected, cv::COLOR_YUV2BGR_YUYV);
  overlay_text(expected, "Porch | 160x120 | 30FPS", 8, 18);
  cv::cvtColor(expected, expected, cv::COLOR_BGR2GRAY);
  EXPECT_LE(cv::norm(gray_of_yuyv(grab.frame.image), expected, cv::NORM_INF), 3.0);
  EXPECT_GT(cv::norm(gray_of_yuyv(grab.frame.plain), expected, cv::NORM_INF), 100.0)
      << "the plain copy has no caption";

  auto recorder = std::make_shared<CameraRecorder>(dir.path().string(), 0);
  recorder->start();
  route->add_sink(recorder);
  const int seen = rig.frames_read(0);
  ASSERT_TRUE(eventually([&] { return rig.frames_read(0) >= seen + 10; }));
  route->remove_sink(recorder.get());
  recorder->stop();
  const auto files = dir.files_but_timing();
  ASSERT_EQ(files.size(), 1u);
  const auto frames = test::decode_frames(files[0].string());
  ASSERT_GE(frames.size(), 3u);
  for (const cv::Mat& frame : frames) {
    // The camera's colour, not a YUYV frame taken for BGR, with the caption's white on it.
    const cv::Scalar middle = cv::mean(frame(cv::Rect(40, 40, 80, 40)));
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(middle[ch], device.colour[ch], 8) << ch;
    cv::Mat caption;
    cv::cvtColor(frame(cv::Rect(8, 4, 100, 16)), caption, cv::COLOR_BGR2GRAY);
    EXPECT_GT(cv::countNonZero(caption > middle[0] + 80), 30) << "caption";
  }
}

// Recording is handed to the capture thread and taken back again and again while frames
// flow; every file holds only captioned frames of its own session, and a recorder is only
// ever destroyed when nobody calls it (ThreadSanitizer and AddressSanitizer watch this one).
TEST(CaptureRoute, RecorderHandOverWhileFramesFlow) {
  test::TempDir dir;
  FakeCameras rig;
  rig.add(0, black_camera(200.0));
  auto route = std::make_shared<FrameRoute>();
  route->set_label("Cam 0");
  CaptureThread stream(rig.factory(), 0, system_clock(), ReopenPolicy{}, route);
  ASSERT_TRUE(stream.opened());
  constexpr int kSessions = 100;
  for (int i = 0; i < kSessions; ++i) {
    auto recorder = std::make_shared<CameraRecorder>((dir.path() / std::to_string(i)).string(), 0);
    recorder->start();
    route->add_sink(recorder);
    const int seen = rig.frames_read(0);
    ASSERT_TRUE(eventually([&] { return rig.frames_read(0) >= seen + 2; }));
    route->remove_sink(recorder.get());
    recorder->stop();
    // A frame in flight may still reach the stopped recorder; it is refused, and the last
    // reference may be the capture thread's, which then finishes the recorder there.
    recorder.reset();
  }
  for (int i = 0; i < kSessions; i += 33) {
    const auto files = dir.files_but_timing(std::to_string(i));
    ASSERT_EQ(files.size(), 1u) << "session " << i;
    const auto frames = test::decode_frames(files[0].string());
    ASSERT_FALSE(frames.empty()) << "session " << i;
    for (const cv::Mat& frame : frames) EXPECT_TRUE(captioned(frame)) << "session " << i;
  }
}

}  // namespace
}  // namespace orvanta
