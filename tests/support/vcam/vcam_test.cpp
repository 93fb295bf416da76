// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual camera rig, seen through OpenCV's real V4L2 backend and through raw V4L2 calls.
// Runs with liborvanta_vcam preloaded; the device list is set below, before any device opens.

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "vcam_marks.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace fs = std::filesystem;

namespace {

// Control folder of this process, made before the first device opens and removed at exit.
class ControlDir {
 public:
  ControlDir() {
    std::string templ = (fs::temp_directory_path() / "vcam_test_XXXXXX").string();
    if (mkdtemp(templ.data())) path_ = templ;
    setenv("ORVANTA_VCAM",
           "0:640x480@30:yuyv,2:320x240@15:bgr24,4:1280x720@30:mjpeg,6:640x480@30:h264", 1);
    setenv("ORVANTA_VCAM_CONTROL", path_.c_str(), 1);
    // OpenCV waits this many seconds in select() before it gives up on a silent device.
    setenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", "1", 1);
  }
  ~ControlDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  fs::path file(int index, const char* what) const {
    return path_ / ("video" + std::to_string(index) + "." + what);
  }

 private:
  fs::path path_;
};

// A local static is built on the first call, so it is ready even when a global in this file asks
// for it before main, and it is destroyed at normal exit.
const ControlDir& control() {
  static const ControlDir dir;
  return dir;
}
// The comma expression runs control() for its side effects while globals are initialised. That
// puts the environment variables in place before gtest starts a test; the stored true means
// nothing by itself.
const bool configured_before_tests = (control(), true);

// Creates a control file for the length of a scope.
class ControlFile {
 public:
  // The stream is a temporary and closes at the end of the statement, so the file already exists
  // on disk when the next line of a test runs.
  ControlFile(int index, const char* what) : path_(control().file(index, what)) {
    std::ofstream(path_).put('\n');
  }
  // Tests may call remove() early to end the condition. Removing a file that is already gone is no
  // error, so this second call does nothing.
  ~ControlFile() { remove(); }
  void remove() {
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  fs::path path_;
};

// What a test expects of one device. fourcc is the pixel format before OpenCV converts it; frames
// from read() are BGR whatever it says.
struct DeviceMode {
  int index;
  int width;
  int height;
  double fps;
  int fourcc;
};

// gtest finds this through the argument's type and uses it in failure messages, giving for example
// "video2 320x240@15".
void PrintTo(const DeviceMode& m, std::ostream* os) {
  *os << "video" << m.index << " " << m.width << "x" << m.height << "@" << m.fps;
}

const DeviceMode kDevices[] = {
    {0, 640, 480, 30, cv::VideoWriter::fourcc('Y', 'U', 'Y', 'V')},
    {2, 320, 240, 15, cv::VideoWriter::fourcc('B', 'G', 'R', '3')},
    // Compressed, as webcams deliver 720p and 1080p: OpenCV decodes each frame on read().
    {4, 1280, 720, 30, cv::VideoWriter::fourcc('M', 'J', 'P', 'G')},
};

// Every case needs the library preloaded (ctest does it); say so instead of failing obscurely.
class VirtualCamera : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so a missing library gives this one
  // message instead of a string of later failures.
  void SetUp() override {
    ASSERT_EQ(::access("/dev/video0", F_OK), 0)
        << "no virtual cameras: run with LD_PRELOAD=<build>/tests/support/vcam/liborvanta_vcam.so";
  }
};
using VirtualCameraDevice = VirtualCamera;
using VcamMarks = VirtualCamera;

// A failed read gives default marks, with ok false and index -1, so callers need to check ok
// alone. The frame goes back through the reference for checks of its size and type.
vcam::Marks read_marked(cv::VideoCapture& cap, cv::Mat& frame) {
  if (!cap.read(frame)) return {};
  return vcam::read_marks(frame);
}

class DeviceModes : public VirtualCamera, public ::testing::WithParamInterface<DeviceMode> {};

TEST_P(DeviceModes, OpensWithItsModeAndDeliversMarkedFrames) {
  const DeviceMode mode = GetParam();
  cv::VideoCapture cap(mode.index, cv::CAP_V4L2);
  ASSERT_TRUE(cap.isOpened());
  EXPECT_NEAR(cap.get(cv::CAP_PROP_FPS), mode.fps, 0.01);
  EXPECT_EQ(static_cast<int>(cap.get(cv::CAP_PROP_FOURCC)), mode.fourcc);
  EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_WIDTH), mode.width);
  EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_HEIGHT), mode.height);

  cv::Mat frame;
  // With -1 the first pass just records a number, since the count need not start at 0. After that
  // a step of exactly 1 shows that no frame was lost or repeated between two reads.
  long previous = -1;
  for (int i = 0; i < 5; ++i) {
    const vcam::Marks marks = read_marked(cap, frame);
    ASSERT_EQ(frame.size(), cv::Size(mode.width, mode.height));
    ASSERT_EQ(frame.type(), CV_8UC3);
    ASSERT_TRUE(marks.ok) << "frame " << i;
    EXPECT_EQ(marks.index, mode.index);
    if (previous >= 0) {
      EXPECT_EQ(marks.frame, previous + 1);
    }
    previous = marks.frame;
  }
}

