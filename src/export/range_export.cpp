// SPDX-License-Identifier: GPL-2.0-or-later
#include "export/range_export.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "activity/activity.h"
#include "camera_manager/caption.h"
#include "chunk_files/chunk_names.h"
#include "export/export_plan.h"
#include "export/h264_file.h"
#include "media/pixels.h"
#include "mp4/ffmpeg_io.h"
#include "mp4/finalise.h"
#include "mp4/mp4_fragments.h"
#include "mp4/mp4_output.h"
#include "mp4/mp4_reader.h"
#include "mp4/storage.h"
#include "platform/os.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr AVRational kMs{1, 1000};
constexpr std::int64_t kFrameMs = 1000 / MOSAIC_FPS;

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

std::string caption_of(const ExportRequest& request, int cam) {
  const auto given = request.captions.find(cam);
  if (given != request.captions.end() && !given->second.empty()) return given->second;
  const auto kept = request.session.captions.find(cam);
  if (kept != request.session.captions.end() && !kept->second.empty()) return kept->second;
  return fallback_caption(cam);
}

// Creates a file of the name `wanted`, or with "_1", "_2", ... before its extension when
// that is taken: never over another file, whoever made it meanwhile.
os::FileHandle create_free_file(const std::string& wanted, std::string& path, std::error_code& ec) {
  for (int tries = 0; tries < 1000; ++tries) {
    path = free_file_name(wanted);
    const os::FileHandle file = os::create_new_file(path, ec);
    if (ec != std::errc::file_exists) return file;
  }
  return os::NO_FILE;
}

// A stretch of a recording that cannot be read whole, in ms into its file.
struct Damage {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
};

// One recording opened for reading its video stream. FFmpeg's demuxer stops at the first
// damaged box of a fragmented file, and at a cut gives the last frame's bytes as far as they
// go: such a file is read from the samples the fragment walk finds whole instead, each
// fragment after the damage from its first keyframe on.
class Recording {
 public:
  explicit Recording(const std::string& path) : reader_(_open(path)) {
    if (reader_.ok() && walked_) _keep_whole(walk_);
    walk_ = {};
  }
  ~Recording() {
    if (file_ != os::NO_FILE) os::close_file(file_);
  }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  bool ok() const { return reader_.ok(); }
  const AVCodecParameters* params() const { return reader_.video(); }
  // Milliseconds into the file of a timestamp of its stream.
  std::int64_t ms(std::int64_t ts) const { return reader_.video_ms(ts); }
  // Where the file is damaged or cut: the stretches between whole frames that it lost, and
  // `cut_from_ms` (-1: not cut) after its last whole frame.
  const std::vector<Damage>& damage() const { return damage_; }
  std::int64_t cut_from_ms() const { return cut_from_ms_; }
  // The next packet of the video stream; false at the end of what can be read.
  bool next(AVPacket* packet) {
    if (walked_) return _next_sample(packet);
    return reader_.read_video(packet);
  }
  // To the keyframe at or before `offset_ms`; the next packet read is that keyframe, or the
  // file's first when the seek cannot say.
  void seek(std::int64_t offset_ms) {
    if (walked_) {
      next_sample_ = 0;
      for (size_t i = 0; i < samples_.size(); ++i) {
        if (ms(samples_[i].dts + samples_[i].composition_offset) > offset_ms) break;
        if (samples_[i].key) next_sample_ = i;
      }
      return;
    }
    reader_.seek_video(offset_ms);
  }

 private:
  // The reader of the file; of its header alone when it is walked: the demuxer would read on
  // into the damage.
  Mp4Reader _open(const std::string& path) {
    walk_ = _walk(path);
    if (!walked_) return Mp4Reader::open(path);
    auto header = std::make_shared<const std::string>(std::move(walk_.header));
    return Mp4Reader::open(
        [header](void* data, std::size_t length, std::uint64_t at) {
          std::memcpy(data, header->data() + at, length);
          return true;
        },
        header->size());
  }

  // Walks the file; walked_ when it is a damaged or cut fragmented file.
  FragmentWalk _walk(const std::string& path) {
    std::error_code ec;
    file_ = os::open_file(path, false, ec);
    if (ec) return {};
    const std::int64_t size = os::file_size(file_, ec);
    if (ec || size <= 0) return {};
    const os::FileHandle fd = file_;
    FragmentWalk walk = walk_fragments(
        [fd](void* data, std::size_t length, std::uint64_t at) {
          return os::read_at(fd, data, length, static_cast<std::int64_t>(at));
        },
        static_cast<std::uint64_t>(size));
    walked_ = walk.readable && walk.fragmented && (walk.damaged || walk.cut);
    return walk;
  }

