// SPDX-License-Identifier: GPL-2.0-or-later
// The index Review keeps beside a recordings folder: what it says is what the files say, a
// file that changed, came or went is read again, and an index that is damaged or missing
// costs a reading, never a file.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/recorder.h"
#include "review/folder_scan.h"
#include "review/recording_index.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class RecordingIndex : public ::testing::Test {
 protected:
  // Two cameras for 2 min 10 s in chunks of a minute: six files.
  void SetUp() override {
    auto clock = std::make_shared<FakeClock>();
    CameraRecorder cam0(folder(), 0, 1, 60, "mp4v", 20.0, clock, nullptr, nullptr, false,
                        "Door\twith a tab");
    CameraRecorder cam1(folder(), 1, 1, 60, "mp4v", 20.0, clock);
    cam0.start();
    cam1.start();
    for (int n = 0; n < 130 * 20; ++n) {
      cam0.write_frame(numbered_frame(n));
      cam1.write_frame(numbered_frame(n));
      if (n % 20 == 0) {
        cam0.flush();
        cam1.flush();
      }
      clock->advance(milliseconds(50));
    }
  }

  std::string folder() const { return (tmp.path() / "recordings").string(); }

  // What a reading says of each file, by name.
  static std::vector<
      std::tuple<std::string, int, std::int64_t, std::int64_t, std::int64_t, std::string, bool>>
  said(std::vector<RecordingFile> files) {
    std::vector<
        std::tuple<std::string, int, std::int64_t, std::int64_t, std::int64_t, std::string, bool>>
        out;
    for (const RecordingFile& f : files)
      out.emplace_back(fs::path(f.path).filename().string(), f.cam, f.start_ms, f.session_ms,
                       f.duration_ms, f.caption, f.readable);
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp;
};

TEST_F(RecordingIndex, SaysWhatTheFilesSayAndIsReadAgainWhereTheyChanged) {
  const auto probed = said(probe_folder(folder()));
  ASSERT_EQ(probed.size(), 6u);
  EXPECT_EQ(index_path(folder() + "/"), folder() + ".review-index");

  const IndexedReading first = read_indexed_folder(folder());
  EXPECT_EQ(first.probed, 6u);
  EXPECT_EQ(first.from_index, 0u);
  EXPECT_TRUE(first.index_written);
  EXPECT_EQ(said(first.files), probed);
  EXPECT_FALSE(fs::exists(folder() + "/" + fs::path(index_path(folder())).filename().string()))
      << "beside the folder, not in it";

  const IndexedReading second = read_indexed_folder(folder());
  EXPECT_EQ(second.probed, 0u);
  EXPECT_EQ(second.from_index, 6u);
  EXPECT_FALSE(second.index_written) << "nothing changed";
  EXPECT_EQ(said(second.files), probed);

  // A file that grew (still being written, or rewritten) is read again; one gone is dropped.
  std::vector<fs::path> files = tmp.recordings("recordings");
  ASSERT_EQ(files.size(), 6u);
  { std::ofstream(files[0], std::ios::app | std::ios::binary) << "more"; }
  fs::remove(files[1]);
  const IndexedReading third = read_indexed_folder(folder());
  EXPECT_EQ(third.probed, 1u);
  EXPECT_EQ(third.from_index, 4u);
  EXPECT_TRUE(third.index_written);
  const IndexedReading fourth = read_indexed_folder(folder());
  EXPECT_EQ(fourth.from_index, 5u);
  EXPECT_EQ(said(fourth.files), said(probe_folder(folder())));
}

// An index cut short, damaged or of another layout: what it still reads is used, the rest
// read from the files, and the files' word is what comes out.
TEST_F(RecordingIndex, DamagedOrMissingIndexIsReadFromTheFilesAgain) {
  const auto probed = said(probe_folder(folder()));
  ASSERT_TRUE(read_indexed_folder(folder()).index_written);
  std::string text;
  {
    std::ifstream in(index_path(folder()), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* name;
    std::string index;
    std::size_t probed;
  };
  const std::size_t second_line = text.find('\n', text.find('\n') + 1);
  const Case cases[] = {
      {"CutShort", text.substr(0, second_line + 10), 5},
      {"Garbage", "orvanta review index 1\nnonsense\n", 6},
      {"OtherLayout", "orvanta review index 9\n" + text.substr(text.find('\n') + 1), 6},
      {"Missing", "", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.index.empty()) {
      fs::remove(index_path(folder()));
    } else {
      std::ofstream(index_path(folder()), std::ios::binary | std::ios::trunc) << c.index;
    }
    const IndexedReading reading = read_indexed_folder(folder());
    EXPECT_EQ(reading.probed, c.probed);
    EXPECT_EQ(said(reading.files), probed);
    EXPECT_TRUE(reading.index_written);
  }
}

}  // namespace
}  // namespace orvanta::test
