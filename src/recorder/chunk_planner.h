// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The recorder's decisions: which chunk and which 1/fps slot each frame belongs to, when a
// chunk or the session ends by the clock, and the jobs that tell the encoder what to write.
// It does no I/O and takes no lock: one owner calls it, from one thread at a time.
//
// Every slot of a file shows the newest frame captured by the slot's end, so a file plays
// exactly as long as it was recorded. Slots lie on one grid of the steady clock, whatever the
// chunk and the camera, so cameras recorded together show the same moments slot for slot and
// their files line up to the slot in review. A chunk ends at its length on the steady clock,
// whether frames arrive or not: its newest frame is shown up to that moment, and the next
// chunk begins with the next frame. Every file is named after its first frame, the session's
// first as well, whose frame may come long after the session began: after the start of that
// frame's slot, the file's pts 0, which its start tag holds to the millisecond. Lengths
// saturate: one the clock cannot hold means "never". Recording continuously, a session that
// reaches its limit is followed at that moment by the next, of the same limit: its file ends
// there as at a chunk's end, and the next frame begins the next session's first file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "media/camera_packet.h"
#include "media/frame.h"
#include "platform/clock.h"

namespace orvanta {

// Opens chunk `chunk`'s file at `path` for frames of `size`.
struct BeginFile {
  std::uint64_t chunk = 0;
  std::string path;
  cv::Size size;
  SteadyTime first_frame_at{};  // capture time of the file's first frame
  SteadyTime first_slot_at{};   // when that frame's slot, the file's pts 0, begins
  // The wall-clock time from which that frame is shown: the start of its slot, the file's
  // pts 0, which lines the files of one session up with each other.
  TimePoint first_frame_wall{};
  // When the file's session began, on the wall clock: files of one session share it, and a
  // session that follows another at once (recording continuously) tells itself apart by it.
  TimePoint session_wall{};
  // The camera's own packets of this codec are copied into the file as they come, instead
  // of its pictures being encoded; none: pictures.
  std::optional<CameraPacket::Codec> copied;
  BurnedIn burned_in = {};  // of a file of packets: what its pictures do not have burned in
  CameraPacketRef first;    // and its first packet (an H.264 file's parameter sets are in it)
};

// Shows `frame` in `slot_count` consecutive slots of chunk `chunk`, from `first_slot` on (slot 0
// begins with the chunk).
struct ShowFrame {
  std::uint64_t chunk = 0;
  cv::Mat frame;
  std::int64_t first_slot = 0;
  std::int64_t slot_count = 1;
  SteadyTime shown_from{};  // when `first_slot` begins
  // An encoder that is behind may leave these slots out (the frame before them then covers
  // their time); a file's last frame, which carries it to its end, is never left out.
  bool may_drop = true;
  // The slots, from `first_slot` on, in which the frame is still live; in the rest the camera
  // sent nothing new for longer than NO_SIGNAL_AFTER_MS, and the file marks them "No signal".
  std::int64_t live_count = 1;
  FrameTiming timing = {};  // what the camera said of the frame
  // In a file of the camera's own packets (BeginFile::copied): the packet to copy; `frame`
  // is then whatever picture came with it, of any size, or none.
  CameraPacketRef packet;
  // Of a stream of packets that build on each other (H.264), which go into the file every one
  // at its own time instead of in slots: microseconds from the file's first packet; none for
  // a frame shown in slots.
  std::optional<std::int64_t> stream_us;
};

// Finishes chunk `chunk`'s file; its last frame is shown until `ends_at`.
struct EndFile {
  std::uint64_t chunk = 0;
  SteadyTime ends_at{};
};

// What the planner tells the encoder, in the order the encoder must do it.
using Job = std::variant<BeginFile, ShowFrame, EndFile>;
using Jobs = std::vector<Job>;

Job begin_file(std::uint64_t chunk, std::string path, cv::Size size, SteadyTime first_frame_at,
               TimePoint first_frame_wall, TimePoint session_wall = {});
// Live in every slot unless `live_count` (0 or more) says fewer.
Job show_frame(std::uint64_t chunk, cv::Mat frame, std::int64_t first_slot, std::int64_t slot_count,
               SteadyTime shown_from, bool may_drop, std::int64_t live_count = -1);
Job end_file(std::uint64_t chunk, SteadyTime ends_at);

// minutes_span(5) => 5 minutes; minutes_span(1e300) => SteadyDuration::max() ("never");
// minutes_span(-3) and minutes_span(NaN) => 0.
SteadyDuration minutes_span(double minutes);
// A chunk lasts at least a minute: chunk_length(0) => 1 minute; chunk_length(5) => 5 minutes.
SteadyDuration chunk_length(double minutes);

// A file of the current chunk that failed, and the capture time that found it failed.
struct FileFailure {
  std::uint64_t chunk = 0;  // 0: none
  SteadyTime at{};
};

class ChunkPlanner {
 public:
  // A failed file is given up and a new one tried after this many seconds.
  static constexpr int RETRY_SECONDS = 3;

