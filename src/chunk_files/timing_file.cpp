// SPDX-License-Identifier: GPL-2.0-or-later
#include "chunk_files/timing_file.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "chunk_files/chunk_names.h"

namespace orvanta {

namespace {

// Follows the column names on the first line. timing_header writes it and parse_timing demands it
// to the letter, so any change here makes existing tables invalid.
constexpr const char* kHeaderMark = " # orvanta-timing 1, ";
constexpr const char* kPerUnit = "a line per unit, ";

std::int64_t micros(std::chrono::nanoseconds since_epoch) {
  return std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
}

// A whole number at `p`, moving `p` past it; false when none is there.
bool read_number(const char*& p, const char* end, std::int64_t& value) {
  while (p < end && *p == ' ') ++p;
  if (p >= end) return false;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // A lone "-" fails here with `p` already past it, while `value` is set only on success. Callers
  // drop the line on false and do not try it again from `p`.
  if (p >= end || *p < '0' || *p > '9') return false;
  std::int64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) v = v * 10 + (*p - '0');
  value = negative ? -v : v;
  return true;
}

// Matches a whole word: "newer" is not "new". On a mismatch only leading spaces are skipped, so
// the caller can try another word, or parse_slot, at the same place.
bool read_word(const char*& p, const char* end, const char* word) {
  while (p < end && *p == ' ') ++p;
  const std::size_t n = std::strlen(word);
  if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, word, n) != 0) return false;
  if (p + n < end && p[n] != ' ') return false;
  p += n;
  return true;
}

std::optional<TimingSlot> parse_slot(const char* p, const char* end) {
  TimingSlot slot;
  if (!read_number(p, end, slot.slot) || !read_number(p, end, slot.wall_us) ||
      !read_number(p, end, slot.monotonic_us))
    return std::nullopt;
  while (p < end && *p == ' ') ++p;
  // A "-" standing alone means no sequence number and is kept as -1. Something like "-5" goes to
  // read_number instead and is refused as negative.
  if (p < end && *p == '-' && (p + 1 == end || p[1] == ' ')) {
    ++p;
    slot.sequence = -1;
  } else if (!read_number(p, end, slot.sequence) || slot.sequence < 0) {
    return std::nullopt;
  }
  if (read_word(p, end, "new"))
    slot.repeat = false;
  else if (read_word(p, end, "repeat"))
    slot.repeat = true;
  else
    return std::nullopt;
  std::int64_t dropped = 0;
  if (!read_number(p, end, dropped) || dropped < 0) return std::nullopt;
  slot.dropped = static_cast<std::uint64_t>(dropped);
  while (p < end && *p == ' ') ++p;
  // Text after the last column refuses the line, so a damaged one is not half read.
  if (p != end || slot.slot < 0) return std::nullopt;
  return slot;
}

}  // namespace

std::string timing_header(double fps, std::int64_t slot0_us, bool per_unit) {
  char rate[96];
  // %g keeps six significant digits, so a rate of 30000/1001 is written, and read back, as 29.97.
  std::snprintf(rate, sizeof rate, "%g fps, %sslot 0 at %" PRId64 "\n", fps,
                per_unit ? kPerUnit : "", slot0_us);
  return std::string(TIMING_COLUMNS) + kHeaderMark + rate;
}

std::string timing_line(const TimingSlot& slot) {
  // Five numbers of at most 20 characters, "repeat", five spaces and the line end make 112, which
  // fits.
  char line[128];
  char sequence[24] = "-";
  if (slot.sequence >= 0) std::snprintf(sequence, sizeof sequence, "%" PRId64, slot.sequence);
  std::snprintf(line, sizeof line, "%" PRId64 " %" PRId64 " %" PRId64 " %s %s %" PRIu64 "\n",
                slot.slot, slot.wall_us, slot.monotonic_us, sequence,
                slot.repeat ? "repeat" : "new", slot.dropped);
  return line;
}

std::string dropped_line(std::uint64_t dropped) {
  return "dropped " + std::to_string(dropped) + "\n";
}

// The closing count wins; a table that was never closed has none, and the running count of its
// last slot stands in.
std::uint64_t TimingTable::dropped_frames() const {
  if (dropped) return *dropped;
  return lines.empty() ? 0 : lines.back().dropped;
}

