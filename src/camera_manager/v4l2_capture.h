// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A camera read through V4L2 itself (Linux): the driver's own answers, where OpenCV's
// capture keeps them to itself. It knows the device's name and modes, sets the mode the user
// chose, tells a USB bus without room for the stream (ENOSPC) from other failures, counts
// the frames the camera dropped from its sequence numbers, and can be woken out of a wait
// for the device from another thread.
//
// Streaming I/O with mmap'd buffers; YUYV frames are handed on as YUYV (pixels.h), BGR24
// frames as they are, MJPEG frames decoded to I420 (jpeg_yuv.h; to BGR where that cannot
// be). Everything but interrupt() belongs to the thread that reads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera_manager/capture.h"
#include "camera_manager/h264_decode.h"
#include "camera_manager/jpeg_yuv.h"
#include "camera_manager/scaled_decode.h"

namespace orvanta {

class V4l2Capture final : public Capture, public ScaledDecode {
 public:
  // Opens /dev/video{index} and asks what it is; isOpened() only for a video capture node
  // that streams. Touches neither format nor stream: a probe costs an open and one ioctl.
  explicit V4l2Capture(int index);
  ~V4l2Capture() override;
  V4l2Capture(const V4l2Capture&) = delete;
  V4l2Capture& operator=(const V4l2Capture&) = delete;

  bool isOpened() const override { return fd_ >= 0; }
  // Starts the stream on the first call (the library's default mode unless set_mode came
  // first); waits for a frame at most `kFrameWaitMs`.
  bool read(cv::Mat& frame) override;
  double fps() const override;
  void release() override;

  std::string name() const override { return name_; }
  std::string bus_info() const override { return bus_info_; }
  std::vector<CameraMode> modes() const override;
  CameraMode mode() const override;
  bool set_mode(const CameraMode& mode) override;
  std::vector<CameraControl> controls() const override;
  bool set_control(std::uint32_t id, std::int32_t value) override;
  CaptureError error() const override { return error_; }
  std::uint64_t dropped_frames() const override { return dropped_; }
  std::int64_t last_sequence() const override {
    return have_sequence_ ? static_cast<std::int64_t>(last_sequence_) : -1;
  }
  std::optional<SteadyTime> last_taken_at() const override { return last_taken_at_; }
  bool interrupt() override;
  // MJPEG pictures as small as asked, or none; other formats whole, or none.
  void set_picture_need(PictureNeedOf ask) override { ask_need_ = std::move(ask); }
  bool previous_whole(cv::Mat& frame) override;
  void keep_packets(bool keep) override { keep_packets_ = keep; }
  CameraPacketRef packet() const override { return packet_; }
  void request_keyframe() override;

  // How long a read waits for a frame before it fails, as a stalled camera makes it.
  static constexpr int kFrameWaitMs = 2000;
  // Frame buffers kept for reuse at most (a frame in the display's slot, a few in the
  // recorder's queue, one in each view); beyond them a frame gets a buffer of its own.
  static constexpr size_t kPoolFrames = 16;

 private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };

  // Sets the library's default mode (uncompressed, near 640x480 at 30 fps) once.
  void _ensure_mode() const;
  bool _apply(const CameraMode& mode) const;
  bool _start_stream();
  void _stop_stream();
  // `flags`: the buffer's V4L2_BUF_FLAG_*.
  bool _convert(const Buffer& buffer, size_t bytes, std::uint32_t flags, cv::Mat& frame);
  bool _convert_h264(const std::uint8_t* data, size_t bytes, std::uint32_t flags, cv::Mat& frame);
  // A matrix of this shape that nobody else holds any more, from the pool or new.
  cv::Mat _free_matrix(int rows, int cols, int type);
  // The errno of a failed call as the reason a user is told.
  void _fail(int err);

  int fd_ = -1;
  int wake_fd_ = -1;  // an eventfd: readable once interrupt() was called
  std::string name_;
  std::string bus_info_;
  mutable bool mode_set_ = false;
  mutable CameraMode mode_;  // the format, size and rate the driver agreed to
  mutable size_t bytes_per_line_ = 0;
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
  CaptureError error_ = CaptureError::None;
  bool have_sequence_ = false;
  std::uint32_t last_sequence_ = 0;
  std::uint64_t dropped_ = 0;
  // The last frame's timestamp, when the driver takes it on the monotonic clock, which is
  // the steady clock's.
  std::optional<SteadyTime> last_taken_at_;
  // Frames handed on share these buffers; one whose only holder is the pool is free again.
  // Without it every frame was a new allocation of a whole frame, whose pages the kernel
  // faulted in one by one while the frame was copied into them.
  std::vector<cv::Mat> pool_;
  std::unique_ptr<JpegToYuv> jpeg_;  // made with the first MJPEG frame
  PictureNeedOf ask_need_;
  PictureNeed need_;  // the frame being converted's
  // The JPEGs of the last frame read and of the one before, kept while their pictures were
  // made smaller or not at all (previous_whole); empty otherwise.
  std::vector<std::uint8_t> last_jpeg_;
  std::vector<std::uint8_t> previous_jpeg_;
  bool keep_packets_ = false;
  CameraPacketRef packet_;            // the last frame's JPEG or access unit, while keep_packets_
  std::unique_ptr<H264Decode> h264_;  // an H.264 mode's decoder, made at its first frame
  bool force_key_frame_ = true;       // until the camera says it has no such control
  bool key_asked_ = false;            // a keyframe was asked for and has not come yet
};

}  // namespace orvanta
