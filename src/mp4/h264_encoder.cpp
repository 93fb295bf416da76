// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/h264_encoder.h"

#include <cstring>
#include <filesystem>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include "mp4/ffmpeg_io.h"
#include "mp4/ffmpeg_log.h"

namespace orvanta {

EncoderChoice choose_encoder(const std::vector<H264Encoder>& candidates,
                             const std::function<bool(const std::string&)>& device_present,
                             const std::function<std::string(const H264Encoder&)>& try_encode) {
  EncoderChoice choice;
  for (const H264Encoder& candidate : candidates) {
    if (!candidate.device.empty() && !device_present(candidate.device)) {
      choice.passed_over.push_back({candidate.name, candidate.device + " is not there"});
      continue;
    }
    std::string why = try_encode(candidate);
    if (!why.empty()) {
      choice.passed_over.push_back({candidate.name, "its test encode failed: " + why});
      continue;
    }
    choice.chosen = candidate;
    break;
  }
  return choice;
}

std::vector<H264Encoder> h264_candidates() {
  std::vector<H264Encoder> candidates;
#if defined(__linux__)
  candidates.push_back({"h264_vaapi", "/dev/dri/renderD128"});
#if defined(__arm__) || defined(__aarch64__)
  // The wrapper looks through /dev/video* for an encoder itself. Only ARM boards have one;
  // elsewhere the devices are cameras, which it need not open.
  candidates.push_back({"h264_v4l2m2m", ""});
#endif
#endif
  candidates.push_back({"libx264", ""});
  return candidates;
}

void free_encoder(OpenEncoder& open) {
  avcodec_free_context(&open.enc);
  av_buffer_unref(&open.hw_frames);
  open.frame_format = AV_PIX_FMT_YUV420P;
}

namespace {

// VAAPI encodes from surfaces on the device, filled from NV12 frames.
std::error_code open_vaapi_frames(const std::string& device, cv::Size size, OpenEncoder& open) {
  AVBufferRef* hw_device = nullptr;
  int ret = av_hwdevice_ctx_create(&hw_device, AV_HWDEVICE_TYPE_VAAPI, device.c_str(), nullptr, 0);
  if (ret < 0) return av_error(ret);
  open.hw_frames = av_hwframe_ctx_alloc(hw_device);
  av_buffer_unref(&hw_device);
  if (!open.hw_frames) return av_error(AVERROR(ENOMEM));
  auto* frames = reinterpret_cast<AVHWFramesContext*>(open.hw_frames->data);
  frames->format = AV_PIX_FMT_VAAPI;
  frames->sw_format = AV_PIX_FMT_NV12;
  frames->width = size.width;
  frames->height = size.height;
  frames->initial_pool_size = 8;
  if ((ret = av_hwframe_ctx_init(open.hw_frames)) < 0) return av_error(ret);
  open.enc->pix_fmt = AV_PIX_FMT_VAAPI;
  open.enc->hw_frames_ctx = av_buffer_ref(open.hw_frames);
  open.frame_format = AV_PIX_FMT_NV12;
  return open.enc->hw_frames_ctx ? std::error_code{} : av_error(AVERROR(ENOMEM));
}

}  // namespace

std::error_code open_h264(const H264Encoder& encoder, cv::Size size, int fps, int keyframe_interval,
                          bool global_header, OpenEncoder& open) {
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder.name.c_str());
  if (!codec) return av_error(AVERROR_ENCODER_NOT_FOUND);
  open.enc = avcodec_alloc_context3(codec);
  if (!open.enc) return av_error(AVERROR(ENOMEM));
  AVCodecContext* enc = open.enc;
  enc->width = size.width;
  enc->height = size.height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{1, fps};
  enc->framerate = AVRational{fps, 1};
  enc->gop_size = keyframe_interval;
  // No B-frames: every packet comes out as its frame goes in, and a keyframe can close the
  // fragment before it at once.
  enc->max_b_frames = 0;
  enc->thread_count = 1;  // one camera, one thread, as for MPEG-4
  if (global_header) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (encoder.name == "libx264") {
    av_dict_set(&options, "preset", RECORD_X264_PRESET, 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set_int(&options, "crf", RECORD_X264_CRF, 0);
    // A keyframe asked for is an IDR, where a reader (and a fragment) can begin; no others
    // come in between, so that fragments are a second each, as with MPEG-4. (With a closed
    // GOP, x264's default, a forced keyframe is an IDR already: this says so whatever the
    // defaults.)
    av_dict_set(&options, "forced-idr", "1", 0);
    av_dict_set(&options, "x264-params", "scenecut=0", 0);
  } else if (encoder.name == "h264_vaapi") {
    if (const std::error_code ec = open_vaapi_frames(encoder.device, size, open)) {
      return ec;
    }
    av_dict_set(&options, "rc_mode", "CQP", 0);
    av_dict_set(&options, "async_depth", "1", 0);
    enc->global_quality = RECORD_X264_CRF + 2;  // its QP, of about the same size
  } else {
    // V4L2 memory-to-memory encoders take a bit rate: about 0.1 bit a pixel.
    enc->bit_rate = static_cast<std::int64_t>(size.area()) * fps / 10;
  }
  quiet_ffmpeg_logs();  // the encoders' own talk (libx264's statistics) stays off the console
  const int ret = avcodec_open2(enc, codec, &options);
  av_dict_free(&options);
  if (ret < 0) return av_error(ret);
  // MP4 needs the parameter sets up front; an encoder that cannot give them is of no use.
  if (global_header && enc->extradata_size <= 0) return av_error(AVERROR(ENOSYS));
  return {};
}

std::string test_encode(const H264Encoder& encoder) {
  constexpr int kFrames = 3;
  const cv::Size size(320, 240);
  OpenEncoder open;
  AVFrame* frame = av_frame_alloc();
  AVFrame* hw = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::error_code ec = open_h264(encoder, size, 20, 20, true, open);
  int packets = 0;
  if (!ec && (!frame || !hw || !packet)) ec = av_error(AVERROR(ENOMEM));
  if (!ec) {
    frame->format = open.frame_format;
    frame->width = size.width;
    frame->height = size.height;
    if (const int ret = av_frame_get_buffer(frame, 0); ret < 0) ec = av_error(ret);
  }
  for (int k = 0; !ec && k <= kFrames; ++k) {
    AVFrame* send = nullptr;  // the last round flushes
    if (k < kFrames) {
      for (int plane = 0; plane < 3 && frame->data[plane]; ++plane) {
        const int rows = plane == 0 ? size.height : size.height / 2;
        std::memset(frame->data[plane], plane == 0 ? 16 + 40 * k : 128,
                    static_cast<std::size_t>(frame->linesize[plane]) * rows);
      }
      frame->pts = k;
      frame->pict_type = k == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      send = frame;
      if (open.hw_frames) {
        av_frame_unref(hw);
        int ret = av_hwframe_get_buffer(open.hw_frames, hw, 0);
        if (ret >= 0) ret = av_hwframe_transfer_data(hw, frame, 0);
        if (ret < 0) {
          ec = av_error(ret);
          break;
        }
        hw->pts = frame->pts;
        hw->pict_type = frame->pict_type;
        send = hw;
      }
    }
    if (const int ret = avcodec_send_frame(open.enc, send); ret < 0) {
      ec = av_error(ret);
      break;
    }
    for (;;) {
      const int got = avcodec_receive_packet(open.enc, packet);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
      if (got < 0) {
        ec = av_error(got);
        break;
      }
      if (packets == 0 && !(packet->flags & AV_PKT_FLAG_KEY)) ec = av_error(AVERROR_INVALIDDATA);
      ++packets;
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  av_frame_free(&hw);
  av_frame_free(&frame);
  free_encoder(open);
  if (ec) return ec.message();
  if (packets != kFrames) return "it gave " + std::to_string(packets) + " packets for 3 frames";
  return {};
}

const EncoderChoice& h264_encoder_choice() {
  static std::once_flag once;
  static EncoderChoice choice;
  std::call_once(once, [] {
    choice = choose_encoder(
        h264_candidates(),
        [](const std::string& device) {
          std::error_code ec;
          return std::filesystem::exists(device, ec);
        },
        test_encode);
  });
  return choice;
}

std::string recording_with_text(const std::string& encoder) { return "Recording with " + encoder; }

std::vector<std::string> choice_lines(const EncoderChoice& choice) {
  std::vector<std::string> lines;
  lines.push_back(choice.chosen ? recording_with_text(choice.chosen->name)
                                : std::string("No H.264 encoder works: recording fails"));
  for (const PassedOver& skipped : choice.passed_over)
    lines.push_back(skipped.name + " not used: " + skipped.why);
  return lines;
}

}  // namespace orvanta
