// SPDX-License-Identifier: GPL-2.0-or-later
// The recorder's files in each codec it writes, through the real recorder on the fake clock:
// what a player finds, what a crash leaves and the repair pass makes of it, the finished
// plain file, and Review seeking in it.
#include <chrono>
#include <filesystem>
#include <string>

#include "mp4/finalise.h"
#include "mp4/finaliser.h"
#include "mp4/h264_encoder.h"
#include "mp4/repair.h"
#include "recorder/recorder_fixture.h"
#include "review/camera_decoder.h"
#include "review/recording_files.h"
#include "review/sessions.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct CodecCase {
  const char* name;
  VideoCodec asked;
  const char* written;  // as ffprobe names it
};

class RecordingCodec : public RecorderTest, public ::testing::WithParamInterface<CodecCase> {
 protected:
  // A recorder of one-minute chunks in the codec asked for, as a camera's channel makes it.
  std::unique_ptr<CameraRecorder> recorder(ChunkFinished on_finished = nullptr) {
    return std::make_unique<CameraRecorder>(dir(), 0, 1, 60, "mp4v", 20.0, clock,
                                            mp4_storage(20.0, "", "", GetParam().asked),
                                            std::move(on_finished));
  }
  // `frames` frames, one per 50 ms slot, from frame 0.
  void record(CameraRecorder& rec, int frames) {
    for (int i = 0; i < frames; ++i) {
      put(rec, numbered_frame(i));
      clock->advance(milliseconds(50));
    }
  }
};

TEST_P(RecordingCodec, FinishedFileIsPlainPlaysEveryFrameAtTwentyAndReviewSeeksInIt) {
  Finaliser finaliser;
  {
    auto rec = recorder(finaliser.hook());
    rec->start();
    record(*rec, 70);
    rec->stop();
    EXPECT_FALSE(rec->error());
    EXPECT_EQ(rec->encoder(), std::string(GetParam().written) == "mpeg4"
                                  ? "mpeg4"
                                  : h264_encoder_choice().chosen->name);
  }
  finaliser.wait_idle();
  ASSERT_EQ(finaliser.finalised(), 1);
  const auto files = tmp.files_but_timing("rec");
  ASSERT_EQ(files.size(), 1u);
  const fs::path file = files.front();
  const Mp4Layout layout = read_mp4_layout(file.string());
  EXPECT_FALSE(layout.fragmented);
  EXPECT_TRUE(layout.moov_before_mdat);
  EXPECT_EQ(recorded_numbers(file, kSmall, GetParam().written), range(0, 70));
  if (const auto probe = ffprobe(file.string())) {
    EXPECT_EQ(probe->rate, "20/1");
    EXPECT_NEAR(probe->duration, 3.5, 0.051);
  }

  // Review finds the file's session and shows the frame of each moment, forth and back.
  const std::vector<Session> sessions = group_sessions({probe_recording(file.string())});
  ASSERT_EQ(sessions.size(), 1u);
  CameraDecoder decoder(sessions.front(), 0);
  for (int frame : {37, 5, 64}) {
    decoder.request(sessions.front().start_ms + frame * 50 + 10, kSmall);
    ASSERT_TRUE(decoder.wait_ready(5000));
    const auto picture = decoder.take();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->kind, ReviewPicture::Kind::Frame);
    EXPECT_EQ(read_number(picture->bgr), frame);
  }
}

// The file as a crash leaves it (copied beside the open recorder), then cut in the middle
// of its last fragment as a power cut does: the repair pass keeps every whole frame.
TEST_P(RecordingCodec, CrashCopyHoldsWholeSecondsAndRepairKeepsThemWhenCut) {
  auto rec = recorder();
  rec->start();
  record(*rec, 70);
  const fs::path open_file = rec->current_file();
  const fs::path crashed = tmp.path() / "crashed" / open_file.filename();
  fs::create_directories(crashed.parent_path());
  fs::copy_file(open_file, crashed);
  EXPECT_EQ(recorded_numbers(crashed, kSmall, GetParam().written), range(0, 60));

  fs::resize_file(crashed, fs::file_size(crashed) - 200);
  const RepairReport report = repair_folder(crashed.parent_path().string());
  EXPECT_EQ(report.repaired, 1);
  EXPECT_FALSE(read_mp4_layout(crashed.string()).fragmented);
  // The whole fragments, and of the cut one the frames that are there whole.
  const std::vector<int> kept = recorded_numbers(crashed, kSmall, GetParam().written);
  EXPECT_GE(kept.size(), 40u);
  EXPECT_LT(kept.size(), 60u);
  EXPECT_EQ(kept, range(0, static_cast<int>(kept.size())));
  rec->stop();
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecordingCodec,
                         ::testing::Values(CodecCase{"Mpeg4", VideoCodec::Mpeg4, "mpeg4"},
                                           CodecCase{"H264", VideoCodec::H264, "h264"},
                                           // Not written yet: recorded in MPEG-4 instead.
                                           CodecCase{"CameraStream", VideoCodec::Camera, "mpeg4"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace orvanta::test