  struct Setup {
    std::string save_dir;
    int cam_index = 0;
    SteadyDuration chunk_length = std::chrono::minutes(5);
    SteadyDuration session_limit = std::chrono::minutes(60);  // 0: every frame is refused
    // At the limit the next session begins at once, instead of every later frame being
    // refused; the limit never counts as reached (unless it is 0).
    bool continuous = false;
    SteadyDuration slot_length = std::chrono::milliseconds(50);
    // Names the files: the wall-clock time of a file's first frame's slot.
    std::shared_ptr<const Clock> clock = system_clock();
  };

  explicit ChunkPlanner(Setup setup);

  // Begins a session now, ending any earlier one at this moment.
  void start(Jobs& out);
  // Ends any earlier session now and begins the next at `at`, a slot's start on the clock's
  // grid, so that cameras started at the same `at` fill the same slots from their files' slot
  // 0 on: its first file begins at `at` with the newest frame captured before it, which is
  // what that slot shows. Frames captured before `at` are refused.
  void start_at(SteadyTime at, Jobs& out);
  // Plans a frame captured at `captured_at`; true when it is taken for the current chunk,
  // false when refused (no session, the limit reached, or the chunk's file failed less than
  // RETRY_SECONDS ago). `failure` is the encoder's news about the files. The frame's pixels
  // are kept, not copied: nobody may write into them any more.
  // `timing` goes with the frame into its file's timing (timing_file.h).
  // With a `packet`, the camera's own compressed frame, the file copies the packets instead
  // of encoding pictures, and `frame` may be of any size or empty; a change between the two
  // begins a new chunk, as a change of size does.
  // `burned_in`: what a packet's picture would have burned in, kept with the file it begins.
  bool write_frame(const cv::Mat& frame, SteadyTime captured_at, FileFailure failure, Jobs& out,
                   const FrameTiming& timing = {}, CameraPacketRef packet = nullptr,
                   const BurnedIn& burned_in = {});
  // Ends what the clock has ended by `now`: the chunk at its length, the session at its limit.
  void until(SteadyTime now, Jobs& out);
  // Ends the session at `now`, or at its limit if that came first.
  void end_session(SteadyTime now, Jobs& out);

