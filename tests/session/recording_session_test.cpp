// SPDX-License-Identifier: GPL-2.0-or-later
// The record button's session without any widget: cameras started together, their files,
// failures that come and go, and the session limit.

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "activity/activity.h"
#include "chunk_files/timing_file.h"
#include "mp4/h264_encoder.h"

#include "review/sessions.h"
#include "session/recording_session.h"
#include "support/failure_words.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/video_probe.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SessionTest : public ::testing::Test {
 protected:
  // `count` small cameras, opened. Frame by frame: each delivers only the frames step()
  // lets through, so that it is known which frames a file holds.
  void add_cameras(int count, bool frame_by_frame = true) {
    for (int i = 0; i < count; ++i) {
      test::FakeDevice device;
      device.width = 160;
      device.height = 120;
      if (frame_by_frame) device.frames_allowed = 0;
      rig.add(i, device);
      ASSERT_TRUE(session.add_camera(i, rig.factory())->open(std::nullopt));
    }
  }
  RecordingOptions options(int chunk_minutes = 5, int max_minutes = 60) const {
    return {(dir.path() / "rec").string(), chunk_minutes, max_minutes};
  }
  // The clock moves on, then each open camera delivers one frame, read after the move.
  void step(std::chrono::seconds by = 0s) {
    clock->advance(by);
    for (const auto& camera : session.cameras()) {
      CaptureThread* capture = camera->capture();
      if (!capture) continue;
      rig.allow(camera->cam_index(), 1);
      ASSERT_TRUE(test::eventually([&] { return capture->frame_waiting(); }));
      capture->take();  // handed to the recorder before it reached the slot
    }
  }
  // Camera `cam` alone delivers one frame, read now.
  void deliver(int cam) {
    CaptureThread* capture = session.cameras()[static_cast<std::size_t>(cam)]->capture();
    ASSERT_TRUE(capture);
    rig.allow(cam, 1);
    ASSERT_TRUE(test::eventually([&] { return capture->frame_waiting(); }));
    capture->take();
  }
  // Every recorder has written what it was handed; the session has taken in their news.
  void settle() {
    for (const auto& camera : session.cameras())
      if (CameraRecorder* recorder = camera->recorder()) recorder->flush();
    session.poll();
  }

  test::TempDir dir;
  test::FakeCameras rig;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  RecordingSession session{clock};
};

// Started together, recording waits for every camera's first frame, then begins on all at
// one slot: each file's slot 0 is the same moment, shown by the newest frame of each camera
// captured by its end, one of them captured before the start.
TEST_F(SessionTest, StartedTogetherEveryCameraBeginsAtTheSameSlotOnceAllHaveSentAFrame) {
  add_cameras(3);
  deliver(0);
  deliver(1);
  RecordingOptions together = options();
  together.start_together = true;
  session.start(together);
  EXPECT_TRUE(session.active());
  EXPECT_EQ(session.summary(), "Waiting for every camera's first frame...");
  clock->advance(1s);
  session.poll();
  for (const auto& camera : session.cameras()) EXPECT_FALSE(camera->is_recording());
  deliver(2);  // late, but within the wait
  session.poll();
  for (const auto& camera : session.cameras()) EXPECT_TRUE(camera->is_recording());
  EXPECT_EQ(session.together_note(), "");
  EXPECT_EQ(session.summary(), "Recording...");
  const SteadyTime start = clock->steady() + 100ms;  // on the clock's grid already
  clock->advance(60ms);
  deliver(0);  // before the start: what slot 0 shows of camera 0
  clock->advance(50ms);
  deliver(1);
  clock->advance(20ms);
  deliver(2);
  for (int k = 0; k < 10; ++k) clock->advance(50ms), step(0s);
  session.stop();

  const auto files = dir.recordings("rec");
  ASSERT_EQ(files.size(), 3u);
  const std::int64_t start_us =
      std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_EQ(file.filename().string().substr(4), files[0].filename().string().substr(4));
    const TimingTable timing = read_timing(file.string());
    ASSERT_FALSE(timing.lines.empty());
    EXPECT_EQ(timing.slot0_us, start_us);
    EXPECT_EQ(timing.lines.front().slot, 0);
  }
  EXPECT_LT(read_timing(files[0].string()).lines.front().monotonic_us, start_us);
  EXPECT_GT(read_timing(files[2].string()).lines.front().monotonic_us, start_us);
}