TEST_P(DeviceModes, PacesFramesAtItsRate) {
  const DeviceMode mode = GetParam();
  cv::VideoCapture cap(mode.index, cv::CAP_V4L2);
  ASSERT_TRUE(cap.isOpened());
  cv::Mat frame;
  // Reading one frame before the clock starts keeps the time for opening the device and starting
  // the stream out of the measurement.
  ASSERT_TRUE(cap.read(frame));  // the stream is running from here on
  // The count equals the rate, so the loop should take about one second for any mode: 30 reads at
  // 30 fps, 15 reads at 15 fps.
  const int frames = static_cast<int>(mode.fps);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) ASSERT_TRUE(cap.read(frame));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // One second of frames: never much sooner, and not several times later either.
  EXPECT_GT(seconds, 0.85);
  EXPECT_LT(seconds, 4.0);
}

TEST_P(DeviceModes, KeepsItsModeWhenAskedForAnother) {
  const DeviceMode mode = GetParam();
  cv::VideoCapture cap(mode.index, cv::CAP_V4L2);
  ASSERT_TRUE(cap.isOpened());
  cv::Mat frame;
  ASSERT_TRUE(cap.read(frame));
  // OpenCV restarts the stream for a new size; the driver answers with the one mode it has.
  cap.set(cv::CAP_PROP_FRAME_WIDTH, 1920);
  cap.set(cv::CAP_PROP_FRAME_HEIGHT, 1080);
  // The results of the three set() calls are not checked, because what counts is the state
  // afterwards: the old rate, the old size and readable marks.
  cap.set(cv::CAP_PROP_FPS, 60);
  EXPECT_NEAR(cap.get(cv::CAP_PROP_FPS), mode.fps, 0.01);
  const vcam::Marks marks = read_marked(cap, frame);
  EXPECT_EQ(frame.size(), cv::Size(mode.width, mode.height));
  EXPECT_TRUE(marks.ok);
  EXPECT_EQ(marks.index, mode.index);
}

INSTANTIATE_TEST_SUITE_P(VirtualCamera, DeviceModes, ::testing::ValuesIn(kDevices),
                         [](const auto& param_info) {
                           // The index becomes the end of the test name, as in .../video4, so a
                           // single device can be picked with a filter. gtest needs these names to
                           // be unique, so two entries may not share an index.
                           return "video" + std::to_string(param_info.param.index);
                         });

TEST_F(VirtualCamera, IndicesNotConfiguredDoNotExist) {
  for (int index : {1, 3, 7}) {
    cv::VideoCapture cap(index, cv::CAP_V4L2);
    EXPECT_FALSE(cap.isOpened()) << index;
    const std::string path = "/dev/video" + std::to_string(index);
    // Cleared so that the ENOENT below must come from this open and not from an earlier call.
    errno = 0;
    EXPECT_EQ(::open(path.c_str(), O_RDWR), -1) << path;
    EXPECT_EQ(errno, ENOENT) << path;
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << path;
  }
  // The counterpart: a configured device is still visible, so the failures above are not due to
  // the whole rig being absent.
  EXPECT_EQ(::access("/dev/video0", F_OK), 0);
}