  // The video track's whole samples, and what the damage took.
  void _keep_whole(const FragmentWalk& walk) {
    const auto track = static_cast<std::uint32_t>(reader_.track(reader_.video_stream()));
    // A header alone does not reach the picture size of MPEG-4 Part 2: its sample description
    // says it.
    AVCodecParameters* par = reader_.video();
    for (const TrackPicture& picture : walk.pictures) {
      if (picture.track != track || (par->width > 0 && par->height > 0)) continue;
      par->width = picture.width;
      par->height = picture.height;
    }
    // After a stretch lost, frames that follow it up to a keyframe decode into nothing whole:
    // they are lost with it.
    bool lost = false;
    std::int64_t lost_from = 0;
    const FragmentSample* last = nullptr;
    for (const FragmentSample& sample : walk.samples) {
      if (sample.track != track) continue;
      if (last && sample.dts > last->dts + last->duration + last->duration / 2 && !lost) {
        lost = true;
        lost_from = last->dts + last->duration;
      }
      if (!last && !sample.key) {
        lost = true;  // the file's first fragments are gone
        lost_from = 0;
      }
      if (lost && !sample.key) continue;
      if (lost) {
        damage_.push_back({ms(lost_from), ms(sample.dts + sample.composition_offset)});
        lost = false;
      }
      samples_.push_back(sample);
      last = &samples_.back();
    }
    if (walk.cut && last) cut_from_ms_ = ms(last->dts + last->duration);
  }

  bool _next_sample(AVPacket* packet) {
    if (next_sample_ >= samples_.size()) return false;
    const FragmentSample& sample = samples_[next_sample_++];
    if (av_new_packet(packet, static_cast<int>(sample.size)) < 0) return false;
    if (!os::read_at(file_, packet->data, sample.size, static_cast<std::int64_t>(sample.offset))) {
      av_packet_unref(packet);
      return false;
    }
    packet->stream_index = reader_.video_stream();
    packet->dts = sample.dts;
    packet->pts = sample.dts + sample.composition_offset;
    packet->duration = sample.duration;
    packet->pos = static_cast<std::int64_t>(sample.offset);
    if (sample.key) packet->flags |= AV_PKT_FLAG_KEY;
    return true;
  }

  // Set by _open, before reader_ is made.
  os::FileHandle file_ = os::NO_FILE;
  bool walked_ = false;  // packets come from samples_, not from the demuxer
  FragmentWalk walk_;    // while it is opened
  Mp4Reader reader_;
  std::vector<FragmentSample> samples_;  // the video track's whole samples, as they are read
  size_t next_sample_ = 0;
  std::vector<Damage> damage_;
  std::int64_t cut_from_ms_ = -1;
};

// Everything this export made, removed again unless it is kept.
class MadeFiles {
 public:
  ~MadeFiles() {
    if (kept_) return;
    for (const std::string& path : paths_) {
      os::remove_file(path);
      // A mosaic cut short in its rewrite leaves the rewrite's hidden sibling.
      remove_leftover_part(part_file_name(path));
    }
  }
  void add(const std::string& path) { paths_.push_back(path); }
  const std::vector<std::string>& paths() const { return paths_; }
  void keep() { kept_ = true; }

 private:
  std::vector<std::string> paths_;
  bool kept_ = false;
};

// Notes for what `recording` (the file `file` of camera `cam`) lost between `start_ms` and
// `end_ms`: each damaged stretch, and after a cut the time up to the camera's next file
// (`next_start_ms`, or -1 for none: a cut last file is where a recording being written, or
// stopped by a crash, ends).
void note_damage(const ExportRequest& request, int cam, const RecordingFile& file,
                 const Recording& recording, std::int64_t next_start_ms, ExportResult& result) {
  std::vector<Damage> lost = recording.damage();
  if (recording.cut_from_ms() >= 0 && next_start_ms > file.start_ms + recording.cut_from_ms())
    lost.push_back({recording.cut_from_ms(), next_start_ms - file.start_ms});
  for (const Damage& d : lost) {
    const std::int64_t from = std::max(request.start_ms, file.start_ms + d.from_ms);
    const std::int64_t to = std::min(request.end_ms, file.start_ms + d.to_ms);
    if (from >= to) continue;
    result.notes.push_back(left_out_text(caption_of(request, cam), from, to, name_of(file.path)));
    result.incomplete = true;
  }
}

// One plain MP4 written through our own descriptor (the file was created for it, so it is
// ours): the recorded packets copied as they are, or decoded and encoded into H.264 for
// players that do not take the recording's own codec. Its index goes in front once it is
// finished.
class PlainOutput {
 public:
  ~PlainOutput() {
    h264_.reset();
    output_.reset();
    av_frame_free(&picture_);
    avcodec_free_context(&dec_);
    if (file_ != os::NO_FILE) os::close_file(std::exchange(file_, os::NO_FILE));
  }

