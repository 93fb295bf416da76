// SPDX-License-Identifier: GPL-2.0-or-later
// The timing file beside each chunk: what the writer puts in it for new and repeated slots
// and for a camera's dropped frames, what a reader makes of it (a crash-cut last line among
// it), and how the repair pass cuts it to the video a crash left.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_files/chunk_names.h"
#include "chunk_files/timing_file.h"
#include "support/temp_dir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A frame the driver numbered `sequence`, taken at `mono_us` on the monotonic clock, the
// camera having dropped `dropped` frames so far.
FrameTiming taken(std::int64_t sequence, std::int64_t mono_us, std::uint64_t dropped = 0) {
  FrameTiming t;
  t.sequence = sequence;
  t.taken_at = SteadyTime(microseconds(mono_us));
  t.taken_wall = TimePoint(microseconds(1797326100000000 + mono_us));
  t.dropped = dropped;
  return t;
}

const SteadyTime kSlot0{microseconds(1000000)};
const std::string kHeader =
    "slot wall_us monotonic_us sequence frame dropped # orvanta-timing 1, 20 fps, slot 0 at "
    "1000000\n";

// One line a slot, in the order written, the camera's count taken from the file's first
// frame on: the gap of 2 before sequence 46 counts, the 7 dropped before the file do not.
TEST(TimingWriter, WritesALineASlotAndTheFilesDropsLast) {
  TempDir dir;
  const std::string chunk = (dir.path() / "cam0_20261215_101500.mp4").string();
  {
    TimingWriter writer;
    ASSERT_TRUE(writer.open(chunk, 20, kSlot0));
    writer.add(0, taken(41, 1000000, 7), false);
    writer.add(1, taken(42, 1050000, 7), false);
    writer.add(2, taken(42, 1050000, 7), true);
    writer.add(3, taken(45, 1150000, 9), false);
    EXPECT_EQ(writer.dropped(), 2u);
    // A second writer finds the file held and leaves it alone.
    TimingWriter other;
    EXPECT_FALSE(other.open(chunk, 20, kSlot0));
  }
  EXPECT_EQ(slurp(timing_file_name(chunk)), kHeader +
                                                "0 1797326101000000 1000000 41 new 0\n"
                                                "1 1797326101050000 1050000 42 new 0\n"
                                                "2 1797326101050000 1050000 42 repeat 0\n"
                                                "3 1797326101150000 1150000 45 new 2\n"
                                                "dropped 2\n");
  const TimingTable table = read_timing(chunk);
  ASSERT_TRUE(table.valid);
  EXPECT_EQ(table.fps, 20);
  EXPECT_EQ(table.slot0_us, 1000000);
  EXPECT_EQ(table.grid_slot(3), 23) << "slot 0 is the 20th of the clock's grid";
  ASSERT_EQ(table.lines.size(), 4u);
  EXPECT_EQ(table.lines[2], (TimingSlot{2, 1797326101050000, 1050000, 42, true, 0}));
  EXPECT_EQ(table.dropped, 2u);
}

// A table that an earlier chunk of the same name left, its chunk gone since, makes way.
TEST(TimingWriter, ReplacesATableLeftByAnEarlierChunkOfTheSameName) {
  TempDir dir;
  const std::string chunk = (dir.path() / "cam0_20261215_101500.mp4").string();
  spit(timing_file_name(chunk), kHeader + "0 1 2 3 new 0\n1 1 2 3 repeat 0\ndropped 0\n");
  {
    TimingWriter writer;
    ASSERT_TRUE(writer.open(chunk, 20, kSlot0));
    writer.add(0, taken(7, 1000000), false);
  }
  const TimingTable table = read_timing(chunk);
  ASSERT_EQ(table.lines.size(), 1u);
  EXPECT_EQ(table.lines[0].sequence, 7);
}

// Lines synced once a second of slots are on the disk while the file is still written.
TEST(TimingWriter, PutsEachSecondOfSlotsOnTheDiskAsItGoes) {
  TempDir dir;
  const std::string chunk = (dir.path() / "cam1_20261215_101500.mp4").string();
  TimingWriter writer;
  ASSERT_TRUE(writer.open(chunk, 20, kSlot0));
  for (int slot = 0; slot < 25; ++slot) writer.add(slot, taken(slot, slot * 50000), false);
  const TimingTable now = read_timing(chunk);
  EXPECT_EQ(now.lines.size(), 20u);
  EXPECT_FALSE(now.dropped);
}

