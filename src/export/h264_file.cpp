// SPDX-License-Identifier: GPL-2.0-or-later
#include "export/h264_file.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "mp4/ffmpeg_io.h"
#include "mp4/ffmpeg_log.h"
#include "mp4/mp4_output.h"

namespace orvanta {

namespace {
constexpr AVRational kMs{1, 1000};
}  // namespace

// The encoder, the muxer writing through the caller's descriptor, and the converter for
// pictures that are not the encoder's own YUV 4:2:0.
struct H264File::Impl {
  ~Impl() {
    sws_freeContext(sws);
    av_frame_free(&converted);
    av_frame_free(&view);
    av_packet_free(&packet);
    avcodec_free_context(&enc);
  }

  std::error_code open_encoder(cv::Size size, int fps);
  std::error_code open_output(os::FileHandle file, const std::string& path,
                              const std::map<std::string, std::string>& tags);
  std::error_code encode(const AVFrame* frame);

  cv::Size size;
  AVCodecContext* enc = nullptr;
  std::unique_ptr<Mp4Output> output;
  int stream = -1;
  AVPacket* packet = nullptr;
  AVFrame* view = nullptr;       // the caller's YUV 4:2:0 picture, not copied
  AVFrame* converted = nullptr;  // any other, converted
  SwsContext* sws = nullptr;
  std::int64_t last_key_ms = LLONG_MIN;
  // How long each picture handed in shows, by its pts, until its packet is written: with
  // B-frames the packets come in another order than the pictures.
  std::unordered_map<std::int64_t, std::int64_t> durations;
};

std::error_code H264File::Impl::open_encoder(cv::Size picture_size, int fps) {
  size = picture_size;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return av_error(AVERROR_ENCODER_NOT_FOUND);
  enc = avcodec_alloc_context3(codec);
  packet = av_packet_alloc();
  view = av_frame_alloc();
  converted = av_frame_alloc();
  if (!enc || !packet || !view || !converted) return av_error(AVERROR(ENOMEM));
  enc->width = size.width;
  enc->height = size.height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  // Pictures keep the times they were recorded at, to the ms; a camera that fell behind
  // left longer gaps between them.
  enc->time_base = kMs;
  enc->framerate = AVRational{fps, 1};
  enc->gop_size = static_cast<int>(H264_KEYFRAME_MS * fps / 1000);
  // One core, as each camera's recorder has: an export runs beside the recording.
  enc->thread_count = 1;
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // the MP4 muxer wants the setup in the header
  av_opt_set(enc->priv_data, "preset", H264_PRESET, 0);
  av_opt_set(enc->priv_data, "profile", "high", 0);
  av_opt_set_int(enc->priv_data, "crf", H264_CRF, 0);
  av_opt_set_int(enc->priv_data, "forced-idr", 1, 0);
  quiet_ffmpeg_logs();  // the encoders' own talk (libx264's statistics) stays off the console
  const int ret = avcodec_open2(enc, codec, nullptr);
  return ret < 0 ? av_error(ret) : std::error_code{};
}

std::error_code H264File::Impl::open_output(os::FileHandle file, const std::string& path,
                                            const std::map<std::string, std::string>& tags) {
  std::error_code ec;
  output = Mp4Output::create(file, path, ec);
  if (!output) return ec;
  if ((stream = output->add_stream(nullptr, kMs, ec)) < 0) return ec;
  if (const int ret = avcodec_parameters_from_context(output->params(stream), enc); ret < 0)
    return av_error(ret);
  for (const auto& [key, value] : tags) output->set_tag(key.c_str(), value);
  return output->write_header(Mp4Form::Plain);
}

// Hands `frame` (null: the end) to the encoder and writes every packet it gives back.
std::error_code H264File::Impl::encode(const AVFrame* frame) {
  if (const int sent = avcodec_send_frame(enc, frame); sent < 0) return av_error(sent);
  for (;;) {
    const int got = avcodec_receive_packet(enc, packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
    if (got < 0) return av_error(got);
    const auto shown = durations.find(packet->pts);
    if (shown != durations.end()) {
      packet->duration = shown->second;
      durations.erase(shown);
    }
    packet->stream_index = stream;
    av_packet_rescale_ts(packet, kMs, output->time_base(stream));
    const std::error_code wrote = output->write_interleaved(packet);
    av_packet_unref(packet);
    if (wrote) return wrote;
  }
}

H264File::H264File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
H264File::~H264File() = default;

std::unique_ptr<H264File> H264File::open(os::FileHandle file, const std::string& path,
                                         cv::Size size, int fps,
                                         const std::map<std::string, std::string>& tags,
                                         std::error_code& ec) {
  if (size.width <= 0 || size.height <= 0 || fps <= 0) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  if ((ec = impl->open_encoder(size, fps))) return nullptr;
  if ((ec = impl->open_output(file, path, tags))) return nullptr;
  return std::unique_ptr<H264File>(new H264File(std::move(impl)));
}

std::error_code H264File::write(const AVFrame& picture, std::int64_t pts_ms,
                                std::int64_t duration_ms) {
  Impl& f = *impl_;
  AVFrame* frame = f.view;
  const auto format = static_cast<AVPixelFormat>(picture.format);
  if (format == AV_PIX_FMT_YUV420P && picture.width == f.size.width &&
      picture.height == f.size.height) {
    // libx264 copies the picture into its own: the decoder's is handed on as it is.
    for (int i = 0; i < 3; ++i) {
      f.view->data[i] = picture.data[i];
      f.view->linesize[i] = picture.linesize[i];
    }
    f.view->format = AV_PIX_FMT_YUV420P;
    f.view->width = picture.width;
    f.view->height = picture.height;
  } else {
    // YUYV or full-range YUV (a camera's JPEG) into the encoder's YUV 4:2:0 of its size.
    frame = f.converted;
    if (!frame->data[0]) {
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = f.size.width;
      frame->height = f.size.height;
      if (const int ret = av_frame_get_buffer(frame, 0); ret < 0) return av_error(ret);
    }
    if (const int ret = av_frame_make_writable(frame); ret < 0) return av_error(ret);
    f.sws = sws_getCachedContext(f.sws, picture.width, picture.height, format, f.size.width,
                                 f.size.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                 nullptr);
    if (!f.sws) return av_error(AVERROR(EINVAL));
    sws_scale(f.sws, picture.data, picture.linesize, 0, picture.height, frame->data,
              frame->linesize);
  }
  frame->pts = pts_ms;
  // The encoder counts its keyframe interval in pictures; a camera that fell behind would
  // stretch it in time, so a keyframe is also due by the pictures' own clock.
  const bool key_due = f.last_key_ms == LLONG_MIN || pts_ms - f.last_key_ms >= H264_KEYFRAME_MS;
  frame->pict_type = key_due ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (key_due) f.last_key_ms = pts_ms;
  f.durations[pts_ms] = std::max<std::int64_t>(1, duration_ms);
  return f.encode(frame);
}

std::error_code H264File::finish() {
  Impl& f = *impl_;
  if (const std::error_code ec = f.encode(nullptr)) return ec;
  return f.output->finish();
}

}  // namespace orvanta
