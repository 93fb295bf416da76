#include "recorder/finalise.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "platform/os.h"
#include "recorder/mp4_writer.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

std::error_code av_code(int code) {
  if (code < 0 && code > -4096) return errno_code(-code);
  return {code, ffmpeg_category()};
}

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

int open_interrupt(void* opaque) {
  const auto* abort = static_cast<const std::atomic<bool>*>(opaque);
  return abort && abort->load() ? 1 : 0;
}

// Tags worth carrying over; the container's own (brands, encoder) are the muxer's to write.
bool keep_tag(const char* key) {
  return std::strcmp(key, START_TIME_TAG) == 0 || std::strcmp(key, "creation_time") == 0;
}

// Stream copy of `in_path` into a new plain MP4 at `out_path`, index in front.
std::error_code rewrite_plain(const std::string& in_path, const std::string& out_path,
                              const std::atomic<bool>* abort) {
  quiet_ffmpeg_logs();
  AVIOInterruptCB interrupt{open_interrupt, const_cast<std::atomic<bool>*>(abort)};
  AVFormatContext* in = avformat_alloc_context();
  if (!in) return av_code(AVERROR(ENOMEM));
  in->interrupt_callback = interrupt;
  int ret = avformat_open_input(&in, in_path.c_str(), nullptr, nullptr);
  if (ret < 0) return av_code(ret);
  AVFormatContext* out = nullptr;
  AVPacket* packet = av_packet_alloc();
  std::error_code result;
  const auto fail = [&](int code) {
    if (!result) result = av_code(code);
  };

  do {
    if ((ret = avformat_find_stream_info(in, nullptr)) < 0) {
      fail(ret);
      break;
    }
    if ((ret = avformat_alloc_output_context2(&out, nullptr, "mp4", out_path.c_str())) < 0 ||
        !packet) {
      fail(ret < 0 ? ret : AVERROR(ENOMEM));
      break;
    }
    out->interrupt_callback = interrupt;
    for (unsigned i = 0; i < in->nb_streams && !result; ++i) {
      AVStream* stream = avformat_new_stream(out, nullptr);
      if (!stream)
        fail(AVERROR(ENOMEM));
      else if ((ret = avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar)) < 0)
        fail(ret);
      else
        stream->time_base = in->streams[i]->time_base;
    }
    if (result) break;
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(in->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
      if (keep_tag(tag->key)) av_dict_set(&out->metadata, tag->key, tag->value, 0);
    }
    if ((ret = avio_open2(&out->pb, out_path.c_str(), AVIO_FLAG_WRITE, &out->interrupt_callback,
                          nullptr)) < 0) {
      fail(ret);
      break;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "faststart+use_metadata_tags", 0);
    ret = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (ret < 0) {
      fail(ret);
      break;
    }
    // Each stream's newest packet waits for the next one, so that the last one can be given
    // the stream's end: a frame held for a long time is one sample, and the fragments may
    // say only the default duration for it, which would end the plain file at its start.
    std::vector<AVPacket*> held(in->nb_streams, nullptr);
    const auto write_held = [&](unsigned index, bool last) {
      AVPacket* p = held[index];
      if (!p) return;
      held[index] = nullptr;
      const AVStream* from = in->streams[index];
      if (last && from->duration > 0 && p->pts != AV_NOPTS_VALUE) {
        const std::int64_t start = from->start_time != AV_NOPTS_VALUE ? from->start_time : 0;
        p->duration = std::max<std::int64_t>(p->duration, start + from->duration - p->pts);
      }
      av_packet_rescale_ts(p, from->time_base, out->streams[index]->time_base);
      p->pos = -1;
      const int wrote = av_interleaved_write_frame(out, p);
      av_packet_free(&p);
      if (wrote < 0) fail(wrote);
    };
    for (;;) {
      ret = av_read_frame(in, packet);
      if (ret == AVERROR_EOF) break;
      // A fragment cut off at the end is no reason to fail: what came before it is whole.
      if (ret < 0) {
        if (abort && abort->load()) fail(AVERROR_EXIT);
        break;
      }
      const auto index = static_cast<unsigned>(packet->stream_index);
      write_held(index, false);
      held[index] = av_packet_clone(packet);
      av_packet_unref(packet);
      if (!held[index]) fail(AVERROR(ENOMEM));
      if (result) break;
    }
    for (unsigned i = 0; i < held.size(); ++i) {
      if (result)
        av_packet_free(&held[i]);
      else
        write_held(i, true);
    }
    if (result) break;
    if ((ret = av_write_trailer(out)) < 0) fail(ret);
  } while (false);

  av_packet_free(&packet);
  if (out) {
    if (out->pb && avio_closep(&out->pb) < 0) fail(AVERROR(EIO));
    avformat_free_context(out);
  }
  avformat_close_input(&in);
  if (!result && abort && abort->load()) result = av_code(AVERROR_EXIT);
  return result;
}

