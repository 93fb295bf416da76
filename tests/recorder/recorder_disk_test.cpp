// SPDX-License-Identifier: GPL-2.0-or-later
// A recorder and its disk: full, short of room, its folder removed, or too slow. Whatever
// happens, the tile is told, what was written stays playable, no empty file is left, and
// recording resumes by itself within a few seconds once the disk is fine again.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chunk_files/chunk_names.h"
#include "mp4/mp4_writer.h"
#include "recorder_fixture.h"
#include "support/failure_words.h"
#include "support/small_disk.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// A disk the test steers: it can be full, short of room, or hold every write until released.
class TestDisk final : public Storage {
 public:
  std::atomic<bool> full{false};
  std::atomic<std::uintmax_t> available{std::uintmax_t(1) << 40};
  // What a full disk says; set before a recorder writes to it.
  std::error_code why_full = std::make_error_code(std::errc::no_space_on_device);

  void hold_writes() {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = true;
  }
  void release_writes() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

  std::unique_ptr<FrameWriter> open(const std::string& path, cv::Size size,
                                    std::error_code& ec) override {
    if (full) {
      ec = why_full;
      return nullptr;
    }
    auto inner = real_->open(path, size, ec);
    if (!inner) return nullptr;
    return std::make_unique<Writer>(std::move(inner), *this);
  }
  fs::space_info space(const std::string&, std::error_code& ec) override {
    ec.clear();
    return fs::space_info{std::uintmax_t(1) << 41, available, available};
  }

 private:
  class Writer final : public FrameWriter {
   public:
    Writer(std::unique_ptr<FrameWriter> inner, TestDisk& disk)
        : inner_(std::move(inner)), disk_(disk) {}
    std::error_code write(const cv::Mat& bgr, std::int64_t pts, std::int64_t duration) override {
      {
        std::unique_lock<std::mutex> hold(disk_.mutex_);
        disk_.released_.wait(hold, [this] { return !disk_.held_; });
      }
      if (disk_.full) return disk_.why_full;
      return inner_->write(bgr, pts, duration);
    }
    std::error_code close() override { return inner_->close(); }

   private:
    std::unique_ptr<FrameWriter> inner_;
    TestDisk& disk_;
  };

