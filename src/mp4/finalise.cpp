// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/finalise.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "chunk_files/chunk_names.h"
#include "mp4/ffmpeg_io.h"
#include "mp4/ffmpeg_log.h"
#include "mp4/mp4_fragments.h"
#include "mp4/mp4_writer.h"
#include "mp4/storage.h"
#include "platform/os.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr int kWriteBufferBytes = 64 * 1024;

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

bool read_exact(os::FileHandle fd, void* buffer, size_t length, std::uint64_t at) {
  return os::read_at(fd, buffer, length, static_cast<std::int64_t>(at));
}

std::uint64_t big_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Whether the box at `at` of `size` bytes holds a child box of `type` (first level only).
bool has_child(os::FileHandle fd, std::uint64_t at, std::uint64_t size, const char* type) {
  std::uint64_t child = at + 8;
  while (child + 8 <= at + size) {
    unsigned char head[8];
    if (!read_exact(fd, head, 8, child)) return false;
    const std::uint64_t length = big_endian(head, 4);
    if (std::memcmp(head + 4, type, 4) == 0) return true;
    if (length < 8) return false;
    child += length;
  }
  return false;
}

Mp4Layout layout_of(os::FileHandle fd) {
  Mp4Layout layout;
  std::error_code ec;
  const std::int64_t size = os::file_size(fd, ec);
  if (ec) return layout;
  layout.size = static_cast<std::uint64_t>(size);
  bool ftyp_first = false;
  bool has_moov = false;
  bool seen_mdat = false;
  bool open_moof = false;  // a moof whose mdat has not come yet
  std::uint64_t at = 0;
  while (at + 8 <= layout.size) {
    unsigned char head[16];
    if (!read_exact(fd, head, 8, at)) return layout;
    std::uint64_t box = big_endian(head, 4);
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (box == 1) {
      if (at + 16 > layout.size || !read_exact(fd, head + 8, 8, at + 8)) break;
      box = big_endian(head + 8, 8);
    } else if (box == 0) {
      box = layout.size - at;  // runs to the end of the file
    }
    if (box < 8) return layout;  // nonsense: not an MP4 we can walk
    if (at == 0) ftyp_first = type == "ftyp";
    if (!ftyp_first) return layout;
    if (at + box > layout.size) break;  // cut off: the file ends inside this box
    if (type == "moov") {
      has_moov = true;
      layout.moov_before_mdat = !seen_mdat;
      // Movie extends: fragments follow (even when a crash left none of them).
      if (has_child(fd, at, box, "mvex")) layout.fragmented = true;
    } else if (type == "moof") {
      layout.fragmented = true;
      open_moof = true;
    } else if (type == "mdat") {
      seen_mdat = true;
      if (open_moof) ++layout.fragments;
      open_moof = false;
    }
    at += box;
    if (!open_moof) layout.whole_end = at;
  }
  layout.readable = ftyp_first && has_moov;
  return layout;
}

// Holds the lock of a file opened for reading (the original) or created (its hidden
// sibling) for as long as it lives.
class LockedFile {
 public:
  static LockedFile open(const std::string& path) {
    LockedFile file;
    file.fd_ = os::open_file(path, false, file.error_);
    file.lock();
    return file;
  }
  static LockedFile create(const std::string& path) {
    LockedFile file;
    file.fd_ = os::create_new_file(path, file.error_);
    file.lock();
    return file;
  }
  ~LockedFile() {
    if (fd_ != os::NO_FILE) os::close_file(fd_);
  }
  LockedFile(LockedFile&& other) noexcept
      : fd_(std::exchange(other.fd_, os::NO_FILE)), busy_(other.busy_), error_(other.error_) {}
  LockedFile& operator=(LockedFile&&) = delete;
  bool locked() const { return fd_ != os::NO_FILE && !error_; }
  bool busy() const { return busy_; }
  std::error_code error() const { return error_; }
  os::FileHandle fd() const { return fd_; }