  // Packets of `from`, copied, or encoded when `encode`.
  std::error_code open(const std::string& wanted, const AVCodecParameters* from, bool encode,
                       const std::map<std::string, std::string>& tags, MadeFiles& made) {
    std::error_code ec;
    file_ = create_free_file(wanted, path_, ec);
    if (ec) return ec;
    made.add(path_);
    if (encode) {
      if ((ec = _open_decoder(from))) return ec;
      h264_ = H264File::open(file_, path_, {from->width, from->height}, MOSAIC_FPS, tags, ec);
      return ec;
    }
    output_ = Mp4Output::create(file_, path_, ec);
    if (!output_) return ec;
    if ((stream_ = output_->add_stream(from, kMs, ec)) < 0) return ec;
    output_->params(stream_)->codec_tag = 0;  // the muxer's own tag for the codec
    for (const auto& [key, value] : tags) output_->set_tag(key.c_str(), value);
    return output_->write_header(Mp4Form::Plain);
  }

  // A packet with its timestamps in ms since the export's first frame.
  std::error_code write(AVPacket* packet) {
    if (h264_) {
      durations_[packet->pts] = packet->duration;
      // A packet that does not decode leaves its picture out, as it would in a player.
      avcodec_send_packet(dec_, packet);
      return _encode_decoded();
    }
    av_packet_rescale_ts(packet, kMs, output_->time_base(stream_));
    packet->stream_index = stream_;
    packet->pos = -1;
    return output_->write_interleaved(packet);
  }

  std::error_code finish() {
    if (h264_) {
      avcodec_send_packet(dec_, nullptr);
      if (const std::error_code ec = _encode_decoded()) return ec;
      if (const std::error_code ec = h264_->finish()) return ec;
    } else if (const std::error_code ec = output_->finish()) {
      return ec;
    }
    if (const std::error_code ec = os::sync_data(file_)) return ec;
    const os::FileHandle file = std::exchange(file_, os::NO_FILE);
    return os::close_file(file);
  }

  const std::string& path() const { return path_; }

 private:
  std::error_code _open_decoder(const AVCodecParameters* from) {
    const AVCodec* codec = avcodec_find_decoder(from->codec_id);
    if (!codec) return av_error(AVERROR_DECODER_NOT_FOUND);
    dec_ = avcodec_alloc_context3(codec);
    picture_ = av_frame_alloc();
    if (!dec_ || !picture_) return av_error(AVERROR(ENOMEM));
    if (const int ret = avcodec_parameters_to_context(dec_, from); ret < 0) return av_error(ret);
    dec_->pkt_timebase = kMs;
    dec_->thread_count = 1;
    const int ret = avcodec_open2(dec_, codec, nullptr);
    return ret < 0 ? av_error(ret) : std::error_code{};
  }

  // Every picture the decoder has ready, into the H.264 file at the time it was recorded.
  std::error_code _encode_decoded() {
    for (;;) {
      const int got = avcodec_receive_frame(dec_, picture_);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
      if (got < 0) return {};  // a picture that does not decode is left out
      const std::int64_t pts = picture_->best_effort_timestamp != AV_NOPTS_VALUE
                                   ? picture_->best_effort_timestamp
                                   : picture_->pts;
      // Timestamps only grow: a repeated one (two files overlapping by a rounding) goes on.
      const std::int64_t at = std::max(pts, last_pts_ + 1);
      last_pts_ = at;
      const auto shown = durations_.find(pts);
      const std::int64_t duration =
          shown != durations_.end() && shown->second > 0 ? shown->second : kFrameMs;
      if (shown != durations_.end()) durations_.erase(shown);
      const std::error_code ec = h264_->write(*picture_, at, duration);
      av_frame_unref(picture_);
      if (ec) return ec;
    }
  }

  std::string path_;
  os::FileHandle file_ = os::NO_FILE;
  std::unique_ptr<Mp4Output> output_;  // a copy's muxer, writing through file_
  std::unique_ptr<H264File> h264_;     // or the encoder, writing through file_
  AVCodecContext* dec_ = nullptr;      // what it encodes is decoded here first
  AVFrame* picture_ = nullptr;
  std::map<std::int64_t, std::int64_t> durations_;  // of each packet decoding, by its pts
  std::int64_t last_pts_ = -1;
  int stream_ = -1;
};

// Whether packets of `a` and `b` can follow each other in one file.
bool same_pictures(const AVCodecParameters* a, const AVCodecParameters* b) {
  return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height &&
         a->extradata_size == b->extradata_size &&
         (a->extradata_size == 0 ||
          std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0);
}

struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// A packet stamped with wall-clock ms, and the shape of picture of the file it came from.
struct Stamped {
  Packet packet;
  const AVCodecParameters* shape = nullptr;
};

// One camera's stretch copied into plain MP4: usually one file; a camera whose pictures
// changed shape within the stretch (another mode chosen) gets a file for each shape.
class CameraCopy {
 public:
  CameraCopy(const ExportRequest& request, int cam, const std::function<bool()>& stopped,
             std::function<void(double)> progress, MadeFiles& made, ExportResult& result)
      : request_(request),
        cam_(cam),
        stopped_(stopped),
        progress_(std::move(progress)),
        made_(made),
        result_(result) {}
  ~CameraCopy() {
    for (AVCodecParameters*& p : shapes_) avcodec_parameters_free(&p);
  }
  CameraCopy(const CameraCopy&) = delete;
  CameraCopy& operator=(const CameraCopy&) = delete;