  std::shared_ptr<Storage> real_ = disk_storage();
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

class RecorderDisk : public RecorderTest {
 protected:
  std::shared_ptr<TestDisk> disk = std::make_shared<TestDisk>();
};

TEST_F(RecorderDisk, FullDiskIsToldAndRetriedEveryFewSecondsUntilSpaceReturns) {
  auto rec = make(5, 60, "mp4v", 0, disk);
  rec->start();
  for (int i = 0; i <= 10; ++i) {
    at(i * 0.1);
    ASSERT_TRUE(put(*rec, numbered_frame(i)));
  }
  disk->full = true;
  at(1.1);
  put(*rec, numbered_frame(11));  // hands frame 10 to the full disk
  EXPECT_EQ(words(rec->error()), "disk full");
  // Frame 10, captured at 1.0 s, found the disk full: the next try is due three seconds later.
  at(1.2);
  EXPECT_FALSE(put(*rec, numbered_frame(12)));
  at(3.95);
  EXPECT_FALSE(put(*rec, numbered_frame(13))) << "not yet three seconds";
  at(4.05);
  EXPECT_TRUE(put(*rec, numbered_frame(14))) << "a new file is tried";
  EXPECT_EQ(words(rec->error()), "disk full");
  EXPECT_EQ(file_names().size(), 1u) << "the failed try leaves no file";

  disk->full = false;
  at(7.0);
  EXPECT_FALSE(put(*rec, numbered_frame(15)));
  at(7.1);
  EXPECT_TRUE(put(*rec, numbered_frame(16)));
  EXPECT_EQ(words(rec->error()), std::nullopt) << "recording works again";
  at(7.2);
  EXPECT_TRUE(put(*rec, numbered_frame(17)));
  at(7.3);
  rec->stop();

  const std::vector<std::string> expected = {chunk_at(0), chunk_at(7.1)};
  ASSERT_EQ(file_names(), expected);
  // What the full disk had not taken yet is lost; what came before plays.
  EXPECT_EQ(distinct(recorded_numbers(file(expected[0]), kSmall)), range(0, 10));
  EXPECT_EQ(distinct(recorded_numbers(file(expected[1]), kSmall)), (std::vector<int>{16, 17}));
}

// The reason travels as the disk gave it, up to whoever shows it; one the system has no words
// for fails the recording all the same.
TEST_F(RecorderDisk, AReasonWithoutWordsIsAFailureAllTheSame) {
  disk->why_full = wordless_error(5);
  disk->full = true;
  auto rec = make(5, 60, "mp4v", 0, disk);
  rec->start();
  put(*rec, numbered_frame(0));
  ASSERT_TRUE(rec->error());
  EXPECT_EQ(rec->error()->reason, wordless_error(5));
  EXPECT_EQ(words(rec->error()), "error 5");
  at(1);
  EXPECT_FALSE(put(*rec, numbered_frame(1))) << "a failed file, retried in a few seconds";
  rec->stop();
  EXPECT_TRUE(file_names().empty());
}

TEST_F(RecorderDisk, LowDiskBeginsNoFileUntilSpaceReturns) {
  disk->available = free_space_margin(std::uintmax_t(1) << 41) - 1;
  auto rec = make(5, 60, "mp4v", 0, disk);
  rec->start();
  put(*rec, numbered_frame(0));
  EXPECT_EQ(words(rec->error()), "disk almost full");
  EXPECT_TRUE(file_names().empty());
  disk->available = free_space_margin(std::uintmax_t(1) << 41);
  at(2.9);
  EXPECT_FALSE(put(*rec, numbered_frame(1)));
  at(3.05);
  EXPECT_TRUE(put(*rec, numbered_frame(2)));
  EXPECT_EQ(words(rec->error()), std::nullopt);
  rec->stop();
  ASSERT_EQ(file_names(), std::vector<std::string>{chunk_at(3.05)});
}

TEST(FreeSpaceMargin, FivePercentOfTheDiskAtMostHalfAGigabyte) {
  EXPECT_EQ(free_space_margin(0), 0u);
  EXPECT_EQ(free_space_margin(3'000'000), 150'000u);
  EXPECT_EQ(free_space_margin(100'000'000'000), 512u << 20);
}

TEST(FailureText, ShortReasonsForTheTile) {
  EXPECT_EQ(failure_text(std::make_error_code(std::errc::no_space_on_device)), "disk full");
  EXPECT_EQ(failure_text(std::make_error_code(std::errc::permission_denied)), "permission denied");
  EXPECT_EQ(failure_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "no such file or directory");
  EXPECT_EQ(failure_text(disk_removed()), "the recordings disk was removed");
}

// The open file as fstat sees it, its folder when the file was made and the folder's path
// now as stat sees them: device, inode, links. The recordings disk is device 5, mounted on a
// folder of device 1.
struct PlaceCase {
  const char* name;
  os::FileId file;
  std::optional<os::FileId> folder_then;
  std::optional<os::FileId> folder_now;
  FilePlace expected;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class FilePlaceTable : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(FilePlaceTable, DiskAndFolderAreKnownByDeviceAndInode) {
  const PlaceCase& c = GetParam();
  EXPECT_EQ(file_place(c.file, c.folder_then, c.folder_now), c.expected);
}

const os::FileId kFile{5, 100, 1};
const os::FileId kFolder{5, 2, 2};

INSTANTIATE_TEST_SUITE_P(
    Cases, FilePlaceTable,
    ::testing::Values(
        PlaceCase{"InItsFolder", kFile, kFolder, kFolder, FilePlace::InFolder},
        PlaceCase{"FileDeleted", {5, 100, 0}, kFolder, kFolder, FilePlace::Deleted},
        PlaceCase{"DeletedWithItsFolder", {5, 100, 0}, kFolder, std::nullopt, FilePlace::Deleted},
        PlaceCase{"DeletedWithItsFolderMadeAgain",
                  {5, 100, 0},
                  kFolder,
                  os::FileId{5, 3, 2},
                  FilePlace::Deleted},
        PlaceCase{"UnmountedPathLeadsToTheFolderUnderneath", kFile, kFolder, os::FileId{1, 4711, 2},
                  FilePlace::FolderGone},
        // Every ext4 file system's root is inode 2: only the device tells them apart.
        PlaceCase{"UnmountedAnotherDiskAtTheSamePlace", kFile, kFolder, os::FileId{6, 2, 2},
                  FilePlace::FolderGone},
        PlaceCase{"UnmountedFolderWasInsideTheDisk", kFile, kFolder, std::nullopt,
                  FilePlace::FolderGone},
        PlaceCase{"FolderMovedAwayAndAnotherMade", kFile, kFolder, os::FileId{5, 3, 2},
                  FilePlace::FolderGone},
        PlaceCase{"FileNotOnTheFoldersDisk", {6, 100, 1}, kFolder, kFolder, FilePlace::FolderGone},
        PlaceCase{"FolderNotKnownWhenTheFileWasMade", kFile, std::nullopt, std::nullopt,
                  FilePlace::InFolder}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The encoder stalls (a slow disk): frames are dropped by slot and counted, the caller never
// waits, and the file's time stays true.
TEST_F(RecorderDisk, EncoderBehindDropsSlotsAndKeepsTime) {
  auto rec = make(5, 60, "mp4v", 0, disk);
  rec->start();
  disk->hold_writes();
  const int frames = 40;
  for (int i = 0; i < frames; ++i) {
    EXPECT_TRUE(rec->write_frame(numbered_frame(i), steady_at(i * 0.05)));
  }
  EXPECT_GT(rec->dropped_frames(), 0u);
  disk->release_writes();
  at(frames * 0.05);
  rec->stop();
  ASSERT_EQ(file_names().size(), 1u);
  const std::vector<int> numbers = recorded_numbers(file(file_names()[0]), kSmall);
  EXPECT_EQ(numbers.size() + rec->dropped_frames(), static_cast<size_t>(frames));
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_LT(numbers[i - 1], numbers[i]);
  expect_plays(file(file_names()[0]), frames * 0.05);
}

// The real thing on a 3 MB file system, with noise that costs about 25 kB a frame.
TEST_F(RecorderTest, RealFullDiskKeepsPlayableFilesAndResumesWhenSpaceIsFreed) {
  SmallDisk small(3 << 20);
  if (!small.ok()) GTEST_SKIP() << small.why_not();
  const fs::path folder = small.path() / "rec";
  CameraRecorder rec(folder.string(), 0, 5, 60, "mp4v", 20.0, clock);
  rec.start();
  cv::RNG rng(3);
  int n = 0;
  auto next = [&] {
    cv::Mat frame(kSmall, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    stamp_number(frame, n);
    at(n++ * 0.05);
    return put(rec, frame);
  };
  auto files = [&] {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
      if (chunk_of_timing_name(entry.path().filename().string()).empty())
        out.push_back(entry.path());
    return out;
  };
  // Every file there is, at any time, plays its frames in order.
  auto expect_playable = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const fs::path& f : files()) {
      const std::vector<int> numbers = distinct(recorded_numbers(f, kSmall));
      ASSERT_FALSE(numbers.empty()) << f.filename() << " is empty";
      for (size_t i = 1; i < numbers.size(); ++i) EXPECT_LT(numbers[i - 1], numbers[i]);
    }
  };
  while (n < 2000 && !rec.error()) next();
  ASSERT_EQ(words(rec.error()), "disk full");
  expect_playable("when the disk ran full");

  while (n < 2000 && n % 200 != 0) next();  // ten seconds of tries on a full disk
  expect_playable("after trying again on a full disk");

  // The user makes room; within a few seconds the recorder writes again.
  for (const fs::path& f : files()) fs::remove(f);
  const int freed = n;
  while (n < freed + 80 && rec.error()) next();
  EXPECT_EQ(words(rec.error()), std::nullopt);
  EXPECT_LE(n - freed, 62) << "resumed more than three seconds after space came back";
  next();
  rec.stop();
  ASSERT_EQ(files().size(), 1u);
  expect_playable("after the stop");
}

// The recordings folder goes from under a chunk being written: deleted, or its disk
// detached by `umount -l` (the file stays writable while the folder's path leads to the
// folder the disk was mounted over, or nowhere when the recordings were a folder inside the
// disk; without mounting, the folder is moved away and another made, or none). The tile is
// told within a second, what reached the disk stays there playable, and three seconds later
// recording goes on at the folder's path, the folder made again where it is gone.
struct FolderLoss {
  const char* name;
  void (*lose)(const fs::path& folder);
  const char* said;
  bool kept;  // the failed chunk lives on in the folder moved away
};

void PrintTo(const FolderLoss& c, std::ostream* os) { *os << c.name; }

class RecorderFolderLoss : public RecorderTest, public ::testing::WithParamInterface<FolderLoss> {};

TEST_P(RecorderFolderLoss, IsToldAtOnceAndRecordingGoesOnAtTheFoldersPath) {
  const FolderLoss& c = GetParam();
  auto rec = make(5, 60);
  rec->start();
  int n = 0;
  for (; n < 25; ++n) {
    at(n * 0.05);
    ASSERT_TRUE(put(*rec, numbered_frame(n)));
  }
  c.lose(dir());
  for (; n < 50 && !rec->error(); ++n) {
    at(n * 0.05);
    put(*rec, numbered_frame(n));
  }
  EXPECT_EQ(words(rec->error()), c.said);
  EXPECT_LE(n, 25 + 20 + 2) << "not told within a second";
  const double failed_at = n * 0.05;
  at(failed_at + 3.1);
  put(*rec, numbered_frame(n++));
  at(failed_at + 3.2);
  EXPECT_TRUE(put(*rec, numbered_frame(n++)));
  EXPECT_EQ(words(rec->error()), std::nullopt);
  rec->stop();
  ASSERT_EQ(file_names().size(), 1u);
  EXPECT_EQ(distinct(recorded_numbers(file(file_names()[0]), kSmall)),
            (std::vector<int>{n - 2, n - 1}));
  if (c.kept) {
    const std::vector<fs::path> old = tmp.files_but_timing("moved");
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(distinct(recorded_numbers(old[0], kSmall)), range(0, 40));
  }
}

void delete_folder(const fs::path& folder) { fs::remove_all(folder); }
void move_folder(const fs::path& folder) { fs::rename(folder, folder.parent_path() / "moved"); }
void replace_folder(const fs::path& folder) {
  move_folder(folder);
  fs::create_directory(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderFolderLoss,
    ::testing::Values(FolderLoss{"Deleted", delete_folder, "no such file or directory", false},
                      FolderLoss{"DiskDetachedFolderInside", move_folder,
                                 "the recordings disk was removed", true},
                      FolderLoss{"DiskDetachedFolderUnderneath", replace_folder,
                                 "the recordings disk was removed", true}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The real thing where the test may mount: a tmpfs under the recordings folder, detached by a
// lazy unmount while two cameras record into it.
TEST_F(RecorderTest, RealDiskDetachedWhileRecordingIsToldAndRecordingGoesOnUnderneath) {
  SmallDisk disk(16 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  const std::string folder = disk.path().string();
  CameraRecorder cam0(folder, 0, 5, 60, "mp4v", 20.0, clock);
  CameraRecorder cam1(folder, 1, 5, 60, "mp4v", 20.0, clock);
  cam0.start();
  cam1.start();
  int n = 0;
  auto next = [&] {
    at(n * 0.05);
    const cv::Mat frame = numbered_frame(n++);
    put(cam0, frame);
    put(cam1, frame);
  };
  while (n < 25) next();
  disk.detach();
  while (n < 50 && (!cam0.error() || !cam1.error())) next();
  EXPECT_EQ(words(cam0.error()), "the recordings disk was removed");
  EXPECT_EQ(words(cam1.error()), "the recordings disk was removed");
  const int failed = n;
  while (n < failed + 64) next();
  EXPECT_EQ(words(cam0.error()), std::nullopt);
  EXPECT_EQ(words(cam1.error()), std::nullopt);
  cam0.stop();
  cam1.stop();
  // Both went on in the folder the disk was mounted over, with frames from after the failure.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(disk.path()))
    if (is_chunk_file_name(entry.path().filename().string())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 2u);
  for (const fs::path& f : files) {
    const std::vector<int> numbers = recorded_numbers(f, kSmall);
    ASSERT_FALSE(numbers.empty());
    EXPECT_GT(numbers.front(), failed) << f.filename();
  }
}

}  // namespace
}  // namespace orvanta::test