TEST_F(VirtualCamera, SuccessiveFramesMoveAndCarryNoise) {
  cv::VideoCapture cap(0, cv::CAP_V4L2);
  ASSERT_TRUE(cap.isOpened());
  cv::Mat a, b, grey_a, grey_b;
  ASSERT_TRUE(cap.read(a));
  ASSERT_TRUE(cap.read(b));
  // Above the marks: the picture itself must change between frames, and differ pixel to
  // pixel within a frame (noise), as an encoder sees from a real sensor.
  const cv::Rect picture(0, 0, a.cols, a.rows - 64);
  cv::cvtColor(a(picture), grey_a, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b(picture), grey_b, cv::COLOR_BGR2GRAY);
  // The L1 norm sums the absolute differences; divided by the area it is the mean change per pixel
  // in grey levels.
  EXPECT_GT(cv::norm(grey_a, grey_b, cv::NORM_L1) / picture.area(), 2.0);
  cv::Mat dx;
  // The horizontal slope is signed, so it is kept as float. An 8-bit result would clip falling
  // edges to 0 and halve the measure.
  cv::Sobel(grey_a, dx, CV_32F, 1, 0);
  EXPECT_GT(cv::mean(cv::abs(dx))[0], 4.0);
}

// videoN.still: frames keep coming at the device's rate, each the same scene (its marks too)
// under fresh noise, until the file goes and the scene moves on.
TEST_F(VirtualCamera, StillDeviceShowsOneSceneUnderFreshNoise) {
  cv::VideoCapture cap(0, cv::CAP_V4L2);
  ASSERT_TRUE(cap.isOpened());
  // The scene without its noise.
  const auto scene = [&](vcam::Marks* marks) {
    cv::Mat frame, grey, smooth;
    EXPECT_TRUE(cap.read(frame));
    *marks = vcam::read_marks(frame);
    cv::cvtColor(frame(cv::Rect(0, 0, frame.cols, frame.rows - 64)), grey, cv::COLOR_BGR2GRAY);
    // A 9x9 mean averages 81 pixels, which cuts independent noise to about a ninth of its spread,
    // while the larger shapes of the scene stay visible.
    cv::blur(grey, smooth, cv::Size(9, 9));
    return smooth;
  };
  // Mean absolute difference per pixel, in grey levels, between two smoothed scenes.
  const auto change = [](const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a, b, cv::NORM_L1) / static_cast<double>(a.total());
  };
  ControlFile still(0, "still");
  vcam::Marks first{}, second{}, moved{};
  // These reads also overwrite first, so the marks compared below come from the next call and not
  // from these.
  for (int i = 0; i < 4; ++i) scene(&first);  // frames drawn before the file was seen
  const cv::Mat a = scene(&first);
  const cv::Mat b = scene(&second);
  EXPECT_LT(change(a, b), 0.5);
  EXPECT_TRUE(first.ok && second.ok);
  // The frame number is part of the scene, so it stands still as well. Equal numbers here do not
  // mean that a read was repeated.
  EXPECT_EQ(first.frame, second.frame);

  still.remove();
  cv::Mat c;
  // Still frames may be waiting in the queue when the file goes, so just the last of four reads is
  // compared.
  for (int i = 0; i < 4; ++i) c = scene(&moved);
  EXPECT_GT(change(b, c), 2.0);
  EXPECT_GT(moved.frame, second.frame);
}

TEST_F(VirtualCamera, StalledDeviceTimesOutUntilTheStallEnds) {
  cv::VideoCapture cap(2, cv::CAP_V4L2);
  ASSERT_TRUE(cap.isOpened());
  cv::Mat frame;
  const vcam::Marks before = read_marked(cap, frame);
  ASSERT_TRUE(before.ok);

  ControlFile stall(2, "stall");
  // Each failing read waits out the one-second select timeout set in ControlDir. The loop stops at
  // the first failure, and six tries leave room for frames queued before the stall.
  bool failed = false;
  for (int i = 0; i < 6 && !failed; ++i)
    failed = !cap.read(frame);  // frames already queued may come first
  EXPECT_TRUE(failed) << "reads went on while the device was stalled";

  stall.remove();
  // The same capture is read again without reopening, so the stream has to survive the stall.
  const vcam::Marks after = read_marked(cap, frame);
  ASSERT_TRUE(after.ok) << "no frame after the stall ended";
  EXPECT_EQ(after.index, 2);
  // Greater, not exactly one more: the loop above may have consumed queued frames.
  EXPECT_GT(after.frame, before.frame);
}