  // Why the copy failed (none when it did not); cancelled when `stopped` said so.
  std::optional<Failure> run(bool& cancelled) {
    const Session& session = request_.session;
    const std::vector<int> files = export_files(session, cam_, request_.start_ms, request_.end_ms);
    for (size_t n = 0; n < files.size() && !ended_; ++n) {
      const RecordingFile& file = session.files[static_cast<size_t>(files[n])];
      const std::int64_t next_start =
          n + 1 < files.size() ? session.files[static_cast<size_t>(files[n + 1])].start_ms : -1;
      std::optional<Failure> failure = _copy_file(file, n == 0, next_start, cancelled);
      if (failure || cancelled) return failure;
    }
    // A stretch shorter than a frame: the frames before its start are all there is.
    if (auto failure = _flush_pending()) return failure;
    if (out_) {
      if (const std::error_code ec = out_->finish()) return _write_failure(ec);
      result_.files.push_back(out_->path());
      out_.reset();
    }
    // A file the folder's scan could not read at all, in the stretch: its frames are not in
    // the export, and the camera had a recording there.
    bool unreadable = false;
    for (const RecordingFile& file : session.files) {
      if (file.cam != cam_ || file.readable || file.start_ms < request_.start_ms ||
          file.start_ms >= request_.end_ms)
        continue;
      result_.notes.push_back("cannot read " + name_of(file.path));
      result_.incomplete = unreadable = true;
    }
    if (!wrote_any_ && !unreadable)
      result_.notes.push_back(caption_of(request_, cam_) + ": no recording");
    return std::nullopt;
  }

 private:
  std::optional<Failure> _copy_file(const RecordingFile& file, bool first,
                                    std::int64_t next_start_ms, bool& cancelled) {
    auto recording = std::make_unique<Recording>(file.path);
    if (!recording->ok()) {
      result_.notes.push_back("cannot read " + name_of(file.path));
      result_.incomplete = true;
      return std::nullopt;
    }
    note_damage(request_, cam_, file, *recording, next_start_ms, result_);
    // Straight to the keyframe at or before the start; a seek that lands after it (a
    // fragmented file the demuxer has not indexed that far) reads from the beginning instead.
    const std::int64_t offset = request_.start_ms - file.start_ms;
    bool sought = false;
    if (first && offset > 0) {
      recording->seek(offset);
      sought = true;
    }
    Packet packet(av_packet_alloc());
    if (!packet) return Failure{FailureKind::OutOfMemory, {}, {}};
    bool first_packet = true;
    while (recording->next(packet.get())) {
      if (stopped_()) {
        cancelled = true;
        return std::nullopt;
      }
      const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      const std::int64_t at = file.start_ms + recording->ms(ts);
      if (first_packet && sought && recording->ms(ts) > offset) {
        recording = std::make_unique<Recording>(file.path);
        if (!recording->ok()) {
          result_.notes.push_back("cannot read " + name_of(file.path));
          result_.incomplete = true;
          return std::nullopt;
        }
        sought = false;
        av_packet_unref(packet.get());
        continue;
      }
      first_packet = false;
      if (at >= request_.end_ms) {
        ended_ = true;
        break;
      }
      const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      if (!started_ && at <= request_.start_ms) {
        // Up to the start, only the newest keyframe and what follows it are kept.
        if (key) pending_.clear();
        if (key || !pending_.empty()) pending_.push_back(_stamped(packet.get(), file, *recording));
        av_packet_unref(packet.get());
        continue;
      }
      if (!started_ && pending_.empty() && !key) {
        av_packet_unref(packet.get());
        continue;  // nothing decodes before a keyframe
      }
      if (auto failure = _flush_pending()) return failure;
      started_ = true;
      Stamped stamped = _stamped(packet.get(), file, *recording);
      av_packet_unref(packet.get());
      if (auto failure = _write(std::move(stamped))) return failure;
      progress_(static_cast<double>(at - request_.start_ms) /
                static_cast<double>(request_.end_ms - request_.start_ms));
    }
    return std::nullopt;
  }

  // A copy of `packet` stamped with its wall-clock time in ms, and the shape of its file.
  Stamped _stamped(const AVPacket* packet, const RecordingFile& file, const Recording& from) {
    Stamped copy{Packet(av_packet_clone(packet)), nullptr};
    if (!copy.packet) return copy;
    const std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const std::int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : pts;
    copy.packet->pts = file.start_ms + from.ms(pts);
    copy.packet->dts = file.start_ms + from.ms(dts);
    copy.packet->duration = packet->duration > 0 ? from.ms(packet->duration) : kFrameMs;
    if (!shape_ || !same_pictures(shape_, from.params())) {
      AVCodecParameters* shape = avcodec_parameters_alloc();
      if (!shape || avcodec_parameters_copy(shape, from.params()) < 0) {
        avcodec_parameters_free(&shape);
        copy.packet.reset();
        return copy;
      }
      shapes_.push_back(shape);
      shape_ = shape;
    }
    copy.shape = shape_;
    return copy;
  }

