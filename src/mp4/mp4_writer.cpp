// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/mp4_writer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <filesystem>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "chunk_files/chunk_names.h"
#include "media/pixels.h"
#include "mp4/ffmpeg_io.h"
#include "mp4/ffmpeg_log.h"
#include "mp4/mp4_output.h"
#include "platform/os.h"

namespace orvanta {

namespace {

class DiskStorage final : public Storage {
 public:
  explicit DiskStorage(Mp4Settings settings) : settings_(settings) {}
  std::unique_ptr<FrameWriter> open(const std::string& path, cv::Size size,
                                    std::error_code& ec) override {
    return Mp4Writer::open(path, size, settings_, ec);
  }
  std::unique_ptr<FrameWriter> open_at(const std::string& path, cv::Size size,
                                       TimePoint first_frame, TimePoint session,
                                       std::error_code& ec) override {
    return open_captioned(path, size, first_frame, session, std::string(), ec);
  }
  std::unique_ptr<FrameWriter> open_captioned(const std::string& path, cv::Size size,
                                              TimePoint first_frame, TimePoint session,
                                              const std::string& caption,
                                              std::error_code& ec) override {
    const auto ms = [](TimePoint t) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    Mp4Settings settings = settings_;
    settings.start_time_ms = ms(first_frame);
    settings.session_start_ms = ms(session);
    settings.caption = caption;
    return Mp4Writer::open(path, size, settings, ec);
  }
  std::unique_ptr<FrameWriter> open_copied(const std::string& path, cv::Size size,
                                           TimePoint first_frame, TimePoint session,
                                           const std::string& caption, const CameraPacket& first,
                                           const BurnedIn& burned_in,
                                           std::error_code& ec) override {
    Mp4Settings settings = settings_;
    settings.copied = first.codec;
    if (first.codec == CameraPacket::Codec::H264)
      settings.parameter_sets = h264_parameter_sets(first);
    settings.burned_in = burned_in;
    DiskStorage copying(settings);
    return copying.open_captioned(path, size, first_frame, session, caption, ec);
  }
  std::filesystem::space_info space(const std::string& dir, std::error_code& ec) override {
    return std::filesystem::space(dir, ec);
  }

