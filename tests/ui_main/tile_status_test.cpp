// SPDX-License-Identifier: GPL-2.0-or-later
// The status line's choice among what the camera and the recording report at the same time.

#include <gtest/gtest.h>

#include "support/failure_words.h"
#include "ui_main/tile_status.h"

namespace orvanta {
namespace {

// Checks the two functions that put a camera's and a recording's state into words: status_text,
// which picks one line out of everything reported at once, and recording_tooltip. The small
// builders make a RecordStatus holding just the condition a case is about, and each table row
// pairs one with a CameraStatus and the exact text expected. Many rows set two conditions
// together, so the text shows which of them wins. An empty text means the status line has nothing
// to say.
RecordStatus recording() {
  RecordStatus r;
  r.recording = true;
  r.limit_minutes = 60;
  return r;
}
// Built on recording(), so the session still counts as under way beside the error.
// ErrorAfterTheSession clears that flag again and expects no text.
RecordStatus failing(const Failure& why) {
  RecordStatus r = recording();
  r.error = why;
  return r;
}
RecordStatus dropping(std::uint64_t dropped) {
  RecordStatus r = recording();
  r.dropped = dropped;
  return r;
}
// The recording flag is left at its default, as the session is over. The limit is a parameter
// because the words depend on it: 60 and 1 give "session limit reached", 0 gives "session limit is
// 0 minutes".
RecordStatus ended(int limit_minutes) {
  RecordStatus r;
  r.limit_ended = true;
  r.limit_minutes = limit_minutes;
  return r;
}
// The "x" is what the expected text quotes as the folder; the error code does not appear in it.
// This failure has its own field, apart from the error of a session.
RecordStatus folder_failed() {
  RecordStatus r;
  r.folder_error =
      Failure{FailureKind::RecordFolder, std::make_error_code(std::errc::not_a_directory), "x"};
  return r;
}

// The name also becomes the test's name through the lambda at the end of the table, so it must be
// unique and hold only letters and digits.
struct StatusCase {
  const char* name;
  CameraStatus camera;
  RecordStatus record;
  const char* shown;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusLine : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLine, ShowsTheMostImportantCurrentState) {
  EXPECT_EQ(status_text(GetParam().camera, GetParam().record).toStdString(), GetParam().shown);
}

// Read together, the rows fix an order: a camera that delivers nothing, then a reached limit ahead
// of a session's error, then either of those ahead of Disabled, then Disabled ahead of dropped
// frames, and dropped frames ahead of Enabled.
INSTANTIATE_TEST_SUITE_P(
    Pairs, StatusLine,
    ::testing::Values(
        StatusCase{"AllWell", CameraStatus::Quiet, {}, ""},
        StatusCase{"RecordingWell", CameraStatus::Quiet, recording(), ""},
        // A camera that delivers nothing explains everything else.
        StatusCase{"GrabFailedOverRecordingFailure", CameraStatus::GrabFailed, failing(DISK_FULL),
                   "Frame grab failed"},
        StatusCase{"NoFeedOverLimit", CameraStatus::NoFeed, ended(60), "No feed"},
        StatusCase{"UnpluggedOverRecordingFailure", CameraStatus::Unplugged, failing(DISK_FULL),
                   "Camera unplugged"},
        StatusCase{"OpenFailedOverFolder", CameraStatus::OpenFailed, folder_failed(),
                   "Failed to open camera"},
        // Once frames flow (Quiet) the recording's trouble shows.
        StatusCase{"RecordingFailure", CameraStatus::Quiet,
                   failing({FailureKind::DiskAlmostFull, {}, {}}),
                   "Recording failed: disk almost full"},
        // A reason without words of its own is a failure all the same.
        StatusCase{"RecordingFailureWithoutWords", CameraStatus::Quiet,
                   failing({FailureKind::System, wordless_error(5), {}}),
                   "Recording failed: error 5"},
        StatusCase{"RecordingFailureOverEnabledNews", CameraStatus::Enabled, failing(DISK_FULL),
                   "Recording failed: disk full"},
        StatusCase{"RecordingFailureOverDisabled", CameraStatus::Disabled, failing(DISK_FULL),
                   "Recording failed: disk full"},
        StatusCase{"FolderFailure", CameraStatus::Disabled, folder_failed(),
                   "Cannot record: folder \"x\" could not be created"},
        StatusCase{"LimitReached", CameraStatus::Quiet, ended(60),
                   "Recording ended: session limit reached"},
        StatusCase{"LimitOverDisabled", CameraStatus::Disabled, ended(1),
                   "Recording ended: session limit reached"},
        StatusCase{"LimitOfZero", CameraStatus::Quiet, ended(0),
                   "Not recording: session limit is 0 minutes"},
        // An error left from the session the limit ended is no longer what matters.
        StatusCase{"LimitOverStaleError", CameraStatus::Quiet,
                   [] {
                     RecordStatus r = ended(5);
                     // Limit flag and error are both set; the limit of 5 keeps the wording for
                     // zero minutes out of this case.
                     r.error = DISK_FULL;
                     return r;
                   }(),
                   "Recording ended: session limit reached"},
        StatusCase{"DisabledOverDropped", CameraStatus::Disabled, dropping(3), "Camera disabled"},
        StatusCase{"Dropped", CameraStatus::Quiet, dropping(3), "Recording: 3 frames dropped"},
        StatusCase{"OneDropped", CameraStatus::Quiet, dropping(1), "Recording: 1 frame dropped"},
        StatusCase{"DroppedOverEnabledNews", CameraStatus::Enabled, dropping(12),
                   "Recording: 12 frames dropped"},
        // Dropped frames of a session that is over are not news.
        StatusCase{"DroppedAfterTheSession", CameraStatus::Quiet,
                   [] {
                     RecordStatus r = dropping(4);
                     // The count of 4 stays, so only the cleared flag can explain the empty text.
                     r.recording = false;
                     return r;
                   }(),
                   ""},
        StatusCase{"ErrorAfterTheSession", CameraStatus::Quiet,
                   [] {
                     RecordStatus r = failing(DISK_FULL);
                     r.recording = false;
                     return r;
                   }(),
                   ""},
        StatusCase{"Enabled", CameraStatus::Enabled, {}, "Camera enabled"},
        StatusCase{"Disabled", CameraStatus::Disabled, recording(), "Camera disabled"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The tooltip of a recording under way says what records and what the camera lost.
TEST(RecordingTooltip, SaysWhatRecordsAndTheCamerasDropsInTheChunkAndTheSession) {
  struct Case {
    std::string encoder;
    std::uint64_t chunk, session;
    const char* shown;
  };
  // The empty encoder falls back to plain "Recording". A count of 1 gives "1 frame" and 0 or 2
  // give "frames", while 2 against 5 would show the chunk and session counts swapped.
  const Case cases[] = {
      {"", 0, 0, "Recording\nDropped by the camera: 0 frames in this chunk, 0 this session"},
      {"Recording with mpeg4", 1, 1,
       "Recording with mpeg4\nDropped by the camera: 1 frame in this chunk, 1 this session"},
      {"Recording with libx264", 2, 5,
       "Recording with libx264\nDropped by the camera: 2 frames in this chunk, 5 this session"},
  };
  for (const Case& c : cases) {
    RecordStatus r = recording();
    r.encoder_text = c.encoder;
    // These counts are separate from the dropped field, which feeds the status line.
    r.camera_dropped_chunk = c.chunk;
    r.camera_dropped_session = c.session;
    EXPECT_EQ(recording_tooltip(r).toStdString(), c.shown);
  }
}

}  // namespace
}  // namespace orvanta