 private:
  LockedFile() = default;
  void lock() {
    if (error_) return;
    error_ = os::lock_file(fd_, false);
    busy_ = error_ == std::errc::resource_unavailable_try_again;
  }

  os::FileHandle fd_ = os::NO_FILE;
  bool busy_ = false;
  std::error_code error_;
};

int abort_requested(void* opaque) {
  const auto* abort = static_cast<const std::atomic<bool>*>(opaque);
  return abort && abort->load() ? 1 : 0;
}

// Tags worth carrying over; the container's own (brands, encoder) are the muxer's to write.
bool keep_tag(const char* key) {
  return std::strcmp(key, START_TIME_TAG) == 0 || std::strcmp(key, SESSION_TAG) == 0 ||
         std::strcmp(key, CAPTION_TAG) == 0 || std::strcmp(key, CAMERA_ID_TAG) == 0 ||
         std::strcmp(key, CAMERA_NAME_TAG) == 0 || std::strcmp(key, "creation_time") == 0;
}

// What FFmpeg reads: a file we hold open (its lock would keep a second open out on some
// systems), or bytes in memory.
struct Source {
  os::FileHandle fd = os::NO_FILE;
  const std::string* bytes = nullptr;
  std::uint64_t size = 0;
  std::uint64_t at = 0;

  static int read(void* opaque, std::uint8_t* data, int length) {
    auto* self = static_cast<Source*>(opaque);
    if (self->at >= self->size) return AVERROR_EOF;
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(length), self->size - self->at));
    if (self->bytes)
      std::memcpy(data, self->bytes->data() + self->at, n);
    else if (!read_exact(self->fd, data, n, self->at))
      return AVERROR(EIO);
    self->at += n;
    return static_cast<int>(n);
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Source*>(opaque);
    return seek_within(offset, whence, &self->at, self->size);
  }
};

// A demuxer reading a Source, with the I/O context it owns.
class Input {
 public:
  Input(Source source, const std::atomic<bool>* abort) : source_(source) {
    quiet_ffmpeg_logs();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer)
      io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, &source_, &Source::read, nullptr,
                               &Source::seek);
    if (!io_) {
      av_free(buffer);
      error_ = av_error(AVERROR(ENOMEM));
      return;
    }
    fmt_ = avformat_alloc_context();
    if (!fmt_) {
      error_ = av_error(AVERROR(ENOMEM));
      return;
    }
    fmt_->pb = io_;
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt_->interrupt_callback = {abort_requested, const_cast<std::atomic<bool>*>(abort)};
    if (const int ret = avformat_open_input(&fmt_, nullptr, nullptr, nullptr); ret < 0)
      error_ = av_error(ret);  // the context is freed on failure
  }
  ~Input() {
    avformat_close_input(&fmt_);
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  AVFormatContext* get() const { return fmt_; }
  std::error_code error() const { return error_; }

 private:
  static constexpr int kIoBufferBytes = 64 * 1024;
  Source source_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
  std::error_code error_;
};

// Whether the walk keeps every whole frame FFmpeg's demuxer reads from the file: the salvage
// may find more than a player (behind damage), never less. A frame cut off at the end (FFmpeg
// marks it corrupt) is no whole frame.
bool keeps_what_a_player_reads(os::FileHandle fd, const FragmentWalk& walk,
                               const std::atomic<bool>* abort, std::error_code& error) {
  std::unordered_map<std::uint64_t, std::uint32_t> kept;
  for (const FragmentSample& s : walk.samples) kept.emplace(s.offset, s.size);
  Source source;
  source.fd = fd;
  source.size = walk.size;
  Input input(source, abort);
  // What FFmpeg cannot even open, it shows nothing of.
  if (input.error()) return true;
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    error = av_error(AVERROR(ENOMEM));
    return false;
  }
  bool covered = true;
  for (;;) {
    const int ret = av_read_frame(input.get(), packet);
    if (ret < 0) {
      if (abort && abort->load()) error = av_error(AVERROR_EXIT);
      break;
    }
    if (!(packet->flags & AV_PKT_FLAG_CORRUPT) && packet->size > 0) {
      const auto found =
          packet->pos >= 0 ? kept.find(static_cast<std::uint64_t>(packet->pos)) : kept.end();
      if (found == kept.end() || found->second != static_cast<std::uint32_t>(packet->size))
        covered = false;
    }
    av_packet_unref(packet);
    if (!covered) break;
  }
  av_packet_free(&packet);
  return covered && !error;
}