  std::optional<Failure> _flush_pending() {
    std::vector<Stamped> pending = std::move(pending_);
    pending_.clear();
    for (Stamped& p : pending) {
      if (auto failure = _write(std::move(p))) return failure;
    }
    return std::nullopt;
  }

  std::optional<Failure> _write(Stamped stamped) {
    AVPacket* packet = stamped.packet.get();
    if (!packet) return Failure{FailureKind::OutOfMemory, {}, {}};
    const AVCodecParameters* shape = stamped.shape;
    if (out_ && out_shape_ != shape) {
      // Another shape of picture: this file ends here, the next begins.
      if (const std::error_code ec = out_->finish()) return _write_failure(ec);
      result_.files.push_back(out_->path());
      out_.reset();
    }
    if (!out_) {
      first_ms_ = packet->pts;
      last_dts_ = -1;
      const RecordingFile* file = _file_at(packet->pts);
      std::map<std::string, std::string> tags;
      tags[CAPTION_TAG] = caption_of(request_, cam_);
      tags[START_TIME_TAG] = format_start_time(first_ms_);
      tags["creation_time"] = format_start_time(first_ms_);
      if (file && !file->camera_id.empty()) tags[CAMERA_ID_TAG] = file->camera_id;
      if (file && !file->camera_name.empty()) tags[CAMERA_NAME_TAG] = file->camera_name;
      // The camera's own packets have no caption burned in: it goes along beside them.
      if (file && !file->caption_line.empty()) {
        tags[CAPTION_LINE_TAG] = file->caption_line;
        if (file->timestamp) tags[TIMESTAMP_TAG] = "1";
      }
      out_ = std::make_unique<PlainOutput>();
      out_shape_ = shape;
      // The camera's first file is named after the stretch's start, as every camera's is; a
      // later one (the pictures changed shape) after its own first frame.
      const std::string wanted =
          export_file_name(request_.out_dir, cam_, outputs_ == 0 ? request_.start_ms : first_ms_);
      ++outputs_;
      // Encoded into H.264 for players, unless the user asked for the recorded bits; a
      // recording in H.264 already plays anywhere and is copied.
      const bool encode = !request_.as_recorded && shape->codec_id != AV_CODEC_ID_H264;
      if (const std::error_code ec = out_->open(wanted, shape, encode, tags, made_))
        return _write_failure(ec);
    }
    packet->pts -= first_ms_;
    packet->dts -= first_ms_;
    // Timestamps go on as recorded; two files that overlap by a rounding never go back.
    if (packet->dts <= last_dts_) packet->dts = last_dts_ + 1;
    packet->pts = std::max(packet->pts, packet->dts);
    last_dts_ = packet->dts;
    wrote_any_ = true;
    if (const std::error_code ec = out_->write(packet)) return _write_failure(ec);
    return std::nullopt;
  }

  const RecordingFile* _file_at(std::int64_t t_ms) const {
    const Position at = locate(request_.session, cam_, t_ms);
    return at.file >= 0 ? &request_.session.files[static_cast<size_t>(at.file)] : nullptr;
  }

  Failure _write_failure(std::error_code ec) const {
    const std::string where = out_ && !out_->path().empty() ? out_->path() : request_.out_dir;
    return {FailureKind::Write, ec, where};
  }

  const ExportRequest& request_;
  const int cam_;
  const std::function<bool()>& stopped_;
  const std::function<void(double)> progress_;
  MadeFiles& made_;
  ExportResult& result_;

  std::vector<Stamped> pending_;  // from the newest keyframe up to the start
  bool started_ = false;          // the stretch's first frame after its start has come
  bool ended_ = false;            // a frame at or after the end has come
  bool wrote_any_ = false;
  std::vector<AVCodecParameters*> shapes_;    // every shape of picture met, owned
  const AVCodecParameters* shape_ = nullptr;  // of the newest file read
  const AVCodecParameters* out_shape_ = nullptr;
  std::unique_ptr<PlainOutput> out_;
  int outputs_ = 0;  // files begun
  std::int64_t first_ms_ = 0;
  std::int64_t last_dts_ = -1;
};

}  // namespace

namespace {

// Further ahead than this, a seek to the keyframe before the moment beats decoding up to it.
constexpr std::int64_t kSeekAheadMs = 1500;

// One camera's pictures for the mosaic, read forward: the file on show and its decoder.
class CameraFrames {
 public:
  ~CameraFrames() { _close(); }
  CameraFrames() = default;
  CameraFrames(const CameraFrames&) = delete;
  CameraFrames& operator=(const CameraFrames&) = delete;

