#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "camera_manager/caption.h"
#include "camera_manager/capture_thread.h"
#include "recorder/recorder.h"
#include "support/fake_capture.h"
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
    route->set_recorder(recorder);
    const int seen = rig.frames_read(0);
    ASSERT_TRUE(eventually([&] { return rig.frames_read(0) >= seen + 2; }));
    route->set_recorder(nullptr);
    recorder->stop();
    // A frame in flight may still reach the stopped recorder; it is refused, and the last
    // reference may be the capture thread's, which then finishes the recorder there.
    recorder.reset();
  }
  for (int i = 0; i < kSessions; i += 33) {
    const auto files = dir.files(std::to_string(i));
    ASSERT_EQ(files.size(), 1u) << "session " << i;
    const auto frames = test::decode_frames(files[0].string());
    ASSERT_FALSE(frames.empty()) << "session " << i;
    for (const cv::Mat& frame : frames) EXPECT_TRUE(captioned(frame)) << "session " << i;
  }
}

}  // namespace
}  // namespace orvanta
