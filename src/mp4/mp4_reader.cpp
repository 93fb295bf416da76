// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/mp4_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "mp4/ffmpeg_io.h"
#include "mp4/ffmpeg_log.h"
#include "mp4/storage.h"
#include "platform/os.h"

namespace orvanta {

namespace {

// Opens an MP4 file with FFmpeg's demuxer, from a path or through a caller's read function, and
// gives out its streams, tags and packets. Both open() forms fill an Impl and meet in one
// constructor, which opens the demuxer, probes the streams if asked, and picks the video stream
// into video_. When that fails, Impl looks at the raw boxes to tell a damaged MP4 from some other
// file or one without video, and the outcome stays in failure_ and reason_. read, read_video and
// seek_video share the demuxer's one position, so a packet passed over by one is passed over for
// all.
constexpr AVRational kMs{1, 1000};
constexpr int kIoBufferBytes = 64 * 1024;

int abort_requested(void* opaque) {
  const auto* abort = static_cast<const std::atomic<bool>*>(opaque);
  return abort && abort->load() ? 1 : 0;
}

bool ftyp_first(const unsigned char head[8]) { return std::memcmp(head + 4, "ftyp", 4) == 0; }

std::uint64_t big_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Whether the top-level boxes of the `size` bytes hold a whole moov. FFmpeg's demuxer opens a
// file cut off inside its moov, and finds no streams in it.
bool moov_whole(const ReadAt& read, std::uint64_t size) {
  std::uint64_t at = 0;
  while (at + 8 <= size) {
    unsigned char head[16];
    if (!read(head, 8, at)) return false;
    std::uint64_t box = big_endian(head, 4);
    // A length of 1 means that the real one follows the type as 64 bits.
    if (box == 1) {
      if (at + 16 > size || !read(head + 8, 8, at + 8)) return false;
      box = big_endian(head + 8, 8);
    } else if (box == 0) {
      box = size - at;  // runs to the end of the file
    }
    // A length counts the box's own 8-byte header, so a smaller one makes no sense and gives no
    // next box to go to.
    if (box < 8) return false;
    // After a 32-byte ftyp, a moov of 1000 bytes ends at 1032: whole in a file of 1032 bytes, cut
    // off in one of 1031.
    if (std::memcmp(head + 4, "moov", 4) == 0) return at + box <= size;
    at += box;
  }
  return false;
}

}  // namespace

std::string read_failure_text(ReadFailure failure, std::error_code reason) {
  switch (failure) {
    case ReadFailure::None: return "";
    case ReadFailure::Missing: return "no such file";
    case ReadFailure::NotMp4: return "not an MP4 file";
    case ReadFailure::Damaged: return "damaged";
    case ReadFailure::NoVideo: return "no video in it";
    case ReadFailure::System: break;
  }
  return failure_text(reason);
}

ReadFailure read_failure_of(int av_code, bool begins_with_ftyp) {
  if (av_code >= 0) return ReadFailure::None;
  // ENOENT is an errno too, so it is picked out before the general test below.
  if (av_code == AVERROR(ENOENT)) return ReadFailure::Missing;
  // A system call's errno, or the caller's stop: nothing said about the file's bytes.
  if (av_error(av_code).category() == std::generic_category() || av_code == AVERROR_EXIT)
    return ReadFailure::System;
  return begins_with_ftyp ? ReadFailure::Damaged : ReadFailure::NotMp4;
}

// The demuxer, and for a reader of bytes the I/O context it reads them through. Lives on the
// heap: the I/O callbacks hold its address.
struct Mp4Reader::Impl {
  std::string path;  // "" when the bytes come from `read`
  ReadAt read;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;