  // Draws the picture of file `file` (at `path`) showing `offset_ms` into it over `cell`, a
  // YUYV picture it fills; false when the file cannot be read.
  bool draw(int file, const std::string& path, std::int64_t offset_ms, cv::Mat& cell) {
    if (file != file_) {
      _close();
      file_ = file;
      ok_ = _open(path);
    }
    if (!ok_ || _lost(offset_ms) || !_decode_to(offset_ms, path)) return false;
    // Straight from the decoder's YUV into the mosaic's YUYV: the encoder's own layout but
    // for the chroma's lines, and a conversion swscale makes with its vector code, where
    // one to BGR at another size takes several times as long.
    sws_ = sws_getCachedContext(sws_, current_->width, current_->height,
                                static_cast<AVPixelFormat>(current_->format), cell.cols, cell.rows,
                                AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return false;
    uint8_t* dst[1] = {cell.data};
    const int dst_stride[1] = {static_cast<int>(cell.step[0])};
    sws_scale(sws_, current_->data, current_->linesize, 0, current_->height, dst, dst_stride);
    return true;
  }

  // A file of the camera's own packets keeps its caption beside the pictures: burned into the
  // cell drawn from it, as into every other file's pictures, showing the moment `t_ms`.
  void burn_caption(cv::Mat& cell, const RecordingFile& file, std::int64_t t_ms) {
    if (file.caption_line.empty() || !current_) return;
    std::optional<TimePoint> time;
    if (file.timestamp)
      time = TimePoint(
          std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(t_ms)));
    burn_in_.draw(cell, cv::Size(current_->width, current_->height), file.caption_line, time);
  }

 private:
  bool _open(const std::string& path) {
    recording_ = std::make_unique<Recording>(path);
    if (!recording_->ok()) return false;
    const AVCodec* codec = avcodec_find_decoder(recording_->params()->codec_id);
    dec_ = codec ? avcodec_alloc_context3(codec) : nullptr;
    packet_ = av_packet_alloc();
    current_ = av_frame_alloc();
    next_ = av_frame_alloc();
    if (!dec_ || !packet_ || !current_ || !next_) return false;
    if (avcodec_parameters_to_context(dec_, recording_->params()) < 0) return false;
    dec_->thread_count = 1;
    return avcodec_open2(dec_, codec, nullptr) >= 0;
  }

  void _close() {
    sws_freeContext(sws_);
    sws_ = nullptr;
    av_frame_free(&current_);
    av_frame_free(&next_);
    av_packet_free(&packet_);
    avcodec_free_context(&dec_);
    recording_.reset();
    has_current_ = has_next_ = ended_ = false;
    file_ = -1;
  }

  std::int64_t ms_of(const AVFrame* f) const {
    const std::int64_t pts =
        f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    return recording_->ms(pts);
  }

  // Decodes the next frame into next_; false at the end of what can be read.
  bool _decode_one() {
    for (;;) {
      const int got = avcodec_receive_frame(dec_, next_);
      if (got >= 0) return true;
      if (got != AVERROR(EAGAIN) || ended_) return false;
      if (!recording_->next(packet_)) {
        ended_ = true;
        avcodec_send_packet(dec_, nullptr);
        continue;
      }
      avcodec_send_packet(dec_, packet_);
      av_packet_unref(packet_);
    }
  }

  // Makes current_ the frame showing at `offset_ms`: the newest that begins at or before it.
  bool _decode_to(std::int64_t offset_ms, const std::string& path) {
    const bool behind = has_current_ && offset_ms < ms_of(current_);
    const bool far = offset_ms - (has_current_ ? ms_of(current_) : 0) > kSeekAheadMs;
    if (behind || far) {
      recording_->seek(offset_ms);
      avcodec_flush_buffers(dec_);
      has_current_ = has_next_ = ended_ = false;
      if (!_decode_one()) return false;
      has_next_ = true;
      if (ms_of(next_) > offset_ms) {
        // The seek landed after the moment (a fragmented file the demuxer has not indexed
        // that far): from the beginning instead.
        const int file = file_;
        _close();
        file_ = file;
        if (!(ok_ = _open(path))) return false;
      }
    }
    for (;;) {
      if (!has_next_) {
        if (!_decode_one()) break;
        has_next_ = true;
      }
      if (has_current_ && ms_of(next_) > offset_ms) break;
      std::swap(current_, next_);
      has_current_ = true;
      has_next_ = false;
    }
    return has_current_;
  }

  // Within a stretch its damaged file lost: no picture held over it.
  bool _lost(std::int64_t offset_ms) const {
    for (const Damage& d : recording_->damage())
      if (offset_ms >= d.from_ms && offset_ms < d.to_ms) return true;
    return false;
  }

  int file_ = -1;
  bool ok_ = false;
  std::unique_ptr<Recording> recording_;
  AVCodecContext* dec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* current_ = nullptr;
  AVFrame* next_ = nullptr;
  bool has_current_ = false;
  bool has_next_ = false;
  bool ended_ = false;
  SwsContext* sws_ = nullptr;
  BurnIn burn_in_;
};

// What a cell without a picture shows: black, the camera's caption where the recorded one
// would be, and why in the middle. Each text is rendered once per camera.
struct MissingStamps {
  CaptionStamp caption;
  CaptionStamp why;

