// SPDX-License-Identifier: GPL-2.0-or-later
// The MP4 writer on its own: what a player finds in its files, while they are still being
// written (as after a crash) and after a disk ran full.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "mp4/mp4_writer.h"
#include "recorder/recorder_fixture.h"
#include "support/small_disk.h"
#include "support/yuyv.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<Mp4Writer> open_writer(const fs::path& path, cv::Size size = kSmall,
                                       Mp4Settings settings = {}) {
  std::error_code ec;
  auto writer = Mp4Writer::open(path.string(), size, settings, ec);
  EXPECT_FALSE(ec) << ec.message();
  return writer;
}

TEST(Mp4Writer, FileHoldsEveryFrameInOrderAtTwentyPerSecond) {
  TempDir tmp;
  const fs::path file = tmp.path() / "a.mp4";
  auto writer = open_writer(file);
  ASSERT_TRUE(writer);
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(writer->write(numbered_frame(i), i));
  EXPECT_FALSE(writer->close());
  EXPECT_EQ(recorded_numbers(file, kSmall), range(0, 50));
  if (const auto probe = ffprobe(file.string())) {
    EXPECT_EQ(probe->rate, "20/1");
    EXPECT_NEAR(probe->duration, 2.5, 0.051);
  }
}

// A YUYV camera's frames are encoded from YUYV as they came, a decoded MJPEG camera's from
// I420, and look as their BGR does; a camera that switches between layouts at the same size
// goes on in the same file.
TEST(Mp4Writer, FramesOfEveryLayoutAreRecordedAsTheirPictureAndMayAlternate) {
  TempDir tmp;
  const fs::path file = tmp.path() / "a.mp4";
  const cv::Size size{320, 240};
  auto writer = open_writer(file, size);
  ASSERT_TRUE(writer);
  for (int i = 0; i < 50; ++i) {
    const cv::Mat bgr = numbered_frame(i, size);
    ASSERT_FALSE(writer->write(i < 20 ? to_yuyv(bgr) : i < 40 ? bgr : to_i420(bgr), i)) << i;
  }
  EXPECT_FALSE(writer->close());
  EXPECT_EQ(recorded_numbers(file, size), range(0, 50));  // with ffprobe: codec, size, count
  const std::vector<cv::Mat> frames = decode_frames(file.string());
  ASSERT_EQ(frames.size(), 50u);
  for (int i : {5, 25, 45}) {
    cv::Mat diff;
    cv::absdiff(frames[static_cast<size_t>(i)], numbered_frame(i, size), diff);
    EXPECT_LT(cv::mean(diff)[0] + cv::mean(diff)[1] + cv::mean(diff)[2], 3 * 4.0) << i;
  }
}

// A frame with a duration is held on screen for it: the file's time stays true.
TEST(Mp4Writer, LongFrameKeepsTheFilesDuration) {
  TempDir tmp;
  const fs::path file = tmp.path() / "a.mp4";
  {
    auto writer = open_writer(file);
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->write(numbered_frame(0), 0));
    ASSERT_FALSE(writer->write(numbered_frame(1), 1, 200));  // ten seconds
    ASSERT_FALSE(writer->write(numbered_frame(2), 201));
  }  // the destructor finishes the file
  EXPECT_EQ(recorded_numbers(file, kSmall), range(0, 3));
  if (const auto probe = ffprobe(file.string())) {
    EXPECT_NEAR(probe->duration, 10.1, 0.051);
  }
}

// What a crash leaves: the file as it is on the disk while the writer is still open.
struct CrashCase {
  const char* name;
  int frames;
  int pts_step;  // slots between frames (more than 1: slots dropped under load)
  int expected_safe;
  VideoCodec codec = VideoCodec::Mpeg4;
};

