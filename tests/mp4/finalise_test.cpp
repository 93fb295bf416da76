// SPDX-License-Identifier: GPL-2.0-or-later
// Finished chunks become plain MP4 files, and what a crash leaves is mended at the next start:
// the pictures stay exactly what was recorded, and nothing that is not ours, or that another
// writer still holds, is ever touched.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mp4/finalise.h"
#include "mp4/finaliser.h"
#include "mp4/mp4_writer.h"
#include "mp4/repair.h"
#include "recorder/recorder_fixture.h"
#include "review/recording_files.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// A finished fragmented file of `frames` numbered frames, keyframe every `key` frames.
void write_fragmented(const fs::path& file, int frames, int key = 20, std::int64_t start_ms = 0,
                      std::int64_t session_ms = 0, const std::string& caption = "",
                      const std::string& camera_id = {}) {
  Mp4Settings settings;
  settings.camera_id = camera_id;
  settings.camera_name = camera_id.empty() ? "" : "HD Webcam";
  settings.keyframe_interval = key;
  settings.sync_fragments = false;
  settings.start_time_ms = start_ms;
  settings.session_start_ms = session_ms;
  settings.caption = caption;
  std::error_code ec;
  auto writer = Mp4Writer::open(file.string(), kSmall, settings, ec);
  ASSERT_TRUE(writer) << ec.message();
  for (int i = 0; i < frames; ++i) ASSERT_FALSE(writer->write(numbered_frame(i), i));
  ASSERT_FALSE(writer->close());
}

bool identical(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size() || cv::norm(a[i], b[i], cv::NORM_INF) != 0) return false;
  }
  return true;
}

// The start, the session's start, the camera's caption and the camera itself, all kept
// through the rewrite.
TEST(StartTime, FileCarriesItBeforeAndAfterFinalising) {
  TempDir tmp;
  const fs::path file = tmp.path() / "cam0_20261215_101500.mp4";
  const std::string caption = "T\xc3\xbcr | Hof";  // any language, any punctuation
  write_fragmented(file, 30, 20, 1797326100123ll, 1797326040050ll, caption, "usb-0000:00:14.0-1");
  EXPECT_EQ(probe_recording(file.string()).start_ms, 1797326100123ll);
  EXPECT_EQ(probe_recording(file.string()).session_ms, 1797326040050ll);
  EXPECT_EQ(probe_recording(file.string()).caption, caption);
  EXPECT_EQ(probe_recording(file.string()).camera_id, "usb-0000:00:14.0-1");
  ASSERT_EQ(finalise_file(file.string()).outcome, FinaliseOutcome::Finalised);
  const RecordingFile probed = probe_recording(file.string());
  EXPECT_TRUE(probed.exact_start);
  EXPECT_EQ(probed.start_ms, 1797326100123ll);
  EXPECT_EQ(probed.session_ms, 1797326040050ll);
  EXPECT_EQ(probed.caption, caption);
  EXPECT_EQ(probed.camera_id, "usb-0000:00:14.0-1");
  EXPECT_EQ(probed.camera_name, "HD Webcam");
  EXPECT_EQ(probed.duration_ms, 1500);

  // A file of today's kind says no caption.
  const fs::path plain = tmp.path() / "cam1_20261215_101500.mp4";
  write_fragmented(plain, 5, 20, 1797326100123ll);
  EXPECT_EQ(probe_recording(plain.string()).caption, "");
}

TEST(Finalise, PlainFileHasTheIndexInFrontAndTheSamePictures) {
  TempDir tmp;
  const fs::path file = tmp.path() / "cam0_20261215_101500.mp4";
  write_fragmented(file, 95);  // five fragments, the last one short
  const std::vector<cv::Mat> before = decode_frames(file.string());
  const auto probe_before = ffprobe(file.string());
  ASSERT_TRUE(read_mp4_layout(file.string()).fragmented);

  const FinaliseResult result = finalise_file(file.string());
  ASSERT_EQ(result.outcome, FinaliseOutcome::Finalised) << result.error.message();
  EXPECT_FALSE(result.cut);
  const Mp4Layout layout = read_mp4_layout(file.string());
  EXPECT_TRUE(layout.readable);
  EXPECT_FALSE(layout.fragmented);
  EXPECT_TRUE(layout.moov_before_mdat);
  EXPECT_EQ(recorded_numbers(file, kSmall), range(0, 95));
  EXPECT_TRUE(identical(before, decode_frames(file.string())));
  if (probe_before) {
    const auto probe_after = ffprobe(file.string());
    EXPECT_EQ(probe_after->frames, probe_before->frames);
    EXPECT_DOUBLE_EQ(probe_after->duration, probe_before->duration);
    EXPECT_EQ(probe_after->rate, "20/1");
  }
  EXPECT_EQ(tmp.files().size(), 1u) << "no part file left";
  EXPECT_EQ(finalise_file(file.string()).outcome, FinaliseOutcome::AlreadyPlain);
}

