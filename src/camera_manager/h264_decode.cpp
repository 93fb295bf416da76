// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_manager/h264_decode.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "media/pixels.h"

namespace orvanta {

// Looks for the start code 00 00 01 and reads the unit type from the low five bits of the byte
// after it. Four-byte start codes are found too: in 00 00 00 01 65 the match comes at index 1, and
// 0x65 & 0x1F is 5.
bool h264_has_idr(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    if ((data[i + 3] & 0x1F) == 5) return true;
    i += 2;
  }
  return false;
}

H264Decode::H264Decode() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec) ctx_ = avcodec_alloc_context3(codec);
  if (ctx_) {
    // One thread, no frame delay: the picture of each unit comes out as the unit goes in.
    ctx_->thread_count = 1;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // A failed open frees the context and nulls ctx_, which decode() checks, so the object stays
    // usable and merely yields no picture.
    if (avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
  }
  packet_ = av_packet_alloc();
  last_ = av_frame_alloc();
  previous_ = av_frame_alloc();
  incoming_ = av_frame_alloc();
}

H264Decode::~H264Decode() {
  sws_freeContext(sws_);
  av_frame_free(&incoming_);
  av_frame_free(&previous_);
  av_frame_free(&last_);
  av_packet_free(&packet_);
  avcodec_free_context(&ctx_);
}

bool H264Decode::decode(const std::uint8_t* data, std::size_t size) {
  if (!ctx_ || !packet_ || !last_ || !previous_ || !incoming_ || size == 0) return false;
  // The data is copied because FFmpeg's decoders may read past the end of their input:
  // av_new_packet adds the zeroed padding they need, which the caller's buffer need not have.
  if (av_new_packet(packet_, static_cast<int>(size)) < 0) return false;
  std::copy(data, data + size, packet_->data);
  const int sent = avcodec_send_packet(ctx_, packet_);
  av_packet_unref(packet_);
  if (sent < 0) return false;
  bool got = false;
  // Takes out all that the decoder has ready, since it may refuse further packets while output
  // waits. Should several pictures come, the last two stay.
  while (avcodec_receive_frame(ctx_, incoming_) == 0) {
    // The picture before is kept by reference (no copy) until the next one comes.
    av_frame_unref(previous_);
    has_previous_ = has_last_;
    // Moving a reference needs an empty target and leaves its source empty, hence the order:
    // previous_ is cleared, last_ moves into it, then incoming_ moves into last_.
    if (has_last_) av_frame_move_ref(previous_, last_);
    av_frame_move_ref(last_, incoming_);
    has_last_ = true;
    got = true;
  }
  return got;
}

bool H264Decode::_convert(const AVFrame* from, cv::Mat& i420, cv::Size size) {
  if (from->width < 2 || from->height < 2) return false;
  // I420 halves its chroma each way, so an odd size is scaled to the even one below: 641x481 gives
  // 640x480.
  if (size.empty()) size = {from->width & ~1, from->height & ~1};
  if (size.width % 2 || size.height % 2) return false;
  // Reuses the scaler while sizes and format stay the same. Otherwise the old context is freed, so
  // the returned pointer must replace sws_.
  sws_ = sws_getCachedContext(sws_, from->width, from->height,
                              static_cast<AVPixelFormat>(from->format), size.width, size.height,
                              AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  if (picture_size(i420) != size || pixel_format(i420) != PixelFormat::I420) i420 = make_i420(size);
  const I420Planes<std::uint8_t> planes = i420_planes(i420);
  std::uint8_t* dst[4] = {planes.y, planes.u, planes.v, nullptr};
  const int lines[4] = {size.width, size.width / 2, size.width / 2, 0};
  return sws_scale(sws_, from->data, from->linesize, 0, from->height, dst, lines) == size.height;
}

bool H264Decode::picture(cv::Mat& i420, cv::Size size) {
  return has_last_ && _convert(last_, i420, size);
}

bool H264Decode::previous_whole(cv::Mat& i420) {
  if (!has_previous_) return false;
  const bool made = _convert(previous_, i420, {});
  // Given up even when the conversion failed, so a second call returns false until decode() brings
  // another picture.
  av_frame_unref(previous_);
  has_previous_ = false;
  return made;
}

}  // namespace orvanta