// A camera that sends nothing within the wait does not hold the others up: they begin
// together, it records from its own first frame, and the session says so.
TEST_F(SessionTest, StartedTogetherTheOthersBeginWithoutACameraThatSendsNothing) {
  add_cameras(2);
  deliver(0);
  RecordingOptions together = options();
  together.start_together = true;
  session.start(together);
  clock->advance(RecordingSession::START_TOGETHER_WAIT - 50ms);
  session.poll();
  EXPECT_FALSE(session.cameras()[0]->is_recording());
  clock->advance(50ms);
  session.poll();
  EXPECT_TRUE(session.cameras()[0]->is_recording());
  EXPECT_TRUE(session.cameras()[1]->is_recording());
  EXPECT_EQ(session.together_note(), "Started together without cam1: no frame from it within 3 s");
  for (int k = 0; k < 4; ++k) step(0s), clock->advance(50ms);
  session.stop();
  EXPECT_EQ(dir.recordings("rec").size(), 2u);
}

TEST_F(SessionTest, EveryCameraRecordsItsOwnChunksUntilStopped) {
  add_cameras(2);
  session.start(options());
  EXPECT_TRUE(session.active());
  EXPECT_EQ(session.summary(), "Recording...");
  for (const auto& camera : session.cameras()) EXPECT_TRUE(camera->is_recording());
  step();
  for (int i = 0; i < 6; ++i) step(1min);  // past one 5-minute chunk
  session.stop();
  EXPECT_FALSE(session.active());
  EXPECT_EQ(session.summary(), "Not recording");
  for (const auto& camera : session.cameras()) EXPECT_FALSE(camera->is_recording());

  const auto files = dir.recordings("rec");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].filename(), "cam0_20261215_101500.mp4");
  EXPECT_EQ(files[1].filename(), "cam0_20261215_102000.mp4");
  EXPECT_EQ(files[2].filename(), "cam1_20261215_101500.mp4");
  EXPECT_EQ(files[3].filename(), "cam1_20261215_102000.mp4");
  // Beside each its activity scores and its timing, and nothing else.
  EXPECT_EQ(dir.files("rec").size(), 3 * files.size());
  for (const auto& file : files) EXPECT_TRUE(read_timing(file.string()).valid) << file;
  // A score for each frame's quarter second: 5 frames in the first chunk, 2 in the second.
  const std::size_t scores[] = {5, 2, 5, 2};
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(read_activity(files[i].string()).size(), scores[i]) << files[i];
  // Frames at minutes 0..4 fill the first chunk, each shown for a second in 20 pictures,
  // then its "No signal" picture in one; the one at 5 begins the second, the one at 6 ends it.
  EXPECT_EQ(test::decode_frames(files[0].string()).size(), 5u * 21);
  EXPECT_EQ(test::decode_frames(files[3].string()).size(), 21u + 1);
}

// The codec chosen reaches each camera's files, and the status (the tile's tooltip) says
// which encoder writes them once the first file is open; "camera", of a camera that sends
// pictures (as the fake ones do), says it records MPEG-4.
TEST_F(SessionTest, EachCameraRecordsInTheChosenCodecAndSaysWithWhat) {
  const std::string h264 = h264_encoder_choice().chosen->name;
  const struct {
    VideoCodec codec;
    const char* probed;
    std::string text;
  } cases[] = {
      {VideoCodec::Mpeg4, "mpeg4", "Recording with mpeg4"},
      {VideoCodec::H264, "h264", "Recording with " + h264},
      {VideoCodec::Camera, "mpeg4", std::string(CAMERA_SENDS_PICTURES) + "\nRecording with mpeg4"},
  };
  add_cameras(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(video_codec_name(c.codec));
    RecordingOptions chosen = options();
    chosen.save_dir = (dir.path() / video_codec_name(c.codec)).string();
    chosen.video_codec = c.codec;
    session.start(chosen);
    EXPECT_EQ(session.cameras()[0]->status().encoder_text, "");
    step();
    step(1s);
    settle();
    EXPECT_EQ(session.cameras()[0]->status().encoder_text, c.text);
    session.stop();
    const auto files = dir.recordings(video_codec_name(c.codec));
    ASSERT_EQ(files.size(), 1u);
    if (const auto probe = test::ffprobe(files[0].string())) {
      EXPECT_EQ(probe->codec, c.probed);
    }
  }
}

