// SPDX-License-Identifier: GPL-2.0-or-later
// `orvanta --export` without a display: the files' paths on standard output, and a clear
// reason with a failing status for every request it cannot serve.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_files/local_moment.h"
#include "export/export_command.h"
#include "recorder/recorder.h"
#include "support/damaged_file.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"
#include "support/video_probe.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// Holds what one run of the command gave, with the two streams kept apart so a path on the wrong
// one is noticed. The status starts at -1, which no test expects, so a value that was never set
// cannot pass for a real exit status.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Cameras 0 and 2 recorded together for 3 s from the fake clock's 2026-12-15 10:15:00.
class ExportCommandTest : public ::testing::Test {
 protected:
  // Both recorders share one clock, so frame i of either camera falls at the same moment, i * 50
  // ms after the start. They are local to this method, so their lifetime ends before the test body
  // reads the folder.
  void SetUp() override {
    auto clock = std::make_shared<FakeClock>();
    CameraRecorder cam0(rec(), 0, 1, 60, "mp4v", 20.0, clock);
    CameraRecorder cam2(rec(), 2, 1, 60, "mp4v", 20.0, clock);
    cam0.start();
    cam2.start();
    for (int i = 0; i < 60; ++i) {
      cam0.write_frame(numbered_frame(i));
      cam2.write_frame(numbered_frame(i));
      if (i % 4 == 0) {
        cam0.flush();
        cam2.flush();
      }
      // Advancing after the writes puts frame 0 at 10:15:00.000 exactly and frame 20 at 10:15:01,
      // which the frame numbers checked below rely on.
      clock->advance(std::chrono::milliseconds(50));
    }
  }

  std::string rec() const { return (tmp.path() / "rec").string(); }
  std::string exports() const { return (tmp.path() / "out").string(); }