 private:
  const Mp4Settings settings_;
};

}  // namespace

std::vector<std::uint8_t> h264_parameter_sets(const CameraPacket& packet) {
  // The NAL units of types 7 (SPS) and 8 (PPS), each with a four-byte start code.
  std::vector<std::uint8_t> sets;
  const std::vector<std::uint8_t>& b = packet.bytes;
  std::vector<std::size_t> starts;  // first byte of each NAL unit, after its start code
  for (std::size_t i = 0; i + 3 <= b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t from = starts[k];
    std::size_t to = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
    while (to > from && b[to - 1] == 0) --to;  // a four-byte start code's leading zero
    if (from >= to) continue;
    const int type = b[from] & 0x1F;
    if (type != 7 && type != 8) continue;
    sets.insert(sets.end(), {0, 0, 0, 1});
    sets.insert(sets.end(), b.begin() + static_cast<std::ptrdiff_t>(from),
                b.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return sets;
}

std::shared_ptr<Storage> disk_storage(Mp4Settings settings) {
  return std::make_shared<DiskStorage>(settings);
}

// The file, the encoder, the muxer writing through our own I/O callbacks, and the scaler
// from the frames' BGR or YUYV to the encoder's YUV, opened in that order, one stage per
// function.
struct Mp4Writer::Impl {
  Impl(std::string path_, cv::Size size_, Mp4Settings settings_)
      : path(std::move(path_)), size(size_), settings(settings_) {}
  ~Impl() { free_codec_and_muxer(); }

  // Opening, stage by stage.
  std::error_code create_file();
  std::error_code open_encoder();
  std::error_code open_h264_encoder();
  std::error_code add_stream();
  std::error_code write_header();
  std::error_code open_scaler();
  std::error_code open();

  // Writing.
  std::error_code encode(const cv::Mat& image, std::int64_t pts, std::int64_t frame_duration);
  std::error_code copy(const CameraPacket& packet, std::int64_t pts, std::int64_t frame_duration);
  // The scaler from `from` to the encoder's YUV; made again only when the frames' layout
  // changes (a camera switched between YUYV and MJPEG at the same size).
  bool scaler_for(AVPixelFormat from);
  // Hands the filled frame to the encoder, through the device's surfaces for VAAPI.
  int send_frame();
  void drain_encoder();
  bool flush_io();
  void mark_safe(std::int64_t frames);
  std::error_code check_place() const;

  // Finishing.
  std::error_code close();
  void free_codec_and_muxer();

  void fail(std::error_code ec) {
    if (!failure) failure = ec;
  }

  const std::string path;
  const cv::Size size;
  const Mp4Settings settings;
  os::FileHandle file = os::NO_FILE;
  std::string folder;                   // the one `path` is in
  std::optional<os::FileId> folder_id;  // what `folder` led to when the file was made
  std::unique_ptr<Mp4Output> output;    // the muxer, writing straight to the file
  int stream = -1;
  const AVCodec* codec = nullptr;
  AVCodecContext* enc = nullptr;
  AVBufferRef* hw_frames = nullptr;  // a hardware encoder's surfaces (VAAPI), else null
  AVFrame* hw_frame = nullptr;       // the surface a frame is uploaded into
  AVPixelFormat frame_format = AV_PIX_FMT_YUV420P;  // what the encoder is given frames in
  SwsContext* sws = nullptr;
  AVPixelFormat sws_from = AV_PIX_FMT_NONE;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;

  std::int64_t frames_in_muxer = 0;  // packets handed to the muxer
  std::int64_t frames_safe = 0;      // of those, the ones in whole fragments on the disk
  std::int64_t safe_bytes = 0;       // the file's length at the end of the last whole fragment
  std::int64_t last_key_pts = LLONG_MIN;
  // The durations of the frames handed to the encoder and not yet out of it, by pts: no
  // B-frames, so packets come in the frames' order, a hardware encoder's a frame or two late.
  std::deque<std::pair<std::int64_t, std::int64_t>> durations;
  std::error_code failure;
  bool closed = false;
};

std::error_code Mp4Writer::Impl::create_file() {
  std::error_code ec;
  file = os::create_new_file(path, ec);
  if (ec) return ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  folder = parent.empty() ? std::string(".") : parent.string();
  std::error_code unseen;  // a folder not looked at now is not compared later
  folder_id = os::identify(folder, unseen);
  // Held until the file is closed: a repair pass (of this or another running copy of the
  // program) leaves a locked file alone. Waits at most for a pass that looked at the name in
  // the moment between its creation and now.
  return os::lock_file(file, true);
}

std::error_code Mp4Writer::Impl::open_h264_encoder() {
  const std::optional<H264Encoder> chosen =
      settings.h264_encoder ? settings.h264_encoder : h264_encoder_choice().chosen;
  if (!chosen) return av_error(AVERROR_ENCODER_NOT_FOUND);
  OpenEncoder open;
  const std::error_code ec =
      open_h264(*chosen, size, settings.fps, settings.keyframe_interval, true, open);
  enc = open.enc;  // freed with the writer, opened or not
  hw_frames = open.hw_frames;
  frame_format = open.frame_format;
  if (enc) codec = enc->codec;
  return ec;
}

std::error_code Mp4Writer::Impl::open_encoder() {
  if (settings.copied) return {};  // the camera encoded it
  if (written_codec(settings.codec) == VideoCodec::H264) return open_h264_encoder();
  codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) return av_error(AVERROR_ENCODER_NOT_FOUND);
  enc = avcodec_alloc_context3(codec);
  if (!enc) return av_error(AVERROR(ENOMEM));
  enc->width = size.width;
  enc->height = size.height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{1, settings.fps};
  enc->framerate = AVRational{settings.fps, 1};
  enc->gop_size = settings.keyframe_interval;
  enc->max_b_frames = 0;
  // One camera, one thread: slice threads gain nothing when every core already has a camera.
  enc->thread_count = 1;
  enc->codec_tag = MKTAG('m', 'p', '4', 'v');
  if (settings.qscale > 0) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = settings.qscale * FF_QP2LAMBDA;
  } else {
    enc->bit_rate = static_cast<int64_t>(settings.bits_per_pixel * size.area() * settings.fps);
  }
  // The MP4 muxer wants the decoder's setup in the file's header, not in the stream.
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  quiet_ffmpeg_logs();  // the encoders' own talk (libx264's statistics) stays off the console
  const int ret = avcodec_open2(enc, codec, nullptr);
  return ret < 0 ? av_error(ret) : std::error_code{};
}

std::error_code Mp4Writer::Impl::add_stream() {
  std::error_code ec;
  output = Mp4Output::create(file, path, ec);
  if (!output) return ec;
  if (settings.copied == CameraPacket::Codec::H264) {
    // Every access unit at its own time, on the usual clock of video in MP4.
    stream = output->add_stream(nullptr, AVRational{1, H264_STREAM_TIMESCALE}, ec);
    if (stream < 0) return ec;
    AVCodecParameters* params = output->params(stream);
    params->codec_type = AVMEDIA_TYPE_VIDEO;
    params->codec_id = AV_CODEC_ID_H264;
    params->width = size.width;
    params->height = size.height;
    params->format = AV_PIX_FMT_YUV420P;
    // The header's avcC is made from the stream's own SPS and PPS (in Annex B form, which the
    // muxer converts, as it converts every packet to length-prefixed NAL units).
    if (settings.parameter_sets.empty()) return av_error(AVERROR_INVALIDDATA);
    const std::vector<std::uint8_t>& sets = settings.parameter_sets;
    params->extradata =
        static_cast<std::uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!params->extradata) return av_error(AVERROR(ENOMEM));
    std::copy(sets.begin(), sets.end(), params->extradata);
    params->extradata_size = static_cast<int>(sets.size());
    return {};
  }
  if (settings.copied) {
    stream = output->add_stream(nullptr, AVRational{1, settings.fps}, ec);
    if (stream < 0) return ec;
    AVCodecParameters* params = output->params(stream);
    params->codec_type = AVMEDIA_TYPE_VIDEO;
    params->codec_id = AV_CODEC_ID_MJPEG;
    params->width = size.width;
    params->height = size.height;
    // What the camera's JPEGs decode to (full-range 4:2:2 mostly); a decoder reads it from
    // each picture anyway.
    params->format = AV_PIX_FMT_YUVJ422P;
    return {};
  }
  stream = output->add_stream(nullptr, enc->time_base, ec);
  if (stream < 0) return ec;
  const int copied = avcodec_parameters_from_context(output->params(stream), enc);
  return copied < 0 ? av_error(copied) : std::error_code{};
}