  // Whether a frame captured at `captured_at` would be shown in a file, the camera's next
  // frame coming `next_in` after it (zero: not known). Not while no session takes frames,
  // nor when the next frame falls into the same slot and replaces it. A camera at 30 fps into
  // 20 fps files has one frame in three passed over. No frame later than `captured_at` may
  // have been planned.
  bool would_show(SteadyTime captured_at, SteadyDuration next_in) const;
  // Of a chunk of a camera's own H.264 stream: its time is up, and it waits for the camera's
  // next keyframe to end at (which the camera may be asked for); or its packets come and no
  // keyframe yet to begin a file with.
  bool wants_keyframe() const;
  // How long past its length a chunk of such a stream waits for a keyframe before it ends
  // without one (a camera gone silent, one that sends none); the next chunk then begins at the
  // camera's next keyframe.
  static constexpr int KEYFRAME_WAIT_SECONDS = 10;
  // When until() next has something to do; NEVER when nothing will end by the clock.
  SteadyTime next_deadline() const;
  // True once the session limit has ended this session, until the session is ended or
  // started again; never while recording continuously with a limit above 0.
  bool limit_reached() const { return limit_reached_; }
  bool session_active() const { return session_start_time.has_value(); }
  // Between start_at() and the first frame of its session.
  bool session_pending() const { return begins_at_.has_value(); }
  // The current chunk's number (they count from 1) and file name: until the chunk's first
  // frame, the name planned from the chunk's start.
  std::uint64_t chunk() const { return chunk_id_; }
  const std::string& current_filename() const { return current_filename_; }

 private:
  std::string _new_filename(TimePoint wall) const;
  // Begins a session at `now`.
  void _begin_session(SteadyTime now, Jobs& out);
  // Ends the running chunk, if any, and begins the next at `t`.
  void _start_new_chunk_if_needed(SteadyTime t, Jobs& out);
  bool _session_exceeded(SteadyTime t) const;
  bool _chunk_due(SteadyTime t) const;
  // The start of the slot of the steady clock's grid that `t` falls into.
  SteadyTime _on_grid(SteadyTime t) const;
  std::int64_t _slot_of(SteadyTime t) const;
  void _take(const cv::Mat& frame, CameraPacketRef packet, const BurnedIn& burned_in, SteadyTime t,
             const FrameTiming& timing, Jobs& out);
  // An access unit of a stream (H.264): every one goes into the file at its own time; a file
  // begins only with a keyframe. False when refused (no keyframe yet to begin a file with).
  bool _take_stream(const cv::Mat& frame, CameraPacketRef packet, const BurnedIn& burned_in,
                    SteadyTime t, const FrameTiming& timing, Jobs& out);
  bool _streaming() const { return chunk_has_file_ && chunk_copied_ == CameraPacket::Codec::H264; }
  bool _holding() const { return !held_.empty() || held_packet_; }
  // Hands the held frame over for `count` slots from its own; a frame held past
  // NO_SIGNAL_AFTER_MS is never dropped, so that what stands for the silence is in the file.
  void _show_held(std::int64_t count, bool may_drop, Jobs& out);
  // Shows the held frame until `end` and finishes the chunk's file.
  void _end_chunk(SteadyTime end, Jobs& out);

  const Setup setup_;

  std::optional<SteadyTime> session_start_time;
  SteadyTime session_end_ = NEVER;  // the limit
  TimePoint session_wall_{};        // when the session began, on the wall clock
  bool limit_reached_ = false;
  SteadyTime last_capture_{};  // frames never run time backwards

  std::optional<SteadyTime> chunk_start_time;  // none between chunks
  SteadyTime chunk_end_ = NEVER;
  std::uint64_t chunk_id_ = 0;
  std::string current_filename_;
  bool chunk_has_file_ = false;  // its BeginFile is out: the chunk had a frame
  cv::Size chunk_size_;
  std::optional<CameraPacket::Codec> chunk_copied_;  // the chunk's BeginFile::copied
  cv::Mat held_;                 // the newest frame, not yet handed over, for slot held_slot_
  CameraPacketRef held_packet_;  // and its packet, in a file of packets
  std::int64_t held_slot_ = 0;
  FrameTiming held_timing_;
  SteadyTime stream_start_{};  // of a stream's file: when its first packet was captured
  bool stream_waits_ = false;  // a stream's packets came, and no keyframe yet to begin a file
  // start_at()'s moment until the session begins, and the newest frame captured before it.
  std::optional<SteadyTime> begins_at_;
  cv::Mat early_;
  CameraPacketRef early_packet_;
  BurnedIn early_burned_in_;
  FrameTiming early_timing_;
  SteadyTime early_at_{};
};

}  // namespace orvanta