  ~Impl() {
    // The demuxer goes first, as it reads through io. AVFMT_FLAG_CUSTOM_IO makes it leave io to
    // us, and both calls accept null after a failed open.
    avformat_close_input(&fmt);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  int open(const std::atomic<bool>* abort) {
    fmt = avformat_alloc_context();
    if (!fmt) return AVERROR(ENOMEM);
    fmt->interrupt_callback = {abort_requested, const_cast<std::atomic<bool>*>(abort)};
    if (read) {
      auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
      if (buffer)
        io = avio_alloc_context(buffer, kIoBufferBytes, 0, this, &Impl::read_io, nullptr,
                                &Impl::seek_io);
      if (!io) {
        av_free(buffer);
        avformat_free_context(fmt);
        fmt = nullptr;
        return AVERROR(ENOMEM);
      }
      fmt->pb = io;
      fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // The context is freed when this fails.
    return avformat_open_input(&fmt, read ? nullptr : path.c_str(), nullptr, nullptr);
  }

  // Looks at the bytes themselves, after FFmpeg said no: through `read`, or the file opened
  // once more. False when they cannot be read.
  bool look(const std::function<bool(const ReadAt&, std::uint64_t)>& with) const {
    if (read) return with(read, size);
    std::error_code ec;
    const os::FileHandle file = os::open_file(path, false, ec);
    if (ec) return false;
    const std::int64_t length = os::file_size(file, ec);
    // `with` must not keep the reader it is given, for the handle is closed right after.
    const bool seen =
        !ec && with(
                   [file](void* data, std::size_t n, std::uint64_t from) {
                     return os::read_at(file, data, n, static_cast<std::int64_t>(from));
                   },
                   static_cast<std::uint64_t>(length));
    os::close_file(file);
    return seen;
  }
  // A file FFmpeg could not open is damaged if it begins with an ftyp box, and no MP4 at all
  // if not.
  bool begins_with_ftyp() const {
    return look([](const ReadAt& bytes, std::uint64_t length) {
      unsigned char head[8] = {};
      return length >= 8 && bytes(head, 8, 0) && ftyp_first(head);
    });
  }
  // One FFmpeg opened without finding a video stream is damaged if its moov is cut off.
  bool header_whole() const { return look(moov_whole); }

  // Null for an index out of range, including the -1 of a file without video, so the getters can
  // fall back to a default.
  const AVStream* stream(int index) const {
    return fmt && index >= 0 && index < static_cast<int>(fmt->nb_streams) ? fmt->streams[index]
                                                                          : nullptr;
  }

  static int read_io(void* opaque, std::uint8_t* data, int length) {
    auto* self = static_cast<Impl*>(opaque);
    if (self->at >= self->size) return AVERROR_EOF;
    // ReadAt gives all the bytes asked for or fails, so the request is cut to what is left. For
    // 100000 bytes asked for 65536 at a time: 65536, then 34464, then AVERROR_EOF.
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(length), self->size - self->at));
    if (!self->read(data, n, self->at)) return AVERROR(EIO);
    self->at += n;
    return static_cast<int>(n);
  }
  static std::int64_t seek_io(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    return seek_within(offset, whence, &self->at, self->size);
  }
};

Mp4Reader Mp4Reader::open(const std::string& path, const Mp4ReadOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  return Mp4Reader(std::move(impl), options);
}

Mp4Reader Mp4Reader::open(ReadAt read, std::uint64_t size, const Mp4ReadOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->read = std::move(read);
  impl->size = size;
  return Mp4Reader(std::move(impl), options);
}

Mp4Reader::Mp4Reader(std::unique_ptr<Impl> impl, const Mp4ReadOptions& options)
    : impl_(std::move(impl)) {
  quiet_ffmpeg_logs();
  // The bytes are looked at before the code is sorted, so a path is opened again even when the
  // answer is Missing or System.
  const auto fail = [this](int code) {
    failure_ = read_failure_of(code, impl_->begins_with_ftyp());
    reason_ = av_error(code);
  };
  if (const int ret = impl_->open(options.abort); ret < 0) {
    fail(ret);
    return;
  }
  if (options.stream_info) {
    if (const int ret = avformat_find_stream_info(impl_->fmt, nullptr); ret < 0) {
      fail(ret);
      return;
    }
  }
  // av_find_best_stream gives a negative error code when it finds no video; max folds them all
  // into -1.
  video_ = std::max(-1, av_find_best_stream(impl_->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0));
  if (options.need_video && video_ < 0) {
    // header_whole is also false when the bytes cannot be read again, which then counts as
    // Damaged.
    failure_ = impl_->header_whole() ? ReadFailure::NoVideo : ReadFailure::Damaged;
    if (failure_ == ReadFailure::Damaged) reason_ = av_error(AVERROR_INVALIDDATA);
  }
}

// Defaulted here, where Impl is complete, because unique_ptr needs that to destroy it.
Mp4Reader::Mp4Reader(Mp4Reader&&) noexcept = default;
Mp4Reader& Mp4Reader::operator=(Mp4Reader&&) noexcept = default;
Mp4Reader::~Mp4Reader() = default;

int Mp4Reader::streams() const {
  return impl_ && impl_->fmt ? static_cast<int>(impl_->fmt->nb_streams) : 0;
}

const AVCodecParameters* Mp4Reader::params(int stream) const {
  const AVStream* s = impl_->stream(stream);
  return s ? s->codecpar : nullptr;
}

AVRational Mp4Reader::time_base(int stream) const {
  const AVStream* s = impl_->stream(stream);
  return s ? s->time_base : kMs;
}

int Mp4Reader::track(int stream) const {
  const AVStream* s = impl_->stream(stream);
  return s ? s->id : 0;
}

std::int64_t Mp4Reader::frames(int stream) const {
  const AVStream* s = impl_->stream(stream);
  return s ? s->nb_frames : 0;
}

AVCodecParameters* Mp4Reader::video() const {
  const AVStream* s = impl_->stream(video_);
  return s ? s->codecpar : nullptr;
}

std::int64_t Mp4Reader::video_ms(std::int64_t ts) const {
  return av_rescale_q(ts, video_time_base(), kMs);
}

std::int64_t Mp4Reader::duration_ms() const {
  const AVStream* s = impl_->stream(video_);
  if (!s) return 0;
  // The stream's length counts in its time base: 450000 at 1/90000 is 5000 ms. An unknown one is
  // not positive, and the file's is taken instead, which FFmpeg gives in microseconds.
  if (s->duration > 0) return av_rescale_q(s->duration, s->time_base, kMs);
  return impl_->fmt->duration > 0 ? impl_->fmt->duration / 1000 : 0;
}

std::optional<std::string> Mp4Reader::tag(const char* key) const {
  if (!impl_->fmt) return std::nullopt;
  const AVDictionaryEntry* entry = av_dict_get(impl_->fmt->metadata, key, nullptr, 0);
  if (!entry) return std::nullopt;
  return std::string(entry->value);
}

std::vector<std::pair<std::string, std::string>> Mp4Reader::tags() const {
  std::vector<std::pair<std::string, std::string>> all;
  if (!impl_->fmt) return all;
  const AVDictionaryEntry* entry = nullptr;
  // Passing the entry found last makes the next call go on after it, until none is left.
  while ((entry = av_dict_get(impl_->fmt->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
    all.emplace_back(entry->key, entry->value);
  return all;
}

// Gives a packet of any stream, which the caller must unref. The end of the file is a false too,
// so only `error` tells it from a failed read.
bool Mp4Reader::read(AVPacket* packet, std::error_code* error) {
  const int ret = impl_->fmt ? av_read_frame(impl_->fmt, packet) : AVERROR(EINVAL);
  if (ret >= 0) return true;
  if (error) *error = av_error(ret);
  return false;
}

bool Mp4Reader::read_video(AVPacket* packet) {
  if (video_ < 0) return false;
  while (av_read_frame(impl_->fmt, packet) >= 0) {
    if (packet->stream_index == video_) return true;
    // av_read_frame hands over a reference each time, so a packet passed over is let go before the
    // next one.
    av_packet_unref(packet);
  }
  return false;
}

void Mp4Reader::seek_video(std::int64_t offset_ms) {
  if (video_ < 0) return;
  // Lands on a keyframe at or before the time, so that decoding can begin there: with keyframes at
  // 0, 1500 and 3000 ms, asking for 2000 goes to 1500. A failed seek is not reported.
  av_seek_frame(impl_->fmt, video_, av_rescale_q(offset_ms, kMs, video_time_base()),
                AVSEEK_FLAG_BACKWARD);
}

}  // namespace orvanta