std::error_code Mp4Writer::Impl::write_header() {
  if (settings.start_time_ms > 0) {
    const std::string start = format_start_time(settings.start_time_ms);
    output->set_tag(START_TIME_TAG, start);
    output->set_tag("creation_time", start);
  }
  if (!settings.camera_id.empty()) output->set_tag(CAMERA_ID_TAG, settings.camera_id);
  if (!settings.camera_name.empty()) output->set_tag(CAMERA_NAME_TAG, settings.camera_name);
  if (settings.session_start_ms > 0)
    output->set_tag(SESSION_TAG, format_start_time(settings.session_start_ms));
  if (!settings.caption.empty()) output->set_tag(CAPTION_TAG, settings.caption);
  if (settings.copied && !settings.burned_in.caption.empty()) {
    output->set_tag(CAPTION_LINE_TAG, settings.burned_in.caption);
    if (settings.burned_in.timestamp) output->set_tag(TIMESTAMP_TAG, "1");
  }
  const Mp4Form form = settings.copied ? Mp4Form::FragmentedOnRequest : Mp4Form::Fragmented;
  if (const std::error_code ec = output->write_header(form)) return ec;
  if (!flush_io()) return failure;
  mark_safe(0);
  return failure;
}

bool Mp4Writer::Impl::scaler_for(AVPixelFormat from) {
  if (sws && sws_from == from) return true;
  // Same size in and out: only the chroma is halved. Without SWS_ACCURATE_RND the converter
  // takes its SIMD path, about five times faster at 720p (6.0 ms -> 1.1 ms a frame), which
  // with eight cameras is most of a core; luma differs by at most 1, chroma by a few levels,
  // far below what quantiser 6 keeps. From YUYV it only averages the chroma of two lines.
  sws = sws_getCachedContext(sws, size.width, size.height, from, size.width, size.height,
                             frame_format, SWS_BILINEAR, nullptr, nullptr, nullptr);
  sws_from = sws ? from : AV_PIX_FMT_NONE;
  return sws != nullptr;
}