// The hidden sibling the muxer writes through our descriptor, which holds its lock.
struct Target {
  os::FileHandle fd = os::NO_FILE;
  std::error_code error;  // what the last failed write said

  static int write(void* opaque, IoData data, int length) {
    auto* self = static_cast<Target*>(opaque);
    return write_for_ffmpeg(self->fd, data, length, self->error);
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    return seek_for_ffmpeg(static_cast<Target*>(opaque)->fd, offset, whence);
  }
};

// Writes the samples of `walk`, read from `in`, into a plain MP4 at `out_path` through
// `target`, index in front; the tracks and tags come from the walk's header alone.
std::error_code write_plain(const FragmentWalk& walk, os::FileHandle in, Target& target,
                            const std::string& out_path, const std::atomic<bool>* abort) {
  Source header;
  header.bytes = &walk.header;
  header.size = walk.header.size();
  Input tracks(header, abort);
  if (tracks.error()) return tracks.error();
  const AVFormatContext* from = tracks.get();

  AVFormatContext* out = nullptr;
  AVIOContext* io = nullptr;
  AVPacket* packet = av_packet_alloc();
  std::error_code result;
  const auto fail = [&](int code) {
    if (!result) result = target.error ? target.error : av_error(code);
  };
  std::map<std::uint32_t, int> stream_of_track;

  do {
    int ret = avformat_alloc_output_context2(&out, nullptr, "mp4", out_path.c_str());
    if (ret < 0 || !out || !packet) {
      fail(ret < 0 ? ret : AVERROR(ENOMEM));
      break;
    }
    out->interrupt_callback = {abort_requested, const_cast<std::atomic<bool>*>(abort)};
    for (unsigned i = 0; i < from->nb_streams && !result; ++i) {
      AVStream* stream = avformat_new_stream(out, nullptr);
      if (!stream) {
        fail(AVERROR(ENOMEM));
      } else if ((ret = avcodec_parameters_copy(stream->codecpar, from->streams[i]->codecpar)) <
                 0) {
        fail(ret);
      } else {
        stream->time_base = from->streams[i]->time_base;
        const auto track = static_cast<std::uint32_t>(from->streams[i]->id);
        stream_of_track[track] = static_cast<int>(i);
        AVCodecParameters* codec = stream->codecpar;
        for (const TrackPicture& picture : walk.pictures) {
          if (picture.track == track && codec->codec_type == AVMEDIA_TYPE_VIDEO &&
              codec->width == 0) {
            codec->width = picture.width;
            codec->height = picture.height;
          }
        }
      }
    }
    if (result) break;
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(from->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
      if (keep_tag(tag->key)) av_dict_set(&out->metadata, tag->key, tag->value, 0);
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kWriteBufferBytes));
    if (buffer)
      io = avio_alloc_context(buffer, kWriteBufferBytes, 1, &target, nullptr, &Target::write,
                              &Target::seek);
    if (!io) {
      av_free(buffer);
      fail(AVERROR(ENOMEM));
      break;
    }
    out->pb = io;
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    // The muxer moves the index to the front by reading the file again through its name.
    av_dict_set(&options, "movflags", "faststart+use_metadata_tags", 0);
    ret = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (ret < 0) {
      fail(ret);
      break;
    }
    for (const FragmentSample& s : walk.samples) {
      if (abort && abort->load()) {
        result = av_error(AVERROR_EXIT);
        break;
      }
      const auto stream = stream_of_track.find(s.track);
      if (stream == stream_of_track.end()) continue;
      if ((ret = av_new_packet(packet, static_cast<int>(s.size))) < 0) {
        fail(ret);
        break;
      }
      if (!read_exact(in, packet->data, s.size, s.offset)) {
        av_packet_unref(packet);
        fail(AVERROR(EIO));
        break;
      }
      packet->stream_index = stream->second;
      packet->dts = s.dts;
      packet->pts = s.dts + s.composition_offset;
      packet->duration = s.duration;
      if (s.key) packet->flags |= AV_PKT_FLAG_KEY;
      av_packet_rescale_ts(packet, from->streams[stream->second]->time_base,
                           out->streams[stream->second]->time_base);
      ret = av_interleaved_write_frame(out, packet);
      av_packet_unref(packet);
      if (ret < 0) {
        fail(ret);
        break;
      }
    }
    if (result) break;
    if ((ret = av_write_trailer(out)) < 0) fail(ret);
    avio_flush(io);
    if (io->error < 0) fail(io->error);
  } while (false);

  av_packet_free(&packet);
  if (out) {
    out->pb = nullptr;  // ours, freed below
    avformat_free_context(out);
  }
  if (io) {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  return result;
}

