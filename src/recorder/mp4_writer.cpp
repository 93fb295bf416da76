#include "recorder/mp4_writer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace orvanta {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

class FfmpegCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ffmpeg"; }
  std::string message(int code) const override {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
  }
};

// FFmpeg's codes are negated errno values where a system call failed, tags otherwise.
std::error_code av_error(int code) {
  if (code < 0 && code > -4096) return {-code, std::generic_category()};
  return {code, ffmpeg_category()};
}

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

}  // namespace

std::string format_start_time(std::int64_t ms_since_epoch) {
  const std::time_t seconds = static_cast<std::time_t>(ms_since_epoch / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms_since_epoch % 1000));
  return text;
}

std::optional<std::int64_t> parse_start_time(const std::string& text) {
  std::tm utc{};
  int ms = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &ms, &used) != 7 ||
      used != static_cast<int>(text.size()) || text.size() != 24)
    return std::nullopt;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  const std::time_t seconds = timegm(&utc);
  if (seconds <= 0) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000 + ms;
}

const std::error_category& ffmpeg_category() {
  static const FfmpegCategory category;
  return category;
}

struct Mp4Writer::Impl {
  std::string path;
  cv::Size size;
  Mp4Settings settings;
  int fd = -1;
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* stream = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;

  std::int64_t frames_in_muxer = 0;  // packets handed to the muxer
  std::int64_t frames_safe = 0;      // of those, the ones in whole fragments on the disk
  off_t safe_bytes = 0;              // the file's length at the end of the last whole fragment
  std::int64_t last_key_pts = LLONG_MIN;
  std::int64_t duration = 1;  // of the frame being encoded: no B-frames, so one packet each
  int write_errno = 0;        // what the last failed write(2) said
  std::error_code failure;
  bool closed = false;

