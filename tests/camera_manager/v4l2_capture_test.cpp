// SPDX-License-Identifier: GPL-2.0-or-later
// The V4L2 capture against the virtual cameras (preloaded), which answer as UVC webcams do:
// metadata nodes between picture nodes, several modes, the nearest mode for a request, and a
// USB bus that refuses a stream it has no room for.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "camera_manager/camera_manager.h"
#include "camera_manager/capture_thread.h"
#include "camera_manager/jpeg_yuv.h"
#include "camera_manager/v4l2_capture.h"
#include "chunk_files/chunk_names.h"
#include "chunk_files/timing_file.h"
#include "media/pixels.h"
#include "mp4/finaliser.h"
#include "mp4/mp4_reader.h"
#include "mp4/mp4_writer.h"
#include "recorder/recorder.h"
#include "support/fake_capture.h"
#include "support/temp_dir.h"
#include "support/video_probe.h"
#include "vcam_marks.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvanta {
namespace {

using test::eventually;

// Two YUYV 640x480@30 streams (18,432,000 bytes a second each) and one MJPEG stream of that
// size (an eighth of it) fit; nothing more.
constexpr long long kBus = 40000000;

std::string control_dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/orvanta-v4l2-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// The virtual cameras read their configuration at the first open of a device path.
const bool kRig = [] {
  ::setenv(
      "ORVANTA_VCAM",
      "0:uvc,1:meta,2:uvc,3:meta,4:uvc,5:meta,6:640x480@30,7:meta,9:uvc,10:meta,20:uvc,"
      "21:meta,33:uvc,40:uvc,41:640x480@30+1280x720@30:h264,50:640x480@30+64x48@30:bgr24,63:uvc",
      1);
  ::setenv("ORVANTA_VCAM_BUS", std::to_string(kBus).c_str(), 1);
  ::setenv("ORVANTA_VCAM_CONTROL", control_dir().c_str(), 1);
  return true;
}();

const CameraMode kVgaYuyv{640, 480, 30, "YUYV"};
const CameraMode kVgaMjpeg{640, 480, 30, "MJPG"};
const CameraMode kFullHdMjpeg{1920, 1080, 30, "MJPG"};

std::vector<int> indices(const std::vector<FoundCamera>& found) {
  std::vector<int> out;
  for (const FoundCamera& camera : found) out.push_back(camera.index);
  return out;
}

TEST(V4l2Discovery, FindsPictureNodesNotMetadataNodesAcrossGapsAndStopsAtEight) {
  const std::vector<FoundCamera> found = find_cameras(platform_capture_factory());
  EXPECT_EQ(indices(found), (std::vector<int>{0, 2, 4, 6, 9, 20, 33, 40}));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].name, "Orvanta Virtual Camera 0");
  EXPECT_EQ(indices(find_cameras(platform_capture_factory(), 64, 20)).back(), 63);
}

TEST(V4l2Capture, MetadataNodeAndMissingNodeAreNoCameras) {
  V4l2Capture metadata(1);
  EXPECT_FALSE(metadata.isOpened());
  V4l2Capture missing(8);
  EXPECT_FALSE(missing.isOpened());
  EXPECT_EQ(missing.error(), CaptureError::Gone);
}

TEST(V4l2Capture, ListsTheModesAndStartsInTheLibrarysDefault) {
  V4l2Capture cap(0);
  ASSERT_TRUE(cap.isOpened());
  EXPECT_EQ(cap.name(), "Orvanta Virtual Camera 0");
  EXPECT_EQ(
      cap.modes(),
      (std::vector<CameraMode>{
          kVgaYuyv, {1280, 720, 10, "YUYV"}, kVgaMjpeg, {1280, 720, 30, "MJPG"}, kFullHdMjpeg}));
  EXPECT_EQ(cap.mode(), kVgaYuyv);
  cv::Mat frame;
  ASSERT_TRUE(cap.read(frame));
  EXPECT_EQ(picture_size(frame), cv::Size(640, 480));
  EXPECT_EQ(pixel_format(frame), PixelFormat::Yuyv) << "a YUYV stream is handed on as it comes";
}