// Whether `path` is a plain MP4, index in front, of `frames` frames.
bool plain_with_frames(const std::string& path, int frames) {
  const Mp4Layout layout = read_mp4_layout(path);
  if (!layout.readable || layout.fragmented || !layout.moov_before_mdat) return false;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  std::int64_t found = 0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) found += fmt->streams[i]->nb_frames;
  avformat_close_input(&fmt);
  return found == frames;
}

}  // namespace

Mp4Layout read_mp4_layout(const std::string& path) {
  std::error_code ec;
  const os::FileHandle fd = os::open_file(path, false, ec);
  if (ec) return {};
  const Mp4Layout layout = layout_of(fd);
  os::close_file(fd);
  return layout;
}

std::string part_file_name(const std::string& path) {
  const fs::path p(path);
  return (p.parent_path() / ("." + p.filename().string() + ".part")).string();
}

std::string unfinished_reason(const FinaliseResult& result) {
  switch (result.outcome) {
    case FinaliseOutcome::Uncertain: return "damaged";
    case FinaliseOutcome::Unreadable:
      // Removed before its turn came (by the user, or to keep the disk's margin).
      if (result.error == std::errc::no_such_file_or_directory) return "";
      if (!result.error || result.error == std::errc::illegal_byte_sequence) return "damaged";
      return failure_text(result.error);
    case FinaliseOutcome::Failed: return failure_text(result.error);
    default: return "";
  }
}

FileRemoval remove_unheld_file(const std::string& path, std::uint64_t* bytes,
                               std::error_code* error) {
  const LockedFile file = LockedFile::open(path);
  if (file.busy()) return FileRemoval::Busy;
  // Also when it was renamed away, or another file or a link took its name, since the
  // listing: the name is no longer the file's.
  if (!file.locked() || !os::is_named(file.fd(), path)) return FileRemoval::Gone;
  std::error_code ec;
  const std::int64_t size = os::file_size(file.fd(), ec);
  if (bytes) *bytes = ec || size < 0 ? 0 : static_cast<std::uint64_t>(size);
  ec = os::remove_file(path);
  if (error) *error = ec;
  if (ec == std::errc::no_such_file_or_directory) return FileRemoval::Gone;
  return ec ? FileRemoval::Failed : FileRemoval::Removed;
}

FileRemoval remove_leftover_part(const std::string& part) { return remove_unheld_file(part); }

