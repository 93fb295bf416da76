// SPDX-License-Identifier: GPL-2.0-or-later
#include "review/camera_decoder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "camera_manager/caption.h"
#include "mp4/mp4_reader.h"
#include "platform/os.h"

namespace orvanta {

namespace {
// Further ahead than this, a seek to the keyframe before the moment beats decoding up to it.
constexpr std::int64_t SEEK_AHEAD_MS = 1500;

// The smaller of the two ratios is used, so the whole picture fits the box and keeps its shape: a
// 1920x1080 frame in a 960x960 box has ratios 0.5 and 0.89 and comes out 960x540. An empty box
// means the frame's own size, and neither side falls below 2 pixels.
cv::Size fit(cv::Size frame, cv::Size box) {
  if (box.width <= 0 || box.height <= 0) return frame;
  const double scale = std::min(static_cast<double>(box.width) / frame.width,
                                static_cast<double>(box.height) / frame.height);
  return cv::Size(std::max(2, static_cast<int>(frame.width * scale)),
                  std::max(2, static_cast<int>(frame.height * scale)));
}
}  // namespace

// One open file: the frame on show (`current`) and the one decoded after it (`next`).
struct CameraDecoder::Stream {
  // Index into the session's files, by which _produce tells whether this stream still serves;
  // decode_full_frame leaves it at -1.
  int file = -1;
  std::optional<Mp4Reader> reader;
  AVCodecContext* dec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* current = nullptr;
  AVFrame* next = nullptr;
  bool has_current = false;
  bool has_next = false;
  // The decoder was told that no packets follow; only seek() makes it take packets again.
  bool ended = false;
  SwsContext* sws = nullptr;
  BurnIn burn_in;

  // A file of the camera's own packets keeps its caption beside the pictures: laid over the
  // picture of the frame shown from `frame_ms` here, as the capture burns it into every other
  // file's.
  void burn_caption(cv::Mat& bgr, const RecordingFile& of, std::int64_t frame_ms) {
    if (of.caption_line.empty() || bgr.empty() || !current) return;
    std::optional<TimePoint> time;
    // Without a timestamp in the recording, `time` stays empty and the caption line is drawn
    // alone.
    if (of.timestamp)
      time = TimePoint(
          std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(frame_ms)));
    burn_in.draw(bgr, cv::Size(current->width, current->height), of.caption_line, time);
  }

  // Each of these calls accepts null, so a stream whose open() failed halfway is cleaned up here
  // too.
  ~Stream() {
    sws_freeContext(sws);
    av_frame_free(&current);
    av_frame_free(&next);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
  }

  // On failure, whatever was allocated stays for the destructor. decode_to() may be called only
  // after this returned true.
  bool open(const std::string& path) {
    reader = Mp4Reader::open(path);
    if (!reader->ok()) return false;
    const AVCodec* codec = avcodec_find_decoder(reader->video()->codec_id);
    if (!codec) return false;
    dec = avcodec_alloc_context3(codec);
    packet = av_packet_alloc();
    current = av_frame_alloc();
    next = av_frame_alloc();
    if (!dec || !packet || !current || !next) return false;
    if (avcodec_parameters_to_context(dec, reader->video()) < 0) return false;
    dec->thread_count = 1;  // one thread per camera already
    return avcodec_open2(dec, codec, nullptr) >= 0;
  }

  // Milliseconds from the file's start; callers add the file's start_ms to get wall-clock time.
  std::int64_t ms_of(const AVFrame* f) const {
    const std::int64_t pts =
        f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    return reader->video_ms(pts);
  }

  // Decodes the next frame into `next`; false at the end of what can be read.
  bool decode_one(std::uint64_t& decoded) {
    for (;;) {
      // Frames the decoder already holds are taken first; a packet is read only when it asks for
      // more (EAGAIN).
      const int got = avcodec_receive_frame(dec, next);
      if (got >= 0) {
        ++decoded;
        return true;
      }
      if (got == AVERROR_EOF || ended) return false;
      if (got != AVERROR(EAGAIN)) return false;
      if (!reader->read_video(packet)) {
        // The end, or a fragment still being written: what came before is all there is.
        ended = true;
        // A null packet starts draining: frames held back for reordering come out of the next
        // receive calls, and AVERROR_EOF follows the last.
        avcodec_send_packet(dec, nullptr);
        continue;
      }
      avcodec_send_packet(dec, packet);
      // The packet is filled again on the next round, so its reference to the old data must be
      // dropped first.
      av_packet_unref(packet);
    }
  }

