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
#include <libavcodec/avcodec.h>
}

#include "chunk_files/chunk_names.h"
#include "mp4/ffmpeg_io.h"
#include "mp4/mp4_fragments.h"
#include "mp4/mp4_output.h"
#include "mp4/mp4_reader.h"
#include "mp4/mp4_writer.h"
#include "mp4/storage.h"
#include "platform/os.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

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

// Tags worth carrying over; the container's own (brands, encoder) are the muxer's to write.
bool keep_tag(const char* key) {
  return std::strcmp(key, START_TIME_TAG) == 0 || std::strcmp(key, SESSION_TAG) == 0 ||
         std::strcmp(key, CAPTION_TAG) == 0 || std::strcmp(key, CAMERA_ID_TAG) == 0 ||
         std::strcmp(key, CAMERA_NAME_TAG) == 0 || std::strcmp(key, CAPTION_LINE_TAG) == 0 ||
         std::strcmp(key, TIMESTAMP_TAG) == 0 || std::strcmp(key, "creation_time") == 0;
}

// FFmpeg's demuxer on the file we hold open (its lock would keep a second open out on some
// systems), without looking into the packets before they are read.
Mp4Reader read_held(os::FileHandle fd, std::uint64_t size, const std::atomic<bool>* abort) {
  Mp4ReadOptions options;
  options.stream_info = false;
  options.need_video = false;
  options.abort = abort;
  return Mp4Reader::open([fd](void* data, std::size_t length,
                              std::uint64_t at) { return read_exact(fd, data, length, at); },
                         size, options);
}

// Whether the walk keeps every whole frame FFmpeg's demuxer reads from the file: the salvage
// may find more than a player (behind damage), never less. A frame cut off at the end (FFmpeg
// marks it corrupt) is no whole frame.
bool keeps_what_a_player_reads(os::FileHandle fd, const FragmentWalk& walk,
                               const std::atomic<bool>* abort, std::error_code& error) {
  std::unordered_map<std::uint64_t, std::uint32_t> kept;
  for (const FragmentSample& s : walk.samples) kept.emplace(s.offset, s.size);
  Mp4Reader input = read_held(fd, walk.size, abort);
  // What FFmpeg cannot even open, it shows nothing of.
  if (!input.ok()) return true;
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    error = av_error(AVERROR(ENOMEM));
    return false;
  }
  bool covered = true;
  for (;;) {
    if (!input.read(packet)) {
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

// Writes the samples of `walk`, read from `in`, into a plain MP4 at `out_path` through
// `out`, our descriptor of it (which holds its lock), index in front; the tracks and tags
// come from the walk's header alone.
std::error_code write_plain(const FragmentWalk& walk, os::FileHandle in, os::FileHandle out,
                            const std::string& out_path, const std::atomic<bool>* abort,
                            double& video_seconds) {
  Mp4ReadOptions header_only;
  header_only.stream_info = false;
  header_only.need_video = false;
  header_only.abort = abort;
  const std::string& header = walk.header;
  const Mp4Reader tracks = Mp4Reader::open(
      [&header](void* data, std::size_t length, std::uint64_t at) {
        std::memcpy(data, header.data() + at, length);
        return true;
      },
      header.size(), header_only);
  if (!tracks.ok()) return tracks.reason();

  std::error_code result;
  const std::unique_ptr<Mp4Output> output = Mp4Output::create(out, out_path, result, abort);
  if (!output) return result;
  std::map<std::uint32_t, int> stream_of_track;
  for (int i = 0; i < tracks.streams(); ++i) {
    const int stream = output->add_stream(tracks.params(i), tracks.time_base(i), result);
    if (stream < 0) return result;
    const auto track = static_cast<std::uint32_t>(tracks.track(i));
    stream_of_track[track] = stream;
    AVCodecParameters* codec = output->params(stream);
    for (const TrackPicture& picture : walk.pictures) {
      if (picture.track == track && codec->codec_type == AVMEDIA_TYPE_VIDEO && codec->width == 0) {
        codec->width = picture.width;
        codec->height = picture.height;
      }
    }
  }
  for (const auto& [key, value] : tracks.tags()) {
    if (keep_tag(key.c_str())) output->set_tag(key.c_str(), value);
  }
  if ((result = output->write_header(Mp4Form::Plain))) return result;

  AVPacket* packet = av_packet_alloc();
  if (!packet) return av_error(AVERROR(ENOMEM));
  for (const FragmentSample& s : walk.samples) {
    if (abort && abort->load()) {
      result = av_error(AVERROR_EXIT);
      break;
    }
    const auto stream = stream_of_track.find(s.track);
    if (stream == stream_of_track.end()) continue;
    if (const int ret = av_new_packet(packet, static_cast<int>(s.size)); ret < 0) {
      result = av_error(ret);
      break;
    }
    if (!read_exact(in, packet->data, s.size, s.offset)) {
      av_packet_unref(packet);
      result = av_error(AVERROR(EIO));
      break;
    }
    if (output->params(stream->second)->codec_type == AVMEDIA_TYPE_VIDEO) {
      const AVRational base = tracks.time_base(stream->second);
      video_seconds = std::max(video_seconds, static_cast<double>(s.dts + s.duration) * base.num /
                                                  std::max(1, base.den));
    }
    packet->stream_index = stream->second;
    packet->dts = s.dts;
    packet->pts = s.dts + s.composition_offset;
    packet->duration = s.duration;
    if (s.key) packet->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(packet, tracks.time_base(stream->second),
                         output->time_base(stream->second));
    result = output->write_interleaved(packet);
    av_packet_unref(packet);
    if (result) break;
  }
  av_packet_free(&packet);
  return result ? result : output->finish();
}

// Whether `path` is a plain MP4, index in front, of `frames` frames.
bool plain_with_frames(const std::string& path, int frames) {
  const Mp4Layout layout = read_mp4_layout(path);
  if (!layout.readable || layout.fragmented || !layout.moov_before_mdat) return false;
  Mp4ReadOptions index_only;
  index_only.stream_info = false;
  index_only.need_video = false;
  const Mp4Reader reader = Mp4Reader::open(path, index_only);
  if (!reader.ok()) return false;
  std::int64_t found = 0;
  for (int i = 0; i < reader.streams(); ++i) found += reader.frames(i);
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
  result.error = write_plain(walk, fd, written.fd(), part, options.abort, result.seconds);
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