// Numbers slots from the clock's zero rather than the table's start, so tables of one rate share a
// numbering. At 25 fps a slot is 40000 us; with slot 0 at 1000000, slot 3 is 25 + 3 = 28. Without
// a usable rate it assumes 50000 us a slot.
std::int64_t TimingTable::grid_slot(std::int64_t slot) const {
  const double slot_us = fps > 0 ? 1e6 / fps : 50000.0;
  return std::llround(static_cast<double>(slot0_us) / slot_us) + slot;
}

TimingTable parse_timing(const std::string& text) {
  TimingTable table;
  const std::size_t first_end = text.find('\n');
  if (first_end == std::string::npos) return table;
  const std::string header = text.substr(0, first_end);
  const std::string head = std::string(TIMING_COLUMNS) + kHeaderMark;
  if (header.compare(0, head.size(), head) != 0) return table;
  table.valid = true;
  char* rest = nullptr;
  // `rest` is left pointing just behind the rate, inside `header`, and the two searches below
  // start from there.
  table.fps = std::strtod(header.c_str() + head.size(), &rest);
  table.per_unit = std::strstr(rest, kPerUnit) != nullptr;
  const char* slot0 = std::strstr(rest, "slot 0 at ");
  // The 10 is the length of "slot 0 at ".
  if (slot0) table.slot0_us = std::strtoll(slot0 + 10, nullptr, 10);
  std::size_t at = first_end + 1;
  table.lines.reserve(text.size() / 40);
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // cut off by a crash
    const char* p = text.data() + at;
    const char* e = text.data() + end;
    // A line that is neither a count nor a slot is passed over, and reading goes on with the next.
    if (read_word(p, e, "dropped")) {
      std::int64_t n = 0;
      if (read_number(p, e, n) && n >= 0) table.dropped = static_cast<std::uint64_t>(n);
    } else if (const std::optional<TimingSlot> slot = parse_slot(p, e)) {
      table.lines.push_back(*slot);
      table.dropped.reset();  // a count is the file's only as its last line
    }
    at = end + 1;
  }
  return table;
}

TimingTable read_timing(const std::string& recording_path) {
  std::ifstream in(timing_file_name(recording_path), std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_timing(text);
}

// Gives how many bytes to keep and the count line to put after them, or nothing when the text
// should stay as it is. With slots 0, 1, 2 and `video_slots` 2, the header and slots 0 and 1 stay,
// followed by slot 1's running count.
std::optional<TimingCut> cut_timing(const std::string& text, std::int64_t video_slots) {
  const std::size_t first_end = text.find('\n');
  if (first_end == std::string::npos) return std::nullopt;  // not one of ours
  const TimingTable whole = parse_timing(text);
  if (!whole.valid) return std::nullopt;
  // Whole lines of slots the video holds are kept, up to the first that it does not.
  std::size_t keep = first_end + 1;
  std::uint64_t dropped = 0;
  bool beyond = false;
  for (std::size_t at = keep; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const char* p = text.data() + at;
    const char* e = text.data() + end;
    if (const std::optional<TimingSlot> slot = parse_slot(p, e)) {
      if (slot->slot >= video_slots) {
        beyond = true;
        break;
      }
      dropped = slot->dropped;
      // Only a slot line moves `keep`, so a count line or unreadable text after the last kept slot
      // falls to the cut, while such a line between two kept slots stays.
      keep = end + 1;
    }
    at = end + 1;
  }
  // The table is already whole when its count line directly follows the last slot and ends the
  // file: for "dropped 3" that line is 10 bytes. A torn tail breaks the sum. A trimmed table
  // passes this test, so trimming twice changes nothing.
  if (!beyond && whole.dropped && keep + dropped_line(*whole.dropped).size() == text.size())
    return std::nullopt;
  return TimingCut{keep, dropped_line(dropped)};
}

bool trim_timing_file(const std::string& chunk_path, double video_seconds, int video_frames) {
  const std::string path = timing_file_name(chunk_path);
  std::error_code ec;
  const os::FileHandle file = os::open_file(path, true, ec);
  // A chunk without a table needs no trimming and counts as success; any other failure to open
  // does not.
  if (file == os::NO_FILE) return ec == std::errc::no_such_file_or_directory;
  bool ok = false;
  // lock_file, truncate_file, write_all and sync_data give an error, true on failure, hence the
  // "!"; read_at gives true on success.
  if (!os::lock_file(file, false)) {
    const std::int64_t size = os::file_size(file, ec);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size >= 0 && (text.empty() || os::read_at(file, text.data(), text.size(), 0))) {
      // A table's rate is the video's, which its header keeps; a copied stream's table has a
      // line per frame the video holds, at whatever rate the camera sent them.
      const TimingTable table = parse_timing(text);
      // Ten seconds at 30 fps make 300 slots, so slots 0 to 299 stay.
      const auto video_slots =
          table.per_unit ? static_cast<std::int64_t>(video_frames)
                         : static_cast<std::int64_t>(std::llround(video_seconds * table.fps));
      const std::optional<TimingCut> cut = cut_timing(text, video_slots);
      // The order matters: the tail goes first, then the count is written at the new end. If this
      // stops after the truncation, the table lacks its count line, and the next trim adds it.
      ok = !cut ||
           (!os::truncate_file(file, static_cast<std::int64_t>(cut->keep)) &&
            os::seek(file, 0, SEEK_END, ec) >= 0 &&
            !os::write_all(file, cut->append.data(), cut->append.size()) && !os::sync_data(file));
    }
  }
  os::close_file(file);
  return ok;
}

