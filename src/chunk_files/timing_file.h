// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// When each frame of a recording was taken, as stored beside its chunk file and read back by
// `--timing` and Review: a text file under the chunk's base name (timing_file_name:
// cam0_20261215_101500.mp4 keeps it in cam0_20261215_101500.timing), one line per slot of the
// file, after a header line that names the columns:
//   slot wall_us monotonic_us sequence frame dropped # orvanta-timing 1, 20 fps, slot 0 at
//   4123450000 0 1797326100012345 4123456789 1041 new 0 1 1797326100062345 4123506789 1042 new 0 2
//   1797326100062345 4123506789 1042 repeat 0 3 1797326100195678 4123640122 1046 new 2 dropped 2
// slot: the slot of the file (its pts, 1/fps each); wall_us and monotonic_us: when the frame
// shown there was taken, by the driver's timestamp, in µs since 1970 (UTC) and on the
// monotonic clock; sequence: the driver's number of the frame ("-" when it gives none);
// frame: "new", or "repeat" when the slot shows the frame of the slot before; dropped: frames
// the camera dropped (gaps in its sequence) in this file so far. The last line counts them
// for the whole file. The header says when slot 0 begins on the monotonic clock: slots lie on
// one grid of it for every camera, so the same moment is the same slot of every camera's
// files, whenever each file began. Lines are appended and synced once a second, as the video's
// fragments are; after a crash the repair pass cuts the lines to the slots the repaired video holds
// and adds the last line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/frame.h"
#include "platform/os.h"

namespace orvanta {

// One slot of a file, as its line says.
struct TimingSlot {
  std::int64_t slot = 0;
  std::int64_t wall_us = 0;
  std::int64_t monotonic_us = 0;
  std::int64_t sequence = -1;  // -1: the driver gave none
  bool repeat = false;
  std::uint64_t dropped = 0;
  bool operator==(const TimingSlot& o) const {
    return slot == o.slot && wall_us == o.wall_us && monotonic_us == o.monotonic_us &&
           sequence == o.sequence && repeat == o.repeat && dropped == o.dropped;
  }
};

// The columns every timing file's first line names.
inline constexpr const char* TIMING_COLUMNS = "slot wall_us monotonic_us sequence frame dropped";

// timing_header(20, 4123450000) =>
//   "slot wall_us monotonic_us sequence frame dropped # orvanta-timing 1, 20 fps, slot 0 at
//   4123450000\n"
// With `per_unit` (a camera's own H.264 stream, copied unit by unit at the camera's rate, not
// in slots) the header says so: "…, 20 fps, a line per unit, slot 0 at …", and each line's
// slot is the unit's place in the file.
std::string timing_header(double fps, std::int64_t slot0_us, bool per_unit = false);
// timing_line({3, 1797326100195678, 4123640122, 1046, false, 2})
//   => "3 1797326100195678 4123640122 1046 new 2\n"
std::string timing_line(const TimingSlot& slot);
// dropped_line(2) => "dropped 2\n"
std::string dropped_line(std::uint64_t dropped);

// What a timing file holds.
struct TimingTable {
  bool valid = false;  // it begins with the header
  double fps = 0;
  bool per_unit = false;                 // a line per unit of a copied stream, not per slot
  std::int64_t slot0_us = 0;             // when slot 0 begins on the monotonic clock
  std::vector<TimingSlot> lines;         // one a slot, in order
  std::optional<std::uint64_t> dropped;  // the last line's; none when the file was cut short
  // The frames the camera dropped in the file: the last line's count, or, for a file cut
  // short, the count of its last slot.
  std::uint64_t dropped_frames() const;
  // The slot of the monotonic clock's grid that `slot` of this file is.
  std::int64_t grid_slot(std::int64_t slot) const;
};

// The slots of a timing file's text. Lines that do not read as one, and a last line without
// its newline (cut off by a crash), are left out; nothing is valid without the header.
TimingTable parse_timing(const std::string& text);
// The timing stored with the recording at `recording_path`; not valid when it has none.
// Blocks on the disk, so never on the GUI thread.
TimingTable read_timing(const std::string& recording_path);

// How to cut a timing file whose video holds `video_slots` slots: keep its first `keep` bytes and
// append `append`. None when it is whole already (every line within the video, its last line
// there).
struct TimingCut {
  std::size_t keep = 0;
  std::string append;
};
std::optional<TimingCut> cut_timing(const std::string& text, std::int64_t video_slots);

// Cuts the timing file of the chunk at `chunk_path`, whose video now plays `video_seconds` and
// holds `video_frames` frames, to the slots the video holds (the frames, for a table of a
// line per unit), unless anyone holds the timing file's lock; false when it could not (no such
// file is no failure).
bool trim_timing_file(const std::string& chunk_path, double video_seconds, int video_frames);

// The timing file of one chunk as it is recorded, on its encoder's thread: lines wait in
// memory and go to the disk, synced, once a second of slots, and at close with the last line.
// It holds the file's lock while open, so the disk keeper and the repair pass leave it alone.
class TimingWriter {
 public:
  TimingWriter() = default;
  ~TimingWriter() { close(); }
  TimingWriter(const TimingWriter&) = delete;
  TimingWriter& operator=(const TimingWriter&) = delete;

  // Begins the timing of the chunk file at `chunk_path`, whose slot 0 begins at `slot0`;
  // false when the file cannot be made (the video is recorded all the same).
  bool open(const std::string& chunk_path, double fps, SteadyTime slot0, bool per_unit = false);
  bool is_open() const { return file_ != os::NO_FILE; }
  // Slot `slot` shows the frame of `timing`, new or a repeat of the slot before.
  void add(std::int64_t slot, const FrameTiming& timing, bool repeat);
  // The slot after the last one added; 0 before the first.
  std::int64_t next_slot() const { return next_slot_; }
  // Frames the camera dropped in this file so far.
  std::uint64_t dropped() const { return dropped_; }
  // Writes the last line and closes the file.
  void close();

 private:
  void _write(bool sync);

  os::FileHandle file_ = os::NO_FILE;
  std::string pending_;
  std::int64_t per_sync_ = 20;
  std::int64_t since_sync_ = 0;
  std::int64_t next_slot_ = 0;
  std::optional<std::uint64_t> dropped_base_;  // the camera's count at the file's first frame
  std::uint64_t dropped_ = 0;
};

}  // namespace orvanta
