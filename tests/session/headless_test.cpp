// SPDX-License-Identifier: GPL-2.0-or-later
// Recording without a window goes on as cameras come and go: each camera keeps its caption
// wherever it is plugged, and one plugged in records too.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "headless/headless.h"
#include "mp4/h264_encoder.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using test::FakeDevice;

using test::on_port;

// The log as the recorder writes it: from the poll's thread and from the station's (the
// finaliser's "finished" lines) under the recorder's own lock, which the test's reads cannot
// take; this one takes a lock of its own for every write and every read.
class LockedLog : public std::ostream {
 public:
  LockedLog() : std::ostream(&buffer_) {}
  std::string str() const {
    std::lock_guard<std::recursive_mutex> hold(buffer_.mutex);
    return buffer_.str();
  }

 private:
  struct Buffer : std::stringbuf {
    // Guards the characters; recursive, since a write that fills the buffer overflows it.
    mutable std::recursive_mutex mutex;
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard<std::recursive_mutex> hold(mutex);
      return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override {
      std::lock_guard<std::recursive_mutex> hold(mutex);
      return std::stringbuf::overflow(c);
    }
  };
  Buffer buffer_;
};

// One look for cameras plugged in, the watch period having passed, until the polls have
// taken in what it found.
void one_look(HeadlessRecorder& recorder, test::FakeClock& clock) {
  clock.advance(HeadlessRecorder::kWatchPeriod);
  recorder.poll();
  ASSERT_TRUE(recorder.station().watching()) << "no look began";
  ASSERT_TRUE(test::eventually([&] {
    recorder.poll();
    return !recorder.station().watching();
  }));
}

TEST(Headless, CamerasKeepTheirCaptionsAcrossNumbersAndNewOnesRecord) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::write_text("settings.json",
                   R"({"camera_labels": ["Front door", "Garden"],
                       "camera_ids": ["usb-a", "usb-b"]})");
  test::FakeCameras rig;
  rig.add(0, on_port("usb-b"));
  rig.add(2, on_port("usb-a"));
  auto clock = std::make_shared<test::FakeClock>();
  LockedLog log;
  HeadlessRecorder recorder(rig.factory(), log, clock);
  EXPECT_NE(log.str().find("cam0: Garden (Webcam)"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("cam2: Front door (Webcam)"), std::string::npos) << log.str();
  recorder.start_recording();

  rig.unplug(2);
  ASSERT_TRUE(test::eventually([&] {
    recorder.poll();
    return log.str().find("cam2: Camera unplugged") != std::string::npos;
  })) << log.str();

  rig.add(6, on_port("usb-a"));
  rig.add(8, on_port("usb-c"));
  recorder.poll();
  EXPECT_FALSE(recorder.station().watching()) << "looked before 2 s passed";
  one_look(recorder, *clock);
  const std::string said = log.str();
  EXPECT_NE(said.find("cam2: back as cam6"), std::string::npos) << said;
  EXPECT_NE(said.find("cam6: Front door (Webcam)"), std::string::npos) << said;
  EXPECT_NE(said.find("cam8: plugged in"), std::string::npos) << said;
  EXPECT_NE(said.find("cam8: Cam 8 (Webcam)"), std::string::npos) << said;
  ASSERT_EQ(recorder.session().cameras().size(), 3u);
  for (const auto& channel : recorder.session().cameras())
    EXPECT_TRUE(channel->is_recording()) << channel->cam_index();
  EXPECT_EQ(recorder.session().cameras()[1]->cam_index(), 6);
  EXPECT_EQ(recorder.session().cameras()[1]->camera_id(), "usb-a");
}

// The service records until it is stopped: its session limit begins the next session, with
// "Record continuously" off; nobody would be there to start one again.
TEST(Headless, RecordingUntilStoppedGoesOnPastTheSessionLimit) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::write_text("settings.json", R"({"max_record_minutes": 1, "record_chunk_minutes": 5})");
  test::FakeCameras rig;
  rig.add(0, on_port("usb-a"));
  auto clock = std::make_shared<test::FakeClock>();
  LockedLog log;
  HeadlessRecorder recorder(rig.factory(), log, clock);
  recorder.start_recording(/*until_stopped=*/true);
  EXPECT_NE(log.str().find("(until stopped, in sessions of at most 1 minute)"), std::string::npos)
      << log.str();
  for (int i = 0; i < 5; ++i) {
    clock->advance(std::chrono::seconds(30));
    ASSERT_TRUE(test::eventually([&] {
      recorder.poll();
      return recorder.session().cameras()[0]->is_recording();
    })) << "at "
        << (i + 1) * 30 << " s\n"
        << log.str();
  }
  EXPECT_TRUE(recorder.session().active());
  EXPECT_EQ(log.str().find("session limit"), std::string::npos) << log.str();
}