// A tiny BGR mode beside YUYV 640x480 is no reason to open at 64x48.
TEST(V4l2Capture, OpensAtVgaWhenAnotherFormatOffersOnlyATinySize) {
  V4l2Capture cap(50);
  ASSERT_TRUE(cap.isOpened());
  EXPECT_EQ(cap.modes(), (std::vector<CameraMode>{kVgaYuyv, {64, 48, 30, "BGR3"}}));
  EXPECT_EQ(cap.mode(), kVgaYuyv);
  cv::Mat frame;
  ASSERT_TRUE(cap.read(frame));
  EXPECT_EQ(picture_size(frame), cv::Size(640, 480));
}

// Frames share a few buffers, which are filled again once let go: one still held anywhere is
// never written into.
TEST(V4l2Capture, HeldFramesKeepTheirPixelsWhileLaterFramesArrive) {
  V4l2Capture cap(0);
  std::vector<cv::Mat> held, copies;
  for (int i = 0; i < 3; ++i) {
    cv::Mat frame;
    ASSERT_TRUE(cap.read(frame));
    held.push_back(frame);
    copies.push_back(frame.clone());
  }
  std::set<const uchar*> used;
  for (int i = 0; i < 6; ++i) {
    cv::Mat frame;
    ASSERT_TRUE(cap.read(frame));
    used.insert(frame.data);
  }
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(cv::norm(held[i], copies[i], cv::NORM_INF), 0.0) << "frame " << i << " overwritten";
    EXPECT_EQ(used.count(held[i].data), 0u) << "frame " << i;
  }
  EXPECT_GT(cv::norm(copies[0], copies[2], cv::NORM_INF), 0.0) << "the frames differ";
}

TEST(V4l2Capture, SetsAnOfferedModeAndRefusesWhatTheDriverWouldSubstitute) {
  V4l2Capture cap(2);
  ASSERT_TRUE(cap.set_mode(kFullHdMjpeg));
  cv::Mat frame;
  ASSERT_TRUE(cap.read(frame));
  EXPECT_EQ(picture_size(frame), cv::Size(1920, 1080));
  EXPECT_EQ(pixel_format(frame), JpegToYuv::available() ? PixelFormat::I420 : PixelFormat::Bgr)
      << "MJPEG is decoded, straight to I420 where the build can";
  EXPECT_EQ(cap.fps(), 30);

  // The driver gives its nearest size (1280x720) and its nearest rate (10 fps for 1280x720
  // YUYV): not what was asked, so the capture stays as it was.
  EXPECT_FALSE(cap.set_mode({1000, 700, 30, "YUYV"}));
  EXPECT_FALSE(cap.set_mode({1280, 720, 30, "YUYV"}));
  EXPECT_EQ(cap.mode(), kFullHdMjpeg);
  ASSERT_TRUE(cap.set_mode({1280, 720, 10, "YUYV"}));
  ASSERT_TRUE(cap.read(frame));
  EXPECT_EQ(picture_size(frame), cv::Size(1280, 720));
}

TEST(V4l2Bandwidth, ThirdUncompressedStreamIsRefusedForLackOfBandwidth) {
  V4l2Capture first(0), second(2), third(4);
  cv::Mat frame;
  ASSERT_TRUE(first.read(frame));
  ASSERT_TRUE(second.read(frame));
  EXPECT_FALSE(third.read(frame));
  EXPECT_EQ(third.error(), CaptureError::NoBandwidth);
  // The same size in MJPEG fits.
  ASSERT_TRUE(third.set_mode(kVgaMjpeg));
  ASSERT_TRUE(third.read(frame));
  EXPECT_EQ(picture_size(frame), cv::Size(640, 480));
  // A stream that stops gives its bandwidth back.
  first.release();
  V4l2Capture fourth(9);
  EXPECT_TRUE(fourth.read(frame));
}