std::error_code Mp4Writer::Impl::open_scaler() {
  packet = av_packet_alloc();
  if (settings.copied) return packet ? std::error_code{} : av_error(AVERROR(ENOMEM));
  frame = av_frame_alloc();
  if (hw_frames && !(hw_frame = av_frame_alloc())) return av_error(AVERROR(ENOMEM));
  if (!scaler_for(AV_PIX_FMT_BGR24) || !frame || !packet) return av_error(AVERROR(ENOMEM));
  frame->format = frame_format;
  frame->width = size.width;
  frame->height = size.height;
  const int ret = av_frame_get_buffer(frame, 0);
  return ret < 0 ? av_error(ret) : std::error_code{};
}

std::error_code Mp4Writer::Impl::open() {
  if (size.width <= 0 || size.height <= 0 || settings.fps <= 0)
    return std::make_error_code(std::errc::invalid_argument);
  for (auto stage : {&Impl::create_file, &Impl::open_encoder, &Impl::add_stream,
                     &Impl::write_header, &Impl::open_scaler}) {
    if (const std::error_code ec = (this->*stage)()) return ec;
  }
  return {};
}

std::error_code Mp4Writer::Impl::encode(const cv::Mat& image, std::int64_t pts,
                                        std::int64_t frame_duration) {
  if (const int ret = av_frame_make_writable(frame); ret < 0) return av_error(ret);
  const PixelFormat format = pixel_format(image);
  if (format == PixelFormat::I420 && frame_format == AV_PIX_FMT_YUV420P) {
    // The encoder's own layout: the planes are only copied into its frame.
    const I420Planes<const std::uint8_t> planes = i420_planes(image);
    av_image_copy_plane(frame->data[0], frame->linesize[0], planes.y, size.width, size.width,
                        size.height);
    av_image_copy_plane(frame->data[1], frame->linesize[1], planes.u, size.width / 2,
                        size.width / 2, size.height / 2);
    av_image_copy_plane(frame->data[2], frame->linesize[2], planes.v, size.width / 2,
                        size.width / 2, size.height / 2);
  } else if (format == PixelFormat::I420) {
    // VAAPI's NV12: the chroma planes interleaved.
    if (!scaler_for(AV_PIX_FMT_YUV420P)) return av_error(AVERROR(ENOMEM));
    const I420Planes<const std::uint8_t> planes = i420_planes(image);
    const uint8_t* const src[3] = {planes.y, planes.u, planes.v};
    const int src_stride[3] = {size.width, size.width / 2, size.width / 2};
    sws_scale(sws, src, src_stride, 0, size.height, frame->data, frame->linesize);
  } else {
    if (!scaler_for(format == PixelFormat::Yuyv ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGR24))
      return av_error(AVERROR(ENOMEM));
    const uint8_t* const src[1] = {image.data};
    const int src_stride[1] = {static_cast<int>(image.step[0])};
    sws_scale(sws, src, src_stride, 0, size.height, frame->data, frame->linesize);
  }
  frame->pts = pts;
  durations.emplace_back(pts, std::max<std::int64_t>(1, frame_duration));
  // The encoder counts its keyframe interval in frames; slots dropped under load would
  // stretch it in time, so a keyframe is also due by the clock of the file.
  const bool key_due =
      last_key_pts == LLONG_MIN || pts - last_key_pts >= settings.keyframe_interval;
  frame->pict_type = key_due ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (key_due) last_key_pts = pts;
  // With a constant quantiser the encoder takes each frame's own quality, not the context's.
  if (settings.qscale > 0 && !hw_frames) frame->quality = enc->global_quality;
  const int sent = send_frame();
  if (sent < 0)
    fail(av_error(sent));
  else
    drain_encoder();
  return failure;
}