// A camera that stalled: its one frame is held for a minute as a single sample, whose
// duration the fragment alone carries.
TEST(Finalise, FramesHeldForLongKeepTheirTime) {
  TempDir tmp;
  // One frame held for a minute; two frames held for half a minute each.
  for (const std::vector<int>& frames : {std::vector<int>{7}, std::vector<int>{7, 8}}) {
    const fs::path file = tmp.path() / "cam0_20261215_101500.mp4";
    fs::remove(file);
    {
      const int slots = 1200 / static_cast<int>(frames.size());
      std::error_code ec;
      auto writer = Mp4Writer::open(file.string(), kSmall, {}, ec);
      ASSERT_TRUE(writer);
      for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_FALSE(writer->write(numbered_frame(frames[i]), static_cast<int>(i) * slots, slots));
    }
    ASSERT_EQ(finalise_file(file.string()).outcome, FinaliseOutcome::Finalised);
    EXPECT_EQ(recorded_numbers(file, kSmall), frames);
    expect_plays(file, 60.0);
  }
}

TEST(Finalise, FileHeldByItsWriterIsLeftAlone) {
  TempDir tmp;
  const fs::path file = tmp.path() / "cam0_20261215_101500.mp4";
  std::error_code ec;
  auto writer = Mp4Writer::open(file.string(), kSmall, {}, ec);
  ASSERT_TRUE(writer);
  for (int i = 0; i < 45; ++i) ASSERT_FALSE(writer->write(numbered_frame(i), i));
  const auto size = fs::file_size(file);
  EXPECT_EQ(finalise_file(file.string()).outcome, FinaliseOutcome::Busy);
  EXPECT_EQ(repair_folder(tmp.str()).repaired, 0);
  EXPECT_EQ(fs::file_size(file), size);
  ASSERT_FALSE(writer->close());
  EXPECT_EQ(finalise_file(file.string()).outcome, FinaliseOutcome::Finalised);
}

// Killed between the synced rewrite and the rename: the original is as it was, and the next
// repair pass finishes the job and sweeps the part file away.
TEST(Finalise, CrashBeforeTheRenameLeavesAPlayableOriginal) {
  TempDir tmp;
  const fs::path file = tmp.path() / "cam1_20261215_101500.mp4";
  write_fragmented(file, 50);
  const auto bytes = read_text(file);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FinaliseOptions options;
    options.before_rename = [] { ::raise(SIGKILL); };
    finalise_file(file.string(), options);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::exists(part_file_name(file.string())));
  EXPECT_EQ(read_text(file), bytes);
  EXPECT_EQ(recorded_numbers(file, kSmall), range(0, 50));

  const RepairReport report = repair_folder(tmp.str());
  EXPECT_EQ(report.repaired, 1);
  EXPECT_FALSE(fs::exists(part_file_name(file.string())));
  EXPECT_FALSE(read_mp4_layout(file.string()).fragmented);
  EXPECT_EQ(recorded_numbers(file, kSmall), range(0, 50));
}

TEST(Finaliser, RecorderHandsOverEveryCleanChunkAndItEndsPlain) {
  TempDir tmp;
  auto clock = std::make_shared<FakeClock>();
  Finaliser finaliser;
  {
    CameraRecorder rec(tmp.str(), 0, 1, 60, "mp4v", 20.0, clock, nullptr, finaliser.hook());
    rec.start();
    // Two and a half minutes at 4 frames a second: chunks of 60, 60 and 30 seconds.
    for (int i = 0; i < 600; ++i) {
      put(rec, numbered_frame(i));
      clock->advance(std::chrono::milliseconds(250));
    }
    rec.stop();
  }
  finaliser.wait_idle();
  EXPECT_EQ(finaliser.finalised(), 3);
  const auto files = tmp.files_but_timing();
  ASSERT_EQ(files.size(), 3u);
  std::int64_t previous_end = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Mp4Layout layout = read_mp4_layout(file.string());
    EXPECT_FALSE(layout.fragmented);
    EXPECT_TRUE(layout.moov_before_mdat);
    // Each chunk's exact start is the one before's end: that chunk ended on the clock at its
    // minute, showing its last frame up to then, and the next frame came at that moment.
    const RecordingFile probed = probe_recording(file.string());
    EXPECT_TRUE(probed.exact_start);
    if (previous_end) {
      EXPECT_EQ(probed.start_ms - previous_end, 0);
    }
    previous_end = probed.end_ms();
  }
}

// What SIGKILL leaves: a writer killed at a random point in its file.
fs::path killed_while_writing(const fs::path& file, int at_least_fragments) {
  const pid_t child = ::fork();
  if (child == 0) {
    Mp4Settings settings;
    settings.keyframe_interval = 5;
    std::error_code ec;
    auto writer = Mp4Writer::open(file.string(), kSmall, settings, ec);
    for (int i = 0;; ++i) {
      if (!writer || writer->write(numbered_frame(i), i)) ::_exit(1);
    }
  }
  while (read_mp4_layout(file.string()).fragments < at_least_fragments)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return file;
}