TEST(V4l2Bandwidth, CaptureThreadFallsBackToMjpegAndGivesUpWhenNothingFits) {
  V4l2Capture first(0), second(2);
  cv::Mat frame;
  ASSERT_TRUE(first.read(frame));
  ASSERT_TRUE(second.read(frame));

  CaptureThread switched(platform_capture_factory(), 4);
  ASSERT_TRUE(eventually([&] { return switched.take().outcome == Grab::NewFrame; }));
  EXPECT_EQ(switched.info().notice, CaptureNotice::SwitchedToMjpeg);
  EXPECT_EQ(switched.info().mode, kVgaMjpeg);

  // A camera without MJPEG, and a second MJPEG stream, find no room.
  CaptureThread yuyv_only(platform_capture_factory(), 6);
  CaptureThread another(platform_capture_factory(), 9);
  ASSERT_TRUE(eventually([&] {
    return yuyv_only.info().notice == CaptureNotice::NoBandwidth &&
           another.info().notice == CaptureNotice::NoBandwidth;
  }));
  EXPECT_EQ(yuyv_only.take().outcome, Grab::Failed);

  // Room again, and the user asks: the camera streams.
  first.release();
  yuyv_only.request_mode(std::nullopt);
  ASSERT_TRUE(eventually([&] { return yuyv_only.take().outcome == Grab::NewFrame; }));
}

// Keeps the size of every frame it is handed; takes the frames captured in every other
// 50 ms, as the recorder takes only the frames its files show.
class SizeSink : public FrameSink {
 public:
  void put(const Frame& frame) override {
    std::lock_guard<std::mutex> hold(mutex_);
    sizes_.push_back(picture_size(frame.image));
  }
  bool takes(SteadyTime captured_at, SteadyDuration) const override {
    return captured_at.time_since_epoch() / std::chrono::milliseconds(50) % 2 == 0;
  }
  std::vector<cv::Size> sizes() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return sizes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<cv::Size> sizes_;
};

// An MJPEG camera's pictures are decoded as small as the tile shows them, or not at all while
// nothing shows them; whatever takes frames (the recorder) gets the frames it takes whole, and
// only those, the display with them; the enlarged view gets them all whole.
TEST(V4l2Capture, MjpegPicturesAreDecodedNoLargerThanShownAndWholeForWhatTakesThem) {
  if (!JpegToYuv::available()) GTEST_SKIP() << "built without TurboJPEG";
  const CameraMode hd{1280, 720, 30, "MJPG"};
  auto route = std::make_shared<FrameRoute>();
  route->set_label("Gate");
  route->set_shown({PictureNeed::AtLeast, {480, 270}});
  CaptureThread stream(platform_capture_factory(), 33, system_clock(), ReopenPolicy{}, route, hd);
  ASSERT_TRUE(stream.opened());
  const auto next_picture = [&](cv::Size size) {
    return eventually([&] {
      const Grab grab = stream.take();
      return grab.outcome == Grab::NewFrame && picture_size(grab.frame.image) == size;
    });
  };
  EXPECT_TRUE(next_picture({640, 360})) << "half size fills a 480x270 tile";

  auto sink = std::make_shared<SizeSink>();
  route->add_sink(sink);
  ASSERT_TRUE(eventually([&] { return sink->sizes().size() >= 6; }));
  EXPECT_TRUE(next_picture({1280, 720})) << "the display too, with the frames the sink takes";
  EXPECT_TRUE(next_picture({640, 360})) << "and small between them";
  route->remove_sink(sink.get());
  for (const cv::Size& size : sink->sizes()) EXPECT_EQ(size, cv::Size(1280, 720));

  route->set_shown({PictureNeed::Nothing, {}});
  EXPECT_TRUE(next_picture({0, 0})) << "frames still come, without pictures";
  route->keep_plain(true);
  ASSERT_TRUE(eventually([&] {
    const Grab grab = stream.take();
    return grab.outcome == Grab::NewFrame &&
           picture_size(grab.frame.plain) == cv::Size(1280, 720) &&
           picture_size(grab.frame.image) == cv::Size(1280, 720);
  })) << "the enlarged view's picture is whole";
}

