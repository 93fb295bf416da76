// SPDX-License-Identifier: GPL-2.0-or-later
// What the repair keeps of damaged and cut-off recordings, frame for frame: every whole frame,
// never less than a player reads from the file; which leftovers it removes; what it says.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include "activity/activity.h"
#include "chunk_files/chunk_names.h"
#include "chunk_files/timing_file.h"
#include "mp4/finalise.h"
#include "mp4/finaliser.h"
#include "mp4/mp4_fragments.h"
#include "mp4/mp4_writer.h"
#include "mp4/repair.h"
#include "recorder/recorder_fixture.h"
#include "retention/disk_keeper.h"
#include "support/small_disk.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 60;
constexpr int kPerFragment = 10;
const char* const kName = "cam0_20261215_101500.mp4";

void write_recording(const fs::path& file, int frames) {
  Mp4Settings settings;
  settings.keyframe_interval = kPerFragment;
  settings.sync_fragments = false;
  std::error_code ec;
  auto writer = Mp4Writer::open(file.string(), kSmall, settings, ec);
  ASSERT_TRUE(writer) << ec.message();
  for (int i = 0; i < frames; ++i) ASSERT_FALSE(writer->write(numbered_frame(i), i));
  ASSERT_FALSE(writer->close());
}

std::uint32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) bytes[at + i] = static_cast<char>(v & 0xff);
}

struct Box {
  std::size_t at = 0;
  std::uint32_t size = 0;
  std::string type;
};

// What SIGKILL leaves of a recording of 60 numbered frames in six fragments of ten: the
// file without the index of fragments a clean close appends.
struct Leftover {
  std::string bytes;
  std::vector<Box> boxes;            // top level
  std::vector<DemuxedFrame> frames;  // where each frame's bytes are

  // The `n`th (from 0) top-level box of `type`.
  const Box& nth(const std::string& type, int n) const {
    for (const Box& box : boxes)
      if (box.type == type && n-- == 0) return box;
    throw std::out_of_range(type);
  }
  // The offset of the first child of `type` in the top-level box `parent`.
  std::size_t child(const Box& parent, const std::string& type) const {
    const std::size_t found = bytes.find(type, parent.at + 8);
    if (found == std::string::npos || found >= parent.at + parent.size)
      throw std::out_of_range(type);
    return found - 4;
  }
};

Leftover crash_leftover(const fs::path& dir) {
  Leftover leftover;
  const fs::path file = dir / "whole.tmp";
  write_recording(file, kFrames);
  leftover.frames = demuxed_frames(file.string());
  leftover.bytes = read_text(file);
  fs::remove(file);
  for (std::size_t at = 0; at + 8 <= leftover.bytes.size();) {
    Box box{at, get32(leftover.bytes, at), leftover.bytes.substr(at + 4, 4)};
    leftover.boxes.push_back(box);
    at += box.size;
  }
  leftover.bytes.resize(leftover.nth("mfra", 0).at);
  leftover.boxes.pop_back();
  return leftover;
}

std::vector<int> numbers(std::initializer_list<std::pair<int, int>> spans) {
  std::vector<int> out;
  for (const auto& [first, end] : spans)
    for (int i = first; i < end; ++i) out.push_back(i);
  return out;
}

enum class Outcome { Repaired, Removed, LeftAsItIs };

struct DamageCase {
  const char* name;
  void (*damage)(Leftover&);
  Outcome outcome;
  std::vector<int> frames;  // the numbers the repaired file plays
};

class RepairDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RepairDamage, KeepsEveryWholeFrameAndNeverLessThanAPlayerReads) {
  const DamageCase& c = GetParam();
  TempDir tmp;
  Leftover leftover = crash_leftover(tmp.path());
  ASSERT_EQ(leftover.frames.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(leftover.boxes.size(), 2u + 2u * kFrames / kPerFragment);
  c.damage(leftover);
  const fs::path file = tmp.path() / kName;
  write_text(file, leftover.bytes);
  // The recording's activity scores stay with it, or go with it.
  const fs::path scores = activity_file_name(file.string());
  write_text(scores, ACTIVITY_HEADER);
  // Its timing as the crash left it: a line for every slot written, and a cut one, a camera
  // drop counted at slot 30.
  std::string timing = timing_header(20, 0);
  for (int slot = 0; slot < kFrames; ++slot)
    timing += timing_line({slot, 1797326100000000 + slot * 50000, slot * 50000, slot + (slot >= 30),
                           false, slot >= 30 ? 1u : 0u});
  timing += "60 17973261030";
  const fs::path timed = timing_file_name(file.string());
  write_text(timed, timing);
  const int player = whole_demuxed_frames(file.string());

  const RepairReport report = repair_folder(tmp.str());
  EXPECT_TRUE(report.unreadable.empty());
  EXPECT_FALSE(fs::exists(part_file_name(file.string())));
  switch (c.outcome) {
    case Outcome::Repaired: {
      EXPECT_EQ(report.repaired, 1);
      const Mp4Layout layout = read_mp4_layout(file.string());
      EXPECT_FALSE(layout.fragmented);
      EXPECT_TRUE(layout.moov_before_mdat);
      const std::vector<int> kept = recorded_numbers(file, kSmall);
      EXPECT_EQ(kept, c.frames);
      EXPECT_GE(static_cast<int>(kept.size()), player);
      // A lost fragment is a frame held longer, not a shift of everything after it.
      expect_plays(file, (c.frames.back() + 1) / 20.0);
      EXPECT_TRUE(fs::exists(scores));
      // A line for each slot the video plays, and the drops among them.
      const TimingTable table = read_timing(file.string());
      ASSERT_EQ(table.lines.size(), static_cast<std::size_t>(c.frames.back() + 1));
      EXPECT_EQ(table.lines.back().slot, c.frames.back());
      EXPECT_EQ(table.dropped, c.frames.back() >= 30 ? 1u : 0u);
      break;
    }
    case Outcome::Removed:
      EXPECT_EQ(report.removed, 1);
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(player, 0);
      EXPECT_FALSE(fs::exists(scores));
      EXPECT_FALSE(fs::exists(timed));
      break;
    case Outcome::LeftAsItIs:
      EXPECT_EQ(report.unfinished, (std::vector<Unfinished>{{kName, "damaged"}}));
      EXPECT_TRUE(read_text(file) == leftover.bytes) << "changed";
      EXPECT_TRUE(fs::exists(scores));
      EXPECT_TRUE(read_text(timed) == timing) << "timing changed";
      break;
  }
}

const std::vector<int> kAll = numbers({{0, kFrames}});

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairDamage,
    ::testing::Values(
        // One bit of the third moof's size: FFmpeg's demuxer stops there.
        DamageCase{"MoofSizeTooLargeInTheMiddle",
                   [](Leftover& l) {
                     const std::size_t at = l.nth("moof", 2).at;
                     put32(l.bytes, at, get32(l.bytes, at) ^ 0x00100000);
                   },
                   Outcome::Repaired, kAll},
        DamageCase{"MoofSizeTooSmallInTheMiddle",
                   [](Leftover& l) {
                     const std::size_t at = l.nth("moof", 2).at;
                     put32(l.bytes, at, get32(l.bytes, at) - 40);
                   },
                   Outcome::Repaired, kAll},
        DamageCase{"FirstMdatSizeTooLarge",
                   [](Leftover& l) {
                     const std::size_t at = l.nth("mdat", 0).at;
                     put32(l.bytes, at, get32(l.bytes, at) ^ 0x00010000);
                   },
                   Outcome::Repaired, kAll},
        DamageCase{"FirstMdatSizeTooSmall",
                   [](Leftover& l) {
                     const std::size_t at = l.nth("mdat", 0).at;
                     put32(l.bytes, at, get32(l.bytes, at) - 100);
                   },
                   Outcome::Repaired, kAll},
        // The third fragment cannot be found: the ones after it can.
        DamageCase{"MoofTagInTheMiddle",
                   [](Leftover& l) { l.bytes[l.nth("moof", 2).at + 5] = '0'; }, Outcome::Repaired,
                   numbers({{0, 20}, {30, kFrames}})},
        DamageCase{"FirstMoofTag", [](Leftover& l) { l.bytes[l.nth("moof", 0).at + 5] = '0'; },
                   Outcome::Repaired, numbers({{10, kFrames}})},
        DamageCase{"SampleCountOfAMiddleFragment",
                   [](Leftover& l) {
                     const std::size_t trun = l.child(l.nth("moof", 2), "trun");
                     put32(l.bytes, trun + 12, get32(l.bytes, trun + 12) ^ 0x100);
                   },
                   Outcome::Repaired, numbers({{0, 20}, {30, kFrames}})},
        // A fragment numbered out of order is no fragment to the repair, but FFmpeg plays
        // it: the file stays as it is rather than lose what a player shows.
        DamageCase{"SequenceNumberGoesBack",
                   [](Leftover& l) {
                     const std::size_t mfhd = l.child(l.nth("moof", 2), "mfhd");
                     put32(l.bytes, mfhd + 12, 1);
                   },
                   Outcome::LeftAsItIs,
                   {}},
        DamageCase{"CutInsideTheFirstFragment",
                   [](Leftover& l) {
                     const DemuxedFrame& eighth = l.frames[7];
                     l.bytes.resize(static_cast<std::size_t>(eighth.pos + eighth.size + 3));
                   },
                   Outcome::Repaired, numbers({{0, 8}})},
        DamageCase{"CutOneByteShort", [](Leftover& l) { l.bytes.pop_back(); }, Outcome::Repaired,
                   numbers({{0, kFrames - 1}})},
        DamageCase{"CutInsideTheLastMoof",
                   [](Leftover& l) { l.bytes.resize(l.nth("moof", 5).at + 20); }, Outcome::Repaired,
                   numbers({{0, 50}})},
        DamageCase{
            "CutInsideTheFirstFrame",
            [](Leftover& l) { l.bytes.resize(static_cast<std::size_t>(l.frames[0].pos + 3)); },
            Outcome::Removed,
            {}},
        DamageCase{"HeaderOnly",
                   [](Leftover& l) { l.bytes.resize(l.nth("moof", 0).at); },
                   Outcome::Removed,
                   {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Random damage (bytes changed anywhere, the end cut anywhere) to the same leftover: the walk
// ends, and what it keeps lies in the file after the header, one frame after another without
// overlap, in time order; it never keeps more frames than were recorded.
TEST(FragmentWalk, RandomDamageKeepsOnlyWholeFramesInOrder) {
  TempDir tmp;
  const Leftover leftover = crash_leftover(tmp.path());
  const std::size_t header_end = leftover.nth("moof", 0).at;
  std::mt19937 random(23);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = leftover.bytes;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      // Mostly in the fragments' boxes, where a bit means most.
      const std::size_t at = header_end + random() % (bytes.size() - header_end);
      bytes[at] =
          static_cast<char>(random() % 3 == 0 ? random() : bytes[at] ^ (1 << (random() % 8)));
    }
    if (random() % 3 == 0) bytes.resize(header_end + random() % (bytes.size() - header_end));
    const FragmentWalk walk = walk_fragments(
        [&](void* data, std::size_t size, std::uint64_t at) {
          if (at > bytes.size() || size > bytes.size() - at) return false;
          std::memcpy(data, bytes.data() + at, size);
          return true;
        },
        bytes.size());
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(walk.readable);
    ASSERT_LE(walk.samples.size(), static_cast<std::size_t>(kFrames));
    std::uint64_t end = header_end;
    std::int64_t time = 0;
    for (const FragmentSample& s : walk.samples) {
      ASSERT_GE(s.offset, end);
      ASSERT_GT(s.size, 0u);
      ASSERT_LE(s.offset + s.size, bytes.size());
      ASSERT_GE(s.dts, time);
      end = s.offset + s.size;
      time = s.dts + s.duration;
    }
  }
}

// The hidden file a rewrite writes, left by a kill during the rewrite; then the recording
// was deleted in a file manager that hides dot files.
TEST(RepairLeftovers, PartWithoutItsRecordingIsRemovedUnlessSomeoneHoldsIt) {
  TempDir tmp;
  const fs::path orphan = tmp.path() / ".cam0_20261215_101500.mp4.part";
  const fs::path held = tmp.path() / ".cam1_20261215_101500.mp4.part";
  for (const fs::path& part : {orphan, held}) write_text(part, "half a rewrite");
  // Another running copy's rewrite: its lock, through an open file of its own.
  const int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Not ours, or not plain files: never touched.
  std::vector<fs::path> foreign;
  for (const char* name : {".notes.part", ".cam0_20261215_101500.mp4.part.bak",
                           "cam0_20261215_101500.mp4.part", ".cam0_20261215_1015.mp4.part"}) {
    foreign.push_back(tmp.path() / name);
    write_text(foreign.back(), "someone else's");
  }
  write_text(tmp.path() / "target", "pointed at");
  fs::create_symlink(tmp.path() / "target", tmp.path() / ".cam2_20261215_101500.mp4.part");
  fs::create_directory(tmp.path() / ".cam3_20261215_101500.mp4.part");

  RepairReport report = repair_folder(tmp.str());
  EXPECT_EQ(report.removed, 1);
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(held));
  for (const fs::path& file : foreign) EXPECT_EQ(read_text(file), "someone else's") << file;
  EXPECT_TRUE(fs::is_symlink(tmp.path() / ".cam2_20261215_101500.mp4.part"));
  EXPECT_EQ(read_text(tmp.path() / "target"), "pointed at");
  EXPECT_TRUE(fs::is_directory(tmp.path() / ".cam3_20261215_101500.mp4.part"));
  EXPECT_EQ(repair_text(report), "");

  ::close(fd);
  report = repair_folder(tmp.str());
  EXPECT_EQ(report.removed, 1);
  EXPECT_FALSE(fs::exists(held));
}

// At start-up the repair pass and the disk keeper go through the same old recordings at once:
// what the keeper deletes is no "cannot read", and nothing it chose is left for later.
TEST(RepairAndKeeper, TakeTurnsOnTheOldRecordings) {
  TempDir tmp;
  const fs::path first = tmp.path() / "cam0_20200101_000000.mp4";
  write_recording(first, kFrames);
  std::vector<std::string> old;
  for (int n = 0; n < 400; ++n) {
    const std::string name = "cam" + std::to_string(n % 4) + "_202001" +
                             std::to_string(10 + n / 100) + "_10" + std::to_string(10 + n % 50) +
                             "00.mp4";
    fs::copy_file(first, tmp.path() / name);
    old.push_back(name);
  }
  fs::remove(first);
  std::mutex mutex;
  std::condition_variable done;
  std::optional<RepairReport> repaired;
  RepairPass pass(tmp.str(), [&](const RepairReport& report) {
    std::lock_guard<std::mutex> hold(mutex);
    repaired = report;
    done.notify_all();
  });
  Purger purger(tmp.str(), {0, 30}, [](const std::string&, std::error_code& ec) {
    ec.clear();
    return fs::space_info{1'000'000'000'000, 500'000'000'000, 500'000'000'000};
  });
  const auto report =
      purger.look(SteadyTime(std::chrono::hours(1000)), std::chrono::system_clock::now());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->removed.size(), old.size());
  std::unique_lock<std::mutex> hold(mutex);
  done.wait(hold, [&] { return repaired.has_value(); });
  EXPECT_EQ(repaired->unreadable, std::vector<std::string>{});
  EXPECT_EQ(repaired->unfinished, std::vector<Unfinished>{});
  EXPECT_EQ(repair_text(*repaired).find("annot read"), std::string::npos);
  EXPECT_EQ(tmp.recordings(), std::vector<fs::path>{});
}