  // An empty `dir` stands for the fixture's own recordings. The times go in as text, so the
  // command's parsing is exercised too. `as_recorded` is read from the fixture instead of a
  // parameter, so once a test sets it, it holds for that test's later runs.
  Outcome run(const std::string& start, const std::string& end, const std::string& cameras = "",
              bool mosaic = false, std::string dir = "") {
    ExportCommand command;
    command.recordings_dir = dir.empty() ? rec() : dir;
    command.start = start;
    command.end = end;
    command.out_dir = exports();
    command.cameras = cameras;
    command.mosaic = mosaic;
    command.as_recorded = as_recorded;
    std::ostringstream out, err;
    Outcome r;
    r.status = run_export_command(command, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  TempDir tmp;
  bool as_recorded = false;  // --copy
};

TEST_F(ExportCommandTest, PrintsThePathOfEveryFileItMade) {
  // The two times are written differently on purpose of coverage: one with a T, the other with a
  // space and a fraction of a second.
  Outcome r = run("2026-12-15T10:15:01", "2026-12-15 10:15:02.5");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, exports() + "/export_cam0_20261215_101501.mp4\n" + exports() +
                       "/export_cam2_20261215_101501.mp4\n");
  const std::vector<cv::Mat> frames = decode_frames(exports() + "/export_cam2_20261215_101501.mp4");
  // The end is exclusive: 1.5 s at 50 ms a frame is frames 20 to 49, and frame 50, at 10:15:02.5,
  // stays out.
  ASSERT_EQ(frames.size(), 30u);
  EXPECT_EQ(read_number(frames.front()), 20);

  // A mosaic's name carries no camera number, even with a single camera chosen. One second at 20
  // fps makes 20 frames.
  r = run("2026-12-15T10:15:01", "2026-12-15T10:15:02", "2", true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, exports() + "/export_mosaic_20261215_101501.mp4\n");
  EXPECT_EQ(decode_frames(exports() + "/export_mosaic_20261215_101501.mp4").size(), 20u);

  // H.264 unless --copy asks for the recorded frames as they are.
  as_recorded = true;
  // Same camera and start as the first run, so the plain name is already taken and this file gets
  // "_1". The first file stays in place, which lets the codecs of both be compared below.
  r = run("2026-12-15T10:15:01", "2026-12-15T10:15:02.5", "2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, exports() + "/export_cam2_20261215_101501_1.mp4\n");
  EXPECT_EQ(decode_frames(exports() + "/export_cam2_20261215_101501_1.mp4").size(), 30u);
  if (have_ffprobe()) {
    EXPECT_EQ(ffprobe(exports() + "/export_cam2_20261215_101501.mp4")->codec, "h264");
    EXPECT_EQ(ffprobe(exports() + "/export_cam2_20261215_101501_1.mp4")->codec, "mpeg4");
  }
}

// Camera 0's file damaged as a crash and a bad disk leave it, so badly that the folder's
// scan cannot read it: the export says so on standard error and exits with 2.
TEST_F(ExportCommandTest, SaysWhatADamagedRecordingLeftOutAndExitsWith2) {
  const std::string cam0 = rec() + "/cam0_20261215_101500.mp4";
  const std::vector<std::uint64_t> index = top_level_boxes(cam0, "mfra");
  ASSERT_EQ(index.size(), 1u);
  // Cutting at the offset of `mfra` removes the index of fragments and whatever follows it, as if
  // the recorder had never finished the file.
  fs::resize_file(cam0, index[0]);
  const std::vector<std::uint64_t> moofs = top_level_boxes(cam0, "moof");
  // With at least three fragments, the middle one chosen below has others on both sides: 3 / 2
  // gives position 1.
  ASSERT_GE(moofs.size(), 3u);
  // In a `trun` box the frame count comes after 4 bytes of size, 4 of type and 4 of version and
  // flags, hence the 12.
  flip_word(cam0, child_box(cam0, moofs[moofs.size() / 2], "trun") + 12, 0x100);

  const Outcome r = run("2026-12-15T10:15:00", "2026-12-15T10:15:03");
  // 2 is distinct from 0 for a full export and 1 for a refused one: camera 2's file is still made
  // and printed, while camera 0 appears only on standard error.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, exports() + "/export_cam2_20261215_101500.mp4\n");
  EXPECT_EQ(r.err,
            "Left out: cannot read cam0_20261215_101500.mp4\n"
            "Exported with frames missing: what the recordings still hold whole is kept\n");
}

TEST_F(ExportCommandTest, SaysWhyItCannotExportAndFails) {
  TempDir empty;
  // An empty `dir` makes `run` use the fixture's recordings, and `err` is compared whole, final
  // newline included.
  struct Case {
    const char* start;
    const char* end;
    const char* cameras;
    std::string dir;
    std::string err;
  };
  // Each request has one fault. An end equal to the start is refused like an earlier one, and
  // "0,1" fails as a whole although camera 0 has a recording.
  const std::vector<Case> cases = {
      {"yesterday", "2026-12-15T10:15:02", "", "",
       "Cannot export: not a time: \"yesterday\" (say 2026-12-15T10:00:10.250)\n"},
      {"2026-12-15T10:15:01", "2026-12-15T25:00", "", "",
       "Cannot export: not a time: \"2026-12-15T25:00\" (say 2026-12-15T10:05:00)\n"},
      {"2026-12-15T10:15:02", "2026-12-15T10:15:02", "", "",
       "Cannot export: the end must come after the start\n"},
      {"2026-12-15T10:15:01", "2026-12-15T10:15:02", "0;2", "",
       "Cannot export: not a list of cameras: \"0;2\" (say 0,2)\n"},
      {"2026-12-15T10:15:01", "2026-12-15T10:15:02", "", empty.str(),
       "Cannot export: no recordings in " + empty.str() + "\n"},
      {"2026-12-15T10:15:01", "2026-12-15T10:15:02", "", empty.str() + "/missing",
       "Cannot export: no recordings in " + empty.str() + "/missing\n"},
      {"2026-12-15T11:00", "2026-12-15T12:00", "", "",
       "Cannot export: no recording between 2026-12-15 11:00:00 and 12:00:00 in " + rec() + "\n"},
      {"2026-12-15T10:15:01", "2026-12-15T10:15:02", "0,1", "",
       "Cannot export: no camera 1 in this recording (cameras 0, 2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome r = run(c.start, c.end, c.cameras, false, c.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // The output folder may or may not have been created by a refused request, but no file may be in
  // it.
  EXPECT_TRUE(!fs::exists(exports()) || fs::is_empty(exports()));
}

// Camera 0 recorded for 3 s in Central Europe from 02:30 on the night its clocks go back, the
// second time 02:30 came (01:30 UTC): asked for from there with the offset that says which,
// or from another time zone, the stretch is exported; without one, the command says why.
TEST(ExportCommandElsewhere, RepeatedHourAndOtherTimeZonesExportTheMomentMeant) {
  TempDir tmp;
  const std::string rec = (tmp.path() / "rec").string();
  {
    // Declared before the recorder, so it is destroyed after it and the whole recording, closing
    // included, happens in this zone.
    ScopedTimeZone there(CENTRAL_EUROPE);
    auto clock = std::make_shared<FakeClock>();
    // The Z fixes the moment whatever the zone: 01:30 UTC is 02:30 at +01:00, whereas the first
    // 02:30, at +02:00, was 00:30 UTC.
    const std::int64_t at = *parse_local_moment("2026-10-25T01:30Z");
    // `step_wall` takes a difference, so the clock's present time is subtracted from the wanted
    // one.
    clock->step_wall(std::chrono::milliseconds(at) - clock->now().time_since_epoch());
    CameraRecorder cam0(rec, 0, 1, 60, "mp4v", 20.0, clock);
    cam0.start();
    for (int i = 0; i < 60; ++i) {
      cam0.write_frame(numbered_frame(i));
      if (i % 4 == 0) cam0.flush();
      clock->advance(std::chrono::milliseconds(50));
    }
  }
  // Exactly one of `out` and `err` is filled in each case. The first three name the same second:
  // 21:30:01 in US_EAST (-04:00) and 07:00:01 in INDIA (+05:30) are both 01:30:01 UTC. The last
  // asks for 00:30:01 UTC, an hour too early.
  const struct {
    const char* zone;
    const char* start;
    const char* end;
    std::string out;  // the file made, or
    std::string err;  // why none was
  } cases[] = {
      {CENTRAL_EUROPE, "2026-10-25T02:30:01+01:00", "2026-10-25T02:30:02+01:00",
       "export_cam0_20261025_023001.mp4", ""},
      {US_EAST, "2026-10-24T21:30:01", "2026-10-24T21:30:02", "export_cam0_20261024_213001.mp4",
       ""},
      {INDIA, "2026-10-25T01:30:01Z", "2026-10-25T07:00:02", "export_cam0_20261025_070001.mp4", ""},
      {CENTRAL_EUROPE, "2026-10-25T02:30:01", "2026-10-25T02:30:02+01:00", "",
       "Cannot export: \"2026-10-25T02:30:01\" comes twice in this time zone (the clocks go "
       "back): say 2026-10-25T02:30:01+02:00 or 2026-10-25T02:30:01+01:00\n"},
      {CENTRAL_EUROPE, "2026-10-25T02:30:01+02:00", "2026-10-25T02:30:02+02:00", "",
       "Cannot export: no recording between 2026-10-25 02:30:01+02:00 and 02:30:02+02:00 in " +
           rec + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.start);
    // Stays in force for the whole pass, because both reading a time without an offset and naming
    // the file depend on the zone.
    ScopedTimeZone here(c.zone);
    // The cases share this folder, and none gets a "_1" because their local start times, and so
    // their names, differ.
    const std::string out_dir = (tmp.path() / "out").string();
    // Filled by position, so a change in the order of the fields of `ExportCommand` would change
    // what these values mean.
    ExportCommand command{rec, c.start, c.end, out_dir, "", false};
    std::ostringstream out, err;
    const int status = run_export_command(command, out, err);
    EXPECT_EQ(err.str(), c.err);
    if (c.out.empty()) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(out.str(), "");
      continue;
    }
    EXPECT_EQ(status, 0);
    const std::string made = out_dir + "/" + c.out;
    EXPECT_EQ(out.str(), made + "\n");
    const std::vector<cv::Mat> frames = decode_frames(made);
    ASSERT_EQ(frames.size(), 20u);
    // Frame 20 was captured 1 s into the recording, so finding it first proves that each zone's
    // wording led to the same moment.
    EXPECT_EQ(read_number(frames.front()), 20);
  }
}

}  // namespace
}  // namespace orvanta::test