// A JPEG decoded smaller is kept until the next frame has come, to be made whole after all
// if it is wanted; one decoded whole, or made again once, is not kept.
TEST(V4l2Capture, TheFrameBeforeTheLastIsMadeWholeAgainWhenItWasMadeSmaller) {
  if (!JpegToYuv::available()) GTEST_SKIP() << "built without TurboJPEG";
  V4l2Capture cap(33);
  ASSERT_TRUE(cap.set_mode({1280, 720, 30, "MJPG"}));
  PictureNeed need{PictureNeed::AtLeast, {320, 180}};
  cap.set_picture_need([&] { return need; });
  cv::Mat frame, again;
  ASSERT_TRUE(cap.read(frame));
  EXPECT_EQ(picture_size(frame), cv::Size(320, 180));
  need = PictureNeed{};
  ASSERT_TRUE(cap.read(frame));
  EXPECT_EQ(picture_size(frame), cv::Size(1280, 720));
  ASSERT_TRUE(cap.previous_whole(again));
  EXPECT_EQ(picture_size(again), cv::Size(1280, 720));
  EXPECT_EQ(pixel_format(again), PixelFormat::I420);
  EXPECT_FALSE(cap.previous_whole(again)) << "made again once";
  ASSERT_TRUE(cap.read(frame));
  EXPECT_FALSE(cap.previous_whole(again)) << "the frame before was made whole";
}

TEST(V4l2Capture, InterruptEndsAReadThatWaitsForAStalledCamera) {
  const std::string stall = control_dir() + "/video20.stall";
  std::ofstream(stall).put('\n');
  V4l2Capture cap(20);
  auto read = std::async(std::launch::async, [&] {
    cv::Mat frame;
    return cap.read(frame);
  });
  // The read is waiting in poll() (it would give up after kFrameWaitMs on its own).
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_TRUE(cap.interrupt());
  ASSERT_EQ(read.wait_for(std::chrono::milliseconds(V4l2Capture::kFrameWaitMs / 2)),
            std::future_status::ready);
  EXPECT_FALSE(read.get());
  std::remove(stall.c_str());
}

TEST(V4l2Capture, CountsTheFramesTheCameraDroppedFromItsSequenceNumbers) {
  V4l2Capture cap(33);
  cv::Mat frame;
  ASSERT_TRUE(cap.read(frame));
  EXPECT_EQ(cap.dropped_frames(), 0u);
  // Four buffers hold four frames; the camera drops what comes while none is free.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(cap.read(frame));
  EXPECT_GE(cap.dropped_frames(), 3u);
}

const CameraControl* find_control(const std::vector<CameraControl>& controls,
                                  const std::string& name) {
  for (const CameraControl& control : controls)
    if (control.name == name) return &control;
  return nullptr;
}

TEST(V4l2Controls, ListsGroupsMenusAndAutomaticPairsAndSetsAutomaticModesFirst) {
  V4l2Capture cap(40);
  ASSERT_TRUE(cap.isOpened());
  const std::vector<CameraControl> controls = cap.controls();
  const CameraControl* brightness = find_control(controls, "brightness");
  const CameraControl* exposure = find_control(controls, "auto_exposure");
  const CameraControl* time = find_control(controls, "exposure_time_absolute");
  const CameraControl* priority = find_control(controls, "exposure_dynamic_framerate");
  ASSERT_TRUE(brightness && exposure && time && priority);
  EXPECT_EQ(brightness->group, "User Controls");
  EXPECT_EQ(brightness->type, CameraControl::Type::Integer);
  EXPECT_EQ(brightness->minimum, -64);
  EXPECT_EQ(exposure->group, "Camera Controls");
  EXPECT_EQ(exposure->type, CameraControl::Type::Menu);
  EXPECT_TRUE(exposure->is_auto);
  EXPECT_EQ(exposure->menu, (std::vector<std::pair<std::int32_t, std::string>>{
                                {1, "Manual Mode"}, {3, "Aperture Priority Mode"}}));
  EXPECT_TRUE(time->inactive) << "a manual value waits while its automatic mode is on";
  EXPECT_EQ(priority->id, DYNAMIC_FRAMERATE_ID);
  EXPECT_FALSE(cap.set_control(time->id, 500));

  const ControlsSet set = apply_controls(
      cap, {{"exposure_time_absolute", 500}, {"auto_exposure", 1}, {"brightness", 99}});
  EXPECT_EQ(set.refused, (ControlValues{{"brightness", 64}}));
  EXPECT_EQ(find_control(set.controls, "exposure_time_absolute")->value, 500);
  EXPECT_FALSE(find_control(set.controls, "exposure_time_absolute")->inactive);
  EXPECT_EQ(find_control(set.controls, "exposure_dynamic_framerate")->value, 0);
}