  void draw(cv::Mat& cell, const std::string& caption_text, const std::string& why_text) {
    cell.setTo(cv::Scalar(kYuyvBlackLuma, kYuyvNeutralChroma));
    const double scale = caption_scale(cell.rows);
    const cv::Point origin = caption_origin(cell.rows);
    caption.draw(cell, caption_text, origin.x, origin.y, scale);
    const int width = caption_width(why_text, scale);
    why.draw(cell, why_text, std::max(0, (cell.cols - width) / 2), cell.rows / 2, scale);
  }
};

// Camera `cam`'s stretches without signal within the export, cut to it, oldest first.
std::vector<NoSignal> silent_in(const ExportRequest& request, int cam) {
  std::vector<NoSignal> silent;
  for (int file : export_files(request.session, cam, request.start_ms, request.end_ms)) {
    for (NoSignal stretch : read_no_signal(request.session.files[static_cast<size_t>(file)].path)) {
      stretch.start_ms = std::max(stretch.start_ms, request.start_ms);
      stretch.end_ms = std::min(stretch.end_ms, request.end_ms);
      if (stretch.end_ms > stretch.start_ms) silent.push_back(stretch);
    }
  }
  std::sort(silent.begin(), silent.end(),
            [](const NoSignal& a, const NoSignal& b) { return a.start_ms < b.start_ms; });
  return silent;
}

// "Door: no signal between 2026-12-15 14:24:26 and 14:24:40, shown as such", one note for
// each stretch, so that nobody reading the export takes those pictures for live ones.
void note_silences(const std::string& caption, const std::vector<NoSignal>& silent,
                   const std::string& how, ExportResult& result) {
  for (const NoSignal& stretch : silent)
    result.notes.push_back(caption + ": no signal " +
                           stretch_text(stretch.start_ms, stretch.end_ms) + ", " + how);
}

std::optional<Failure> export_mosaic(const ExportRequest& request,
                                     const std::function<bool()>& stopped,
                                     const std::function<void(double)>& progress, MadeFiles& made,
                                     ExportResult& result, bool& cancelled) {
  const Session& session = request.session;
  std::vector<cv::Size> sizes;
  for (int cam : request.cams) {
    cv::Size size;
    const std::vector<int> files = export_files(session, cam, request.start_ms, request.end_ms);
    for (size_t n = 0; n < files.size(); ++n) {
      const RecordingFile& file = session.files[static_cast<size_t>(files[n])];
      const Recording recording(file.path);
      if (!recording.ok()) {
        result.notes.push_back("cannot read " + name_of(file.path));
        result.incomplete = true;
        continue;
      }
      if (size.area() == 0) size = {recording.params()->width, recording.params()->height};
      const std::int64_t next_start =
          n + 1 < files.size() ? session.files[static_cast<size_t>(files[n + 1])].start_ms : -1;
      note_damage(request, cam, file, recording, next_start, result);
    }
    sizes.push_back(size);
  }
  const MosaicLayout layout = mosaic_layout(sizes);

  std::string path;
  std::error_code ec;
  const os::FileHandle out =
      create_free_file(export_file_name(request.out_dir, -1, request.start_ms), path, ec);
  if (ec) return Failure{FailureKind::Write, ec, path};
  made.add(path);
  // Closed however the export ends; the encoder goes first, as it writes through it.
  struct Closing {
    os::FileHandle file;
    ~Closing() {
      if (file != os::NO_FILE) os::close_file(file);
    }
  } closing{out};
  std::map<std::string, std::string> tags;
  tags[START_TIME_TAG] = format_start_time(request.start_ms);
  tags["creation_time"] = format_start_time(request.start_ms);
  std::unique_ptr<H264File> h264 = H264File::open(out, path, layout.size, MOSAIC_FPS, tags, ec);
  if (!h264) return Failure{FailureKind::Write, ec, path};

  std::vector<std::unique_ptr<CameraFrames>> cameras;
  std::vector<MissingStamps> missing(request.cams.size());
  std::vector<std::vector<NoSignal>> silent;
  for (int cam : request.cams) silent.push_back(silent_in(request, cam));
  for (size_t i = 0; i < request.cams.size(); ++i)
    cameras.push_back(std::make_unique<CameraFrames>());
  // YUYV, which the cameras' pictures are drawn into and the encoder converts from.
  cv::Mat canvas(layout.size, CV_8UC2);
  AVFrame* picture = av_frame_alloc();
  if (!picture) return Failure{FailureKind::OutOfMemory, {}, {}};
  const std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture_owner(
      picture, [](AVFrame* f) { av_frame_free(&f); });
  picture->format = AV_PIX_FMT_YUYV422;
  picture->width = canvas.cols;
  picture->height = canvas.rows;
  picture->data[0] = canvas.data;
  picture->linesize[0] = static_cast<int>(canvas.step[0]);
  const std::int64_t frames =
      std::max<std::int64_t>(1, (request.end_ms - request.start_ms + kFrameMs - 1) / kFrameMs);
  for (std::int64_t k = 0; k < frames; ++k) {
    if (stopped()) {
      cancelled = true;
      return std::nullopt;
    }
    const std::int64_t t = request.start_ms + k * kFrameMs;
    canvas.setTo(cv::Scalar(kYuyvBlackLuma, kYuyvNeutralChroma));
    for (size_t i = 0; i < request.cams.size(); ++i) {
      const int cam = request.cams[i];
      cv::Mat cell = canvas(layout.pictures[i]);
      const Position at = locate(session, cam, t);
      if (at.file < 0) {
        missing[i].draw(cell, caption_of(request, cam), NO_RECORDING_TEXT);
        continue;
      }
      if (no_signal_at(silent[i], t)) {
        missing[i].draw(cell, caption_of(request, cam), NO_SIGNAL_TEXT);
        continue;
      }
      const RecordingFile& file = session.files[static_cast<size_t>(at.file)];
      if (!file.readable || !cameras[i]->draw(at.file, file.path, at.offset_ms, cell))
        missing[i].draw(cell, caption_of(request, cam), CANNOT_READ_TEXT);
      else
        cameras[i]->burn_caption(cell, file, t);
    }
    if ((ec = h264->write(*picture, k * kFrameMs, kFrameMs)))
      return Failure{FailureKind::Write, ec, path};
    progress(0.95 * static_cast<double>(k + 1) / static_cast<double>(frames));
  }
  // Plain MP4 with its index in front, as the recordings end up, for any player to seek in.
  if ((ec = h264->finish())) return Failure{FailureKind::Write, ec, path};
  h264.reset();
  if ((ec = os::sync_data(out))) return Failure{FailureKind::Write, ec, path};
  closing.file = os::NO_FILE;
  if ((ec = os::close_file(out))) return Failure{FailureKind::Write, ec, path};
  result.files.push_back(path);
  for (size_t i = 0; i < request.cams.size(); ++i)
    note_silences(caption_of(request, request.cams[i]), silent[i], "shown as such", result);
  return std::nullopt;
}

}  // namespace