TEST_F(SessionTest, WithoutCamerasNothingIsRecordedAndTheSummarySaysWhy) {
  session.start(options());
  EXPECT_EQ(session.summary(), "Not recording: no cameras");
  EXPECT_TRUE(session.active());
  session.stop();
  EXPECT_FALSE(fs::exists(dir.path() / "rec"));
}

// A folder that cannot be made fails the session on every camera until it is stopped; the
// next start in a good folder records.
TEST_F(SessionTest, FolderThatCannotBeCreatedFailsUntilStopped) {
  add_cameras(2);
  test::write_text(dir.path() / "blocker", "a file where the folder should be");
  const std::string bad = (dir.path() / "blocker" / "rec").string();
  session.start({bad, 5, 60});
  for (const auto& camera : session.cameras()) {
    EXPECT_EQ(words(camera->status().folder_error),
              "Cannot record: folder \"" + bad + "\" could not be created");
    // The system's reason stays with it, for whoever wants more than the sentence.
    ASSERT_TRUE(camera->status().folder_error);
    EXPECT_EQ(camera->status().folder_error->reason, std::errc::not_a_directory);
    EXPECT_EQ(camera->record_state(), RecordState::Failed);
    EXPECT_FALSE(camera->is_recording());
    EXPECT_EQ(camera->recorder(), nullptr);
  }
  EXPECT_EQ(session.summary(), "Not recording: recording failed");
  session.stop();
  for (const auto& camera : session.cameras()) EXPECT_EQ(camera->record_state(), RecordState::Off);

  session.start(options());
  step();
  session.stop();
  EXPECT_EQ(dir.recordings("rec").size(), 2u);
}

// The folder turns into a file during the session: each camera says why it cannot record
// while that lasts, and recovers once a new file can be written again.
TEST_F(SessionTest, WriteFailureShowsWhileItLastsAndClearsOnceFilesAreWrittenAgain) {
  add_cameras(1);
  fs::create_directories(dir.path() / "rec");
  session.start(options());
  const auto& camera = session.cameras()[0];
  fs::remove(dir.path() / "rec");
  test::write_text(dir.path() / "rec", "in the way");
  step(1s);
  settle();
  EXPECT_TRUE(camera->status().error);
  EXPECT_EQ(camera->record_state(), RecordState::Failed);
  EXPECT_TRUE(camera->is_recording()) << "a failing camera is still in the session";
  EXPECT_EQ(session.summary(), "Not recording: recording failed");

  fs::remove(dir.path() / "rec");
  for (int i = 0; i < CameraRecorder::RETRY_SECONDS + 2; ++i) {
    step(1s);
    settle();
  }
  EXPECT_EQ(words(camera->status().error), std::nullopt);
  EXPECT_EQ(session.summary(), "Recording...");
  session.stop();
  EXPECT_EQ(dir.recordings("rec").size(), 1u);
}

// The limit ends every camera's session on time, also a camera that delivers nothing (its
// capture closed, as a disabled tile's is); the session is then over and no longer active.
TEST_F(SessionTest, LimitEndsEveryCameraOnTimeEvenWithoutFrames) {
  add_cameras(2);
  session.cameras()[1]->close();
  session.start(options(5, 1));
  step();
  clock->advance(61s);
  ASSERT_TRUE(test::eventually([&] {
    session.poll();
    return session.over();
  }));
  EXPECT_FALSE(session.active());
  EXPECT_EQ(session.summary(), "Recording ended: session limit reached");
  for (const auto& camera : session.cameras()) {
    EXPECT_EQ(camera->record_state(), RecordState::Ended);
    EXPECT_EQ(camera->status().limit_minutes, 1);
  }
  // The next start is a new session, not the end of the old one.
  session.start(options());
  EXPECT_TRUE(session.active());
  EXPECT_EQ(session.summary(), "Recording...");
  session.stop();
  EXPECT_EQ(dir.recordings("rec").size(), 1u) << "the camera that delivered has its one file";
}