  ~Impl() { free_codec_and_muxer(); }

#if LIBAVFORMAT_VERSION_MAJOR >= 61
  static int write_io(void* opaque, const uint8_t* data, int length){
#else
  static int write_io(void* opaque, uint8_t* data, int length) {
#endif
      auto* self = static_cast<Impl*>(opaque);
  int done = 0;
  while (done < length) {
    const ssize_t n = ::write(self->fd, data + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      self->write_errno = n < 0 ? errno : EIO;
      return AVERROR(self->write_errno);
    }
    done += static_cast<int>(n);
  }
  return length;
}

static int64_t
seek_io(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<Impl*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(self->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(self->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// The reason for a failed muxer or encoder call: the system's, where a write said one.
std::error_code reason(int av_code) const {
  if (write_errno != 0) return errno_code(write_errno);
  return av_error(av_code);
}

void fail(std::error_code ec) {
  if (!failure) failure = ec;
}

// Pushes the muxer's buffer to the file; true when nothing went wrong so far.
bool flush_io() {
  if (failure) return false;
  avio_flush(io);
  if (io->error < 0) fail(reason(io->error));
  return !failure;
}

// Everything handed to the muxer so far is in whole fragments in the file.
void mark_safe(std::int64_t frames) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return fail(errno_code(errno));
  // A file deleted under us (its folder removed) would swallow every later frame.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_nlink == 0) return fail(errno_code(ENOENT));
  if (settings.sync_fragments && ::fdatasync(fd) != 0) return fail(errno_code(errno));
  safe_bytes = at;
  frames_safe = frames;
}

void drain_encoder() {
  for (;;) {
    const int got = avcodec_receive_packet(enc, packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    if (got < 0) return fail(av_error(got));
    packet->stream_index = stream->index;
    packet->duration = duration;
    av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    // A keyframe makes the muxer write out the fragment before it, so the file then ends
    // on a whole fragment holding every earlier frame.
    const int wrote = av_write_frame(fmt, packet);
    av_packet_unref(packet);
    if (wrote < 0) return fail(reason(wrote));
    ++frames_in_muxer;
    if (key && flush_io()) mark_safe(frames_in_muxer - 1);
    if (failure) return;
  }
}

void free_codec_and_muxer() {
  sws_freeContext(sws);
  sws = nullptr;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&enc);
  if (fmt) {
    fmt->pb = nullptr;  // ours, freed below
    avformat_free_context(fmt);
    fmt = nullptr;
  }
  if (io) {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

std::error_code open() {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno_code(errno);
  // Held until the file is closed: a repair pass (of this or another running copy of the
  // program) leaves a locked file alone. Waits at most for a pass that looked at the name in
  // the moment between its creation and now.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno_code(errno);
  }

  int ret = avformat_alloc_output_context2(&fmt, nullptr, "mp4", path.c_str());
  if (ret < 0 || !fmt) return av_error(ret < 0 ? ret : AVERROR(ENOMEM));
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) return av_error(AVERROR_ENCODER_NOT_FOUND);
  enc = avcodec_alloc_context3(codec);
  frame = av_frame_alloc();
  packet = av_packet_alloc();
  if (!enc || !frame || !packet) return av_error(AVERROR(ENOMEM));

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
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((ret = avcodec_open2(enc, codec, nullptr)) < 0) return av_error(ret);

  stream = avformat_new_stream(fmt, nullptr);
  if (!stream) return av_error(AVERROR(ENOMEM));
  stream->time_base = enc->time_base;
  if ((ret = avcodec_parameters_from_context(stream->codecpar, enc)) < 0) return av_error(ret);
  stream->codecpar->codec_tag = enc->codec_tag;

  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (!buffer) return av_error(AVERROR(ENOMEM));
  io =
      avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &Impl::write_io, &Impl::seek_io);
  if (!io) {
    av_free(buffer);
    return av_error(AVERROR(ENOMEM));
  }
  fmt->pb = io;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;

  // An empty moov up front and a moof per keyframe: every fragment stands on its own, so a
  // reader needs nothing from the end of the file.
  AVDictionary* options = nullptr;
  // Tags of our own need the metadata keys box.
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof+use_metadata_tags",
              0);
  if (settings.start_time_ms > 0) {
    const std::string start = format_start_time(settings.start_time_ms);
    av_dict_set(&fmt->metadata, START_TIME_TAG, start.c_str(), 0);
    av_dict_set(&fmt->metadata, "creation_time", start.c_str(), 0);
  }
  ret = avformat_write_header(fmt, &options);
  av_dict_free(&options);
  if (ret < 0) return reason(ret);
  if (!flush_io()) return failure;
  mark_safe(0);
  if (failure) return failure;

  // Same size in and out: only the chroma is halved. Without SWS_ACCURATE_RND the converter
  // takes its SIMD path, about five times faster at 720p (6.0 ms -> 1.1 ms a frame), which
  // with eight cameras is most of a core; luma differs by at most 1, chroma by a few levels,
  // far below what quantiser 6 keeps.
  sws = sws_getContext(size.width, size.height, AV_PIX_FMT_BGR24, size.width, size.height,
                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = size.width;
  frame->height = size.height;
  if (!sws || av_frame_get_buffer(frame, 0) < 0) return av_error(AVERROR(ENOMEM));
  return {};
}

std::error_code close() {
  if (closed) return {};
  closed = true;
  const bool failed_before = static_cast<bool>(failure);
  if (!failure && enc) {
    if (avcodec_send_frame(enc, nullptr) >= 0) drain_encoder();
    if (!failure) {
      const int ret = av_write_trailer(fmt);
      if (ret < 0) fail(reason(ret));
    }
    if (flush_io()) mark_safe(frames_in_muxer);
  }
  const off_t keep = safe_bytes;
  const std::int64_t frames = frames_safe;
  const bool cut = static_cast<bool>(failure);
  const int file = fd;
  fd = -1;  // the muxer must not write behind the cut
  free_codec_and_muxer();
  if (file >= 0) {
    // A fragment cut off by a full disk would make readers complain: drop it.
    if (cut && ::ftruncate(file, keep) != 0) fail(errno_code(errno));
    if (::close(file) != 0) fail(errno_code(errno));
  }
  if (frames == 0) ::unlink(path.c_str());
  return failed_before ? std::error_code{} : failure;
}
};  // namespace orvanta

Mp4Writer::Mp4Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Mp4Writer::~Mp4Writer() { close(); }

std::unique_ptr<Mp4Writer> Mp4Writer::open(const std::string& path, cv::Size size,
                                           const Mp4Settings& settings, std::error_code& ec) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->size = size;
  impl->settings = settings;
  ec = size.width > 0 && size.height > 0 && settings.fps > 0
           ? impl->open()
           : std::make_error_code(std::errc::invalid_argument);
  if (ec) {
    const bool created = impl->fd >= 0;
    impl->free_codec_and_muxer();
    if (created) ::unlink(path.c_str());
    return nullptr;
  }
  return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(impl)));
}

std::error_code Mp4Writer::write(const cv::Mat& bgr, std::int64_t pts, std::int64_t duration) {
  Impl& w = *impl_;
  if (w.closed) return std::make_error_code(std::errc::bad_file_descriptor);
  if (w.failure) return w.failure;
  if (bgr.type() != CV_8UC3 || bgr.size() != w.size)
    return std::make_error_code(std::errc::invalid_argument);
  if (const int ret = av_frame_make_writable(w.frame); ret < 0) return av_error(ret);
  const uint8_t* const src[1] = {bgr.data};
  const int src_stride[1] = {static_cast<int>(bgr.step[0])};
  sws_scale(w.sws, src, src_stride, 0, w.size.height, w.frame->data, w.frame->linesize);
  w.frame->pts = pts;
  w.duration = std::max<std::int64_t>(1, duration);
  // The encoder counts its keyframe interval in frames; slots dropped under load would
  // stretch it in time, so a keyframe is also due by the clock of the file.
  const bool key_due =
      w.last_key_pts == LLONG_MIN || pts - w.last_key_pts >= w.settings.keyframe_interval;
  w.frame->pict_type = key_due ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (key_due) w.last_key_pts = pts;
  // With a constant quantiser the encoder takes each frame's own quality, not the context's.
  if (w.settings.qscale > 0) w.frame->quality = w.enc->global_quality;
  const int sent = avcodec_send_frame(w.enc, w.frame);
  if (sent < 0)
    w.fail(av_error(sent));
  else
    w.drain_encoder();
  return w.failure;
}

std::error_code Mp4Writer::close() { return impl_->close(); }

std::int64_t Mp4Writer::frames_safe() const { return impl_->frames_safe; }

}  // namespace orvanta
