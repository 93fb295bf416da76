// SPDX-License-Identifier: GPL-2.0-or-later
#include "recorder/recorder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "media/pixels.h"
#include "mp4/mp4_writer.h"

namespace orvanta {

// The rate is rounded to a whole number for the files (29.97 becomes 30), and a keyframe interval
// of the same number puts one about every second of video. CameraRecorder keeps the unrounded fps
// for its slots.
std::shared_ptr<Storage> mp4_storage(double fps, const std::string& camera_id,
                                     const std::string& camera_name, VideoCodec codec) {
  Mp4Settings settings;
  settings.codec = written_codec(codec);
  settings.fps = static_cast<int>(std::lround(fps));
  settings.keyframe_interval = settings.fps;
  settings.camera_id = camera_id;
  settings.camera_name = camera_name;
  return disk_storage(settings);
}

// Both lambdas read the public constants and clock_. Members are initialised in the order the
// header declares them, whatever the order here, so a field moved below planner_ or encoder_ there
// would be read before it is set.
CameraRecorder::CameraRecorder(std::string save_dir_, int cam_index_, int chunk_minutes_,
                               int max_minutes_, std::string fourcc_str_, double fps_,
                               std::shared_ptr<const Clock> clock, std::shared_ptr<Storage> storage,
                               ChunkFinished on_finished, bool continuous_, std::string caption,
                               NoSignalHeard on_no_signal)
    : save_dir(std::move(save_dir_)),
      cam_index(cam_index_),
      chunk_minutes(std::max(1, chunk_minutes_)),
      max_minutes(max_minutes_),
      fourcc_str(std::move(fourcc_str_)),
      fps(fps_ > 0 ? fps_ : RECORD_FPS),
      continuous(continuous_),
      clock_(clock ? std::move(clock) : system_clock()),
      planner_([&] {
        ChunkPlanner::Setup setup;
        setup.save_dir = save_dir;
        setup.cam_index = cam_index;
        setup.chunk_length = chunk_length(chunk_minutes);
        setup.session_limit = minutes_span(max_minutes);
        setup.continuous = continuous;
        // The cast cuts 1/fps down to whole clock ticks: 20 fps gives exactly 50 ms, 30 fps a
        // shade under a thirtieth of a second. takes_beside_packet works out its slot the same
        // way, and the two must stay alike.
        setup.slot_length =
            std::chrono::duration_cast<SteadyDuration>(std::chrono::duration<double>(1.0 / fps));
        setup.clock = clock_;
        return setup;
      }()),
      encoder_([&] {
        // Throws filesystem_error when the folder cannot be made, including when a file
        // sits where it should be; before the encoder thread exists.
        std::filesystem::create_directories(save_dir);
        EncoderWorker::Setup setup;
        setup.thread_name = "cam" + std::to_string(cam_index) + "-encode";
        setup.save_dir = save_dir;
        setup.fourcc_str = fourcc_str;
        setup.fps = fps;
        // Without a storage from the caller, mp4_storage's own defaults apply: Mpeg4, and no
        // camera id or name in the files.
        setup.storage = storage ? std::move(storage) : mp4_storage(fps);
        setup.clock = clock_;
        setup.on_deadline = [this] { _on_deadline(); };
        setup.on_finished = std::move(on_finished);
        setup.caption = std::move(caption);
        setup.on_no_signal = std::move(on_no_signal);
        return setup;
      }()) {}

CameraRecorder::~CameraRecorder() { stop(); }

void CameraRecorder::start() {
  std::lock_guard<std::mutex> guard(lock);
  planner_.start(jobs_);
  // With no base, camera_drops() reports zeros until a frame is taken. That frame's count then
  // becomes the base, so what the camera dropped before the session is left out.
  session_drops_from_.reset();
  drops_chunk_ = 0;
  _hand_over();
}

void CameraRecorder::start_at(SteadyTime at) {
  std::lock_guard<std::mutex> guard(lock);
  planner_.start_at(at, jobs_);
  session_drops_from_.reset();
  drops_chunk_ = 0;
  _hand_over();
}

bool CameraRecorder::write_frame(const cv::Mat& frame) {
  return write_frame(frame, clock_->steady());
}

bool CameraRecorder::write_frame(const cv::Mat& frame, SteadyTime captured_at) {
  return write_frame(frame, captured_at, FrameTiming{});
}

bool CameraRecorder::write_frame(const cv::Mat& frame, SteadyTime captured_at,
                                 const FrameTiming& timing) {
  if (pixel_format(frame) == PixelFormat::None) return false;
  const FrameTiming taken_when = _taken_when(timing, captured_at);
  std::lock_guard<std::mutex> guard(lock);
  const bool taken =
      planner_.write_frame(frame, captured_at, encoder_.failure(), jobs_, taken_when);
  if (taken) _count_drops(timing);
  // Done for a refused frame too: jobs_ must be empty again before `lock` is released, and the
  // encoder needs the planner's current deadline.
  _hand_over();
  return taken;
}

FrameTiming CameraRecorder::_taken_when(const FrameTiming& timing, SteadyTime captured_at) const {
  FrameTiming taken_when = timing;
  // A taken_at still at the clock's epoch means that the driver gave no timestamp. The wall time
  // is then derived from the same moment, so that the two describe one instant.
  if (taken_when.taken_at == SteadyTime{}) {
    taken_when.taken_at = captured_at;
    taken_when.taken_wall = clock_->wall_time_of(captured_at);
  }
  return taken_when;
}

// Runs only after the planner took the frame, so chunk() is already that frame's chunk. Say the
// count is 100 at the first frame, 101 at the chunk's last, 103 at the next chunk's first and 105
// now: the session shows 5 and the chunk 2. The 2 lost between the chunks count for the session
// alone.
void CameraRecorder::_count_drops(const FrameTiming& timing) {
  if (!session_drops_from_) session_drops_from_ = timing.dropped;
  if (planner_.chunk() != drops_chunk_) {
    drops_chunk_ = planner_.chunk();
    chunk_drops_from_ = timing.dropped;
  }
  drops_now_ = timing.dropped;
}

CameraRecorder::CameraDrops CameraRecorder::camera_drops() const {
  std::lock_guard<std::mutex> guard(lock);
  CameraDrops drops;
  if (!session_drops_from_) return drops;
  // The counts are unsigned, so a camera count that restarts below its base must not wrap around:
  // 3 now against a base of 100 gives 3 - min(3, 100) = 0.
  drops.session = drops_now_ - std::min(drops_now_, *session_drops_from_);
  drops.chunk = drops_now_ - std::min(drops_now_, chunk_drops_from_);
  return drops;
}

void CameraRecorder::put(const Frame& frame) {
  if (frame.packet && copies_packets_.load())
    write_packet(frame.packet, frame.captured_at, frame.burned_in, frame.timing);
  else
    write_frame(frame.image, frame.captured_at, frame.timing);
}

bool CameraRecorder::write_packet(const CameraPacketRef& packet, SteadyTime captured_at,
                                  const BurnedIn& burned_in, const FrameTiming& timing) {
  if (!packet || packet->bytes.empty() || packet->size.empty()) return false;
  const FrameTiming taken_when = _taken_when(timing, captured_at);
  std::lock_guard<std::mutex> guard(lock);
  // The empty matrix stands where a picture would be; the packet carries the content. The planner
  // thus applies the same slots, chunks and refusals to packets as to pictures.
  const bool taken = planner_.write_frame(cv::Mat(), captured_at, encoder_.failure(), jobs_,
                                          taken_when, packet, burned_in);
  if (taken) _count_drops(timing);
  _hand_over();
  return taken;
}

bool CameraRecorder::takes(SteadyTime captured_at, SteadyDuration next_in) const {
  std::lock_guard<std::mutex> guard(lock);
  return planner_.would_show(captured_at, next_in);
}

bool CameraRecorder::takes_beside_packet(SteadyTime captured_at, SteadyDuration next_in) const {
  // The slot on the steady clock's grid, as the planner's; 1/fps in whole ticks.
  const SteadyDuration slot =
      std::chrono::duration_cast<SteadyDuration>(std::chrono::duration<double>(1.0 / fps));
  // An fps so high that 1/fps is shorter than one tick is cut to zero, which the next line would
  // divide by.
  if (slot <= SteadyDuration::zero()) return false;
  // Slots are numbered from the steady clock's epoch. At 20 fps a frame at 1230 ms is in slot 24
  // and passes, as 24 is a multiple of 4; one at 1260 ms is in slot 25 and does not. That leaves 5
  // pictures a second.
  if ((captured_at.time_since_epoch() / slot) % PICTURE_SLOTS != 0) return false;
  return takes(captured_at, next_in);
}

bool CameraRecorder::wants_keyframe() const {
  std::lock_guard<std::mutex> guard(lock);
  return planner_.wants_keyframe();
}

void CameraRecorder::end_session() {
  std::lock_guard<std::mutex> guard(lock);
  planner_.end_session(clock_->steady(), jobs_);
  _hand_over();
}

// end_session() has released `lock` by the time flush() waits. Waiting with it held could
// deadlock, since the encoder thread takes `lock` itself in _on_deadline.
void CameraRecorder::stop() {
  end_session();
  flush();
}

void CameraRecorder::flush() { encoder_.flush(); }

std::optional<Failure> CameraRecorder::error() const { return encoder_.error(); }

std::string CameraRecorder::current_file() const {
  std::lock_guard<std::mutex> guard(lock);
  // The planned name until the encoder has opened the chunk's file, which may differ.
  return encoder_.file_of(planner_.chunk()).value_or(planner_.current_filename());
}

std::uint64_t CameraRecorder::dropped_frames() const { return encoder_.dropped(); }

bool CameraRecorder::limit_reached() const {
  std::lock_guard<std::mutex> guard(lock);
  return planner_.limit_reached();
}

// Pushing under `lock` keeps the queue in the order in which the planner decided, whichever
// threads call. The deadline goes along each time, as any call may have moved it.
void CameraRecorder::_hand_over() { encoder_.push(jobs_, planner_.next_deadline()); }

void CameraRecorder::_on_deadline() {
  std::lock_guard<std::mutex> guard(lock);
  // The clock is read once `lock` is held, so the planner gets the present moment even if another
  // thread kept this one waiting. The hand-over then replaces the deadline that has come with the
  // next one.
  planner_.until(clock_->steady(), jobs_);
  _hand_over();
}

}  // namespace orvanta