std::error_code Mp4Writer::Impl::copy(const CameraPacket& camera, std::int64_t pts,
                                      std::int64_t frame_duration) {
  const bool stream_of_units = camera.codec == CameraPacket::Codec::H264;
  if (stream_of_units) {
    // Times in microseconds. A fragment ends about once a second wherever the stream is (a
    // fragment need not begin on a keyframe): what a crash loses stays as short as with
    // pictures, whatever the camera's keyframe interval.
    const std::int64_t every_us =
        settings.keyframe_interval * 1000000LL / std::max(1, settings.fps);
    if (last_key_pts != LLONG_MIN && pts - last_key_pts >= every_us && frames_in_muxer > 0) {
      if (const std::error_code ec = output->cut_fragment()) {
        fail(ec);
        return failure;
      }
      if (flush_io()) mark_safe(frames_in_muxer);
      if (failure) return failure;
      last_key_pts = pts;
    }
    if (last_key_pts == LLONG_MIN) last_key_pts = pts;
  }
  // Every JPEG stands on its own: a fragment ends before the packet that is due to begin
  // one, so that the file then ends on a whole fragment holding every earlier frame.
  const bool cut_due = !stream_of_units && (last_key_pts == LLONG_MIN ||
                                            pts - last_key_pts >= settings.keyframe_interval);
  if (cut_due && camera.key && frames_in_muxer > 0) {
    if (const std::error_code ec = output->cut_fragment()) {
      fail(ec);
      return failure;
    }
    if (flush_io()) mark_safe(frames_in_muxer);
    if (failure) return failure;
  }
  if (cut_due && camera.key) last_key_pts = pts;
  av_packet_unref(packet);
  // The muxer takes the bytes as they are; a packet of its own keeps them while it holds it.
  if (const int ret = av_new_packet(packet, static_cast<int>(camera.bytes.size())); ret < 0) {
    fail(av_error(ret));
    return failure;
  }
  std::copy(camera.bytes.begin(), camera.bytes.end(), packet->data);
  packet->stream_index = stream;
  packet->pts = packet->dts = pts;
  packet->duration = std::max<std::int64_t>(1, frame_duration);
  if (camera.key) packet->flags |= AV_PKT_FLAG_KEY;
  av_packet_rescale_ts(packet,
                       stream_of_units ? AVRational{1, 1000000} : AVRational{1, settings.fps},
                       output->time_base(stream));
  const std::error_code wrote = output->write(packet);
  av_packet_unref(packet);
  if (wrote) {
    fail(wrote);
    return failure;
  }
  ++frames_in_muxer;
  return failure;
}

int Mp4Writer::Impl::send_frame() {
  if (!hw_frames) return avcodec_send_frame(enc, frame);
  av_frame_unref(hw_frame);
  int ret = av_hwframe_get_buffer(hw_frames, hw_frame, 0);
  if (ret >= 0) ret = av_hwframe_transfer_data(hw_frame, frame, 0);
  if (ret < 0) return ret;
  hw_frame->pts = frame->pts;
  hw_frame->pict_type = frame->pict_type;
  return avcodec_send_frame(enc, hw_frame);
}