  // The flush drops frames decoded from the old place and ends a drain; without it a decoder that
  // had reached the end would give nothing more. Both frames count as empty afterwards, so none
  // from before the seek can be shown.
  void seek(std::int64_t offset_ms) {
    reader->seek_video(offset_ms);
    avcodec_flush_buffers(dec);
    has_current = has_next = ended = false;
  }

  // Makes `current` the frame on show at `offset_ms`; false when not one frame decodes.
  bool decode_to(std::int64_t offset_ms, std::uint64_t& decoded) {
    // With `current` at 4000 ms, a request for 5500 decodes onwards, while 5501 or 3999 seeks.
    if (!has_current || offset_ms < ms_of(current) || offset_ms > ms_of(current) + SEEK_AHEAD_MS)
      seek(offset_ms);
    for (;;) {
      if (!has_next) {
        if (!decode_one(decoded)) break;
        has_next = true;
      }
      // A frame that begins after the moment waits in `next` for a later request. With frames at
      // 0, 40 and 80 ms and a request for 50, `current` ends at 40 and `next` holds 80, so a
      // request for 60 decodes nothing. Straight after a seek the first frame is accepted even if
      // it begins late, so that there is something to show.
      if (has_current && ms_of(next) > offset_ms) break;
      // Swapping pointers copies no pixels; the old `current` becomes the buffer for the next
      // decode.
      std::swap(current, next);
      has_current = true;
      has_next = false;
    }
    return has_current;
  }

  // Needs a `current` frame, so call it only after decode_to() returned true. The scaler is kept
  // between calls and replaced when the frame's size or format, or the output size, changes.
  cv::Mat picture(cv::Size box) {
    const cv::Size size = fit(cv::Size(current->width, current->height), box);
    sws = sws_getCachedContext(sws, current->width, current->height,
                               static_cast<AVPixelFormat>(current->format), size.width, size.height,
                               AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    cv::Mat bgr(size, CV_8UC3);
    if (!sws) return {};
    uint8_t* dst[1] = {bgr.data};
    const int dst_stride[1] = {static_cast<int>(bgr.step[0])};
    sws_scale(sws, current->data, current->linesize, 0, current->height, dst, dst_stride);
    return bgr;
  }
};

// The worker starts in the initialiser list, so worker_ must stay the last member: _loop uses all
// the others at once.
CameraDecoder::CameraDecoder(Session session, int cam)
    : session_(std::move(session)), cam_(cam), worker_([this] { _loop(); }) {}

// quit_ is set under the mutex so that the worker cannot miss it between testing its condition and
// falling asleep. The join waits for a picture in the making, but not for a request still waiting.
CameraDecoder::~CameraDecoder() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

// Overwrites a request the worker has not picked up yet. notify_all is used because the worker and
// wait_ready() sleep on the same condition variable.
void CameraDecoder::request(std::int64_t t_ms, cv::Size size) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    wanted_ = t_ms;
    wanted_size_ = size;
    ++asked_;
  }
  changed_.notify_all();
}

std::optional<ReviewPicture> CameraDecoder::take() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::optional<ReviewPicture> out = std::move(ready_);
  // Moving from an optional leaves it engaged, so without the reset the next take() would return
  // an emptied picture.
  ready_.reset();
  return out;
}

bool CameraDecoder::wait_ready(int ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  // Also true before any request (0 == 0), and when the answer was an unchanged picture, which
  // leaves nothing for take().
  return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                           [this] { return answered_ == asked_; });
}

std::uint64_t CameraDecoder::decoded() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return decoded_;
}

void CameraDecoder::_loop() {
  os::name_this_thread("cam" + std::to_string(cam_) + "-review");
  for (;;) {
    std::int64_t t = 0;
    cv::Size size;
    std::uint64_t asked = 0;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [this] { return quit_ || asked_ != answered_; });
      if (quit_) break;
      t = *wanted_;
      size = wanted_size_;
      asked = asked_;
    }
    // The decoding runs without the mutex, on the copies made above, so request() and take() do
    // not wait for it.
    bool changed = false;
    ReviewPicture picture = _produce(t, size, changed);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (changed) ready_ = std::move(picture);
      // Stores the count noted at the start, not the present asked_. If that was 5 and three
      // requests came meanwhile, asked_ is 8 and answered_ becomes 5, so the loop goes round once
      // more for the newest; 6 and 7 are skipped.
      answered_ = asked;
    }
    changed_.notify_all();
  }
  stream_.reset();
}