FinaliseResult finalise_file(const std::string& path, const FinaliseOptions& options) {
  FinaliseResult result;
  const LockedFile file = LockedFile::open(path);
  if (!file.locked()) {
    result.outcome = file.busy() ? FinaliseOutcome::Busy : FinaliseOutcome::Unreadable;
    result.error = file.error();
    return result;
  }
  // Removed between the open and the lock (whoever removes takes the lock first): its
  // rewrite would bring it back under its old name.
  if (!os::is_named(file.fd(), path)) {
    result.outcome = FinaliseOutcome::Unreadable;
    result.error = std::make_error_code(std::errc::no_such_file_or_directory);
    return result;
  }
  // A rewrite that a crash interrupted left this behind; the original is what counts. No
  // rewrite of it can be running: it would hold the original's lock.
  const std::string part = part_file_name(path);
  if (remove_leftover_part(part) == FileRemoval::Busy) {
    result.outcome = FinaliseOutcome::Busy;
    return result;
  }

  std::error_code ec;
  const std::int64_t size = os::file_size(file.fd(), ec);
  if (!ec && size == 0) {
    // Nothing to mend, and it may be a writer's new file in the moment before it takes the
    // lock: leave it.
    result.outcome = FinaliseOutcome::Busy;
    return result;
  }
  const os::FileHandle fd = file.fd();
  const FragmentWalk walk =
      ec ? FragmentWalk{}
         : walk_fragments([fd](void* data, std::size_t length,
                               std::uint64_t at) { return read_exact(fd, data, length, at); },
                          static_cast<std::uint64_t>(size));
  if (!walk.readable) {
    result.outcome = FinaliseOutcome::Unreadable;
    result.error = ec ? ec : std::make_error_code(std::errc::illegal_byte_sequence);
    return result;
  }
  if (!walk.fragmented) {
    result.outcome = FinaliseOutcome::AlreadyPlain;
    return result;
  }
  result.frames = static_cast<int>(walk.samples.size());
  result.cut = walk.cut;
  result.damaged = walk.damaged;
  // A walk that met neither damage nor a cut parsed every fragment there is: a player finds
  // no frame it did not, and the check would read the whole file a second time.
  if ((walk.damaged || walk.cut) &&
      !keeps_what_a_player_reads(fd, walk, options.abort, result.error)) {
    const bool aborted = result.error == av_error(AVERROR_EXIT);
    result.outcome = aborted        ? FinaliseOutcome::Aborted
                     : result.error ? FinaliseOutcome::Failed
                                    : FinaliseOutcome::Uncertain;
    return result;
  }
  if (walk.samples.empty()) {
    result.outcome = FinaliseOutcome::Empty;
    if (options.remove_empty) os::remove_file(path);
    return result;
  }

  // Held until the rename is done: a repair pass leaves a sibling it cannot lock alone.
  const LockedFile written = LockedFile::create(part);
  if (!written.locked()) {
    result.error = written.error();
    if (written.fd() != os::NO_FILE) os::remove_file(part);
    result.outcome = FinaliseOutcome::Failed;
    return result;
  }
  Target target;
  target.fd = written.fd();
  result.error = write_plain(walk, fd, target, part, options.abort);
  if (!result.error) result.error = os::sync_data(written.fd());
  if (!result.error && !plain_with_frames(part, result.frames))
    result.error = std::make_error_code(std::errc::illegal_byte_sequence);
  if (result.error) {
    os::remove_file(part);
    const bool aborted = result.error == av_error(AVERROR_EXIT);
    result.outcome = aborted ? FinaliseOutcome::Aborted : FinaliseOutcome::Failed;
    return result;
  }
  if (options.before_rename) options.before_rename();
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    result.error = errno_code(errno);
    os::remove_file(part);
    return result;
  }
  // The rename itself must reach the disk, or a power cut could bring the original back
  // with its part file gone: harmless, but the rewrite would be lost.
  const std::string folder = fs::path(path).parent_path().string();
  os::sync_folder(folder.empty() ? "." : folder);
  result.outcome = FinaliseOutcome::Finalised;
  return result;
}

}  // namespace orvanta