std::error_code sync_file(const std::string& path) {
  std::error_code ec;
  const os::FileHandle fd = os::open_file(path, false, ec);
  if (ec) return ec;
  ec = os::sync_data(fd);
  os::close_file(fd);
  return ec;
}

// Holds the file's lock for as long as it lives.
class LockedFile {
 public:
  explicit LockedFile(const std::string& path) {
    fd_ = os::open_file(path, true, error_);
    if (error_) return;
    error_ = os::lock_file(fd_, false);
    busy_ = error_ == std::errc::resource_unavailable_try_again;
  }
  ~LockedFile() {
    if (fd_ != os::NO_FILE) os::close_file(fd_);
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  bool locked() const { return fd_ != os::NO_FILE && !error_; }
  bool busy() const { return busy_; }
  std::error_code error() const { return error_; }
  os::FileHandle fd() const { return fd_; }

 private:
  os::FileHandle fd_ = os::NO_FILE;
  bool busy_ = false;
  std::error_code error_;
};

}  // namespace

void quiet_ffmpeg_logs() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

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

FinaliseResult finalise_file(const std::string& path, const FinaliseOptions& options) {
  FinaliseResult result;
  LockedFile file(path);
  if (!file.locked()) {
    result.outcome = file.busy() ? FinaliseOutcome::Busy : FinaliseOutcome::Unreadable;
    result.error = file.error();
    return result;
  }
  // A rewrite that a crash interrupted left this behind; the original is what counts.
  const std::string part = part_file_name(path);
  os::remove_file(part);

  const Mp4Layout layout = layout_of(file.fd());
  if (layout.size == 0) {
    // Nothing to mend, and it may be a writer's new file in the moment before it takes the
    // lock: leave it.
    result.outcome = FinaliseOutcome::Busy;
    return result;
  }
  if (!layout.readable) {
    result.outcome = FinaliseOutcome::Unreadable;
    result.error = std::make_error_code(std::errc::illegal_byte_sequence);
    return result;
  }
  if (!layout.fragmented) {
    result.outcome = FinaliseOutcome::AlreadyPlain;
    return result;
  }
  if (layout.fragments == 0) {
    result.outcome = FinaliseOutcome::Empty;
    if (options.remove_empty) os::remove_file(path);
    return result;
  }
  if (layout.whole_end < layout.size) {
    // The fragment a crash cut off holds no frame a reader could use: drop it, so that the
    // original stays a clean file whatever happens next.
    result.error = os::truncate_file(file.fd(), static_cast<std::int64_t>(layout.whole_end));
    if (result.error) return result;
    os::sync_data(file.fd());
    result.cut = true;
  }

  result.error = rewrite_plain(path, part, options.abort);
  if (!result.error) result.error = sync_file(part);
  if (!result.error) {
    const Mp4Layout plain = read_mp4_layout(part);
    if (!plain.readable || plain.fragmented || !plain.moov_before_mdat)
      result.error = std::make_error_code(std::errc::illegal_byte_sequence);
  }
  if (result.error) {
    os::remove_file(part);
    const bool aborted = result.error == av_code(AVERROR_EXIT);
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