// Scores whose recording was deleted go; scores a recorder still writes (it holds their lock)
// stay, and so do files that only look like scores.
TEST(RepairLeftovers, ScoresWithoutTheirRecordingAreRemovedUnlessHeld) {
  TempDir tmp;
  const fs::path orphan = tmp.path() / "cam0_20261215_101500.activity";
  const fs::path held = tmp.path() / "cam1_20261215_101500.activity";
  const fs::path foreign = tmp.path() / "notes.activity";
  for (const fs::path& file : {orphan, held, foreign}) write_text(file, ACTIVITY_HEADER);
  const int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const RepairReport report = repair_folder(tmp.str());
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(repair_text(report), "");
  ::close(fd);
}

// The rewrite's own lock on its part file is what keeps the repair away from it, even when
// its recording is deleted while it runs.
TEST(RepairLeftovers, RunningRewriteKeepsItsPart) {
  TempDir tmp;
  const fs::path file = tmp.path() / kName;
  const std::string part = part_file_name(file.string());
  write_recording(file, 40);
  FinaliseOptions options;
  options.before_rename = [&] {
    EXPECT_EQ(remove_leftover_part(part), FileRemoval::Busy);
    fs::remove(file);
    EXPECT_EQ(repair_folder(tmp.str()).removed, 0);
    EXPECT_TRUE(fs::exists(part));
  };
  ASSERT_EQ(finalise_file(file.string(), options).outcome, FinaliseOutcome::Finalised);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(recorded_numbers(file, kSmall), numbers({{0, 40}}));
}