// Each outcome builds a key and compares it with shown_; `changed` tells _loop whether to publish
// the picture. The first number of the key is the kind of outcome, and shown_ starts with -2,
// which no outcome uses, so the first answer is always published.
ReviewPicture CameraDecoder::_produce(std::int64_t t_ms, cv::Size size, bool& changed) {
  ReviewPicture picture;
  picture.t_ms = t_ms;
  const Position at = locate(session_, cam_, t_ms);
  if (at.file < 0) {
    stream_.reset();
    picture.kind = ReviewPicture::Kind::NoRecording;
    const auto key = std::make_tuple(-1, 0, std::int64_t{0}, 0, 0);
    changed = key != shown_;
    shown_ = key;
    return picture;
  }
  const RecordingFile& file = session_.files[static_cast<size_t>(at.file)];
  picture.file_name = std::filesystem::path(file.path).filename().string();
  // Closes the stream, so the next request in this file tries to open it afresh. The key holds the
  // file but no moment, so scrubbing within a bad file reports it once.
  const auto unreadable = [&] {
    stream_.reset();
    picture.kind = ReviewPicture::Kind::Unreadable;
    const auto key = std::make_tuple(-3, at.file, std::int64_t{0}, 0, 0);
    changed = key != shown_;
    shown_ = key;
    return picture;
  };
  if (!file.readable) return unreadable();
  if (silent_file_ != at.file) {
    silent_file_ = at.file;
    silent_ = read_no_signal(file.path);
  }
  // Tested before anything is opened or decoded. The stretch's start is in the key, so moving to
  // another stretch in the same file is published again.
  if (const NoSignal* silent = no_signal_at(silent_, file.start_ms + at.offset_ms)) {
    picture.kind = ReviewPicture::Kind::NoSignal;
    const auto key = std::make_tuple(-4, at.file, silent->start_ms, 0, 0);
    changed = key != shown_;
    shown_ = key;
    return picture;
  }
  if (!stream_ || stream_->file != at.file) {
    stream_ = std::make_unique<Stream>();
    stream_->file = at.file;
    if (!stream_->open(file.path)) return unreadable();
  }
  std::uint64_t decoded = 0;
  const bool ok = stream_->decode_to(at.offset_ms, decoded);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    decoded_ += decoded;
  }
  if (!ok) return unreadable();
  const std::int64_t frame_ms = stream_->ms_of(stream_->current);
  // The size is part of the key, so the same frame is converted again when the window asks for
  // another size.
  const auto key = std::make_tuple(0, at.file, frame_ms, size.width, size.height);
  changed = key != shown_;
  shown_ = key;
  // The kind is still the default here, which does no harm because _loop drops an unchanged
  // picture.
  if (!changed) return picture;
  picture.kind = ReviewPicture::Kind::Frame;
  picture.frame_ms = file.start_ms + frame_ms;
  picture.bgr = stream_->picture(size);
  stream_->burn_caption(picture.bgr, file, picture.frame_ms);
  return picture;
}

// Works on a Stream of its own and shares no state with a CameraDecoder, so it can run beside one.
ReviewPicture decode_full_frame(const Session& session, int cam, std::int64_t t_ms) {
  ReviewPicture picture;
  picture.t_ms = t_ms;
  const Position at = locate(session, cam, t_ms);
  if (at.file < 0) return picture;
  const RecordingFile& file = session.files[static_cast<size_t>(at.file)];
  picture.file_name = std::filesystem::path(file.path).filename().string();
  if (file.readable && no_signal_at(read_no_signal(file.path), file.start_ms + at.offset_ms)) {
    picture.kind = ReviewPicture::Kind::NoSignal;
    return picture;
  }
  // Set in advance, so that each early return below reports the file as unreadable.
  picture.kind = ReviewPicture::Kind::Unreadable;
  CameraDecoder::Stream stream;
  std::uint64_t decoded = 0;
  if (!file.readable || !stream.open(file.path) || !stream.decode_to(at.offset_ms, decoded))
    return picture;
  picture.bgr = stream.picture(cv::Size());  // no box: the frame's own size
  if (picture.bgr.empty()) return picture;
  picture.kind = ReviewPicture::Kind::Frame;
  picture.frame_ms = file.start_ms + stream.ms_of(stream.current);
  stream.burn_caption(picture.bgr, file, picture.frame_ms);
  return picture;
}

}  // namespace orvanta