bool TimingWriter::open(const std::string& chunk_path, double fps, SteadyTime slot0,
                        bool per_unit) {
  // Finishes any table still open, count line included, before the state below is reset for the
  // new one.
  close();
  std::error_code ec;
  const std::string path = timing_file_name(chunk_path);
  // The chunk file was just made under a name no file had: a table of that name is what an
  // earlier chunk of it left (removed since), and goes, unless its writer still holds it.
  os::FileHandle file = os::create_new_file(path, ec);
  const bool left_over = file == os::NO_FILE && ec == std::errc::file_exists;
  if (left_over) file = os::open_file(path, true, ec);
  if (file == os::NO_FILE) return false;
  // The lock is tried before the truncation, so a leftover that its writer still holds is not
  // emptied.
  if (os::lock_file(file, false) || (left_over && os::truncate_file(file, 0))) {
    os::close_file(file);
    return false;
  }
  file_ = file;
  // About one second of slots, and at least 1 for rates that round to zero.
  per_sync_ = std::max<std::int64_t>(1, std::llround(fps));
  since_sync_ = 0;
  next_slot_ = 0;
  dropped_base_.reset();
  dropped_ = 0;
  pending_ = timing_header(fps, micros(slot0.time_since_epoch()), per_unit);
  _write(true);
  // _write closes the file when it fails, so this is false if the header could not be stored.
  return is_open();
}

void TimingWriter::add(std::int64_t slot, const FrameTiming& timing, bool repeat) {
  // The source's count runs on across tables; the first frame's value becomes this table's zero.
  // With 7 at first and 9 later, the table says 2. A count below the base leaves the last figure,
  // as the unsigned subtraction would wrap.
  if (!dropped_base_) dropped_base_ = timing.dropped;
  if (timing.dropped >= *dropped_base_) dropped_ = timing.dropped - *dropped_base_;
  next_slot_ = slot + 1;
  // The slot and drop counts above are kept up even after the file is lost; only the line is
  // skipped.
  if (file_ == os::NO_FILE) return;
  TimingSlot line;
  line.slot = slot;
  line.wall_us = micros(timing.taken_wall.time_since_epoch());
  line.monotonic_us = micros(timing.taken_at.time_since_epoch());
  line.sequence = timing.sequence;
  line.repeat = repeat;
  line.dropped = dropped_;
  pending_ += timing_line(line);
  // Lines gather in memory until then, so a crash costs at most about the last second of them.
  if (++since_sync_ >= per_sync_) _write(true);
}

void TimingWriter::close() {
  if (file_ == os::NO_FILE) return;
  pending_ += dropped_line(dropped_);
  _write(true);
  // _write may have closed the file already on a failure, and closing it again must be avoided.
  if (file_ != os::NO_FILE) os::close_file(file_);
  file_ = os::NO_FILE;
}

void TimingWriter::_write(bool sync) {
  since_sync_ = 0;
  if (file_ == os::NO_FILE || pending_.empty()) return;
  const bool failed =
      os::write_all(file_, pending_.data(), pending_.size()) || (sync && os::sync_data(file_));
  // Emptied whatever the outcome: a failed write is not tried again.
  pending_.clear();
  if (failed) {
    // The disk is full or gone: the rest of this table is lost, as the video's frames are.
    os::close_file(file_);
    file_ = os::NO_FILE;
  }
}

}  // namespace orvanta
