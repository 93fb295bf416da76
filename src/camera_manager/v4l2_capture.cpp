// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_manager/v4l2_capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <opencv2/imgcodecs.hpp>

namespace orvanta {

namespace {

constexpr unsigned kBufferCount = 4;

// ioctl that carries on through signals, as every V4L2 program's xioctl does.
int xioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ::ioctl(fd, request, arg);
  } while (result == -1 && errno == EINTR);
  return result;
}

std::string fourcc_text(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return text;
}

std::uint32_t fourcc_code(const std::string& text) {
  if (text.size() != 4) return 0;
  return v4l2_fourcc(text[0], text[1], text[2], text[3]);
}

// The formats this capture turns into BGR frames, in the order the capture library prefers
// them when nobody chose: uncompressed first.
bool decodable(std::uint32_t code) {
  return code == V4L2_PIX_FMT_BGR24 || code == V4L2_PIX_FMT_YUYV || code == V4L2_PIX_FMT_MJPEG ||
         code == V4L2_PIX_FMT_H264;
}

double rate_of(const v4l2_fract& interval) {
  return interval.numerator ? static_cast<double>(interval.denominator) / interval.numerator : 0;
}

}  // namespace

V4l2Capture::V4l2Capture(int index) {
  const std::string path = "/dev/video" + std::to_string(index);
  // Non-blocking: a read waits in poll(), where interrupt() can reach it.
  fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno == ENOENT || errno == ENODEV ? CaptureError::Gone : CaptureError::Other;
    return;
  }
  v4l2_capability cap{};
  if (xioctl(fd_, VIDIOC_QUERYCAP, &cap) != 0) {
    error_ = CaptureError::Other;
    release();
    return;
  }
  // `capabilities` speaks for the whole device; a UVC camera's metadata node shares it with
  // the picture node, and only its own `device_caps` tell the two apart.
  const std::uint32_t caps =
      (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    error_ = CaptureError::NotCamera;
    release();
    return;
  }
  name_.assign(reinterpret_cast<const char*>(cap.card),
               strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
  bus_info_.assign(reinterpret_cast<const char*>(cap.bus_info),
                   strnlen(reinterpret_cast<const char*>(cap.bus_info), sizeof cap.bus_info));
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

V4l2Capture::~V4l2Capture() {
  release();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void V4l2Capture::release() {
  if (fd_ < 0) return;
  _stop_stream();
  ::close(fd_);
  fd_ = -1;
}

bool V4l2Capture::interrupt() {
  if (wake_fd_ < 0) return false;
  const std::uint64_t one = 1;
  return ::write(wake_fd_, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

std::vector<CameraMode> V4l2Capture::modes() const {
  std::vector<CameraMode> found;
  if (fd_ < 0) return found;
  v4l2_fmtdesc format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (format.index = 0; xioctl(fd_, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
    if (!decodable(format.pixelformat)) continue;
    v4l2_frmsizeenum size{};
    size.pixel_format = format.pixelformat;
    for (size.index = 0; xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      // Stepwise sizes (rare in webcams) are offered at their largest.
      const std::uint32_t width =
          size.type == V4L2_FRMSIZE_TYPE_DISCRETE ? size.discrete.width : size.stepwise.max_width;
      const std::uint32_t height =
          size.type == V4L2_FRMSIZE_TYPE_DISCRETE ? size.discrete.height : size.stepwise.max_height;
      v4l2_frmivalenum interval{};
      interval.pixel_format = format.pixelformat;
      interval.width = width;
      interval.height = height;
      for (interval.index = 0; xioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0;
           ++interval.index) {
        const v4l2_fract& shortest =
            interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        found.push_back(CameraMode{static_cast<int>(width), static_cast<int>(height),
                                   rate_of(shortest), fourcc_text(format.pixelformat)});
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
      }
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  return found;
}

namespace {

bool automatic(std::uint32_t id) {
  switch (id) {
    case V4L2_CID_EXPOSURE_AUTO:
    case V4L2_CID_EXPOSURE_AUTO_PRIORITY:
    case V4L2_CID_AUTO_WHITE_BALANCE:
    case V4L2_CID_FOCUS_AUTO:
    case V4L2_CID_HUE_AUTO:
    case V4L2_CID_AUTOGAIN:
    case V4L2_CID_AUTOBRIGHTNESS: return true;
    default: return false;
  }
}

std::string text_of(const char* chars, size_t size) {
  return std::string(chars, strnlen(chars, size));
}

}  // namespace

std::vector<CameraControl> V4l2Capture::controls() const {
  std::vector<CameraControl> found;
  if (fd_ < 0) return found;
  std::string group;
  // QUERY_EXT_CTRL where the driver has it (it names the control classes too), else QUERYCTRL.
  v4l2_query_ext_ctrl ext{};
  ext.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  const bool has_ext = xioctl(fd_, VIDIOC_QUERY_EXT_CTRL, &ext) == 0;
  v4l2_queryctrl query{};
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  for (bool more = has_ext || xioctl(fd_, VIDIOC_QUERYCTRL, &query) == 0; more;) {
    CameraControl control;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    if (has_ext) {
      control.id = ext.id;
      control.label = text_of(ext.name, sizeof ext.name);
      control.minimum = static_cast<std::int32_t>(ext.minimum);
      control.maximum = static_cast<std::int32_t>(ext.maximum);
      control.step = static_cast<std::int32_t>(ext.step);
      control.default_value = static_cast<std::int32_t>(ext.default_value);
      type = ext.type;
      flags = ext.flags;
    } else {
      control.id = query.id;
      control.label = text_of(reinterpret_cast<const char*>(query.name), sizeof query.name);
      control.minimum = query.minimum;
      control.maximum = query.maximum;
      control.step = query.step;
      control.default_value = query.default_value;
      type = query.type;
      flags = query.flags;
    }
    if (type == V4L2_CTRL_TYPE_CTRL_CLASS) {
      group = control.label;
    } else if (!(flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) &&
               (type == V4L2_CTRL_TYPE_INTEGER || type == V4L2_CTRL_TYPE_BOOLEAN ||
                type == V4L2_CTRL_TYPE_MENU)) {
      control.type = type == V4L2_CTRL_TYPE_BOOLEAN ? CameraControl::Type::Boolean
                     : type == V4L2_CTRL_TYPE_MENU  ? CameraControl::Type::Menu
                                                    : CameraControl::Type::Integer;
      control.name = control_key(control.label);
      control.group = group;
      control.is_auto = automatic(control.id);
      control.inactive = flags & V4L2_CTRL_FLAG_INACTIVE;
      v4l2_control value{};
      value.id = control.id;
      control.value = xioctl(fd_, VIDIOC_G_CTRL, &value) == 0 ? value.value : control.default_value;
      if (control.type == CameraControl::Type::Menu) {
        // Entries the driver leaves out (a UVC camera's unsupported exposure modes) fail.
        for (std::int32_t i = control.minimum; i <= control.maximum; ++i) {
          v4l2_querymenu item{};
          item.id = control.id;
          item.index = static_cast<std::uint32_t>(i);
          if (xioctl(fd_, VIDIOC_QUERYMENU, &item) == 0)
            control.menu.emplace_back(
                i, text_of(reinterpret_cast<const char*>(item.name), sizeof item.name));
        }
      }
      found.push_back(std::move(control));
    }
    const std::uint32_t last = has_ext ? ext.id : query.id;
    if (has_ext) {
      ext = v4l2_query_ext_ctrl{};
      ext.id = last | V4L2_CTRL_FLAG_NEXT_CTRL;
      more = xioctl(fd_, VIDIOC_QUERY_EXT_CTRL, &ext) == 0;
    } else {
      query = v4l2_queryctrl{};
      query.id = last | V4L2_CTRL_FLAG_NEXT_CTRL;
      more = xioctl(fd_, VIDIOC_QUERYCTRL, &query) == 0;
    }
  }
  return found;
}

bool V4l2Capture::set_control(std::uint32_t id, std::int32_t value) {
  if (fd_ < 0) return false;
  v4l2_control control{};
  control.id = id;
  control.value = value;
  return xioctl(fd_, VIDIOC_S_CTRL, &control) == 0;
}

CameraMode V4l2Capture::mode() const {
  _ensure_mode();
  return mode_;
}

double V4l2Capture::fps() const {
  _ensure_mode();
  return mode_.fps;
}

void V4l2Capture::_ensure_mode() const {
  if (mode_set_ || fd_ < 0) return;
  mode_set_ = true;
  // 640x480 at 30 fps, uncompressed where the camera offers it. default_mode picks the
  // format whose sizes come nearest; the driver then finds that format's nearest size and rate
  // itself, which also gives 640x480 to a camera of stepwise sizes (listed at their largest).
  const std::optional<CameraMode> chosen = default_mode(modes());
  const std::string format = chosen ? chosen->format : "YUYV";
  _apply(CameraMode{DEFAULT_MODE_WIDTH, DEFAULT_MODE_HEIGHT, DEFAULT_MODE_FPS, format});
}

bool V4l2Capture::_apply(const CameraMode& wanted) const {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<std::uint32_t>(wanted.width);
  format.fmt.pix.height = static_cast<std::uint32_t>(wanted.height);
  format.fmt.pix.pixelformat = fourcc_code(wanted.format);
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (xioctl(fd_, VIDIOC_S_FMT, &format) != 0) return false;
  mode_.width = static_cast<int>(format.fmt.pix.width);
  mode_.height = static_cast<int>(format.fmt.pix.height);
  mode_.format = fourcc_text(format.fmt.pix.pixelformat);
  bytes_per_line_ = format.fmt.pix.bytesperline;

  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (wanted.fps > 0) {
    // 29.97 fps is 1001/30000: a fraction in thousandths keeps such rates exact enough.
    parm.parm.capture.timeperframe.numerator = 1000;
    parm.parm.capture.timeperframe.denominator =
        static_cast<std::uint32_t>(std::lround(wanted.fps * 1000));
    if (xioctl(fd_, VIDIOC_S_PARM, &parm) != 0) {
      parm = {};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(fd_, VIDIOC_G_PARM, &parm);
    }
  } else {
    xioctl(fd_, VIDIOC_G_PARM, &parm);
  }
  mode_.fps = rate_of(parm.parm.capture.timeperframe);
  return true;
}

bool V4l2Capture::set_mode(const CameraMode& wanted) {
  if (fd_ < 0 || !wanted.valid()) return false;
  _stop_stream();
  const CameraMode before = mode();
  if (!_apply(wanted)) {
    _apply(before);
    return false;
  }
  mode_set_ = true;
  const CameraMode got = mode_;
  if (got.format == wanted.format && got.width == wanted.width && got.height == wanted.height &&
      (wanted.fps <= 0 || std::fabs(got.fps - wanted.fps) < 0.5)) {
    return true;
  }
  // The driver substituted its nearest mode: not what was asked for, so keep the old one.
  _apply(before);
  return false;
}

bool V4l2Capture::_start_stream() {
  _ensure_mode();
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (xioctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count < 2) {
    _fail(errno);
    return false;
  }
  for (std::uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) {
      _fail(errno);
      _stop_stream();
      return false;
    }
    void* start =
        ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
    if (start == MAP_FAILED) {
      _fail(errno);
      _stop_stream();
      return false;
    }
    buffers_.push_back(Buffer{start, buffer.length});
    if (xioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
      _fail(errno);
      _stop_stream();
      return false;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
    _fail(errno);
    _stop_stream();
    return false;
  }
  streaming_ = true;
  have_sequence_ = false;
  return true;
}

void V4l2Capture::_stop_stream() {
  if (fd_ < 0) return;
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }
  if (buffers_.empty()) return;
  for (const Buffer& buffer : buffers_) ::munmap(buffer.start, buffer.length);
  buffers_.clear();
  // Gives the buffers back, so that the format can change and another file may stream.
  v4l2_requestbuffers request{};
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  xioctl(fd_, VIDIOC_REQBUFS, &request);
}

void V4l2Capture::_fail(int err) {
  switch (err) {
    case ENOSPC: error_ = CaptureError::NoBandwidth; break;
    case ENODEV:
    case ENOENT:
    case ENXIO: error_ = CaptureError::Gone; break;
    default: error_ = CaptureError::Other; break;
  }
}

bool V4l2Capture::read(cv::Mat& frame) {
  if (fd_ < 0) return false;
  if (!streaming_ && !_start_stream()) return false;
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, wake_fd_ >= 0 ? 2 : 1, kFrameWaitMs);
    if (ready < 0 && errno == EINTR) return false;  // a signal means: stop waiting
    if (ready < 0) {
      _fail(errno);
      return false;
    }
    if (ready == 0) {
      error_ = CaptureError::None;  // a camera that stalls is still there
      return false;
    }
    if (fds[1].revents) return false;  // interrupt(): the owner is stopping
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
      if (errno == EAGAIN) continue;
      _fail(errno);
      return false;
    }
    if (have_sequence_ && buffer.sequence > last_sequence_ + 1) {
      dropped_ += buffer.sequence - last_sequence_ - 1;
    }
    have_sequence_ = true;
    last_sequence_ = buffer.sequence;
    last_taken_at_.reset();
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
        std::is_same<std::chrono::steady_clock, SteadyTime::clock>::value) {
      last_taken_at_ = SteadyTime(std::chrono::duration_cast<SteadyDuration>(
          std::chrono::seconds(buffer.timestamp.tv_sec) +
          std::chrono::microseconds(buffer.timestamp.tv_usec)));
    }
    const bool damaged =
        (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0 || buffer.index >= buffers_.size();
    if (!damaged) need_ = ask_need_ ? ask_need_() : PictureNeed{};
    packet_.reset();
    const bool ok =
        !damaged && _convert(buffers_[buffer.index], buffer.bytesused, buffer.flags, frame);
    if (!ok) packet_.reset();
    if (xioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
      _fail(errno);
      return false;
    }
    // A frame the camera marked as damaged, or one that does not decode, is skipped as a
    // camera's own drop.
    if (ok) {
      error_ = CaptureError::None;
      return true;
    }
    ++dropped_;
  }
}

cv::Mat V4l2Capture::_free_matrix(int rows, int cols, int type) {
  const auto held_elsewhere = [](const cv::Mat& m) {
    // The count that every copy of the matrix raises and lowers atomically: 1 is the pool's
    // own reference, and nobody can make another without holding one.
    return !m.u || __atomic_load_n(&m.u->refcount, __ATOMIC_ACQUIRE) != 1;
  };
  for (const cv::Mat& m : pool_) {
    if (m.rows == rows && m.cols == cols && m.type() == type && !held_elsewhere(m)) return m;
  }
  // Another shape (a new mode) retires the old buffers as their frames are let go.
  pool_.erase(std::remove_if(pool_.begin(), pool_.end(),
                             [&](const cv::Mat& m) {
                               return m.rows != rows || m.cols != cols || m.type() != type;
                             }),
              pool_.end());
  cv::Mat fresh(rows, cols, type);
  if (pool_.size() < kPoolFrames) pool_.push_back(fresh);
  return fresh;
}

bool V4l2Capture::previous_whole(cv::Mat& frame) {
  if (mode_.format == "H264") return h264_ && h264_->previous_whole(frame);
  if (previous_jpeg_.empty() || !jpeg_) return false;
  const int width = mode_.width, height = mode_.height;
  frame = _free_matrix(height / 2 * 3, width, CV_8UC1);
  const bool made = jpeg_->decode(previous_jpeg_.data(), previous_jpeg_.size(), frame);
  previous_jpeg_.clear();
  return made;
}

void V4l2Capture::request_keyframe() {
  // Once until the keyframe comes.
  if (fd_ < 0 || !force_key_frame_ || key_asked_) return;
  key_asked_ = true;
  v4l2_control force{};
  force.id = V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME;
  force.value = 1;
  // A camera without the control says so once; it is not asked again.
  if (xioctl(fd_, VIDIOC_S_CTRL, &force) != 0 && (errno == EINVAL || errno == ENOTTY))
    force_key_frame_ = false;
}

bool V4l2Capture::_convert_h264(const std::uint8_t* data, size_t bytes, std::uint32_t flags,
                                cv::Mat& frame) {
  const int width = mode_.width, height = mode_.height;
  if (bytes == 0) return false;
  if (!h264_) h264_ = std::make_unique<H264Decode>();
  // The driver's flag where it sets one, else the access unit's own slices.
  const bool key = (flags & (V4L2_BUF_FLAG_KEYFRAME | V4L2_BUF_FLAG_PFRAME | V4L2_BUF_FLAG_BFRAME))
                       ? (flags & V4L2_BUF_FLAG_KEYFRAME) != 0
                       : h264_has_idr(data, bytes);
  if (keep_packets_) {
    auto packet = std::make_shared<CameraPacket>();
    packet->codec = CameraPacket::Codec::H264;
    packet->size = {width, height};
    packet->bytes.assign(data, data + bytes);
    packet->key = key;
    packet_ = std::move(packet);
  }
  if (key) key_asked_ = false;
  // Every unit is decoded, wanted or not: the next one is built on it.
  const bool decoded = h264_->decode(data, bytes);
  if (need_.kind == PictureNeed::Nothing) {
    frame = cv::Mat();
    return true;
  }
  // Before the stream's first keyframe there is no picture, but the packet is the camera's.
  if (!decoded) {
    frame = cv::Mat();
    return packet_ != nullptr;
  }
  cv::Size size{width & ~1, height & ~1};
  if (need_.kind == PictureNeed::AtLeast)
    size = scaled_size({width, height}, decode_denominator({width, height}, need_.size));
  frame = _free_matrix(size.height / 2 * 3, size.width, CV_8UC1);
  return h264_->picture(frame, size);
}

bool V4l2Capture::_convert(const Buffer& buffer, size_t bytes, std::uint32_t flags,
                           cv::Mat& frame) {
  const int width = mode_.width, height = mode_.height;
  void* data = buffer.start;
  if (mode_.format == "H264")
    return bytes <= buffer.length &&
           _convert_h264(static_cast<const std::uint8_t*>(data), bytes, flags, frame);
  // Straight to I420 where the build can (jpeg_yuv.h); a JPEG of another layout, or a
  // picture of odd width or height, to BGR.
  const bool mjpeg = mode_.format == "MJPG";
  const bool to_i420 = mjpeg && JpegToYuv::available() && width >= 2 && width % 2 == 0 &&
                       height >= 2 && height % 2 == 0;
  if (to_i420 && !jpeg_) jpeg_ = std::make_unique<JpegToYuv>();
  if (mjpeg) {
    // A JPEG whose picture is not made whole now is kept until the next frame has come, in
    // case it is wanted whole after all: a copy of a few dozen kilobytes.
    previous_jpeg_.swap(last_jpeg_);
    last_jpeg_.clear();
    const auto* jpeg = static_cast<const std::uint8_t*>(data);
    if (to_i420 && need_.kind != PictureNeed::Whole && bytes <= buffer.length)
      last_jpeg_.assign(jpeg, jpeg + bytes);
    // One copy, as the buffer goes back to the driver: the recording keeps it as it is.
    if (keep_packets_ && bytes > 0 && bytes <= buffer.length) {
      auto packet = std::make_shared<CameraPacket>();
      packet->codec = CameraPacket::Codec::Mjpeg;
      packet->size = {width, height};
      packet->bytes.assign(jpeg, jpeg + bytes);
      packet_ = std::move(packet);
    }
  }
  if (need_.kind == PictureNeed::Nothing) {
    // Nobody looks: the frame is there, its picture is not made.
    frame = cv::Mat();
    return true;
  }
  if (mjpeg) {
    if (bytes == 0 || bytes > buffer.length) return false;
    // As small as what is shown allows.
    if (to_i420) {
      const int denominator =
          need_.kind == PictureNeed::AtLeast ? decode_denominator({width, height}, need_.size) : 1;
      const cv::Size size = scaled_size({width, height}, denominator);
      frame = _free_matrix(size.height / 2 * 3, size.width, CV_8UC1);
      if (jpeg_->decode(static_cast<const std::uint8_t*>(data), bytes, frame, denominator))
        return true;
    }
    const cv::Mat jpeg(1, static_cast<int>(bytes), CV_8UC1, data);
    frame = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    return !frame.empty() && frame.cols == width && frame.rows == height;
  }
  const size_t pixel = mode_.format == "YUYV" ? 2 : 3;
  const size_t line = std::max(bytes_per_line_, static_cast<size_t>(width) * pixel);
  if (line * static_cast<size_t>(height) > buffer.length) return false;
  if (mode_.format == "YUYV") {
    // Handed on as the camera sent it: the recorder and the display read YUYV themselves.
    // One copy, as the buffer goes back to the driver; a frame of odd width has no whole
    // last pair and is cut to an even one.
    if (width < 2) return false;
    frame = _free_matrix(height, width & ~1, CV_8UC2);
    cv::Mat(height, width & ~1, CV_8UC2, data, line).copyTo(frame);
    return true;
  }
  if (mode_.format == "BGR3") {
    frame = _free_matrix(height, width, CV_8UC3);
    cv::Mat(height, width, CV_8UC3, data, line).copyTo(frame);
    return true;
  }
  return false;
}

}  // namespace orvanta
