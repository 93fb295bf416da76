// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding a reviewed session on worker threads: the right picture for each moment, cameras
// in step, and a missing file shown as such on its camera alone.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_files/chunk_names.h"
#include "recorder/recorder.h"
#include "review/camera_decoder.h"
#include "review/recording_files.h"
#include "review/sessions.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const cv::Size kSize = kSmall;

// A camera as the window shows it: the picture stays until a new one comes.
class Viewer {
 public:
  Viewer(const Session& session, int cam) : decoder_(session, cam) {}
  const ReviewPicture& at(std::int64_t t_ms) {
    decoder_.request(t_ms, kSize);
    EXPECT_TRUE(decoder_.wait_ready(5000));
    if (auto picture = decoder_.take()) shown_ = std::move(*picture);
    return shown_;
  }

 private:
  CameraDecoder decoder_;
  ReviewPicture shown_;
};

Session session_of(const fs::path& dir) {
  std::vector<RecordingFile> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (is_chunk_file_name(entry.path().filename().string()))
      files.push_back(probe_recording(entry.path().string()));
  const std::vector<Session> sessions = group_sessions(files);
  EXPECT_EQ(sessions.size(), 1u);
  return sessions.empty() ? Session{} : sessions.front();
}

// Two cameras recorded together on one clock: camera 0 at 33 frames a second from the start,
// camera 1 at 25 from 130 ms later, each frame stamped with the moment it was captured (in
// 10 ms units). At any moment of the review both show a frame captured within one frame
// (50 ms) of each other and of that moment.
class ReviewSync : public ::testing::Test {
 protected:
  void SetUp() override {
    auto clock = std::make_shared<FakeClock>();
    CameraRecorder cam0(tmp.str(), 0, 1, 60, "mp4v", 20.0, clock);
    CameraRecorder cam1(tmp.str(), 1, 1, 60, "mp4v", 20.0, clock);
    cam0.start();
    cam1.start();
    // 70 s: each camera's second chunk begins at a minute.
    for (int ms = 0; ms <= 70000; ms += 10) {
      if (ms % 30 == 0) cam0.write_frame(numbered_frame(ms / 10));
      if (ms >= 130 && (ms - 130) % 40 == 0) cam1.write_frame(numbered_frame(ms / 10));
      if (ms % 100 == 0) {
        cam0.flush();
        cam1.flush();
      }
      clock->advance(milliseconds(10));
    }
    cam0.stop();
    cam1.stop();
    session = session_of(tmp.path());
    origin = session.start_ms;
  }

  TempDir tmp;
  Session session;
  std::int64_t origin = 0;
};

TEST_F(ReviewSync, CamerasShowTheSameMomentWithinOneFrame) {
  ASSERT_EQ(session.cams, (std::vector<int>{0, 1}));
  EXPECT_EQ(session.files.size(), 4u);
  Viewer cam0(session, 0), cam1(session, 1);
  // Forward, backward, across the chunk boundary and back again.
  for (std::int64_t at : {500, 10000, 2000, 59990, 60000, 60040, 30000, 69000}) {
    SCOPED_TRACE(at);
    const ReviewPicture a = cam0.at(origin + at);
    const ReviewPicture b = cam1.at(origin + at);
    ASSERT_EQ(a.kind, ReviewPicture::Kind::Frame);
    ASSERT_EQ(b.kind, ReviewPicture::Kind::Frame);
    const int captured0 = read_number(a.bgr) * 10;
    const int captured1 = read_number(b.bgr) * 10;
    EXPECT_LT(std::abs(captured0 - at), 50);
    EXPECT_LT(std::abs(captured1 - at), 50);
    EXPECT_LT(std::abs(captured0 - captured1), 50);
  }
}

TEST_F(ReviewSync, BeforeACamerasFirstFrameThereIsNoRecording) {
  Viewer cam1(session, 1);
  EXPECT_EQ(cam1.at(origin + 20).kind, ReviewPicture::Kind::NoRecording);
  EXPECT_EQ(cam1.at(origin + 200).kind, ReviewPicture::Kind::Frame);
}