struct PlanCase {
  const char* name;
  std::vector<FolderEntry> folder;
  std::vector<RepairStep> steps;
};

class RepairPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(RepairPlan, TouchesOnlyTheProgramsOwnFiles) {
  EXPECT_EQ(plan_repair(GetParam().folder), GetParam().steps);
}

constexpr RepairAction kFinish = RepairAction::Finish;
constexpr RepairAction kRemove = RepairAction::RemoveLeftover;
constexpr RepairAction kRemoveScores = RepairAction::RemoveScores;

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairPlan,
    ::testing::Values(
        PlanCase{"RecordingsInNameOrder",
                 {{"cam1_20261215_101500.mp4", true}, {"cam0_20261215_101500_2.mp4", true}},
                 {{"cam0_20261215_101500_2.mp4", kFinish}, {"cam1_20261215_101500.mp4", kFinish}}},
        PlanCase{
            "PartWithoutItsRecording",
            {{".cam0_20261215_101500.mp4.part", true}, {"cam1_20261215_101500.mp4", true}},
            {{".cam0_20261215_101500.mp4.part", kRemove}, {"cam1_20261215_101500.mp4", kFinish}}},
        // Its recording's rewrite removes it, holding the recording's lock.
        PlanCase{"PartBesideItsRecording",
                 {{".cam0_20261215_101500.mp4.part", true}, {"cam0_20261215_101500.mp4", true}},
                 {{"cam0_20261215_101500.mp4", kFinish}}},
        PlanCase{"ScoresBesideTheirRecording",
                 {{"cam0_20261215_101500.activity", true}, {"cam0_20261215_101500.mp4", true}},
                 {{"cam0_20261215_101500.mp4", kFinish}}},
        // A folder or a link of a chunk's name is not ours to touch, and keeps its scores.
        PlanCase{"ScoresWithoutTheirRecording",
                 {{"cam1_20261215_101500.activity", true},
                  {"cam2_20261215_101500.activity", false},
                  {"cam3_20261215_101500.mp4", false},
                  {"cam3_20261215_101500.activity", true}},
                 {{"cam1_20261215_101500.activity", kRemoveScores}}},
        // Timing goes and stays as the scores do.
        PlanCase{"TimingWithAndWithoutItsRecording",
                 {{"cam0_20261215_101500.timing", true},
                  {"cam0_20261215_101500.mp4", true},
                  {"cam1_20261215_101500.timing", true},
                  {"cam3_20261215_101500.mp4", false},
                  {"cam3_20261215_101500.timing", true},
                  {"notes.timing", true},
                  {"cam4_20261215_101500.mp4.timing", true}},
                 {{"cam0_20261215_101500.mp4", kFinish},
                  {"cam1_20261215_101500.timing", kRemoveScores}}},
        PlanCase{"LinksAndFolders",
                 {{"cam0_20261215_101500.mp4", false}, {".cam1_20261215_101500.mp4.part", false}},
                 {}},
        PlanCase{"ForeignNames",
                 {{"holiday.mp4", true},
                  {".holiday.mp4.part", true},
                  {".cam0_20261215_101500.mp4.part.bak", true},
                  {"cam0_20261215_101500.mp4.part", true},
                  {".cam0_20261215_101500.MP4.part", true},
                  {"..part", true},
                  {".part", true},
                  {"notes.activity", true},
                  {"cam0_20261215_101500.mp4.activity", true}},
                 {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(RepairText, SaysHowManyAndNamesTheFirstTwo) {
  RepairReport report;
  for (int i = 0; i < 40; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "cam%d_20261215_101500.mp4", i);
    report.unreadable.push_back(name);
  }
  EXPECT_EQ(repair_text(report),
            "Cannot read 40 recordings: cam0_20261215_101500.mp4, cam1_20261215_101500.mp4 "
            "(see the log)");
  const std::vector<std::string> lines = repair_lines(report);
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.back(), "cannot read cam39_20261215_101500.mp4");

  EXPECT_EQ(repair_text({0, 0, {}, false, {{"cam0_20261215_101500.mp4", "disk full"}}}),
            "Could not finish cam0_20261215_101500.mp4: disk full");
  report = {2, 0, {"a.mp4"}, false, {{"b.mp4", "disk full"}, {"c.mp4", "disk full"}}};
  EXPECT_EQ(repair_text(report),
            "Repaired 2 recordings; cannot read a.mp4; could not finish 2 recordings: disk full "
            "(see the log)");
  EXPECT_EQ(repair_lines(report),
            (std::vector<std::string>{"cannot read a.mp4", "could not finish b.mp4: disk full",
                                      "could not finish c.mp4: disk full"}));
  report.unfinished.push_back({"d.mp4", "damaged"});
  EXPECT_EQ(repair_text(report),
            "Repaired 2 recordings; cannot read a.mp4; could not finish 3 recordings: disk full, "
            "damaged (see the log)");
}

// What the finaliser tells its owner, collected across its thread.
class Outcomes {
 public:
  Finaliser::Done done() {
    return [this](const std::string& path, const FinaliseResult& result) {
      std::lock_guard<std::mutex> hold(mutex_);
      seen_.emplace_back(fs::path(path).filename().string(), result);
      changed_.notify_all();
    };
  }
  std::vector<std::pair<std::string, FinaliseResult>> seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
  }
  bool wait_for(const std::string& name, FinaliseOutcome outcome) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] {
      for (const auto& [n, result] : seen_)
        if (n == name && result.outcome == outcome) return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, FinaliseResult>> seen_;
};