// The log says what records: the encoder H.264 was given to, or that each camera's own stream
// is kept where it sends one.
TEST(Headless, LogSaysWhichEncoderRecords) {
  const std::string h264 = recording_with_text(h264_encoder_choice().chosen->name);
  const struct {
    const char* codec;
    std::string said;
    std::string not_said;
  } cases[] = {
      {"h264", h264, CAMERA_STREAM_LOG},
      {"camera", CAMERA_STREAM_LOG, "Recording with"},
      {"mpeg4", "Recording into", "Recording with"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    test::write_text("settings.json", std::string(R"({"video_codec": ")") + c.codec + "\"}");
    test::FakeCameras rig;
    rig.add(0, on_port("usb-a"));
    LockedLog log;
    HeadlessRecorder recorder(rig.factory(), log, std::make_shared<test::FakeClock>());
    recorder.start_recording(false);
    EXPECT_NE(log.str().find(c.said), std::string::npos) << log.str();
    EXPECT_EQ(log.str().find(c.not_said), std::string::npos) << log.str();
  }
}

// The recordings disk is unmounted lazily while recording without a window (its folder moved
// away and another made at its path, as the folder the disk was mounted over would be): the
// log says so, and then that recording goes on.
TEST(Headless, RemovedDiskIsLoggedAndRecordingGoesOn) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::FakeCameras rig;
  rig.add(0, on_port("usb-a"));
  auto clock = std::make_shared<test::FakeClock>();
  LockedLog log;
  HeadlessRecorder recorder(rig.factory(), log, clock);
  recorder.start_recording();
  // Time passes while the camera's frames come.
  auto said = [&](const std::string& line) {
    return test::eventually([&] {
      clock->advance(250ms);
      recorder.poll();
      return log.str().find(line) != std::string::npos;
    });
  };
  ASSERT_TRUE(test::eventually([&] {
    clock->advance(250ms);
    return !dir.recordings("recordings").empty();
  }));
  fs::rename("recordings", "detached");
  fs::create_directory("recordings");
  EXPECT_TRUE(said("cam0: Recording failed: the recordings disk was removed")) << log.str();
  EXPECT_TRUE(said("cam0: recording again")) << log.str();
  EXPECT_FALSE(dir.recordings("recordings").empty());
}

// A recordings folder that cannot be made (a file stands at its path) is logged once per
// camera, with the folder in full, and the session says it failed.
TEST(Headless, FolderThatCannotBeMadeIsLoggedOnce) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::write_text("recordings", "a file where the folder should be");
  test::FakeCameras rig;
  rig.add(0, on_port("usb-a"));
  auto clock = std::make_shared<test::FakeClock>();
  LockedLog log;
  HeadlessRecorder recorder(rig.factory(), log, clock);
  recorder.start_recording();
  for (int i = 0; i < 3; ++i) recorder.poll();
  const std::string line = "cam0: Cannot record: folder \"" +
                           (dir.path() / "recordings").lexically_normal().string() +
                           "\" could not be created\n";
  const std::string said = log.str();
  const auto at = said.find(line);
  EXPECT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "said again:\n" << said;
  EXPECT_NE(said.find("Not recording: recording failed"), std::string::npos) << said;
}

// Unplugged and at a new number at once, as the kernel numbers a camera plugged back while
// its old node is still open: the service goes on with it as itself, not as a second camera.
TEST(Headless, CameraBackAtAnotherNumberBeforeItsChannelLetGoStaysOneCamera) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::write_text("settings.json", R"({"camera_labels": ["Front door"]})");
  test::FakeCameras rig;
  rig.add(0, on_port("usb-a"));
  auto clock = std::make_shared<test::FakeClock>();
  LockedLog log;
  HeadlessRecorder recorder(rig.factory(), log, clock);
  EXPECT_NE(log.str().find("Found 1 camera\n"), std::string::npos) << log.str();
  recorder.start_recording();
  ASSERT_TRUE(test::eventually([&] { return rig.frames_read(0) > 0; }));

  rig.unplug(0);
  rig.add(4, on_port("usb-a"));
  ASSERT_TRUE(test::eventually([&] {
    clock->advance(HeadlessRecorder::kWatchPeriod);
    recorder.poll();
    return log.str().find("cam0: back as cam4") != std::string::npos;
  })) << log.str();
  for (int look = 0; look < 3; ++look) one_look(recorder, *clock);
  EXPECT_EQ(log.str().find("plugged in"), std::string::npos) << log.str();
  ASSERT_EQ(recorder.session().cameras().size(), 1u);
  const auto& channel = recorder.session().cameras()[0];
  EXPECT_EQ(channel->cam_index(), 4);
  EXPECT_EQ(channel->camera_id(), "usb-a");
  EXPECT_EQ(channel->route().label(), "Front door");
  EXPECT_TRUE(channel->is_recording());
}

// A capture library that fails the search at the start fails the start, with its own words.
TEST(Headless, SearchTheCaptureLibraryCannotCompleteFailsTheStart) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::FakeCameras rig;
  FakeDevice broken = on_port("usb-a");
  broken.preferred_backend_throws = true;
  rig.add(0, broken);
  LockedLog log;
  EXPECT_THROW(HeadlessRecorder(rig.factory(), log, std::make_shared<test::FakeClock>()),
               std::exception);
  EXPECT_EQ(log.str().find("Found"), std::string::npos) << log.str();
  EXPECT_EQ(rig.open_handles(), 0);
}

}  // namespace
}  // namespace orvanta