class Mp4WriterCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(Mp4WriterCrash, FileIsPlayableUpToItsLastWholeSecond) {
  const CrashCase& c = GetParam();
  TempDir tmp;
  const fs::path file = tmp.path() / "open.mp4";
  Mp4Settings settings;
  settings.codec = c.codec;
  settings.h264_encoder = H264Encoder{"libx264", ""};  // the one every machine has
  auto writer = open_writer(file, kSmall, settings);
  ASSERT_TRUE(writer);
  for (int i = 0; i < c.frames; ++i) ASSERT_FALSE(writer->write(numbered_frame(i), i * c.pts_step));
  EXPECT_EQ(writer->frames_safe(), c.expected_safe);
  // Read beside the open writer, as a player would after SIGKILL.
  fs::copy_file(file, tmp.path() / "copy.mp4");
  if (c.expected_safe > 0) {
    EXPECT_EQ(recorded_numbers(tmp.path() / "copy.mp4", kSmall,
                               c.codec == VideoCodec::H264 ? "h264" : "mpeg4"),
              range(0, c.expected_safe));
  } else {
    EXPECT_TRUE(decode_frames((tmp.path() / "copy.mp4").string()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4WriterCrash,
    ::testing::Values(CrashCase{"NothingBeforeTheFirstFragmentEnds", 19, 1, 0},
                      CrashCase{"TwoWholeSeconds", 45, 1, 40},
                      CrashCase{"ExactlyOneSecond", 21, 1, 20},
                      // A keyframe is due by time: every 4th frame when 5 slots apart.
                      CrashCase{"KeyframesFollowTimeNotFrameCount", 10, 5, 8},
                      // H.264 closes its fragments as MPEG-4 does: no frame waits in the
                      // encoder, and a keyframe comes when it is asked for, not later.
                      CrashCase{"H264TwoWholeSeconds", 45, 1, 40, VideoCodec::H264},
                      CrashCase{"H264KeyframesFollowTime", 10, 5, 8, VideoCodec::H264}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Mp4Writer, OpenNeverOverwritesAndLeavesNothingWhenItFails) {
  TempDir tmp;
  write_text(tmp.path() / "taken.mp4", "keep me");
  std::error_code ec;
  EXPECT_FALSE(Mp4Writer::open((tmp.path() / "taken.mp4").string(), kSmall, {}, ec));
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(read_text(tmp.path() / "taken.mp4"), "keep me");
  EXPECT_FALSE(Mp4Writer::open((tmp.path() / "no" / "a.mp4").string(), kSmall, {}, ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(Mp4Writer::open((tmp.path() / "b.mp4").string(), {0, 0}, {}, ec));
  EXPECT_TRUE(ec);
  EXPECT_EQ(tmp.files().size(), 1u);
}

TEST(Mp4Writer, WrongFrameIsRefusedAndTheFileGoesOn) {
  TempDir tmp;
  const fs::path file = tmp.path() / "a.mp4";
  auto writer = open_writer(file);
  ASSERT_TRUE(writer);
  ASSERT_FALSE(writer->write(numbered_frame(0), 0));
  EXPECT_TRUE(writer->write(numbered_frame(1, {320, 240}), 1));
  EXPECT_TRUE(writer->write(cv::Mat(kSmall, CV_8UC1), 1));
  ASSERT_FALSE(writer->write(numbered_frame(2), 1));
  EXPECT_FALSE(writer->close());
  EXPECT_EQ(recorded_numbers(file, kSmall), (std::vector<int>{0, 2}));
}

// A file of pictures takes no packet, and one of the camera's packets no picture nor a packet
// of another size; the file goes on with what it does take.
TEST(Mp4Writer, PicturesAndPacketsEachGoOnlyIntoTheirOwnFile) {
  TempDir tmp;
  const auto jpeg = [](int number, cv::Size size) {
    CameraPacket packet;
    packet.size = size;
    cv::imencode(".jpg", numbered_frame(number, size), packet.bytes);
    return packet;
  };
  auto pictures = open_writer(tmp.path() / "pictures.mp4");
  ASSERT_TRUE(pictures);
  EXPECT_TRUE(pictures->write_packet(jpeg(0, kSmall), 0));
  ASSERT_FALSE(pictures->write(numbered_frame(1), 0));
  EXPECT_FALSE(pictures->close());
  EXPECT_EQ(recorded_numbers(tmp.path() / "pictures.mp4", kSmall), (std::vector<int>{1}));

  Mp4Settings settings;
  settings.copied = CameraPacket::Codec::Mjpeg;
  std::error_code ec;
  const fs::path file = tmp.path() / "packets.mp4";
  auto packets = Mp4Writer::open(file.string(), kSmall, settings, ec);
  ASSERT_TRUE(packets) << ec.message();
  EXPECT_EQ(packets->encoder(), COPIED_MJPEG);
  ASSERT_FALSE(packets->write_packet(jpeg(2, kSmall), 0));
  EXPECT_TRUE(packets->write(numbered_frame(3), 1));
  EXPECT_TRUE(packets->write_packet(jpeg(4, {320, 240}), 1));
  EXPECT_TRUE(packets->write_packet(CameraPacket{CameraPacket::Codec::Mjpeg, kSmall, {}, true}, 1));
  ASSERT_FALSE(packets->write_packet(jpeg(5, kSmall), 1));
  EXPECT_FALSE(packets->close());
  EXPECT_EQ(recorded_numbers(file, kSmall, "mjpeg"), (std::vector<int>{2, 5}));
}

// What becomes of a file, or of its folder, while it is written. A lazy unmount (`umount -l`)
// leaves the file writable on the detached disk while the folder's path leads to the folder
// the disk was mounted over, or nowhere when the folder was inside the disk: the folder moved
// away, with or without another made at its path, is what a test can do without mounting.
struct LossCase {
  const char* name;
  void (*lose)(const fs::path& file);
  const char* said;
  const char* kept_in;  // the folder beside `rec` where the file lives on; null: nowhere
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

void remove_file(const fs::path& file) { fs::remove(file); }
void remove_folder(const fs::path& file) { fs::remove_all(file.parent_path()); }
void move_folder(const fs::path& file) {
  fs::rename(file.parent_path(), file.parent_path().parent_path() / "moved");
}
void replace_folder(const fs::path& file) {
  move_folder(file);
  fs::create_directory(file.parent_path());
}

class Mp4WriterLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(Mp4WriterLoss, IsToldAtTheNextFragmentAndTheWholeOnesStay) {
  const LossCase& c = GetParam();
  TempDir tmp;
  fs::create_directory(tmp.path() / "rec");
  const fs::path file = tmp.path() / "rec" / "a.mp4";
  auto writer = open_writer(file);
  ASSERT_TRUE(writer);
  int i = 0;
  for (; i < 25; ++i) ASSERT_FALSE(writer->write(numbered_frame(i), i));
  c.lose(file);
  std::error_code ec;
  for (; i < 60 && !ec; ++i) ec = writer->write(numbered_frame(i), i);
  ASSERT_TRUE(ec);
  EXPECT_EQ(failure_text(ec), c.said);
  EXPECT_EQ(i, 41) << "told when the keyframe at 40 ended the fragment before it";
  EXPECT_FALSE(writer->close()) << "the failure was told once already";
  EXPECT_FALSE(fs::exists(file)) << "nothing is written at the folder's path";
  if (c.kept_in) {
    EXPECT_EQ(recorded_numbers(tmp.path() / c.kept_in / "a.mp4", kSmall), range(0, 40));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Mp4WriterLoss,
                         ::testing::Values(LossCase{"FileDeleted", remove_file,
                                                    "no such file or directory", nullptr},
                                           LossCase{"FolderDeleted", remove_folder,
                                                    "no such file or directory", nullptr},
                                           LossCase{"DiskDetachedFolderInside", move_folder,
                                                    "the recordings disk was removed", "moved"},
                                           LossCase{"DiskDetachedFolderUnderneath", replace_folder,
                                                    "the recordings disk was removed", "moved"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A real full disk: the writer says so, and what it wrote before stays a clean file.
TEST(Mp4Writer, FullDiskKeepsTheWholeFragmentsAndSaysWhy) {
  SmallDisk disk(4 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  const cv::Size size{320, 240};
  cv::RNG rng(7);
  const fs::path file = disk.path() / "full.mp4";
  // Short fragments, so that several fit before the disk is full.
  auto writer = open_writer(file, size, Mp4Settings{20, 2, 0.0, 4, true});
  ASSERT_TRUE(writer);
  std::error_code ec;
  int written = 0;
  for (; written < 2000 && !ec; ++written) {
    cv::Mat frame(size, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);  // noise: about 100 kB a frame
    stamp_number(frame, written);
    ec = writer->write(frame, written);
  }
  ASSERT_EQ(ec, std::errc::no_space_on_device) << ec.message();
  const std::int64_t safe = writer->frames_safe();
  EXPECT_GT(safe, 0);
  EXPECT_FALSE(writer->close()) << "the failure was told once already";
  EXPECT_EQ(recorded_numbers(file, size), range(0, static_cast<int>(safe)));
}

TEST(Mp4Writer, FullDiskBeforeTheFirstFragmentLeavesNoFile) {
  SmallDisk disk(256 << 10);
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  const cv::Size size{320, 240};
  const fs::path file = disk.path() / "full.mp4";
  disk.fill(8 << 10);
  auto writer = open_writer(file, size, Mp4Settings{20, 2, 0.0, 20, true});
  ASSERT_TRUE(writer) << "the header fits";
  cv::RNG rng(7);
  std::error_code ec;
  for (int i = 0; i < 40 && !ec; ++i) {
    cv::Mat frame(size, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    ec = writer->write(frame, i);
  }
  EXPECT_EQ(ec, std::errc::no_space_on_device);
  writer->close();
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace orvanta::test
