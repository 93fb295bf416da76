// SPDX-License-Identifier: GPL-2.0-or-later
// A camera unplugged for 15 s inside a chunk: the file keeps its last picture, marked, and
// the stretch beside it; Review, a snapshot there and both kinds of export show it as no
// signal, never as the live picture of that moment.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "activity/activity.h"
#include "activity/activity_recorder.h"
#include "export/range_export.h"
#include "recorder/recorder.h"
#include "review/camera_decoder.h"
#include "review/folder_scan.h"
#include "support/failure_words.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/video_probe.h"

namespace orvanta::test {
namespace {

using std::chrono::milliseconds;

// "Door" records 40 s in a 1-minute chunk, frames every 50 ms but none from 20 s to 35 s;
// its stretches without signal go to its scores file as the camera's channel sends them.
class Unplugged : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<TempDir>();
    const std::string rec = (tmp_->path() / "rec").string();
    auto clock = std::make_shared<FakeClock>();
    {
      std::shared_ptr<CameraRecorder> door;
      auto scores = std::make_shared<ActivityRecorder>(
          0, [&door] { return door ? door->current_file() : std::string(); }, clock);
      door = std::make_shared<CameraRecorder>(
          rec, 0, 1, 60, "mp4v", 20.0, clock, nullptr, nullptr, false, "Door",
          [scores](const std::string& path, const NoSignal& stretch) {
            scores->note_no_signal(path, stretch);
          });
      door->start();
      for (int ms = 0; ms < 40000; ms += 50) {
        if (ms < 20000 || ms >= 35000) {
          const cv::Mat frame = numbered_frame(ms / 50);
          door->write_frame(frame);
          scores->put(Frame{frame, {}, clock->steady()});
        }
        if (ms % 1000 == 0) door->flush();
        clock->advance(milliseconds(50));
      }
      door->stop();
      scores->stop();
    }
    session_ = std::make_unique<Session>(group_sessions(probe_folder(rec)).front());
  }
  static void TearDownTestSuite() {
    session_.reset();
    tmp_.reset();
  }
  static std::int64_t t(double seconds) {
    return session_->start_ms + static_cast<std::int64_t>(seconds * 1000 + 0.5);
  }
  ExportRequest request(bool mosaic) {
    ExportRequest r;
    r.session = *session_;
    r.start_ms = t(18);
    r.end_ms = t(38);
    r.cams = {0};
    r.mosaic = mosaic;
    r.out_dir = (out.path() / "exports").string();
    return r;
  }
  // The export's pictures at `seconds` into the recording, the export beginning at 18 s.
  static cv::Mat at(const std::vector<cv::Mat>& frames, double seconds) {
    return frames.at(static_cast<size_t>((seconds - 18) * 20));
  }

  static inline std::unique_ptr<TempDir> tmp_;
  static inline std::unique_ptr<Session> session_;
  TempDir out;
};

TEST_F(Unplugged, TheRecordingMarksTheSilenceAndStoresItToTheSlot) {
  ASSERT_EQ(session_->files.size(), 1u);
  const RecordingFile& file = session_->files[0];
  // The last frame, at 19.95 s, is live for a second; the next comes at 35 s.
  EXPECT_EQ(read_no_signal(file.path), (std::vector<NoSignal>{{t(20.95), t(35)}}));
  const std::vector<cv::Mat> frames = decode_frames(file.path);
  int marked = 0;
  for (const cv::Mat& frame : frames) marked += shows_no_signal(frame) ? 1 : 0;
  EXPECT_EQ(marked, 1) << "written once, held for its 14 s";
}

TEST_F(Unplugged, ReviewAndASnapshotThereSayNoSignal) {
  const struct {
    double seconds;
    ReviewPicture::Kind kind;
  } moments[] = {{19.0, ReviewPicture::Kind::Frame},
                 {20.9, ReviewPicture::Kind::Frame},
                 {21.0, ReviewPicture::Kind::NoSignal},
                 {34.9, ReviewPicture::Kind::NoSignal},
                 {35.0, ReviewPicture::Kind::Frame}};
  for (const auto& m : moments) {
    SCOPED_TRACE(m.seconds);
    CameraDecoder decoder(*session_, 0);
    decoder.request(t(m.seconds), cv::Size(160, 120));
    ASSERT_TRUE(decoder.wait_ready(10000));
    const std::optional<ReviewPicture> shown = decoder.take();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, m.kind);
    EXPECT_EQ(decode_full_frame(*session_, 0, t(m.seconds)).kind, m.kind);
  }
}

TEST_F(Unplugged, BothExportsShowTheSilenceAsNoSignalAndSaySo) {
  for (const bool mosaic : {false, true}) {
    SCOPED_TRACE(mosaic ? "mosaic" : "plain");
    const ExportResult result = run_export(request(mosaic), [] { return false; });
    ASSERT_EQ(words(result.error), std::nullopt);
    ASSERT_EQ(result.files.size(), 1u);
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_NE(result.notes[0].find("Door: no signal between "), std::string::npos)
        << result.notes[0];
    const std::vector<cv::Mat> frames = decode_frames(result.files[0]);
    if (!mosaic) {
      // Copied as recorded: the last live picture, its mark written once for the silence,
      // then the camera's next picture.
      const auto mark = std::find_if(frames.begin(), frames.end(),
                                     [](const cv::Mat& f) { return shows_no_signal(f); });
      ASSERT_NE(mark, frames.end());
      ASSERT_NE(mark, frames.begin());
      ASSERT_NE(mark + 1, frames.end());
      EXPECT_EQ(read_number(*(mark - 1)), 399);
      EXPECT_EQ(read_number(*(mark + 1)), 700);
      EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                              [](const cv::Mat& f) { return shows_no_signal(f); }),
                1);
      continue;
    }
    // Re-encoded at 20 fps from 18 s: a black cell saying why for every moment of the
    // silence, never the held picture.
    ASSERT_EQ(frames.size(), 20u * 20);
    const struct {
      double seconds;
      int shows;  // the frame's number, or kNoSignal
    } moments[] = {{19.0, 380},       {20.9, 399},       {21.0, kNoSignal},
                   {28.0, kNoSignal}, {34.9, kNoSignal}, {35.0, 700}};
    for (const auto& m : moments) {
      SCOPED_TRACE(m.seconds);
      const cv::Mat picture = at(frames, m.seconds);
      if (m.shows != kNoSignal) {
        EXPECT_EQ(read_number(picture), m.shows);
        continue;
      }
      cv::Mat grey;
      cv::extractChannel(picture, grey, 1);
      double middle = 0;
      cv::minMaxLoc(grey(cv::Rect(20, 44, 120, 20)), nullptr, &middle);
      EXPECT_LT(cv::mean(grey)[0], 40);
      EXPECT_GT(middle, 180);
    }
  }
}

}  // namespace
}  // namespace orvanta::test