// Recording continuously, the limit begins the next session instead of ending recording:
// the session stays active, says "Recording...", and each minute-long session has its file.
TEST_F(SessionTest, ContinuousSessionGoesOnPastItsLimit) {
  add_cameras(1);
  RecordingOptions continuous = options(5, 1);
  continuous.continuous = true;
  session.start(continuous);
  step();
  for (int i = 0; i < 3; ++i) {
    step(30s);
    step(30s);
    settle();
    EXPECT_TRUE(session.active()) << i;
    EXPECT_EQ(session.summary(), "Recording...") << i;
  }
  session.stop();
  const auto files = dir.recordings("rec");
  ASSERT_EQ(files.size(), 4u);  // minutes 0, 1, 2 and the frame at 3
  EXPECT_EQ(files[1].filename(), "cam0_20261215_101600.mp4");
  EXPECT_EQ(files[3].filename(), "cam0_20261215_101800.mp4");
  // Back to back, yet Review lists each minute-long session on its own.
  std::vector<RecordingFile> probed;
  for (const auto& file : files) probed.push_back(probe_recording(file.string()));
  const std::vector<Session> sessions = group_sessions(probed);
  ASSERT_EQ(sessions.size(), 4u);
  for (std::size_t i = 0; i + 1 < sessions.size(); ++i) {
    EXPECT_EQ(sessions[i].length_ms(), 60000) << i;
    EXPECT_EQ(sessions[i + 1].start_ms, sessions[i].end_ms) << "no gap between " << i;
  }
}

TEST_F(SessionTest, LimitOfZeroRecordsNothingAndSaysSo) {
  add_cameras(2);
  session.start(options(5, 0));
  EXPECT_TRUE(session.over());
  EXPECT_FALSE(session.active());
  EXPECT_EQ(session.summary(), "Not recording: session limit is 0 minutes");
  step(1s);
  settle();
  EXPECT_TRUE(dir.recordings("rec").empty());
}

// Refresh while recording: the cameras go at one moment, each file finished; cameras found
// later record from the next start only.
TEST_F(SessionTest, ClearFinishesEveryFileAndLaterCamerasWaitForTheNextStart) {
  add_cameras(2);
  session.start(options());
  step();
  step(1min);
  session.clear();
  EXPECT_TRUE(session.cameras().empty());
  const auto files = dir.recordings("rec");
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) {
    // The first frame for its second, its "No signal" picture for the rest of the minute,
    // then the second frame; the silence is stored beside the file, to the slot.
    const std::vector<cv::Mat> frames = test::decode_frames(file.string());
    ASSERT_EQ(frames.size(), 22u);
    EXPECT_TRUE(test::shows_no_signal(frames[20]));
    EXPECT_FALSE(test::shows_no_signal(frames[21]));
    const std::vector<NoSignal> silent = read_no_signal(file.string());
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].end_ms - silent[0].start_ms, 59000);
    EXPECT_EQ(silent[0].start_ms, probe_recording(file.string()).start_ms + NO_SIGNAL_AFTER_MS);
  }

  ASSERT_TRUE(session.add_camera(0, rig.factory())->open(std::nullopt));
  EXPECT_FALSE(session.cameras()[0]->is_recording());
  EXPECT_EQ(session.summary(), "Not recording");
}

TEST(HeaderTexts, ElapsedTimeAndFreeSpaceReadAsTheHeaderShowsThem) {
  using std::chrono::seconds;
  EXPECT_EQ(elapsed_text(seconds(0)), "00:00:00");
  EXPECT_EQ(elapsed_text(seconds(751)), "00:12:31");
  EXPECT_EQ(elapsed_text(seconds(3600 + 59)), "01:00:59");
  EXPECT_EQ(elapsed_text(seconds(100 * 3600 + 1)), "100:00:01");
  EXPECT_EQ(elapsed_text(seconds(-5)), "00:00:00");  // a clock stepped back

  EXPECT_EQ(free_space_text(41'300'000'000), "41 GB free");
  EXPECT_EQ(free_space_text(10'000'000'000), "10 GB free");
  EXPECT_EQ(free_space_text(9'990'000'000), "9.9 GB free");  // never rounded up to more room
  EXPECT_EQ(free_space_text(1'000'000'000), "1.0 GB free");
  EXPECT_EQ(free_space_text(999'999'999), "999 MB free");
  EXPECT_EQ(free_space_text(0), "0 MB free");
  EXPECT_EQ(free_space_text(4'000'000'000'000'000), "4000000 GB free");
}

}  // namespace
}  // namespace orvanta