// In dim light a webcam lengthens its exposure, and with it the frame period, while auto
// exposure priority lets it.
TEST(V4l2Controls, DimLightHalvesTheFrameRateOnlyWhileExposurePriorityIsOn) {
  std::ofstream(control_dir() + "/video9.dim") << "";
  V4l2Capture cap(9);
  const CameraControl* priority = find_control(cap.controls(), "exposure_dynamic_framerate");
  ASSERT_TRUE(priority);
  const auto frames_in_a_second = [&] {
    cv::Mat frame;
    EXPECT_TRUE(cap.read(frame));  // the stream runs: frames come at the sensor's pace now
    int frames = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end && cap.read(frame)) ++frames;
    return frames;
  };
  ASSERT_TRUE(cap.set_control(priority->id, 1));
  EXPECT_LE(frames_in_a_second(), 18);
  ASSERT_TRUE(cap.set_control(priority->id, 0));
  EXPECT_GE(frames_in_a_second(), 25);
  std::remove((control_dir() + "/video9.dim").c_str());
}

// Keeps every packet it is handed, and the size of each picture that came with one. It copies
// packets, as the recorder does under "camera".
class PacketSpy : public FrameSink {
 public:
  void put(const Frame& frame) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (frame.packet) {
      packets_.push_back(frame.packet);
      sequences_.push_back(frame.timing.sequence);
    }
    sizes_.push_back(picture_size(frame.image));
  }
  // The driver's number of each packet's frame.
  std::vector<std::int64_t> sequences() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return sequences_;
  }
  bool copies_packets() const override { return true; }
  std::vector<CameraPacketRef> packets() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return packets_;
  }
  std::vector<cv::Size> sizes() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return sizes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CameraPacketRef> packets_;
  std::vector<std::int64_t> sequences_;
  std::vector<cv::Size> sizes_;
};