TEST_F(ReviewSync, VanishedFileShowsOnItsCameraAndTheOtherGoesOn) {
  Viewer cam0(session, 0), cam1(session, 1);
  ASSERT_EQ(cam1.at(origin + 1000).kind, ReviewPicture::Kind::Frame);
  // The camera's second chunk disappears while the session is open.
  std::string gone;
  for (const RecordingFile& file : session.files)
    if (file.cam == 1 && file.start_ms > origin + 30000) gone = file.path;
  ASSERT_FALSE(gone.empty());
  fs::remove(gone);
  const ReviewPicture missing = cam1.at(origin + 65000);
  EXPECT_EQ(missing.kind, ReviewPicture::Kind::Unreadable);
  EXPECT_EQ(missing.file_name, fs::path(gone).filename().string());
  EXPECT_EQ(cam0.at(origin + 65000).kind, ReviewPicture::Kind::Frame);
  // Back in the first chunk, camera 1 shows pictures again.
  EXPECT_EQ(cam1.at(origin + 5000).kind, ReviewPicture::Kind::Frame);
}

// Three cameras on one clock for 10 s: camera 1 stops 1.5 s before the end (the last of its
// files ends early, as a slow camera's may), camera 2 at 4 s. At the session's last moment
// camera 1 still shows its last frame; camera 2, whose recording had ended long before,
// has none.
TEST(ReviewEnd, CameraThatStoppedWithTheOthersShowsItsLastFrameToTheEnd) {
  TempDir tmp;
  auto clock = std::make_shared<FakeClock>();
  CameraRecorder cam0(tmp.str(), 0, 1, 60, "mp4v", 20.0, clock);
  CameraRecorder cam1(tmp.str(), 1, 1, 60, "mp4v", 20.0, clock);
  CameraRecorder cam2(tmp.str(), 2, 1, 60, "mp4v", 20.0, clock);
  cam0.start();
  cam1.start();
  cam2.start();
  for (int ms = 0; ms <= 10000; ms += 50) {
    cam0.write_frame(numbered_frame(ms / 50));
    if (ms <= 8500) cam1.write_frame(numbered_frame(ms / 50));
    if (ms <= 4000) cam2.write_frame(numbered_frame(ms / 50));
    cam0.flush();
    cam1.flush();
    cam2.flush();
    clock->advance(milliseconds(50));
    if (ms == 8500) cam1.stop();
    if (ms == 4000) cam2.stop();
  }
  cam0.stop();
  const Session session = session_of(tmp.path());
  ASSERT_EQ(session.cams, (std::vector<int>{0, 1, 2}));
  const std::int64_t end = session.end_ms;
  Viewer v0(session, 0), v1(session, 1), v2(session, 2);

  const ReviewPicture last0 = v0.at(end);
  ASSERT_EQ(last0.kind, ReviewPicture::Kind::Frame);
  EXPECT_EQ(read_number(last0.bgr), 200);
  for (std::int64_t at : {end - 1000, end - 1, end}) {
    const ReviewPicture held = v1.at(at);
    ASSERT_EQ(held.kind, ReviewPicture::Kind::Frame) << end - at << " ms before the end";
    EXPECT_EQ(read_number(held.bgr), 170);
  }
  EXPECT_EQ(v2.at(session.start_ms + 4500).kind, ReviewPicture::Kind::Frame);
  EXPECT_EQ(v2.at(end).kind, ReviewPicture::Kind::NoRecording);
}

TEST(CameraDecoder, NewestRequestWinsAndPicturesFitTheAskedSize) {
  TempDir tmp;
  {
    auto clock = std::make_shared<FakeClock>();
    CameraRecorder rec(tmp.str(), 0, 5, 60, "mp4v", 20.0, clock);
    rec.start();
    for (int i = 0; i < 200; ++i) {
      rec.write_frame(numbered_frame(i));
      rec.flush();
      clock->advance(milliseconds(50));
    }
    rec.stop();
  }
  const Session session = session_of(tmp.path());
  CameraDecoder decoder(session, 0);
  for (int i = 0; i < 190; i += 7) decoder.request(session.start_ms + i * 50, kSize);
  decoder.request(session.start_ms + 123 * 50, kSize);
  ASSERT_TRUE(decoder.wait_ready(5000));
  const auto last = decoder.take();
  ASSERT_TRUE(last);
  EXPECT_EQ(read_number(last->bgr), 123);
  EXPECT_EQ(last->frame_ms, session.start_ms + 123 * 50);
  // Half size, keeping the aspect, in a box of another shape.
  decoder.request(session.start_ms + 123 * 50, cv::Size(80, 200));
  ASSERT_TRUE(decoder.wait_ready(5000));
  const auto small = decoder.take();
  ASSERT_TRUE(small);
  EXPECT_EQ(small->bgr.size(), cv::Size(80, 60));
  // The same frame again: nothing new to take.
  decoder.request(session.start_ms + 123 * 50 + 20, cv::Size(80, 200));
  ASSERT_TRUE(decoder.wait_ready(5000));
  EXPECT_FALSE(decoder.take());
}

}  // namespace
}  // namespace orvanta::test