ExportResult run_export(const ExportRequest& request, const std::function<bool()>& stopped,
                        std::atomic<double>* progress) {
  ExportResult result;
  const auto report = [progress](double done) {
    if (progress) progress->store(std::clamp(done, 0.0, 1.0));
  };
  report(0.0);
  const std::string problem =
      export_problem(request.session, request.cams, request.start_ms, request.end_ms);
  if (!problem.empty()) {
    result.error = Failure{FailureKind::Refused, {}, problem};
    return result;
  }
  std::error_code ec;
  fs::create_directories(request.out_dir, ec);
  if (ec) {
    result.error = Failure{FailureKind::MakeFolder, ec, request.out_dir};
    return result;
  }
  MadeFiles made;
  bool cancelled = false;
  std::vector<int> cams = request.cams;
  std::sort(cams.begin(), cams.end());
  cams.erase(std::unique(cams.begin(), cams.end()), cams.end());
  if (request.mosaic) {
    ExportRequest sorted = request;
    sorted.cams = cams;
    result.error = export_mosaic(sorted, stopped, report, made, result, cancelled);
  } else {
    for (size_t i = 0; i < cams.size() && !result.error && !cancelled; ++i) {
      const auto camera_progress = [&](double done) {
        report((static_cast<double>(i) + std::clamp(done, 0.0, 1.0)) /
               static_cast<double>(cams.size()));
      };
      CameraCopy copy(request, cams[i], stopped, camera_progress, made, result);
      result.error = copy.run(cancelled);
      // The pictures are copied as recorded: those of a silence carry the recorder's mark.
      if (!result.error && !cancelled)
        note_silences(caption_of(request, cams[i]), silent_in(request, cams[i]),
                      "marked \"" + std::string(NO_SIGNAL_TEXT) + "\" in the pictures", result);
    }
  }
  if (cancelled || result.error) {
    result.cancelled = cancelled;
    result.files.clear();
    return result;  // `made` removes every file this export made
  }
  made.keep();
  report(1.0);
  return result;
}

std::string export_result_text(const ExportResult& result) {
  std::string text;
  if (result.cancelled) {
    text = "Export cancelled";
  } else if (result.error) {
    text = "Export failed: " + failure_text(*result.error);
  } else {
    text = "Exported " + std::to_string(result.files.size()) +
           (result.files.size() == 1 ? " file" : " files") +
           (result.incomplete ? " (frames left out, see below):" : ":");
    for (const std::string& file : result.files) text += "\n" + file;
  }
  for (const std::string& note : result.notes) text += "\n" + note;
  return text;
}

ExportJob::ExportJob(ExportRequest request, Done done)
    : request_(std::move(request)),
      task_(
          "export",
          [this](const std::atomic<bool>& abort) {
            return run_export(
                request_, [this, &abort] { return abort.load() || cancel_.load(); }, &progress_);
          },
          std::move(done), 10) {}

}  // namespace orvanta
