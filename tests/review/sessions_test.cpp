// SPDX-License-Identifier: GPL-2.0-or-later
// Sessions from a folder's files and the session's timeline: tables of names and start times.
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "review/sessions.h"

namespace orvanta::test {
namespace {

// A readable file of camera `cam` from `start` (seconds) for `length` seconds.
RecordingFile file(int cam, double start, double length, bool readable = true) {
  RecordingFile f;
  f.cam = cam;
  f.start_ms = static_cast<std::int64_t>(start * 1000);
  f.duration_ms = readable ? static_cast<std::int64_t>(length * 1000) : 0;
  f.readable = readable;
  f.bytes = 1000;
  f.path = "cam" + std::to_string(cam) + "_" + std::to_string(f.start_ms) + ".mp4";
  return f;
}

// The same, for a file that says its session began at `session` (seconds).
RecordingFile tagged(RecordingFile f, double session) {
  f.session_ms = static_cast<std::int64_t>(session * 1000);
  return f;
}

struct GroupCase {
  const char* name;
  std::vector<RecordingFile> files;
  // Per session: start, end (seconds) and cameras.
  std::vector<std::tuple<double, double, std::vector<int>>> sessions;
};

class SessionGrouping : public ::testing::TestWithParam<GroupCase> {};

TEST_P(SessionGrouping, Sessions) {
  const GroupCase& c = GetParam();
  const std::vector<Session> sessions = group_sessions(c.files);
  ASSERT_EQ(sessions.size(), c.sessions.size());
  for (size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sessions[i].start_ms, static_cast<std::int64_t>(std::get<0>(c.sessions[i]) * 1000));
    EXPECT_EQ(sessions[i].end_ms, static_cast<std::int64_t>(std::get<1>(c.sessions[i]) * 1000));
    EXPECT_EQ(sessions[i].cams, std::get<2>(c.sessions[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionGrouping,
    ::testing::Values(
        GroupCase{"Empty", {}, {}},
        // Two cameras, chunks of 300 s; the second camera's first frame 0.03 s later.
        GroupCase{"TwoCamerasInChunks",
                  {file(0, 0, 300), file(0, 300, 300), file(2, 0.03, 300), file(2, 300.03, 120)},
                  {{0, 600, {0, 2}}}},
        // Listed in any order: the same.
        GroupCase{"AnyOrder",
                  {file(2, 300.03, 120), file(0, 300, 300), file(2, 0.03, 300), file(0, 0, 300)},
                  {{0, 600, {0, 2}}}},
        // Stop, then start again a minute later: two sessions.
        GroupCase{"PauseMakesANewSession",
                  {file(0, 0, 60), file(1, 0, 60), file(0, 120, 30)},
                  {{0, 60, {0, 1}}, {120, 150, {0}}}},
        // Within the gap (a start right after a stop) stays one session.
        GroupCase{"ShortGapStaysOneSession", {file(0, 0, 60), file(0, 62, 10)}, {{0, 72, {0}}}},
        // A camera that joined late (a refresh) belongs to the session it falls in.
        GroupCase{"LateCamera", {file(0, 0, 300), file(5, 200, 50)}, {{0, 300, {0, 5}}}},
        // Recorded continuously: back to back, yet two sessions by what the files say; the
        // cameras of one session, started a slot apart, say times a slot apart.
        GroupCase{"BackToBackSessionsByTheirTags",
                  {tagged(file(0, 1000, 60), 1000), tagged(file(1, 1000.03, 60), 1000.05),
                   tagged(file(0, 1060, 60), 1060), tagged(file(1, 1060.05, 60), 1060.05)},
                  {{1000, 1060.03, {0, 1}}, {1060, 1120.05, {0, 1}}}},
        // A camera whose recording began later, while the others still recorded, joins them.
        GroupCase{"LaterStartWhileOthersRecordJoins",
                  {tagged(file(0, 1000, 60), 1000), tagged(file(2, 1010, 20), 1010)},
                  {{1000, 1060, {0, 2}}}},
        // Chunks of one session say the same time however long the session runs.
        GroupCase{"ChunksOfATaggedSessionStayTogether",
                  {tagged(file(0, 1000, 300), 1000), tagged(file(0, 1300, 300), 1000)},
                  {{1000, 1600, {0}}}},
        // An unreadable file has no length but keeps its place.
        GroupCase{"UnreadableFile",
                  {file(0, 0, 60), file(1, 0, 0, false), file(0, 600, 5, false)},
                  {{0, 60, {0, 1}}, {600, 600, {0}}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct LocateCase {
  const char* name;
  int cam;
  double t;       // seconds
  int file;       // index into the session's files (sorted by start, then camera), -1: none
  double offset;  // seconds into it
};

class Timeline : public ::testing::TestWithParam<LocateCase> {};

TEST_P(Timeline, Locate) {
  // Files by start: 0 cam0 [0,300)  1 cam1 [0.04,200.04)  2 cam1 unreadable at 250
  //                 3 cam0 [300,400)  4 cam1 [320, 400)
  const Session session =
      group_sessions({file(0, 0, 300), file(1, 0.04, 200), file(1, 250, 0, false),
                      file(0, 300, 100), file(1, 320, 80)})
          .front();
  const LocateCase& c = GetParam();
  const Position at = locate(session, c.cam, std::llround(c.t * 1000));
  EXPECT_EQ(at.file, c.file);
  if (c.file >= 0) {
    EXPECT_EQ(at.offset_ms, std::llround(c.offset * 1000));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Timeline,
    ::testing::Values(LocateCase{"Start", 0, 0, 0, 0},
                      LocateCase{"BeforeTheCamerasFirstFrame", 1, 0.02, -1, 0},
                      LocateCase{"CamerasFirstFrame", 1, 0.04, 1, 0},
                      LocateCase{"LastMillisecondOfAChunk", 0, 299.999, 0, 299.999},
                      LocateCase{"ChunkBoundaryIsTheNextChunk", 0, 300, 3, 0},
                      LocateCase{"GapBetweenFiles", 1, 220, -1, 0},
                      LocateCase{"UnreadableStandsUntilTheNextFile", 1, 300, 2, 50},
                      LocateCase{"NextFileEndsTheUnreadable", 1, 320, 4, 0},
                      LocateCase{"LastFrameStaysAfterAFileEnds", 1, 200.5, 1, 199.999},
                      LocateCase{"LastFrameAtTheSessionsEnd", 0, 400, 3, 99.999},
                      LocateCase{"AfterTheEnd", 0, 401, -1, 0},
                      LocateCase{"CameraNotInSession", 3, 10, -1, 0}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The session's end, and a real gap in the middle: files by start, then camera:
// 0 cam0 [0,100)  1 cam1 [0,40)  2 cam2 [0,90)  3 cam1 [42,98.5)
class SessionEnd : public ::testing::TestWithParam<LocateCase> {};

TEST_P(SessionEnd, Locate) {
  const Session session =
      group_sessions({file(0, 0, 100), file(1, 0, 40), file(1, 42, 56.5), file(2, 0, 90)}).front();
  const LocateCase& c = GetParam();
  const Position at = locate(session, c.cam, std::llround(c.t * 1000));
  EXPECT_EQ(at.file, c.file);
  if (c.file >= 0) {
    EXPECT_EQ(at.offset_ms, std::llround(c.offset * 1000));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionEnd,
    ::testing::Values(
        // Camera 1's last file ends 1.5 s before the session: its last frame stays to the end.
        LocateCase{"StoppedWithTheOthersHoldsToTheEnd", 1, 99.9, 3, 56.499},
        LocateCase{"AtTheSessionsLastMoment", 1, 100, 3, 56.499},
        LocateCase{"LongestCameraAtTheEnd", 0, 100, 0, 99.999},
        // Two seconds without a file in the middle: "No recording" after the usual hold.
        LocateCase{"HoldAtAGapInTheMiddle", 1, 40.5, 1, 39.999},
        LocateCase{"GapInTheMiddleHasNoFile", 1, 41.5, -1, 0},
        // Camera 2 ended 10 s before the others: no picture at the end.
        LocateCase{"EarlyStopHoldsOnlyASecond", 2, 90.5, 2, 89.999},
        LocateCase{"EarlyStopHasNoFileAtTheEnd", 2, 100, -1, 0}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Timeline, FrameFloorSnapsToTheFrameGrid) {
  const Session session = group_sessions({file(0, 10, 60)}).front();
  EXPECT_EQ(frame_floor(session.start_ms, 10000, 20), 10000);
  EXPECT_EQ(frame_floor(session.start_ms, 10049, 20), 10000);
  EXPECT_EQ(frame_floor(session.start_ms, 10050, 20), 10050);
  EXPECT_EQ(frame_floor(session.start_ms, 10101, 20), 10100);
}

// Each session keeps each camera's caption from the first of its files that says one; a
// caption does not leak into the next session, nor to another camera.
TEST(SessionCaptions, FromTheFirstFileThatSaysOne) {
  const auto captioned = [](RecordingFile f, const char* caption) {
    f.caption = caption;
    return f;
  };
  const std::vector<Session> sessions = group_sessions({
      file(0, 0, 60),
      captioned(file(0, 60, 60), "Door"),
      captioned(file(0, 120, 60), "Door, renamed"),
      file(1, 0, 180),
      captioned(file(0, 500, 60), "Garage"),
      file(1, 500, 60),
  });
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].captions, (std::map<int, std::string>{{0, "Door"}}));
  EXPECT_EQ(sessions[1].captions, (std::map<int, std::string>{{0, "Garage"}}));
}

// Several folders on one timeline: a table of the recordings folder's and a second folder's
// files, and the sessions shown.
struct MergeCase {
  const char* name;
  std::vector<RecordingFile> here;    // the recordings folder's files
  std::vector<RecordingFile> garage;  // another folder's
  struct Shown {
    double start, end;  // seconds
    // Per track: the folder, the camera and the label; "": none (a camera of the recordings
    // folder alone, without a caption, is named as ever).
    std::map<int, std::tuple<int, int, std::string>> tracks;
  };
  std::vector<Shown> sessions;
};

class FolderMerge : public ::testing::TestWithParam<MergeCase> {};

RecordingFile captioned(RecordingFile f, const char* caption) {
  f.caption = caption;
  return f;
}

TEST_P(FolderMerge, Sessions) {
  const MergeCase& c = GetParam();
  // Each folder's files have paths of their own.
  std::vector<RecordingFile> garage = c.garage;
  for (RecordingFile& f : garage) f.path = "garage/" + f.path;
  const std::vector<Session> sessions =
      merge_folders({{"recordings", group_sessions(c.here)}, {"garage", group_sessions(garage)}});
  ASSERT_EQ(sessions.size(), c.sessions.size());
  for (size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(i);
    const Session& s = sessions[i];
    const MergeCase::Shown& want = c.sessions[i];
    EXPECT_EQ(s.start_ms, static_cast<std::int64_t>(want.start * 1000));
    EXPECT_EQ(s.end_ms, static_cast<std::int64_t>(want.end * 1000));
    std::vector<int> tracks;
    for (const auto& [track, from] : want.tracks) {
      SCOPED_TRACE(track);
      tracks.push_back(track);
      const Track got = track_of(s, track);
      EXPECT_EQ(got.folder, std::get<0>(from));
      EXPECT_EQ(got.cam, std::get<1>(from));
      const auto label = s.captions.find(track);
      if (std::get<2>(from).empty()) {
        EXPECT_EQ(label, s.captions.end());
      } else {
        ASSERT_NE(label, s.captions.end());
        EXPECT_EQ(label->second, std::get<2>(from));
      }
      // The track plays its own folder's files only, and each of them.
      for (const RecordingFile& f : s.files) {
        if (f.cam != track) continue;
        EXPECT_EQ(f.path.rfind("garage/", 0) == 0, got.folder == 1) << f.path;
        const Position at = locate(s, track, f.start_ms + 10);
        ASSERT_GE(at.file, 0);
        EXPECT_EQ(s.files[static_cast<size_t>(at.file)].path, f.path);
      }
    }
    EXPECT_EQ(s.cams, tracks);
    EXPECT_EQ(
        std::accumulate(s.files.begin(), s.files.end(), std::uint64_t{0},
                        [](std::uint64_t sum, const RecordingFile& f) { return sum + f.bytes; }),
        s.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderMerge,
    ::testing::Values(
        // Nothing from elsewhere: the recordings folder's sessions as they always were.
        MergeCase{"RecordingsFolderAlone",
                  {captioned(file(0, 0, 60), "Door"), file(2, 0, 60), file(0, 500, 60)},
                  {},
                  {{0, 60, {{0, {0, 0, "Door"}}, {2, {0, 2, ""}}}}, {500, 560, {{0, {0, 0, ""}}}}}},
        // Two machines recording at once, each its camera 0: one session, two tracks.
        MergeCase{"SameCameraNumberInTwoFolders",
                  {captioned(file(0, 100, 300), "Door"), file(0, 400, 100)},
                  {captioned(file(0, 102, 300), "Gate"), captioned(file(1, 102, 300), "Yard")},
                  {{100,
                    500,
                    {{0, {0, 0, "recordings \u00B7 Door"}},
                     {1, {1, 0, "garage \u00B7 Gate"}},
                     {2, {1, 1, "garage \u00B7 Yard"}}}}}},
        // Apart in time: apart on screen; the other folder's session still says its folder,
        // a camera without a caption by its number.
        MergeCase{
            "SessionsApartInTime",
            {captioned(file(0, 0, 60), "Door")},
            {file(3, 100, 60)},
            {{0, 60, {{0, {0, 0, "Door"}}}}, {100, 160, {{0, {1, 3, "garage \u00B7 Cam 3"}}}}}},
        // One ending as the other begins does not overlap.
        MergeCase{"TouchingIsNotOverlapping",
                  {file(0, 0, 60)},
                  {file(0, 60, 60)},
                  {{0, 60, {{0, {0, 0, ""}}}}, {60, 120, {{0, {1, 0, "garage \u00B7 Cam 0"}}}}}},
        // Two sessions here, both overlapping one there: all one session; the recordings
        // folder's cameras keep their numbers, the other's come after the highest.
        MergeCase{"JoinedThroughTheOtherFolder",
                  {file(4, 0, 60), file(1, 200, 60)},
                  {file(1, 30, 200)},
                  {{0,
                    260,
                    {{1, {0, 1, "recordings \u00B7 Cam 1"}},
                     {4, {0, 4, "recordings \u00B7 Cam 4"}},
                     {5, {1, 1, "garage \u00B7 Cam 1"}}}}}},
        // The other folder alone.
        MergeCase{
            "OtherFolderAlone",
            {},
            {file(0, 0, 60), file(2, 0, 60)},
            {{0, 60, {{0, {1, 0, "garage \u00B7 Cam 0"}}, {1, {1, 2, "garage \u00B7 Cam 2"}}}}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(FolderNames, AsShortAsTellsThemApart) {
  const struct {
    std::vector<std::string> paths;
    std::vector<std::string> names;
  } cases[] = {
      {{"recordings", "/mnt/share/garage"}, {"recordings", "garage"}},
      {{"/a/rec", "/b/rec/", "/m/garage"}, {"a/rec", "b/rec", "garage"}},
      {{"recordings", "/srv/x/recordings", "/srv/y/recordings"},
       {"recordings", "x/recordings", "y/recordings"}},
      {{"/"}, {"/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_names(c.paths), c.names);
}

}  // namespace
}  // namespace orvanta::test