TEST(Repair, FilesCutBySigkillArePlainAndWholeAfterThePass) {
  TempDir tmp;
  const fs::path a = killed_while_writing(tmp.path() / "cam0_20261215_101500.mp4", 3);
  const fs::path b = killed_while_writing(tmp.path() / "cam1_20261215_101500_1.mp4", 8);
  const RepairReport report = repair_folder(tmp.str());
  EXPECT_EQ(report.repaired, 2);
  EXPECT_TRUE(report.unreadable.empty());
  for (const fs::path& file : {a, b}) {
    const Mp4Layout layout = read_mp4_layout(file.string());
    EXPECT_FALSE(layout.fragmented) << file;
    EXPECT_TRUE(layout.moov_before_mdat) << file;
    const std::vector<int> numbers = recorded_numbers(file, kSmall);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers, range(0, static_cast<int>(numbers.size())));
    EXPECT_EQ(numbers.size() % 5, 0u) << "whole fragments only";
  }
}

// Cuts at every kind of place, from the same fragmented file of four whole fragments.
struct CutCase {
  const char* name;
  int keep_bytes_back;  // bytes cut off the end (after the file's own trailer was removed)
  int frames_left;
};

class RepairCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(RepairCut, KeepsEveryWholeFragment) {
  const CutCase& c = GetParam();
  TempDir tmp;
  const fs::path file = tmp.path() / "cam3_20261215_101500.mp4";
  write_fragmented(file, 40, 10);
  // Drop the index of fragments (mfra) a clean close appends: a crash never wrote it.
  Mp4Layout layout = read_mp4_layout(file.string());
  std::uint64_t end = 0;
  {
    const std::string bytes = read_text(file);
    const auto mfra = bytes.rfind("mfra");
    end = mfra == std::string::npos ? bytes.size() : mfra - 4;
  }
  fs::resize_file(file, end - static_cast<std::uint64_t>(c.keep_bytes_back));
  layout = read_mp4_layout(file.string());
  const RepairReport report = repair_folder(tmp.str());
  if (c.frames_left == 0) {
    EXPECT_EQ(report.removed, 1);
    EXPECT_FALSE(fs::exists(file));
    return;
  }
  EXPECT_EQ(report.repaired, 1);
  EXPECT_EQ(recorded_numbers(file, kSmall), range(0, c.frames_left));
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairCut,
                         ::testing::Values(CutCase{"CleanEnd", 0, 40},
                                           CutCase{"OneByteIntoTheLastFragment", 1, 39},
                                           CutCase{"HalfOfTheLastFragment", 300, 30}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Repair, OnlyHeaderLeftIsRemovedForeignFilesAreNeverTouched) {
  TempDir tmp;
  // Ours, with a header and no fragment: killed before its first second was written.
  const fs::path empty = tmp.path() / "cam0_20261215_101500.mp4";
  write_fragmented(tmp.path() / "whole.tmp", 20, 20);
  {
    const std::string bytes = read_text(tmp.path() / "whole.tmp");
    write_text(empty, bytes.substr(0, bytes.find("moof") - 4));
  }
  // Foreign: fragmented, but not named like ours, or in a name close to ours.
  std::vector<fs::path> foreign;
  for (const char* name : {"holiday.mp4", "cam0_20261215_101500.mp4.bak", "cam0_2026121_101500.mp4",
                           "Cam0_20261215_101500.mp4", "cam0_20261215_101500_x.mp4"}) {
    foreign.push_back(tmp.path() / name);
    fs::copy_file(tmp.path() / "whole.tmp", foreign.back());
  }
  // Ours by name, but no MP4 at all: named in the report, left as it is.
  write_text(tmp.path() / "cam2_20261215_101500.mp4", "not a video");
  const auto foreign_bytes = read_text(tmp.path() / "whole.tmp");

  const RepairReport report = repair_folder(tmp.str());
  EXPECT_EQ(report.repaired, 0);
  EXPECT_EQ(report.removed, 1);
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_EQ(report.unreadable, std::vector<std::string>{"cam2_20261215_101500.mp4"});
  EXPECT_EQ(read_text(tmp.path() / "cam2_20261215_101500.mp4"), "not a video");
  for (const fs::path& file : foreign) EXPECT_EQ(read_text(file), foreign_bytes) << file;
  EXPECT_EQ(repair_text(report), "Cannot read cam2_20261215_101500.mp4");
}

TEST(Repair, FileLockedByAnotherProgramIsLeftAlone) {
  TempDir tmp;
  const fs::path file = tmp.path() / "cam0_20261215_101500.mp4";
  write_fragmented(file, 40);
  // Another running copy's writer: a lock held through a different open file.
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_EQ(repair_folder(tmp.str()).repaired, 0);
  EXPECT_TRUE(read_mp4_layout(file.string()).fragmented);
  ::close(fd);
  EXPECT_EQ(repair_folder(tmp.str()).repaired, 1);
}

TEST(Repair, HeaderText) {
  EXPECT_EQ(repair_text({}), "");
  EXPECT_EQ(repair_text({1, 0, {}, false}), "Repaired 1 recording");
  EXPECT_EQ(repair_text({3, 2, {"a.mp4", "b.mp4"}, false}),
            "Repaired 3 recordings; cannot read a.mp4, b.mp4");
}

}  // namespace
}  // namespace orvanta::test