void Mp4Writer::Impl::drain_encoder() {
  for (;;) {
    const int got = avcodec_receive_packet(enc, packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    if (got < 0) return fail(av_error(got));
    packet->stream_index = stream;
    while (!durations.empty() && durations.front().first < packet->pts) durations.pop_front();
    packet->duration = 1;
    if (!durations.empty() && durations.front().first == packet->pts) {
      packet->duration = durations.front().second;
      durations.pop_front();
    }
    av_packet_rescale_ts(packet, enc->time_base, output->time_base(stream));
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    // A keyframe makes the muxer write out the fragment before it, so the file then ends
    // on a whole fragment holding every earlier frame.
    const std::error_code wrote = output->write(packet);
    av_packet_unref(packet);
    if (wrote) return fail(wrote);
    ++frames_in_muxer;
    if (key && flush_io()) mark_safe(frames_in_muxer - 1);
    if (failure) return;
  }
}

// Pushes the muxer's buffer to the file; true when nothing went wrong so far.
bool Mp4Writer::Impl::flush_io() {
  if (failure) return false;
  if (const std::error_code ec = output->flush()) fail(ec);
  return !failure;
}

// Everything handed to the muxer so far is in whole fragments in the file.
void Mp4Writer::Impl::mark_safe(std::int64_t frames) {
  std::error_code ec;
  const std::int64_t at = os::seek(file, 0, SEEK_CUR, ec);
  if (ec) return fail(ec);
  if (settings.sync_fragments) {
    if ((ec = os::sync_data(file))) return fail(ec);
  }
  safe_bytes = at;
  frames_safe = frames;
  // The fragment is whole where the file is, on a disk unmounted too: kept, but no more.
  if ((ec = check_place())) fail(ec);
}

// A file deleted under us (its folder removed) would swallow every later frame; so would one
// whose disk was unmounted, a lazy unmount leaving it writable while the folder's path leads
// to the folder the disk was mounted over. Two stat calls a fragment.
std::error_code Mp4Writer::Impl::check_place() const {
  const std::optional<os::FileId> now = os::identify(file);
  if (!now) return {};
  std::error_code ec;
  std::optional<os::FileId> folder_now = os::identify(folder, ec);
  // A folder that cannot be looked at for another reason (EACCES, EIO) tells nothing: the
  // writes will say what is wrong.
  if (!folder_now && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    folder_now = folder_id;
  switch (file_place(*now, folder_id, folder_now)) {
    case FilePlace::InFolder: return {};
    case FilePlace::Deleted: return std::make_error_code(std::errc::no_such_file_or_directory);
    case FilePlace::FolderGone: return disk_removed();
  }
  return {};
}

std::error_code Mp4Writer::Impl::close() {
  if (closed) return {};
  closed = true;
  const bool failed_before = static_cast<bool>(failure);
  if (!failure && output && (settings.copied || (enc && frame))) {
    if (enc && avcodec_send_frame(enc, nullptr) >= 0) drain_encoder();
    if (!failure) {
      if (const std::error_code ec = output->finish()) fail(ec);
    }
    if (!failure) mark_safe(frames_in_muxer);
  }
  const std::int64_t keep = safe_bytes;
  const std::int64_t frames = frames_safe;
  const bool cut = static_cast<bool>(failure);
  const os::FileHandle written = file;
  file = os::NO_FILE;  // the muxer must not write behind the cut
  free_codec_and_muxer();
  if (written != os::NO_FILE) {
    // A fragment cut off by a full disk would make readers complain: drop it.
    if (cut) {
      if (const std::error_code ec = os::truncate_file(written, keep)) fail(ec);
    }
    if (const std::error_code ec = os::close_file(written)) fail(ec);
  }
  if (frames == 0) os::remove_file(path);
  return failed_before ? std::error_code{} : failure;
}

void Mp4Writer::Impl::free_codec_and_muxer() {
  sws_freeContext(sws);
  sws = nullptr;
  av_frame_free(&frame);
  av_frame_free(&hw_frame);
  av_packet_free(&packet);
  avcodec_free_context(&enc);
  av_buffer_unref(&hw_frames);
  output.reset();
  if (file != os::NO_FILE) {
    os::close_file(file);
    file = os::NO_FILE;
  }
}

Mp4Writer::Mp4Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Mp4Writer::~Mp4Writer() { close(); }

std::unique_ptr<Mp4Writer> Mp4Writer::open(const std::string& path, cv::Size size,
                                           const Mp4Settings& settings, std::error_code& ec) {
  auto impl = std::make_unique<Impl>(path, size, settings);
  ec = impl->open();
  if (ec) {
    const bool created = impl->file != os::NO_FILE;
    impl->free_codec_and_muxer();
    if (created) os::remove_file(path);
    return nullptr;
  }
  return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(impl)));
}

std::error_code Mp4Writer::write(const cv::Mat& frame, std::int64_t pts, std::int64_t duration) {
  Impl& w = *impl_;
  if (w.closed) return std::make_error_code(std::errc::bad_file_descriptor);
  if (w.failure) return w.failure;
  if (w.settings.copied || pixel_format(frame) == PixelFormat::None ||
      picture_size(frame) != w.size)
    return std::make_error_code(std::errc::invalid_argument);
  return w.encode(frame, pts, duration);
}

std::error_code Mp4Writer::write_packet(const CameraPacket& packet, std::int64_t pts,
                                        std::int64_t duration) {
  Impl& w = *impl_;
  if (w.closed) return std::make_error_code(std::errc::bad_file_descriptor);
  if (w.failure) return w.failure;
  if (!w.settings.copied || packet.codec != *w.settings.copied || packet.size != w.size ||
      packet.bytes.empty())
    return std::make_error_code(std::errc::invalid_argument);
  return w.copy(packet, pts, duration);
}

std::error_code Mp4Writer::close() { return impl_->close(); }

std::int64_t Mp4Writer::frames_safe() const { return impl_->frames_safe; }

std::string Mp4Writer::encoder() const {
  if (impl_->settings.copied == CameraPacket::Codec::H264) return COPIED_H264;
  if (impl_->settings.copied) return COPIED_MJPEG;
  return impl_->codec ? std::string(impl_->codec->name) : std::string();
}

}  // namespace orvanta