// A full disk during the rewrite: said at once as what it is, the recording stays whole, and
// it is finished once the next file is (the disk has room again).
TEST(FinaliserFailure, FullDiskIsSaidAndTriedAgainAfterTheNextFile) {
  SmallDisk disk(2 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  const fs::path first = disk.path() / "cam0_20261215_101500.mp4";
  const fs::path second = disk.path() / "cam0_20261215_101600.mp4";
  write_recording(first, kFrames);
  ASSERT_GT(fs::file_size(first), 4096u);
  Outcomes outcomes;
  Finaliser finaliser(outcomes.done(), std::chrono::hours(1));
  disk.fill(1024);
  finaliser.add(first.string());
  finaliser.wait_idle();
  auto seen = outcomes.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second.outcome, FinaliseOutcome::Failed);
  EXPECT_EQ(unfinished_reason(seen[0].second), "disk full");
  EXPECT_TRUE(read_mp4_layout(first.string()).fragmented);
  EXPECT_FALSE(fs::exists(part_file_name(first.string())));
  EXPECT_EQ(recorded_numbers(first, kSmall), numbers({{0, kFrames}}));
  // The next start's pass on the same full disk says the same, not "cannot read".
  const RepairReport report = repair_folder(disk.path().string());
  EXPECT_TRUE(report.unreadable.empty());
  EXPECT_EQ(report.unfinished,
            (std::vector<Unfinished>{{"cam0_20261215_101500.mp4", "disk full"}}));

  disk.free();
  write_recording(second, 20);
  finaliser.add(second.string());
  finaliser.wait_idle();
  seen = outcomes.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].first, second.filename().string());
  EXPECT_EQ(seen[1].second.outcome, FinaliseOutcome::Finalised);
  EXPECT_EQ(seen[2].first, first.filename().string());
  EXPECT_EQ(seen[2].second.outcome, FinaliseOutcome::Finalised);
  EXPECT_FALSE(read_mp4_layout(first.string()).fragmented);
  EXPECT_EQ(recorded_numbers(first, kSmall), numbers({{0, kFrames}}));
}

