// SPDX-License-Identifier: GPL-2.0-or-later
// What an export is made of, decided before anything is read: names, which recordings each
// camera reads, the mosaic's layout, the command's camera list and what stops a request.
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_files/local_moment.h"
#include "export/export_command.h"
#include "export/export_plan.h"

namespace orvanta::test {
namespace {

std::int64_t at(const char* local) { return *parse_local_moment(local); }

RecordingFile file(int cam, const char* start, std::int64_t seconds, bool readable = true) {
  RecordingFile f;
  f.path = "rec/cam" + std::to_string(cam) + "_" + start + ".mp4";
  f.cam = cam;
  f.start_ms = at(start);
  f.duration_ms = seconds * 1000;
  f.readable = readable;
  return f;
}

// Camera 0 in two 5-minute chunks from 10:00; camera 1 from 10:00 to 10:02 only; camera 2's
// one file cannot be read.
Session three_cameras() {
  const std::vector<Session> sessions = group_sessions({
      file(0, "2026-12-15T10:00:00", 300),
      file(0, "2026-12-15T10:05:00", 300),
      file(1, "2026-12-15T10:00:00", 120),
      file(2, "2026-12-15T10:00:00", 300, false),
  });
  EXPECT_EQ(sessions.size(), 1u);
  return sessions.front();
}

std::vector<std::string> starts_of(const Session& s, const std::vector<int>& files) {
  std::vector<std::string> out;
  for (int i : files) out.push_back(format_local_moment(s.files[static_cast<size_t>(i)].start_ms));
  return out;
}

TEST(ExportPlan, NamesSayCameraAndStartAndBeginWithExport) {
  const std::int64_t start = at("2026-12-15T10:15:00.250");
  EXPECT_EQ(export_file_name("out", 2, start), "out/export_cam2_20261215_101500.mp4");
  EXPECT_EQ(export_file_name("out", -1, start), "out/export_mosaic_20261215_101500.mp4");
}

TEST(ExportPlan, EachCameraReadsTheFilesItsStretchSpans) {
  const Session s = three_cameras();
  struct Case {
    int cam;
    const char* start;
    const char* end;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {0, "2026-12-15T10:01:00", "2026-12-15T10:02:00", {"2026-12-15T10:00:00.000"}},
      // Across the chunk boundary: both.
      {0,
       "2026-12-15T10:04:30",
       "2026-12-15T10:06:00",
       {"2026-12-15T10:00:00.000", "2026-12-15T10:05:00.000"}},
      // Ending exactly where the next file begins: that one holds nothing of it.
      {0, "2026-12-15T10:04:30", "2026-12-15T10:05:00", {"2026-12-15T10:00:00.000"}},
      {0, "2026-12-15T10:05:00", "2026-12-15T10:06:00", {"2026-12-15T10:05:00.000"}},
      // Camera 1 had stopped.
      {1, "2026-12-15T10:03:00", "2026-12-15T10:04:00", {}},
      // Before the session: from the first file on.
      {1, "2026-12-15T09:59:00", "2026-12-15T10:01:00", {"2026-12-15T10:00:00.000"}},
      // An unreadable file is never read.
      {2, "2026-12-15T10:01:00", "2026-12-15T10:02:00", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cam) + " " + c.start);
    EXPECT_EQ(starts_of(s, export_files(s, c.cam, at(c.start), at(c.end))), c.files);
  }
}

TEST(ExportPlan, WhatStopsARequestInWords) {
  const Session s = three_cameras();
  const std::int64_t ten = at("2026-12-15T10:00:00");
  const std::int64_t five_past = at("2026-12-15T10:05:00");
  struct Case {
    std::vector<int> cams;
    std::int64_t start, end;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{0}, ten, five_past, ""},
      {{0, 1}, ten, ten, "The end must come after the start"},
      {{0}, five_past, ten, "The end must come after the start"},
      {{}, ten, five_past, "Choose at least one camera"},
      {{0, 5}, ten, five_past, "No camera 5 in this recording (cameras 0, 1, 2)"},
      {{1},
       at("2026-12-15T10:03:00"),
       five_past,
       "No recording of the chosen cameras between 2026-12-15 10:03:00 and 10:05:00"},
      {{2},
       ten,
       five_past,
       "No recording of the chosen cameras between 2026-12-15 10:00:00 and 10:05:00"},
      {{1, 0}, at("2026-12-15T10:03:00"), five_past, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    EXPECT_EQ(export_problem(s, c.cams, c.start, c.end), c.problem);
  }
  EXPECT_EQ(stretch_text(at("2026-12-15T23:59:00"), at("2026-12-16T00:01:00")),
            "between 2026-12-15 23:59:00 and 2026-12-16 00:01:00");
}

TEST(ExportPlan, MosaicIsTwoColumnsOfEqualWidthAndEvenSizes) {
  struct Case {
    std::vector<cv::Size> pictures;
    cv::Size size;
    std::vector<cv::Rect> cells;
  };
  const std::vector<Case> cases = {
      // Four 720p cameras: 1920x1080, a quarter each.
      {{{1280, 720}, {1280, 720}, {1280, 720}, {1280, 720}},
       {1920, 1080},
       {{0, 0, 960, 540}, {960, 0, 960, 540}, {0, 540, 960, 540}, {960, 540, 960, 540}}},
      // One camera keeps its size, in one column.
      {{{640, 480}}, {640, 480}, {{0, 0, 640, 480}}},
      // Small cameras are not blown up; a row is as tall as its tallest; the odd one out
      // starts the next row on the left.
      {{{160, 120}, {160, 90}, {160, 120}},
       {320, 240},
       {{0, 0, 160, 120}, {160, 0, 160, 90}, {0, 120, 160, 120}}},
      // Odd sizes come out even; a camera without a known size is 4:3.
      {{{641, 361}, {0, 0}}, {1280, 480}, {{0, 0, 640, 360}, {640, 0, 640, 480}}},
  };
  for (const Case& c : cases) {
    const MosaicLayout layout = mosaic_layout(c.pictures);
    EXPECT_EQ(layout.size, c.size);
    EXPECT_EQ(layout.pictures, c.cells);
  }
}

TEST(ExportPlan, SessionsRecordedBackToBackMakeOneStretch) {
  const std::vector<Session> sessions = {
      group_sessions({file(0, "2026-12-15T10:00:00", 3600)}).front(),
      group_sessions({file(0, "2026-12-15T11:00:00", 3600), file(1, "2026-12-15T11:00:00", 60)})
          .front(),
      group_sessions({file(0, "2026-12-15T13:00:00", 60)}).front(),
  };
  const Session s =
      sessions_between(sessions, at("2026-12-15T10:30:00"), at("2026-12-15T11:30:00"));
  EXPECT_EQ(s.cams, (std::vector<int>{0, 1}));
  EXPECT_EQ(s.files.size(), 3u);
  EXPECT_EQ(format_local_moment(s.start_ms), "2026-12-15T10:00:00.000");
  EXPECT_EQ(format_local_moment(s.end_ms), "2026-12-15T12:00:00.000");
  EXPECT_EQ(starts_of(s, export_files(s, 0, at("2026-12-15T10:59:00"), at("2026-12-15T11:01:00"))),
            (std::vector<std::string>{"2026-12-15T10:00:00.000", "2026-12-15T11:00:00.000"}));
  EXPECT_TRUE(sessions_between(sessions, at("2026-12-15T12:00:00"), at("2026-12-15T13:00:00"))
                  .files.empty());
}

TEST(ExportCommandLine, CameraList) {
  EXPECT_EQ(parse_camera_list("0,2"), (std::vector<int>{0, 2}));
  EXPECT_EQ(parse_camera_list("7"), (std::vector<int>{7}));
  for (const char* bad : {"", "a", "0,,2", "-1", "0,", ",1", "1 ,2", "1234"})
    EXPECT_FALSE(parse_camera_list(bad)) << bad;
}

}  // namespace
}  // namespace orvanta::test