TEST(TimingReader, ReadsWhatIsWholeAndLeavesTheRest) {
  struct Case {
    const char* what;
    std::string text;
    bool valid;
    std::vector<std::int64_t> sequences;  // of the lines read, in order
    std::uint64_t dropped;
    bool last_line;
  };
  const std::vector<Case> cases = {
      {"whole", kHeader + "0 10 5 7 new 0\n1 60 55 9 new 1\ndropped 1\n", true, {7, 9}, 1, true},
      {"crash-cut last line",
       kHeader + "0 10 5 7 new 0\n1 60 55 9 new 1\n2 110 10",
       true,
       {7, 9},
       1,
       false},
      {"cut after a whole line: the count of its last slot",
       kHeader + "0 10 5 7 new 0\n1 60 55 12 new 4\n",
       true,
       {7, 12},
       4,
       false},
      {"no sequence from the driver",
       kHeader + "0 10 5 - new 0\n1 60 55 - repeat 0\ndropped 0\n",
       true,
       {-1, -1},
       0,
       true},
      {"lines that are no slot are passed over",
       kHeader + "0 10 5 7 new 0\n1 x 55 8 new 0\n2 110 105 9 old 0\n3 160 155 10 new 0 9\n"
                 "4 210 205 11 repeat 0\ndropped 0\n",
       true,
       {7, 11},
       0,
       true},
      {"a count among the slots is not the file's",
       kHeader + "dropped 5\n0 10 5 7 new 0\n",
       true,
       {7},
       0,
       false},
      {"without the header", "0 10 5 7 new 0\ndropped 0\n", false, {}, 0, false},
      {"empty", "", false, {}, 0, false},
  };
  for (const Case& c : cases) {
    const TimingTable table = parse_timing(c.text);
    EXPECT_EQ(table.valid, c.valid) << c.what;
    std::vector<std::int64_t> sequences;
    for (const TimingSlot& slot : table.lines) sequences.push_back(slot.sequence);
    EXPECT_EQ(sequences, c.sequences) << c.what;
    EXPECT_EQ(table.dropped_frames(), c.dropped) << c.what;
    EXPECT_EQ(table.dropped.has_value(), c.last_line) << c.what;
  }
}

// After a crash the table keeps the slots the repaired video holds, and says what it lost.
TEST(TimingCut, KeepsTheSlotsTheVideoHoldsAndEndsWithTheirCount) {
  const std::string lines = "0 10 5 7 new 0\n1 60 55 9 new 1\n2 60 55 9 repeat 1\n";
  struct Case {
    const char* what;
    std::string text;
    std::int64_t video_slots;
    std::optional<std::string> after;  // none: left as it is
  };
  const std::vector<Case> cases = {
      {"whole, video whole", kHeader + lines + "dropped 1\n", 3, std::nullopt},
      {"crash-cut line, video whole", kHeader + lines + "3 16", 3, kHeader + lines + "dropped 1\n"},
      {"the video lost its last fragment", kHeader + lines + "3 160 155 12 new 3\n", 2,
       kHeader + "0 10 5 7 new 0\n1 60 55 9 new 1\ndropped 1\n"},
      {"whole, but the video is shorter", kHeader + lines + "dropped 1\n", 1,
       kHeader + "0 10 5 7 new 0\ndropped 0\n"},
      {"no slot left", kHeader + lines, 0, kHeader + "dropped 0\n"},
      {"not a timing file", "slot wall_us\n0 1 2\n", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TimingCut> cut = cut_timing(c.text, c.video_slots);
    ASSERT_EQ(cut.has_value(), c.after.has_value()) << c.what;
    if (cut) {
      EXPECT_EQ(c.text.substr(0, cut->keep) + cut->append, *c.after) << c.what;
    }
  }
}

// On the disk: cut by the video's length at the table's own rate (by its frames for a table of
// a line per unit), and never while its writer holds it.
TEST(TimingCut, CutsTheFileOnTheDiskUnlessItIsBeingWritten) {
  TempDir dir;
  const std::string chunk = (dir.path() / "cam0_20261215_101500.mp4").string();
  spit(timing_file_name(chunk), kHeader + "0 10 5 7 new 0\n1 60 55 9 new 1\n2 110 105 10 ne");
  EXPECT_TRUE(trim_timing_file(chunk, 0.1, 3));  // two slots at 20 fps
  EXPECT_EQ(slurp(timing_file_name(chunk)),
            kHeader + "0 10 5 7 new 0\n1 60 55 9 new 1\ndropped 1\n");

  // A camera's own stream at 30 fps, a line per unit: three units are a tenth of a second,
  // which at the header's 20 fps would be two slots; the video's frames decide.
  const std::string stream = (dir.path() / "cam3_20261215_101500.mp4").string();
  const std::string units = "0 10 5 7 new 0\n1 43 38 8 new 0\n2 76 71 9 new 0\n3 110 104 10 ne";
  spit(timing_file_name(stream), timing_header(20, 5, true) + units);
  EXPECT_TRUE(read_timing(stream).per_unit);
  EXPECT_TRUE(trim_timing_file(stream, 0.1, 3));
  EXPECT_EQ(slurp(timing_file_name(stream)),
            timing_header(20, 5, true) + units.substr(0, units.rfind("3 110")) + "dropped 0\n");

  const std::string held = (dir.path() / "cam1_20261215_101500.mp4").string();
  TimingWriter writer;
  ASSERT_TRUE(writer.open(held, 20, kSlot0));
  writer.add(0, taken(1, 10), false);
  EXPECT_FALSE(trim_timing_file(held, 0, 0));
  writer.close();
  EXPECT_EQ(read_timing(held).lines.size(), 1u);

  EXPECT_TRUE(trim_timing_file((dir.path() / "cam2_20261215_101500.mp4").string(), 1, 20))
      << "a chunk without timing is no failure";
}

}  // namespace
}  // namespace orvanta::test