// With no other file to finish, a failed one is tried again after a while.
TEST(FinaliserFailure, FailedFileIsTriedAgainAfterAWhile) {
  SmallDisk disk(2 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  const fs::path file = disk.path() / kName;
  write_recording(file, kFrames);
  Outcomes outcomes;
  Finaliser finaliser(outcomes.done(), std::chrono::milliseconds(200));
  disk.fill(1024);
  finaliser.add(file.string());
  ASSERT_TRUE(outcomes.wait_for(kName, FinaliseOutcome::Failed));
  disk.free();
  ASSERT_TRUE(outcomes.wait_for(kName, FinaliseOutcome::Finalised));
  EXPECT_FALSE(read_mp4_layout(file.string()).fragmented);
}

// A folder the program may read but not write: the recordings are whole and readable, and
// the pass says why it left them.
TEST(FinaliserFailure, ReadOnlyFolderIsNotCannotRead) {
  SmallDisk disk(2 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  const fs::path file = disk.path() / kName;
  write_recording(file, kFrames);
  const std::string bytes = read_text(file);
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const RepairReport report = repair_folder(disk.path().string());
  ::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT, nullptr);
  EXPECT_TRUE(report.unreadable.empty());
  EXPECT_EQ(report.unfinished, (std::vector<Unfinished>{{kName, "read-only file system"}}));
  EXPECT_EQ(repair_text(report),
            std::string("Could not finish ") + kName + ": read-only file system");
  EXPECT_EQ(read_text(file), bytes);
}

}  // namespace
}  // namespace orvanta::test