// "camera" with an MJPEG camera at 720p: the recorder copies the camera's own JPEGs, so the
// pictures are decoded at the tile's half size but for the few a second the activity scores
// need whole (CameraRecorder::PICTURE_SLOTS). Every packet
// of the file is, byte for byte, a JPEG the camera sent (its marks say which), in the order it
// sent them, at 20 a second.
TEST(V4l2Capture, CopiesTheCamerasOwnJpegsIntoTheRecordingDecodingFewWhole) {
  const CameraMode hd{1280, 720, 30, "MJPG"};
  test::TempDir tmp;
  auto route = std::make_shared<FrameRoute>();
  route->set_label("Gate");
  route->set_shown({PictureNeed::Nothing, {}});
  CaptureThread stream(platform_capture_factory(), 40, system_clock(), ReopenPolicy{}, route, hd);
  ASSERT_TRUE(stream.opened());
  ASSERT_EQ(stream.info().mode, hd);

  auto spy = std::make_shared<PacketSpy>();
  Finaliser finaliser;
  auto recorder = std::make_shared<CameraRecorder>(
      (tmp.path() / "rec").string(), 40, 1, 60, "mp4v", 20.0, system_clock(),
      mp4_storage(20.0, "", "", VideoCodec::Camera), finaliser.hook());
  recorder->copy_camera_packets(true);
  recorder->start();
  route->add_sink(spy);  // first: it sees every frame before the recorder does
  route->add_sink(recorder);
  ASSERT_TRUE(eventually([&] { return spy->packets().size() >= 75; }, 10000));
  route->remove_sink(recorder.get());
  recorder->stop();
  EXPECT_FALSE(recorder->error());
  EXPECT_EQ(recorder->encoder(), COPIED_MJPEG);
  route->remove_sink(spy.get());
  finaliser.wait_idle();

  // Whole only for the few pictures a second the activity scores are made from.
  const std::vector<cv::Size> sizes = spy->sizes();
  const auto whole = std::count(sizes.begin(), sizes.end(), cv::Size(1280, 720));
  EXPECT_GT(whole, 0);
  EXPECT_LT(whole, static_cast<long>(sizes.size()) / 2) << "decoded whole for the file";
  const std::vector<CameraPacketRef> sent = spy->packets();
  const auto files = tmp.files_but_timing("rec");
  ASSERT_EQ(files.size(), 1u);
  Mp4Reader reader = Mp4Reader::open(files.front().string());
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader.video()->codec_id, AV_CODEC_ID_MJPEG);
  // The caption the camera's pictures have burned in everywhere else goes beside them.
  EXPECT_EQ(reader.tag(CAPTION_LINE_TAG), std::optional<std::string>("Gate | 1280x720 | 30FPS"));
  AVPacket* packet = av_packet_alloc();
  std::size_t at = 0;  // where in what was sent the last packet was found
  int packets = 0, distinct = 0;
  long last_mark = -1;
  while (reader.read_video(packet)) {
    ++packets;
    const std::vector<std::uint8_t> bytes(packet->data, packet->data + packet->size);
    std::size_t found = at;
    while (found < sent.size() && sent[found]->bytes != bytes) ++found;
    ASSERT_LT(found, sent.size()) << "packet " << packets
                                  << " is no JPEG the camera sent, or out of order";
    EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
    distinct += packets == 1 || found != at;
    at = found;
    if (packets % 10 == 1) {
      const vcam::Marks marks = vcam::read_marks(cv::imdecode(cv::Mat(bytes), cv::IMREAD_COLOR));
      ASSERT_TRUE(marks.ok);
      EXPECT_EQ(marks.index, 40 % 16);  // the marks hold four bits of it
      EXPECT_GT(marks.frame, last_mark);
      last_mark = marks.frame;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // 30 frames a second into 20 slots: the slots take distinct frames, a few the one before.
  EXPECT_GE(packets, 40);
  EXPECT_GT(distinct, packets * 3 / 4);
  if (const auto probe = test::ffprobe(files.front().string())) {
    EXPECT_EQ(probe->codec, "mjpeg");
    EXPECT_EQ(probe->rate, "20/1");
    EXPECT_EQ(probe->frames, packets);
    EXPECT_NEAR(probe->duration, packets / 20.0, 0.051);
  }
}

// An access unit as MP4 stores it: each NAL unit behind its length (four bytes, big-endian)
// instead of a start code.
std::vector<std::uint8_t> length_prefixed(const std::vector<std::uint8_t>& annex_b) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= annex_b.size(); ++i)
    if (annex_b[i] == 0 && annex_b[i + 1] == 0 && annex_b[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : annex_b.size();
    while (k + 1 < starts.size() && end > starts[k] && annex_b[end - 1] == 0) --end;
    const auto n = static_cast<std::uint32_t>(end - starts[k]);
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), annex_b.begin() + static_cast<std::ptrdiff_t>(starts[k]),
               annex_b.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

// "camera" with a camera that sends H.264: every access unit it sends goes into the file, byte
// for byte (as MP4 stores NAL units) and in order, each at its own time at the camera's 30 a
// second, the file beginning with a keyframe; the file decodes, and its pictures are the
// camera's frames (their marks say which).
TEST(V4l2Capture, CopiesEveryAccessUnitOfTheCamerasOwnH264Stream) {
  const CameraMode hd{1280, 720, 30, "H264"};
  test::TempDir tmp;
  auto route = std::make_shared<FrameRoute>();
  route->set_label("Gate");
  route->set_shown({PictureNeed::AtLeast, {640, 360}});
  CaptureThread stream(platform_capture_factory(), 41, system_clock(), ReopenPolicy{}, route, hd);
  ASSERT_TRUE(stream.opened());
  ASSERT_EQ(stream.info().mode, hd);
  // The live view decodes the stream, at the tile's size.
  EXPECT_TRUE(eventually([&] {
    const Grab grab = stream.take();
    return grab.outcome == Grab::NewFrame && picture_size(grab.frame.image) == cv::Size(640, 360);
  })) << "half size fills a 640x360 tile";

  auto spy = std::make_shared<PacketSpy>();
  Finaliser finaliser;
  auto recorder = std::make_shared<CameraRecorder>(
      (tmp.path() / "rec").string(), 41, 1, 60, "mp4v", 20.0, system_clock(),
      mp4_storage(20.0, "", "", VideoCodec::Camera), finaliser.hook());
  recorder->copy_camera_packets(true);
  recorder->start();
  route->add_sink(spy);  // first: it sees every access unit before the recorder does
  route->add_sink(recorder);
  ASSERT_TRUE(eventually([&] { return spy->packets().size() >= 90; }, 10000));
  route->remove_sink(recorder.get());
  recorder->stop();
  EXPECT_FALSE(recorder->error());
  EXPECT_EQ(recorder->encoder(), COPIED_H264);
  route->remove_sink(spy.get());
  finaliser.wait_idle();

  const std::vector<CameraPacketRef> sent = spy->packets();
  const std::vector<std::int64_t> sequences = spy->sequences();
  const auto files = tmp.files_but_timing("rec");
  ASSERT_EQ(files.size(), 1u);
  Mp4Reader reader = Mp4Reader::open(files.front().string());
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader.video()->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(reader.tag(CAPTION_LINE_TAG), std::optional<std::string>("Gate | 1280x720 | 30FPS"));
  AVPacket* packet = av_packet_alloc();
  std::optional<std::size_t> at;  // the access unit sent that the file's last packet is
  int packets = 0;
  std::int64_t last_pts = -1;
  std::vector<std::int64_t> sequences_in_file;  // the driver's numbers of the file's packets
  while (reader.read_video(packet)) {
    const std::vector<std::uint8_t> bytes(packet->data, packet->data + packet->size);
    if (!at) {
      // The file begins at a keyframe the camera sent...
      std::size_t found = 0;
      while (found < sent.size() && length_prefixed(sent[found]->bytes) != bytes) ++found;
      ASSERT_LT(found, sent.size()) << "the file's first packet is none the camera sent";
      EXPECT_TRUE(sent[found]->key);
      EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
      at = found;
    } else {
      // ... and goes on with every access unit after it, none left out, none repeated.
      ++*at;
      ASSERT_LT(*at, sent.size());
      ASSERT_EQ(length_prefixed(sent[*at]->bytes), bytes) << "packet " << packets;
      EXPECT_EQ((packet->flags & AV_PKT_FLAG_KEY) != 0, sent[*at]->key) << packets;
    }
    EXPECT_GT(packet->pts, last_pts) << packets;
    last_pts = packet->pts;
    sequences_in_file.push_back(sequences.at(*at));
    ++packets;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  EXPECT_GE(packets, 45);
  // Beside it, one timing line an access unit, numbered by its place in the file, with the
  // driver's number and time of its frame.
  const TimingTable timing = read_timing(files.front().string());
  ASSERT_TRUE(timing.valid);
  ASSERT_EQ(static_cast<int>(timing.lines.size()), packets);
  for (std::size_t k = 0; k < timing.lines.size(); ++k) {
    const TimingSlot& line = timing.lines[k];
    EXPECT_EQ(line.slot, static_cast<std::int64_t>(k));
    EXPECT_EQ(line.sequence, sequences_in_file[k]) << k;
    EXPECT_GE(line.sequence, 0) << k;
    EXPECT_FALSE(line.repeat) << k;
    if (k > 0) {
      EXPECT_GT(line.monotonic_us, timing.lines[k - 1].monotonic_us) << k;
    }
  }
  EXPECT_TRUE(timing.dropped) << "the file's last line, written as it closed";
  const std::vector<cv::Mat> pictures = test::decode_frames(files.front().string());
  ASSERT_EQ(static_cast<int>(pictures.size()), packets) << "every access unit decodes";
  long last_mark = -1;
  for (std::size_t k = 0; k < pictures.size(); k += 7) {
    const vcam::Marks marks = vcam::read_marks(pictures[k]);
    ASSERT_TRUE(marks.ok) << k;
    EXPECT_EQ(marks.index, 41 % 16);
    EXPECT_GT(marks.frame, last_mark);
    last_mark = marks.frame;
  }
  if (const auto probe = test::ffprobe(files.front().string())) {
    EXPECT_EQ(probe->codec, "h264");
    EXPECT_EQ(probe->frames, packets);
    // At the camera's rate, not at 20 a second.
    EXPECT_NEAR(probe->duration, packets / 30.0, 0.1);
  }
}

}  // namespace
}  // namespace orvanta
