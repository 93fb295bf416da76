// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "camera_manager/capture_thread.h"
#include "support/fake_capture.h"

namespace orvanta {
namespace {

using test::eventually;
using test::FakeCameras;
using test::FakeDevice;

// The two VGA modes differ only in format, so a 640x480 frame cannot tell them apart and the tests
// compare info().mode as well. kHdMjpeg is the one mode here with another size, so a
// 1280-pixel-wide frame is enough to show that it is in use.
const CameraMode kVgaYuyv{640, 480, 30, "YUYV"};
const CameraMode kVgaMjpeg{640, 480, 30, "MJPG"};
const CameraMode kHdMjpeg{1280, 720, 30, "MJPG"};

// A webcam as the rig plays it: three modes, in the first at start.
FakeDevice webcam() {
  FakeDevice device;
  device.name = "HD Webcam";
  device.modes = {kVgaYuyv, kVgaMjpeg, kHdMjpeg};
  return device;
}

// Quick reopening, so that a thread that keeps retrying shows in milliseconds.
ReopenPolicy quick() {
  ReopenPolicy policy;
  policy.retry_pause = std::chrono::milliseconds(1);
  policy.reopen_period = std::chrono::milliseconds(5);
  return policy;
}

// The size of the next frame the thread delivers.
cv::Size next_frame_size(CaptureThread& stream) {
  Grab grab;
  // Polls take() until it yields a new frame. The grab is held outside the lambda so that the size
  // returned belongs to the very frame that ended the wait.
  const bool got = eventually([&] {
    grab = stream.take();
    return grab.outcome == Grab::NewFrame;
  });
  EXPECT_TRUE(got) << "no frame";
  // A timeout gives an empty size, 0x0, so the caller's size comparison fails too instead of
  // reading an image that never came.
  return got ? grab.frame.image.size() : cv::Size();
}

TEST(CaptureModes, OpensInTheModeAskedForBeforeTheFirstFrame) {
  FakeCameras rig;
  rig.add(0, webcam());
  CaptureThread stream(rig.factory(), 0, system_clock(), quick(), nullptr, kHdMjpeg);
  ASSERT_TRUE(stream.opened());
  // The very first frame taken must already be 1280x720: an opening in the default mode followed
  // by a switch could show up here as 640x480.
  EXPECT_EQ(next_frame_size(stream), cv::Size(1280, 720));
  const CameraInfo info = stream.info();
  EXPECT_EQ(info.name, "HD Webcam");
  EXPECT_EQ(info.mode, kHdMjpeg);
  EXPECT_EQ(info.modes.size(), 3u);
  EXPECT_EQ(info.notice, CaptureNotice::None);
}

TEST(CaptureModes, ModeTheCameraNoLongerOffersFallsBackToItsDefaultAndSaysSo) {
  FakeCameras rig;
  rig.add(0, webcam());
  // Not in webcam()'s list, so the request cannot be met; info() then keeps it in asked, while
  // mode holds the one really in use.
  const CameraMode gone{1920, 1080, 30, "MJPG"};
  CaptureThread stream(rig.factory(), 0, system_clock(), quick(), nullptr, gone);
  EXPECT_EQ(next_frame_size(stream), cv::Size(640, 480));
  const CameraInfo info = stream.info();
  EXPECT_EQ(info.notice, CaptureNotice::ModeNotOffered);
  EXPECT_EQ(info.asked, gone);
  EXPECT_EQ(info.mode, kVgaYuyv);
}

TEST(CaptureModes, AnotherModeReopensTheCameraInIt) {
  FakeCameras rig;
  rig.add(0, webcam());
  CaptureThread stream(rig.factory(), 0, system_clock(), quick());
  EXPECT_EQ(next_frame_size(stream), cv::Size(640, 480));
  // Read before the request: taken afterwards, it might already include the change, and the wait
  // below would then see no difference.
  const unsigned serial = stream.info_serial();
  stream.request_mode(kHdMjpeg);
  ASSERT_TRUE(eventually([&] { return stream.info_serial() != serial; }));
  // Frames read before the change may still be in the slot; the new size follows.
  ASSERT_TRUE(eventually([&] {
    const Grab grab = stream.take();
    return grab.outcome == Grab::NewFrame && grab.frame.image.cols == 1280;
  }));
  EXPECT_EQ(stream.info().mode, kHdMjpeg);
  // One handle means the capture in the old mode was released, not left open beside the new one.
  EXPECT_EQ(rig.open_handles(), 1);
}

TEST(CaptureBandwidth, NoRoomForTheStreamSwitchesToMjpegAtTheSameSize) {
  FakeCameras rig;
  FakeDevice device = webcam();
  // Blocks the default mode's format only, which leaves 640x480 MJPG as the way out at the same
  // size.
  device.no_bandwidth = {"YUYV"};
  rig.add(0, device);
  CaptureThread stream(rig.factory(), 0, system_clock(), quick());
  EXPECT_EQ(next_frame_size(stream), cv::Size(640, 480));
  const CameraInfo info = stream.info();
  EXPECT_EQ(info.mode, kVgaMjpeg);
  EXPECT_EQ(info.notice, CaptureNotice::SwitchedToMjpeg);
}

TEST(CaptureBandwidth, WhenNothingFitsTheThreadStopsTryingUntilAskedForAnotherMode) {
  FakeCameras rig;
  FakeDevice device = webcam();
  device.no_bandwidth = {"YUYV", "MJPG"};
  rig.add(0, device);
  CaptureThread stream(rig.factory(), 0, system_clock(), quick());
  ASSERT_TRUE(eventually([&] { return stream.info().notice == CaptureNotice::NoBandwidth; }));
  EXPECT_EQ(stream.take().outcome, Grab::Failed);
  EXPECT_EQ(rig.open_handles(), 0) << "the device is let go while nothing fits";
  // Counted once the notice is up, so the attempts that led to giving up are included. With a 5 ms
  // reopen period, the 100 ms sleep would leave room for about 20 more.
  const int opens = rig.created();
  // Retrying would reopen every 5 ms here.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rig.created(), opens) << "the thread kept trying a bus that has no room";

  // The user frees the bus (another camera stopped) and picks the default again.
  rig.change(0, [](FakeDevice& d) { d.no_bandwidth.clear(); });
  // No mode means the default, YUYV at 640x480. The request has to follow the clearing of
  // no_bandwidth, or the thread could meet the full bus again.
  stream.request_mode(std::nullopt);
  EXPECT_EQ(next_frame_size(stream), cv::Size(640, 480));
  EXPECT_EQ(stream.info().notice, CaptureNotice::None);
}

TEST(CaptureBandwidth, ACameraWithoutMjpegGivesUpAtOnce) {
  FakeCameras rig;
  FakeDevice device;
  device.no_bandwidth = {"YUYV"};  // and no modes to switch to
  rig.add(0, device);
  CaptureThread stream(rig.factory(), 0, system_clock(), quick());
  ASSERT_TRUE(eventually([&] { return stream.info().notice == CaptureNotice::NoBandwidth; }));
  // A single capture created: with no MJPG mode listed there is neither a second opening in
  // another format nor a retry.
  EXPECT_EQ(rig.created(), 1);
}

}  // namespace
}  // namespace orvanta