TEST_F(VirtualCamera, VanishedDeviceFailsToOpenAndFailsOpenCaptures) {
  cv::VideoCapture held(0, cv::CAP_V4L2);
  ASSERT_TRUE(held.isOpened());
  cv::Mat frame;
  ASSERT_TRUE(held.read(frame));
  {
    // The device is gone for as long as this object lives; the closing brace of the block plugs it
    // back in.
    ControlFile vanish(0, "vanish");
    cv::VideoCapture fresh(0, cv::CAP_V4L2);
    EXPECT_FALSE(fresh.isOpened());
    EXPECT_NE(::access("/dev/video0", F_OK), 0);
    // The clock covers both reads below. A single wait for the timeout would take a second, so 0.9
    // s for the two together proves that neither waited.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(held.read(frame));
    EXPECT_FALSE(held.read(frame));
    // An unplugged device fails at once instead of running into OpenCV's select timeout.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.9);
    cv::VideoCapture other(2, cv::CAP_V4L2);
    EXPECT_TRUE(other.isOpened() && other.read(frame)) << "only video0 was unplugged";
  }
  // Plugged back in: a new open works, the old handle stays dead as with a real device.
  cv::VideoCapture replugged(0, cv::CAP_V4L2);
  ASSERT_TRUE(replugged.isOpened());
  EXPECT_TRUE(read_marked(replugged, frame).ok);
  EXPECT_FALSE(held.read(frame));
}

TEST_F(VirtualCamera, MarksSurviveAnMpeg4Recording) {
  cv::VideoCapture cap(0, cv::CAP_V4L2);
  ASSERT_TRUE(cap.isOpened());
  // The recording lies in the control folder, so it is removed at exit even when a failed
  // assertion returns before the removal below.
  const fs::path file = control().file(0, "recording.mp4");
  std::vector<long> written;
  {
    // The inner block destroys the writer before the file is read back. An MP4 file gets its index
    // when it is finalised, and without that it could not be opened.
    cv::VideoWriter writer(file.string(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30, cv::Size(640, 480));
    ASSERT_TRUE(writer.isOpened());
    cv::Mat frame;
    for (int i = 0; i < 15; ++i) {
      const vcam::Marks marks = read_marked(cap, frame);
      ASSERT_TRUE(marks.ok);
      // The program burns its caption in before recording; the marks must not mind.
      cv::putText(frame, "Camera 0 640x480 30fps", {10, 25}, cv::FONT_HERSHEY_SIMPLEX, 0.8,
                  {255, 255, 255}, 2, cv::LINE_AA);
      written.push_back(marks.frame);
      writer.write(frame);
    }
  }
  cv::VideoCapture decoded(file.string(), cv::CAP_FFMPEG);
  ASSERT_TRUE(decoded.isOpened());
  std::vector<long> read_back;
  cv::Mat frame;
  while (decoded.read(frame)) {
    const vcam::Marks marks = vcam::read_marks(frame);
    EXPECT_TRUE(marks.ok) << "decoded frame " << read_back.size();
    EXPECT_EQ(marks.index, 0);
    // Pushed even when the marks did not read; the -1 then makes the comparison below fail at that
    // position.
    read_back.push_back(marks.frame);
  }
  // Comparing the whole lists catches frames that were dropped, doubled or put out of order, as
  // well as misread numbers.
  EXPECT_EQ(read_back, written);
  std::error_code ec;
  fs::remove(file, ec);
}

TEST_F(VcamMarks, ImagesWithoutIntactMarksDoNotRead) {
  cv::VideoCapture cap(2, cv::CAP_V4L2);
  ASSERT_TRUE(cap.isOpened());
  cv::Mat frame;
  // After a failed read an empty image is passed on, which read_marks rejects, so the cases below
  // start from a frame known to be good.
  ASSERT_TRUE(vcam::read_marks(cap.read(frame) ? frame : cv::Mat()).ok);

  // For 320x240 the cell is 16 px and the origin (16, 208), found with the same functions the
  // reader uses.
  const int s = vcam_mark_cell(frame.cols, frame.rows);
  int x0 = 0, y0 = 0;
  vcam_mark_origin(frame.cols, frame.rows, &x0, &y0);
  // Works on a copy, so the damage from one case does not reach the next. cell shares its pixels
  // with copy, and inverting it in place therefore changes the copy.
  auto flipped = [&](int row, int col) {
    cv::Mat copy = frame.clone();
    cv::Mat cell = copy(cv::Rect(x0 + col * s, y0 + row * s, s, s));
    cv::bitwise_not(cell, cell);
    return copy;
  };
  cv::Mat noise(frame.size(), CV_8UC3);
  cv::randu(noise, 0, 256);
  cv::Mat grey_cell = frame.clone();
  // A level of 128 lies between the reader's limits of 70 and 185, so the cell counts as neither
  // colour.
  grey_cell(cv::Rect(x0 + 5 * s, y0, s, s)).setTo(cv::Scalar::all(128));

  // The cases reach different exits of read_marks. A flipped guard fails at once. A flipped data
  // cell keeps the guards intact and is caught by the check nibble: cell (0, 1) is bit 0, so index
  // 2 reads as 3, while the stored nibble still belongs to 2. Cell (1, 3) is bit 14 + 3 - 1 = 16,
  // a frame bit.
  const struct {
    const char* name;
    cv::Mat image;
  } cases[] = {
      {"empty", cv::Mat()},
      {"black", cv::Mat(frame.size(), CV_8UC3, cv::Scalar::all(0))},
      {"noise", noise},
      {"left guard flipped", flipped(0, 0)},
      {"right guard flipped", flipped(1, VCAM_MARK_COLS - 1)},
      {"index bit flipped", flipped(0, 1)},
      {"frame bit flipped", flipped(1, 3)},
      {"a cell neither black nor white", grey_cell},
      {"grey image", cv::Mat(frame.size(), CV_8UC1, cv::Scalar(0))},
  };
  for (const auto& c : cases) EXPECT_FALSE(vcam::read_marks(c.image).ok) << c.name;
}

// ---- the device as raw V4L2 calls see it

class RawDevice {
 public:
  // A failed open leaves fd_ at -1, which tests can check through fd(). With O_NONBLOCK a dequeue
  // returns at once when no frame is ready, so next_sequence polls first.
  explicit RawDevice(const char* path, int flags = O_RDWR | O_NONBLOCK)
      : fd_(::open(path, flags)) {}
  ~RawDevice() {
    // maps_ holds what start() had mapped so far, so buffers are released even if it failed
    // halfway.
    for (auto& m : maps_) munmap(m.first, m.second);
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would unmap and close the same resources a second time.
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;
  int fd() const { return fd_; }

  // Requests, maps and queues `count` buffers and starts streaming; false on the first failure.
  bool start(unsigned count) {
    v4l2_requestbuffers req{};
    req.count = count;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (ioctl(fd_, VIDIOC_REQBUFS, &req) != 0) return false;
    // The driver may change req.count to the number it grants, so the loop follows the returned
    // value and not the argument.
    for (unsigned i = 0; i < req.count; ++i) {
      v4l2_buffer buf = buffer(i);
      if (ioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) return false;
      // QUERYBUF has filled in the length and the offset; the offset is how mmap tells one buffer
      // of the device from another.
      void* p = mmap(nullptr, buf.length, PROT_READ, MAP_SHARED, fd_, buf.m.offset);
      if (p == MAP_FAILED) return false;
      // Recorded before queueing, so the destructor also unmaps a buffer that could not be queued.
      maps_.emplace_back(p, buf.length);
      if (ioctl(fd_, VIDIOC_QBUF, &buf) != 0) return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return ioctl(fd_, VIDIOC_STREAMON, &type) == 0;
  }
  // The type and memory fields are needed by each buffer call made here. The index matters for
  // querying and queueing; a dequeue overwrites it with the buffer it hands out.
  static v4l2_buffer buffer(unsigned index = 0) {
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = index;
    return buf;
  }
  // Waits for and dequeues one frame; its sequence number, or -1.
  long next_sequence(v4l2_buffer& buf) {
    // Waits at most two seconds, so a silent device fails the test instead of hanging it. On
    // success buf names the dequeued buffer, and the caller must queue it again to give it back.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return -1;
    buf = buffer();
    if (ioctl(fd_, VIDIOC_DQBUF, &buf) != 0) return -1;
    return buf.sequence;
  }

 private:
  int fd_;
  std::vector<std::pair<void*, size_t>> maps_;
};

TEST_F(VirtualCameraDevice, AnswersLikeACaptureDevice) {
  RawDevice dev("/dev/video0");
  ASSERT_GE(dev.fd(), 0);
  v4l2_capability cap{};
  ASSERT_EQ(ioctl(dev.fd(), VIDIOC_QUERYCAP, &cap), 0);
  EXPECT_TRUE(cap.device_caps & V4L2_CAP_VIDEO_CAPTURE);
  EXPECT_TRUE(cap.device_caps & V4L2_CAP_STREAMING);

  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;  // not offered: the device answers with its own
  fmt.fmt.pix.width = 1920;
  fmt.fmt.pix.height = 1080;
  // S_FMT succeeds although the request cannot be met: the driver writes what it will really use
  // into fmt, which the checks below read.
  ASSERT_EQ(ioctl(dev.fd(), VIDIOC_S_FMT, &fmt), 0);
  EXPECT_EQ(fmt.fmt.pix.pixelformat, static_cast<unsigned>(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(fmt.fmt.pix.width, 640u);
  // YUYV takes two bytes per pixel, so a frame is 614400 bytes.
  EXPECT_EQ(fmt.fmt.pix.sizeimage, 640u * 480u * 2u);

  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  EXPECT_EQ(ioctl(dev.fd(), VIDIOC_ENUM_FMT, &desc), 0);
  desc.index = 1;
  // Formats are listed by counting up until EINVAL, so an error at index 1 means that the device
  // has one format.
  EXPECT_EQ(ioctl(dev.fd(), VIDIOC_ENUM_FMT, &desc), -1);
  EXPECT_EQ(errno, EINVAL);

  v4l2_control ctrl{V4L2_CID_BRIGHTNESS, 1000};
  ASSERT_EQ(ioctl(dev.fd(), VIDIOC_S_CTRL, &ctrl), 0);
  // Wiped so that the value checked below must come from the device and not from the request.
  ctrl.value = 0;
  ASSERT_EQ(ioctl(dev.fd(), VIDIOC_G_CTRL, &ctrl), 0);
  v4l2_queryctrl q{};
  q.id = V4L2_CID_BRIGHTNESS;
  ASSERT_EQ(ioctl(dev.fd(), VIDIOC_QUERYCTRL, &q), 0);
  EXPECT_EQ(ctrl.value, q.maximum) << "out-of-range values are clamped";

  EXPECT_EQ(ioctl(dev.fd(), VIDIOC_G_STD, &ctrl), -1);
  EXPECT_EQ(errno, ENOTTY);
  char byte;
  EXPECT_EQ(::read(dev.fd(), &byte, 1), -1) << "streaming I/O only";

  v4l2_buffer buf = RawDevice::buffer();
  EXPECT_EQ(ioctl(dev.fd(), VIDIOC_DQBUF, &buf), -1) << "not streaming";
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(VirtualCameraDevice, OnlyOneOpenFileHoldsTheBuffers) {
  RawDevice first("/dev/video0");
  RawDevice second("/dev/video0");
  ASSERT_TRUE(first.start(4));
  v4l2_requestbuffers req{};
  req.count = 4;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  // Opening the device twice is allowed; asking for buffers is what makes a file their owner, and
  // a second file then gets EBUSY.
  EXPECT_EQ(ioctl(second.fd(), VIDIOC_REQBUFS, &req), -1);
  EXPECT_EQ(errno, EBUSY);
  cv::VideoCapture cap(0, cv::CAP_V4L2);
  EXPECT_FALSE(cap.isOpened()) << "a busy camera does not open";
}

TEST_F(VirtualCameraDevice, NothingToDequeueOnANonBlockingFileIsEagain) {
  RawDevice dev("/dev/video2");
  ASSERT_TRUE(dev.start(2));
  v4l2_buffer buf = RawDevice::buffer();
  // This must follow the start directly, as a pause of a frame period would let a frame arrive.
  // EAGAIN means streaming with nothing ready yet, unlike the EINVAL of a device that is not
  // streaming.
  EXPECT_EQ(ioctl(dev.fd(), VIDIOC_DQBUF, &buf), -1);  // first frame is one period (67 ms) away
  EXPECT_EQ(errno, EAGAIN);
}

TEST_F(VirtualCameraDevice, FramesDroppedWhileNoBufferIsQueuedLeaveAGap) {
  RawDevice dev("/dev/video0");
  ASSERT_TRUE(dev.start(2));
  v4l2_buffer first{}, second{}, third{};
  const long a = dev.next_sequence(first);
  ASSERT_GE(a, 0);
  const long b = dev.next_sequence(second);
  EXPECT_EQ(b, a + 1);
  // Both buffers are with us: the sensor goes on and its frames are lost, as with a slow reader.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Gives back one buffer, using the index that the dequeue stored in first, so that the device
  // has somewhere to put a new frame.
  ASSERT_EQ(ioctl(dev.fd(), VIDIOC_QBUF, &first), 0);
  const long c = dev.next_sequence(third);
  // 300 ms at 30 fps is about nine frames. Asking for a gap above five leaves room for timing
  // jitter.
  EXPECT_GT(c, b + 5);
}

TEST_F(VirtualCameraDevice, PollWaitsForBothDevicesAndOtherFiles) {
  RawDevice dev("/dev/video0");
  ASSERT_TRUE(dev.start(4));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pollfd fds[2] = {{pipe_fds[0], POLLIN, 0}, {dev.fd(), POLLIN, 0}};
  // The pipe is still empty, so exactly one entry, the device, may be ready.
  ASSERT_EQ(poll(fds, 2, 2000), 1);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_TRUE(fds[1].revents & POLLIN);

  ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
  fds[0].revents = fds[1].revents = 0;
  // The byte stays in the pipe, so that entry is ready at once. The device may or may not have a
  // frame too, hence at least one.
  EXPECT_GE(poll(fds, 2, 2000), 1);
  EXPECT_TRUE(fds[0].revents & POLLIN);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST_F(VirtualCameraDevice, ADescriptorNumberReusedByAFileIsThatFile) {
  int fd = ::open("/dev/video0", O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::close(fd), 0);
  // Index 9 is not a configured device; here it just makes a file name of its own.
  const fs::path path = control().file(9, "plain");
  std::ofstream(path) << "plain file";
  // open returns the lowest free number, normally the one just closed. If the library still took
  // it for the camera, the calls below would reach the wrong object.
  const int file = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  v4l2_capability cap{};
  EXPECT_EQ(ioctl(file, VIDIOC_QUERYCAP, &cap), -1);
  EXPECT_EQ(errno, ENOTTY);
  // Five bytes are read into six zeroed ones, so the text stays terminated for the comparison.
  char text[6] = {};
  EXPECT_EQ(::read(file, text, 5), 5);
  EXPECT_STREQ(text, "plain");
  ::close(file);
  fs::remove(path);
}

}  // namespace

// ---- H.264 devices: each buffer one access unit, as a webcam's own encoder sends it

namespace {

// The NAL unit types of an Annex B access unit, in order.
std::vector<int> nal_types(const std::uint8_t* data, size_t size) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      types.push_back(data[i + 3] & 0x1F);
      i += 3;
    }
  return types;
}

bool has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Decodes access units one by one into BGR pictures, as a player would.
class H264Decoder {
 public:
  H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(codec);
    if (avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~H264Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }
  cv::Mat decode(const std::uint8_t* data, size_t size) {
    if (!ctx_ || av_new_packet(packet_, static_cast<int>(size)) < 0) return {};
    std::copy(data, data + size, packet_->data);
    const int sent = avcodec_send_packet(ctx_, packet_);
    av_packet_unref(packet_);
    if (sent < 0 || avcodec_receive_frame(ctx_, frame_) < 0) return {};
    if (frame_->format != AV_PIX_FMT_YUV420P) return {};
    const int w = frame_->width, h = frame_->height;
    cv::Mat i420(h * 3 / 2, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
      std::copy_n(frame_->data[0] + y * frame_->linesize[0], w, i420.ptr(y));
    for (int y = 0; y < h / 2; ++y) {
      std::copy_n(frame_->data[1] + y * frame_->linesize[1], w / 2, i420.ptr(h) + y * (w / 2));
      std::copy_n(frame_->data[2] + y * frame_->linesize[2], w / 2,
                  i420.ptr(h) + (h / 4) * w + y * (w / 2));
    }
    cv::Mat bgr;
    cv::cvtColor(i420, bgr, cv::COLOR_YUV2BGR_I420);
    return bgr;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace

TEST_F(VirtualCameraDevice, H264DeviceSendsAccessUnitsWithKeyframesEverySecondOrAtOnce) {
  RawDevice dev("/dev/video6");
  ASSERT_GE(dev.fd(), 0);
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(ioctl(dev.fd(), VIDIOC_ENUM_FMT, &desc), 0);
  EXPECT_EQ(desc.pixelformat, static_cast<unsigned>(V4L2_PIX_FMT_H264));
  EXPECT_TRUE(desc.flags & V4L2_FMT_FLAG_COMPRESSED);
  v4l2_queryctrl q{};
  q.id = V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME;
  ASSERT_EQ(ioctl(dev.fd(), VIDIOC_QUERYCTRL, &q), 0);
  EXPECT_EQ(q.type, static_cast<unsigned>(V4L2_CTRL_TYPE_BUTTON));
  {
    RawDevice mjpeg("/dev/video4");  // a camera without an encoder of its own has no such button
    EXPECT_EQ(ioctl(mjpeg.fd(), VIDIOC_QUERYCTRL, &q), -1);
  }

  ASSERT_TRUE(dev.start(4));
  // What came: flags, NAL unit types, marks, for every access unit in turn.
  struct Unit {
    bool key_flag, p_flag;
    std::vector<int> nals;
    long sequence;
    vcam::Marks marks;
  };
  std::vector<Unit> units;
  H264Decoder decoder;
  constexpr int kForcedAt = 40;  // asked for an IDR before this unit is dequeued
  for (int k = 0; k < 70; ++k) {
    if (k == kForcedAt) {
      v4l2_control force{V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME, 1};
      ASSERT_EQ(ioctl(dev.fd(), VIDIOC_S_CTRL, &force), 0);
    }
    v4l2_buffer buf{};
    const long sequence = dev.next_sequence(buf);
    ASSERT_GE(sequence, 0) << k;
    void* data = mmap(nullptr, buf.length, PROT_READ, MAP_SHARED, dev.fd(), buf.m.offset);
    ASSERT_NE(data, MAP_FAILED);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    ASSERT_GT(buf.bytesused, 0u);
    ASSERT_LT(buf.bytesused, buf.length);
    Unit unit{(buf.flags & V4L2_BUF_FLAG_KEYFRAME) != 0, (buf.flags & V4L2_BUF_FLAG_PFRAME) != 0,
              nal_types(bytes, buf.bytesused), sequence,
              vcam::read_marks(decoder.decode(bytes, buf.bytesused))};
    munmap(data, buf.length);
    ASSERT_EQ(ioctl(dev.fd(), VIDIOC_QBUF, &buf), 0);
    units.push_back(std::move(unit));
  }
  for (int k = 0; k < static_cast<int>(units.size()); ++k) {
    const Unit& u = units[static_cast<size_t>(k)];
    // The stream's first unit, one a second (30 units at 30 fps) and the one asked for are IDRs
    // with their parameter sets in front; every other is a P-frame.
    const bool idr = k == 0 || k == 30 || k == kForcedAt || k == kForcedAt + 30;
    EXPECT_EQ(u.key_flag, idr) << k;
    EXPECT_EQ(u.p_flag, !idr) << k;
    EXPECT_EQ(has(u.nals, 5), idr) << k;
    EXPECT_EQ(has(u.nals, 7) && has(u.nals, 8), idr) << k;
    if (idr) {
      EXPECT_EQ(u.nals.front(), 7) << k;
    }
    // The marks survive the encoding: each picture names its device and its sensor frame.
    EXPECT_TRUE(u.marks.ok) << k;
    EXPECT_EQ(u.marks.index, 6) << k;
    EXPECT_EQ(u.marks.frame, u.sequence % (1L << VCAM_MARK_FRAME_BITS)) << k;
  }
}
