// SPDX-License-Identifier: GPL-2.0-or-later
#include <algorithm>
#include <chrono>
#include <thread>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include "mp4/finalise.h"
#include "review/recording_files.h"
#include "session/recording_session.h"
#include "support/small_disk.h"
#include "support/video_probe.h"
#include "ui_fixture.h"
#include "ui_main/camera_widget.h"
#include "ui_main/elided_label.h"
#include "ui_main/main_window.h"
#include "ui_main/settings_dialog.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RecordingControl : public test::UiTest {
 protected:
  // Free-running cameras give many frames at one reading of the fake clock. Where it matters
  // which of them a file holds (at a chunk's end, say), `frame_by_frame` makes each camera
  // deliver only the frames that tick_all asks for: one each step (discovery reads none).
  std::unique_ptr<MainWindow> window_with_cameras(int count, bool frame_by_frame = false) {
    frame_by_frame_ = frame_by_frame;
    for (int i = 0; i < count; ++i) {
      test::FakeDevice device;
      device.width = 160;
      device.height = 120;
      if (frame_by_frame) device.frames_allowed = 0;
      rig.add(i, device);
    }
    auto window = test::searched_window(rig.factory(), clock);
    window_ = window.get();
    // Shown, as users see it: the grid's scroll area lays the tiles out only then, and a
    // click lands on a button only where the button really is.
    window->show();
    return window;
  }
  void press_record(MainWindow& window) { QTest::mouseClick(window.btn_record, Qt::LeftButton); }
  // The clock moves on, then every tile shows a frame read after the move. Frames reach the
  // recorders from the capture threads, stamped when read, so each step leaves a frame at the
  // new time in every file.
  void tick_all(MainWindow& window, std::chrono::seconds step = 0s) {
    clock->advance(step);
    for (CameraWidget* tile : window.camera_widgets) {
      if (frame_by_frame_) {
        rig.allow(tile->cam_index(), 1);
        test::tick(*tile);
      } else {
        test::tick_fresh(*tile, rig);
      }
    }
  }
  // Waits until every recorder has written what it was handed.
  void settle(MainWindow& window) {
    for (CameraWidget* tile : window.camera_widgets)
      if (CameraRecorder* recorder = tile->recorder()) recorder->flush();
  }
  // The files as they are once finished chunks have been rewritten as plain MP4 (in the
  // background; its hidden part file would show in the listing meanwhile).
  std::vector<fs::path> recordings(const char* folder = "recordings") const {
    if (window_) window_->wait_for_finalising();
    return dir.recordings(folder);
  }
  bool frame_by_frame_ = false;
  QPointer<MainWindow> window_;  // null once the test destroyed it
};

TEST_F(RecordingControl, StartWithNoTilesChangesOnlyTheButtonAndStatus) {
  auto window = window_with_cameras(0);
  press_record(*window);
  EXPECT_EQ(window->btn_record->text(), "Stop Recording");
  EXPECT_EQ(window->status_label->text(), "Not recording: no cameras");
  press_record(*window);
  EXPECT_EQ(window->btn_record->text(), "Start Recording");
  EXPECT_EQ(window->status_label->text(), "Ready");
  EXPECT_FALSE(fs::exists("recordings"));
}

// --record: the session starts once the first search has laid out the tiles, as if the
// button had been pressed then; a later Refresh starts none.
TEST_F(RecordingControl, RecordWhenFoundStartsOnceTheFirstSearchIsDone) {
  test::FakeDevice small;
  small.width = 160;
  small.height = 120;
  for (int i = 0; i < 2; ++i) rig.add(i, small);
  auto window = std::make_unique<MainWindow>(rig.factory(), clock);
  window->record_when_found();
  EXPECT_FALSE(window->btn_record->isChecked()) << "no tiles yet";
  test::wait_for_search(*window);
  EXPECT_TRUE(window->btn_record->isChecked());
  EXPECT_EQ(window->btn_record->text(), "Stop Recording");
  EXPECT_TRUE(window->status_label->text().startsWith("Recording... "));
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  for (CameraWidget* tile : window->camera_widgets) EXPECT_TRUE(tile->is_recording());

  window->btn_record->click();
  window->refresh_cameras();
  test::wait_for_search(*window);
  EXPECT_FALSE(window->btn_record->isChecked());
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  for (CameraWidget* tile : window->camera_widgets) EXPECT_FALSE(tile->is_recording());
}

// The start at login (--record --minimized): nobody is there to press the button again, so
// the session limit begins the next session instead of ending recording, whatever "Record
// continuously" says. A start by the button afterwards keeps the setting's way.
TEST_F(RecordingControl, RecordWhenFoundUntilStoppedGoesOnPastTheSessionLimit) {
  test::write_text("settings.json", R"({"max_record_minutes": 1, "record_chunk_minutes": 5})");
  test::FakeDevice small;
  small.width = 160;
  small.height = 120;
  rig.add(0, small);
  auto window = std::make_unique<MainWindow>(rig.factory(), clock);
  window_ = window.get();
  window->record_when_found(/*until_stopped=*/true);
  test::wait_for_search(*window);
  ASSERT_EQ(window->camera_widgets.size(), 1u);
  CameraWidget* tile = window->camera_widgets[0];
  const auto status = [&] { return test::part<QLabel>(*tile, "debug")->text(); };
  tick_all(*window);
  for (int i = 0; i < 5; ++i) tick_all(*window, 30s);  // 2½ sessions
  EXPECT_TRUE(tile->is_recording());
  EXPECT_TRUE(window->btn_record->isChecked());
  EXPECT_TRUE(window->status_label->text().startsWith("Recording... "))
      << window->status_label->text().toStdString();
  EXPECT_EQ(status(), "");
  press_record(*window);
  EXPECT_GE(recordings().size(), 3u) << "one file a session";

  press_record(*window);
  tick_all(*window);
  for (int i = 0; i < 3; ++i) tick_all(*window, 30s);
  EXPECT_EQ(status(), "Recording ended: session limit reached");
  EXPECT_FALSE(window->btn_record->isChecked());
}

// Keeping the days: starting to record starts the disk keeper, whose first look deletes the
// recordings that are too old, and no other file; the header says so.
TEST_F(RecordingControl, RecordingDeletesWhatIsOlderThanTheDaysKeptAndSaysSo) {
  test::write_text("settings.json", R"({"keep_days": 30})");
  fs::create_directories("recordings");
  test::write_text("recordings/cam5_20261101_080000.mp4", "44 days old");
  test::write_text("recordings/cam5_20261201_080000.mp4", "14 days old");
  test::write_text("recordings/cam5_20261101_080000.txt", "not a recording");
  auto window = window_with_cameras(1);
  auto* label = test::part<ElidedLabel>(*window, "purge_label");
  EXPECT_TRUE(label->isHidden());
  press_record(*window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !label->text().isEmpty(); }, 10000));
  EXPECT_EQ(label->text(), "Deleted recordings before 1 Dec 08:00, older than 30 days");
  EXPECT_FALSE(label->isHidden());
  EXPECT_FALSE(fs::exists("recordings/cam5_20261101_080000.mp4"));
  EXPECT_TRUE(fs::exists("recordings/cam5_20261201_080000.mp4"));
  EXPECT_TRUE(fs::exists("recordings/cam5_20261101_080000.txt"));
  press_record(*window);
}

TEST_F(RecordingControl, EveryTileRecordsOneFinishedFilePerChunkBegun) {
  auto window = window_with_cameras(2, true);
  press_record(*window);
  for (CameraWidget* tile : window->camera_widgets) EXPECT_TRUE(tile->is_recording());
  tick_all(*window);
  for (int i = 0; i < 6; ++i) tick_all(*window, 1min);  // past one 5-minute chunk
  press_record(*window);
  for (CameraWidget* tile : window->camera_widgets) EXPECT_FALSE(tile->is_recording());

  const auto files = recordings();
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].filename(), "cam0_20261215_101500.mp4");
  EXPECT_EQ(files[1].filename(), "cam0_20261215_102000.mp4");
  EXPECT_EQ(files[2].filename(), "cam1_20261215_101500.mp4");
  EXPECT_EQ(files[3].filename(), "cam1_20261215_102000.mp4");
  // Frames at minutes 0..4 fill the first chunk, each shown for a second in 20 pictures,
  // then its "No signal" picture in one; the one at 5 begins the second, the one at 6 ends it.
  EXPECT_EQ(test::decode_frames(files[0].string()).size(), 5u * 21);
  EXPECT_EQ(test::decode_frames(files[1].string()).size(), 21u + 1);
  // Each file keeps its camera's caption, through the rewrite that finished it.
  EXPECT_EQ(probe_recording(files[1].string()).caption, "Cam 0");
  EXPECT_EQ(probe_recording(files[2].string()).caption, "Cam 1");
  if (auto probe = test::ffprobe(files[3].string())) {
    EXPECT_TRUE(probe->clean);
    EXPECT_EQ(probe->codec, "mpeg4");
    EXPECT_EQ(probe->width, 160);
  }
}

TEST_F(RecordingControl, SettingsChangedMidSessionApplyFromTheNextStart) {
  auto window = window_with_cameras(1, true);
  press_record(*window);
  test::change_settings(*window, [](AppSettings& s) {
    s.chunk_minutes = 1;
    s.save_path = "later";
  });
  tick_all(*window);
  for (int i = 0; i < 2; ++i) tick_all(*window, 1min);
  press_record(*window);
  EXPECT_EQ(recordings().size(), 1u);  // still 5-minute chunks into "recordings"
  EXPECT_FALSE(fs::exists("later"));

  press_record(*window);
  EXPECT_EQ(window->camera_widgets[0]->recorder()->chunk_minutes, 1);
  tick_all(*window);
  for (int i = 0; i < 2; ++i) tick_all(*window, 1min);
  press_record(*window);
  // The frames at 0, 1 and 2 minutes each begin a one-minute chunk.
  EXPECT_EQ(recordings("later").size(), 3u);
}

// Refresh while recording finishes every file at the click and goes on recording the cameras
// it finds, a camera found anew among them, each in new files; the button and the header
// agree all along.
TEST_F(RecordingControl, RefreshWhileRecordingGoesOnRecordingInNewFiles) {
  auto window = window_with_cameras(1);
  press_record(*window);
  tick_all(*window);
  tick_all(*window, 1s);
  test::FakeDevice added;
  added.width = 160;
  added.height = 120;
  rig.add(3, added);
  window->refresh_cameras();
  // The search's text stays until its tiles record, whatever the clock's tick says.
  window->show_elapsed();
  EXPECT_EQ(window->status_label->text(), "Searching for cameras...");
  test::wait_for_search(*window);
  // The file of before the click comes first by its name (the new tiles may have begun theirs,
  // named a second later, by now). Finished and readable: a frame shown for its second, then
  // the frame read a second later, as the grid was refreshed, for its one slot.
  const auto listed = recordings();
  ASSERT_FALSE(listed.empty());
  const fs::path finished = listed[0];
  EXPECT_EQ(test::decode_frames(finished.string()).size(), 21u);
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  for (CameraWidget* tile : window->camera_widgets)
    EXPECT_TRUE(tile->is_recording()) << tile->cam_index();
  EXPECT_EQ(window->btn_record->text(), "Stop Recording");
  EXPECT_TRUE(window->status_label->text().startsWith("Recording... 00:00:01"))
      << window->status_label->text().toStdString();
  QLabel* mark = test::part<QLabel>(*window->camera_widgets[1], "rec_mark");
  EXPECT_TRUE(mark->text().contains("REC 00:00:01")) << mark->text().toStdString();

  tick_all(*window);
  tick_all(*window, 1s);
  press_record(*window);
  EXPECT_EQ(window->btn_record->text(), "Start Recording");
  EXPECT_EQ(window->status_label->text(), "Ready");
  const auto files = recordings();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], finished);
  for (const fs::path& file : {files[1], files[2]}) {
    const auto probe = test::ffprobe(file.string());
    ASSERT_TRUE(probe.has_value()) << file;
    EXPECT_TRUE(probe->clean) << file;
    EXPECT_EQ(probe->frames, 21) << file;
  }
  EXPECT_NE(files[2].filename().string().find("cam3_"), std::string::npos) << files[2];
}

TEST_F(RecordingControl, FolderThatCannotBeCreatedIsShownOnTheTile) {
  auto window = window_with_cameras(1);
  test::write_text("blocker", "a file where the folder should be");
  test::change_settings(*window, [&](AppSettings& s) { s.save_path = "blocker/recordings"; });
  press_record(*window);
  CameraWidget* tile = window->camera_widgets[0];
  QLabel* status = test::part<QLabel>(*tile, "debug");
  EXPECT_FALSE(tile->is_recording());
  EXPECT_EQ(status->text(), "Cannot record: folder \"" +
                                QDir::current().absoluteFilePath("blocker/recordings") +
                                "\" could not be created");
  EXPECT_EQ(window->status_label->text(), "Not recording: recording failed");
  // A camera that stops delivering explains more than the recording does.
  rig.unplug(0);
  EXPECT_TRUE(test::eventually([&] {
    tile->grab_frame();
    return status->text() == "Frame grab failed";
  })) << status->text().toStdString();
  rig.add(0);
  press_record(*window);
  QTest::mouseClick(test::part<QPushButton>(*tile, "btn_toggle"), Qt::LeftButton);
  QTest::mouseClick(test::part<QPushButton>(*tile, "btn_toggle"), Qt::LeftButton);
  EXPECT_EQ(status->text(), "Camera enabled")
      << "the failure went with the session that did not start";
}

TEST_F(RecordingControl, RecordingFailureShowsWhileItLastsAndTheHeaderFollows) {
  auto window = window_with_cameras(2);
  for (int cam : {0, 1}) rig.stall(cam);  // no first file made before the folder goes
  press_record(*window);
  EXPECT_TRUE(window->status_label->text().startsWith("Recording... "));
  CameraWidget* tile = window->camera_widgets[0];
  QLabel* status = test::part<QLabel>(*tile, "debug");
  QSignalSpy failed(tile, &CameraWidget::recording_failed);
  // The folder turns into a file: the first chunk's file cannot be written. The encoder
  // finds out on its thread; the tile says so at its next tick.
  fs::remove_all("recordings");
  test::write_text("recordings", "in the way");
  for (int cam : {0, 1}) rig.allow(cam, -1);
  tick_all(*window, 1s);
  settle(*window);
  tick_all(*window, 1s);
  EXPECT_TRUE(status->text().startsWith("Recording failed: ")) << status->text().toStdString();
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed.at(0).at(0).toString(), status->text());
  EXPECT_EQ(window->status_label->text(), "Not recording: recording failed");
  // The mark over the picture turns into the failure's sign, which tells why on hover.
  QLabel* mark = test::part<QLabel>(*tile, "rec_mark");
  EXPECT_TRUE(mark->isVisible());
  EXPECT_TRUE(mark->text().contains(QChar(0x26A0))) << mark->text().toStdString();
  EXPECT_FALSE(mark->text().contains("REC 00")) << mark->text().toStdString();
  EXPECT_EQ(mark->toolTip(), status->text());

  // The folder is back: a new file is tried a few seconds later and the old text goes.
  fs::remove("recordings");
  fs::create_directory("recordings");
  for (int i = 0; i < 6; ++i) {
    tick_all(*window, 1s);
    settle(*window);
  }
  tick_all(*window, 1s);
  EXPECT_EQ(status->text(), "");
  EXPECT_TRUE(window->status_label->text().startsWith("Recording... "));
  EXPECT_EQ(failed.count(), 1);
  EXPECT_FALSE(mark->text().contains(QChar(0x26A0))) << mark->text().toStdString();
  EXPECT_TRUE(mark->text().contains("REC ")) << mark->text().toStdString();
}

// The recordings disk is unmounted lazily while two cameras record: the folder is moved away
// and another made at its path, as the folder the disk was mounted over would be. Each tile
// says so within a second, then recording goes on in the folder at the path.
TEST_F(RecordingControl, RemovedDiskIsSaidOnEveryTileAndRecordingGoesOnAtThePath) {
  auto window = window_with_cameras(2);
  press_record(*window);
  for (int i = 0; i < 2; ++i) tick_all(*window, 1s);
  settle(*window);
  fs::rename("recordings", "detached");
  fs::create_directory("recordings");
  tick_all(*window, 1s);
  settle(*window);
  tick_all(*window);
  for (CameraWidget* tile : window->camera_widgets) {
    EXPECT_EQ(test::part<QLabel>(*tile, "debug")->text(),
              "Recording failed: the recordings disk was removed");
  }
  for (int i = 0; i < 4; ++i) {
    tick_all(*window, 1s);
    settle(*window);
  }
  tick_all(*window, 1s);
  for (CameraWidget* tile : window->camera_widgets)
    EXPECT_EQ(test::part<QLabel>(*tile, "debug")->text(), "");
  press_record(*window);
  EXPECT_EQ(recordings().size(), 2u);
  EXPECT_EQ(dir.recordings("detached").size(), 2u) << "the chunks cut off stay where they are";
}

// While a camera records, its picture carries a red "REC" mark with the time since the button
// was pressed, drawn over the picture (the frames stay as they were), and the header adds that
// time and the free space of the recordings' disk; both go with the recording.
TEST_F(RecordingControl, RecordingShowsOnEveryTileAndInTheHeaderWithItsTime) {
  auto window = window_with_cameras(2);
  QLabel* mark = test::part<QLabel>(*window->camera_widgets[1], "rec_mark");
  QLabel* picture = test::part<QLabel>(*window->camera_widgets[1], "video");
  EXPECT_FALSE(mark->isVisible());

  press_record(*window);
  EXPECT_TRUE(mark->isVisible());
  EXPECT_TRUE(mark->text().contains("REC 00:00:00")) << mark->text().toStdString();
  // Over the picture's bottom right corner, whole.
  EXPECT_EQ(mark->parentWidget(), picture);
  EXPECT_TRUE(picture->rect().contains(mark->geometry()));
  EXPECT_GT(mark->geometry().right(), picture->width() - 12);
  EXPECT_GT(mark->geometry().bottom(), picture->height() - 12);
  // The caption beside it, or over it when it would not fit beside it: whole either way, as
  // long as the picture is wider than the caption.
  auto* caption = test::part<ElidedLabel>(*window->camera_widgets[1], "label");
  for (const QString& text : {QString("Gate"), QString(36, 'W'), QString(200, 'W')}) {
    window->camera_widgets[1]->set_label(text);
    EXPECT_FALSE(caption->geometry().intersects(mark->geometry())) << text.size();
    EXPECT_TRUE(picture->rect().contains(caption->geometry())) << text.size();
    const bool fits = caption->fontMetrics().horizontalAdvance(text) < picture->width() - 20;
    EXPECT_EQ(caption->shown_text() == text, fits) << text.size();
  }

  clock->advance(751s);
  window->show_elapsed();
  EXPECT_TRUE(mark->text().contains("REC 00:12:31")) << mark->text().toStdString();
  // The free space comes from a thread of its own; the header shows it once it is in.
  const QRegularExpression header(
      QString::fromUtf8("^Recording\\.\\.\\. 00:12:31 \u00B7 [0-9]+(\\.[0-9])? [GM]B free$"));
  QTRY_VERIFY2(header.match(window->status_label->text()).hasMatch(),
               qPrintable(window->status_label->text()));

  press_record(*window);
  EXPECT_FALSE(mark->isVisible());
  EXPECT_EQ(window->status_label->text(), "Ready");
}

#if defined(__linux__)
TEST_F(RecordingControl, FileThatCannotBeWrittenIsShownOnTheTile) {
  auto window = window_with_cameras(1);
  test::change_settings(*window, [&](AppSettings& s) {
    s.save_path = "/proc";
  });  // exists, but takes no new files, not even from root
  press_record(*window);
  tick_all(*window, 1s);
  settle(*window);
  tick_all(*window, 1s);  // the tile hears of it with its next frame
  CameraWidget* tile = window->camera_widgets[0];
  EXPECT_TRUE(tile->is_recording());
  EXPECT_TRUE(test::part<QLabel>(*tile, "debug")->text().startsWith("Recording failed: "))
      << test::part<QLabel>(*tile, "debug")->text().toStdString();
}

// The recordings folder is taken away during a session, then given back: the tile says what
// happened and clears the failure once files are written again.
TEST_F(RecordingControl, TileClearsItsFailureOnceTheRecorderWritesAgain) {
  // Frame by frame: a free-running camera could have its first file made in the folder
  // before the test takes the folder away.
  auto window = window_with_cameras(1, true);
  fs::create_directories("blocked");
  test::change_settings(*window, [&](AppSettings& s) { s.save_path = "blocked"; });
  press_record(*window);
  CameraWidget* tile = window->camera_widgets[0];
  fs::remove("blocked");
  test::write_text("blocked", "in the way");
  tick_all(*window, 1s);
  settle(*window);
  tick_all(*window, 1s);
  EXPECT_TRUE(test::part<QLabel>(*tile, "debug")->text().startsWith("Recording failed: "))
      << test::part<QLabel>(*tile, "debug")->text().toStdString();
  fs::remove("blocked");
  for (int i = 0; i < 4; ++i) {
    tick_all(*window, 1s);
    settle(*window);
  }
  tick_all(*window, 1s);
  EXPECT_EQ(test::part<QLabel>(*tile, "debug")->text(), "");
  press_record(*window);
  EXPECT_EQ(recordings("blocked").size(), 1u);
}
#endif

// The limit's end reaches each tile at its next tick and the header once every tile has
// ended; the button is then ready for a new session with one click.
// "Burn date and time into the picture" puts the time at the top right of every frame, on a
// dark box, from the moment it is ticked; the recorded file, decoded again, carries it.
TEST_F(RecordingControl, TimestampTickedInTheSettingsIsInTheRecordedFrames) {
  test::FakeDevice device;  // 640 x 480, a mid-tone scene
  rig.add(0, device);
  auto window = test::searched_window(rig.factory(), clock);
  window_ = window.get();
  window->show();
  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
    EXPECT_EQ(dialog->check_timestamp->text(), "Burn date and time into the picture");
    EXPECT_FALSE(dialog->check_timestamp->isChecked());
    dialog->check_timestamp->setChecked(true);
    QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
  });
  QTest::mouseClick(window->btn_settings, Qt::LeftButton);
  EXPECT_TRUE(window->settings().burn_timestamp);
  EXPECT_NE(test::read_text("settings.json").find(R"("burn_timestamp": true)"), std::string::npos);

  press_record(*window);
  for (int i = 0; i < 3; ++i) tick_all(*window, 1s);
  settle(*window);
  press_record(*window);
  const auto files = recordings();
  ASSERT_EQ(files.size(), 1u);
  const auto frames = test::decode_frames(files[0].string());
  ASSERT_GE(frames.size(), 2u);
  const cv::Mat& frame = frames.back();
  cv::Mat gray;
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
  const double scene = cv::mean(gray(cv::Rect(200, 200, 200, 200)))[0];
  // Where the time goes: white letters on a box darker than the scene, as wide as the text.
  const std::string time = timestamp_text(clock->now());
  const cv::Point at = timestamp_origin(frame.size(), time);
  const cv::Rect corner(at.x, 0, frame.cols - at.x, at.y + 8);
  EXPECT_GT(cv::countNonZero(gray(corner) > scene + 80), 100) << "letters";
  EXPECT_GT(cv::countNonZero(gray(corner) < scene - 25), corner.area() / 3) << "dark box";
  // Between the caption and the time the scene is untouched.
  const cv::Rect between(300, 4, 60, 16);
  EXPECT_EQ(cv::countNonZero(cv::abs(gray(between) - scene) > 12), 0);
}

TEST_F(RecordingControl, SessionLimitEndsTheSessionOnTheTilesTheHeaderAndTheButton) {
  auto window = window_with_cameras(2, true);
  test::change_settings(*window, [&](AppSettings& s) { s.max_minutes = 1; });
  press_record(*window);
  tick_all(*window);
  tick_all(*window, 30s);  // frames at 0 s and 30 s
  clock->advance(30s);     // the clock is at the limit now; no frame has told the recorder
  EXPECT_TRUE(window->status_label->text().startsWith("Recording... "));
  CameraWidget* first = window->camera_widgets[0];
  CameraWidget* second = window->camera_widgets[1];
  const auto status = [](CameraWidget* tile) { return test::part<QLabel>(*tile, "debug")->text(); };

  const auto next_frame = [&](CameraWidget* tile) {
    rig.allow(tile->cam_index(), 1);
    test::tick(*tile);
  };
  next_frame(first);
  EXPECT_EQ(status(first), "Recording ended: session limit reached");
  EXPECT_FALSE(first->is_recording());
  EXPECT_EQ(first->record_state(), CameraWidget::RecordState::Ended);
  EXPECT_EQ(status(second), "");
  EXPECT_TRUE(window->status_label->text().startsWith("Recording... "))
      << "the second tile still records";
  EXPECT_TRUE(window->btn_record->isChecked());

  next_frame(second);
  EXPECT_EQ(status(second), "Recording ended: session limit reached");
  EXPECT_EQ(window->status_label->text(), "Recording ended: session limit reached");
  EXPECT_FALSE(window->btn_record->isChecked());
  EXPECT_EQ(window->btn_record->text(), "Start Recording");

  // Each file ends at the limit: the frames of 0 s and 30 s, each live for a second (20
  // pictures) and then marked "No signal" (one), the second's mark held until 60 s; the
  // frame at the limit is not in it.
  settle(*window);
  const auto files = recordings();
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) {
    EXPECT_EQ(test::decode_frames(file.string()).size(), 2u * 21);
    if (auto probe = test::ffprobe(file.string())) {
      EXPECT_NEAR(probe->duration, 60.0, 0.051);
    }
  }

  press_record(*window);
  EXPECT_EQ(window->btn_record->text(), "Stop Recording");
  EXPECT_TRUE(window->status_label->text().startsWith("Recording... "));
  for (CameraWidget* tile : window->camera_widgets) {
    EXPECT_TRUE(tile->is_recording());
    EXPECT_EQ(status(tile), "") << "the new session is not over";
  }
  tick_all(*window, 1s);
  press_record(*window);
  EXPECT_EQ(recordings().size(), 4u);
}

TEST_F(RecordingControl, SessionLimitOfZeroRecordsNothingAndSaysSo) {
  auto window = window_with_cameras(2);
  test::change_settings(*window, [&](AppSettings& s) { s.max_minutes = 0; });
  press_record(*window);
  EXPECT_EQ(window->status_label->text(), "Not recording: session limit is 0 minutes");
  EXPECT_FALSE(window->btn_record->isChecked());
  EXPECT_EQ(window->btn_record->text(), "Start Recording");
  for (CameraWidget* tile : window->camera_widgets) {
    EXPECT_FALSE(tile->is_recording());
    EXPECT_EQ(test::part<QLabel>(*tile, "debug")->text(),
              "Not recording: session limit is 0 minutes");
  }
  tick_all(*window, 1s);
  tick_all(*window, 1s);
  settle(*window);
  EXPECT_TRUE(recordings().empty());

  test::change_settings(*window, [&](AppSettings& s) { s.max_minutes = 60; });
  press_record(*window);
  EXPECT_TRUE(window->status_label->text().startsWith("Recording... "));
  EXPECT_EQ(test::part<QLabel>(*window->camera_widgets[0], "debug")->text(), "");
}

// A camera that was unplugged and came back is not failing any more: a later recording
// failure is what its line and the header say.
TEST_F(RecordingControl, RecoveredCameraLetsALaterRecordingFailureShow) {
  auto window = window_with_cameras(1);
  CameraWidget* tile = window->camera_widgets[0];
  QLabel* status = test::part<QLabel>(*tile, "debug");
  rig.unplug(0);
  ASSERT_TRUE(test::eventually([&] {
    tile->grab_frame();
    return status->text() == "Frame grab failed";
  }));
  test::FakeDevice device;
  device.width = 160;
  device.height = 120;
  rig.add(0, device);
  test::tick(*tile);
  EXPECT_EQ(status->text(), "");

  fs::create_directories("blocked");
  test::change_settings(*window, [&](AppSettings& s) { s.save_path = "blocked"; });
  rig.stall(0);  // no first file made in the folder before the test takes the folder away
  press_record(*window);
  fs::remove("blocked");
  test::write_text("blocked", "in the way");
  rig.allow(0, -1);
  tick_all(*window, 1s);
  settle(*window);
  tick_all(*window, 1s);
  EXPECT_TRUE(status->text().startsWith("Recording failed: ")) << status->text().toStdString();
  EXPECT_EQ(window->status_label->text(), "Not recording: recording failed");
}

TEST_F(RecordingControl, ClosingTheWindowWhileRecordingFinishesEveryFile) {
  auto window = window_with_cameras(2);
  press_record(*window);
  tick_all(*window);
  tick_all(*window, 1s);
  window.reset();
  const auto files = recordings();
  ASSERT_EQ(files.size(), 2u);
  // A frame shown for its second, then the one read as the window closed, for its slot.
  for (const auto& file : files) EXPECT_EQ(test::decode_frames(file.string()).size(), 21u);
}

// The window's thread busy for two seconds (a modal dialog, a slow repaint) costs the file
// nothing: the capture thread hands every frame to the recorder itself. On the real clock.
TEST_F(RecordingControl, GuiThreadBlockedForTwoSecondsCostsTheRecordingNoSlot) {
  test::FakeDevice device;
  device.width = 160;
  device.height = 120;
  rig.add(0, device);
  RecordingSession session(system_clock());
  CameraWidget tile(session.add_camera(0, rig.factory()), "Cam 0");
  ASSERT_TRUE(tile.open());
  session.start({"recordings", 5, 60});
  tile.show_recording();
  test::tick(tile);
  std::this_thread::sleep_for(2s);  // no tick, no event: the GUI thread is blocked
  session.stop();
  tile.show_recording();
  EXPECT_EQ(tile.recorder()->dropped_frames(), 0u);
  const auto files = recordings();
  ASSERT_EQ(files.size(), 1u);
  const auto frames = test::decode_frames(files[0].string());
  ASSERT_GE(frames.size(), 40u);
  // A 30 fps camera brings a new frame into nearly every 50 ms slot; a recording fed by the
  // blocked thread would hold one picture for all forty slots.
  int longest_hold = 1;
  for (size_t i = 1, hold = 1; i < frames.size(); ++i) {
    hold = test::read_number(frames[i]) == test::read_number(frames[i - 1]) ? hold + 1 : 1;
    longest_hold = std::max(longest_hold, static_cast<int>(hold));
  }
  EXPECT_LE(longest_hold, 3) << "slots in a row without a new frame";
}

// A finished chunk the disk has no room to rewrite: said in the header when it happens, as
// what it is (not "cannot read"), and finished once the next chunk is, the disk having room.
TEST_F(RecordingControl, ChunkWithoutRoomToFinishIsSaidAndFinishedLater) {
  test::SmallDisk disk(2 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  auto window = window_with_cameras(1);
  test::change_settings(*window,
                        [&](AppSettings& s) { s.save_path = (disk.path() / "rec").string(); });
  press_record(*window);
  for (int i = 0; i < 30; ++i) tick_all(*window, 1s);
  settle(*window);
  const auto files = dir.recordings(disk.path() / "rec");
  ASSERT_EQ(files.size(), 1u);
  const fs::path file = files[0];
  ASSERT_GT(fs::file_size(file), 32u << 10) << "too small to need more room than is left";
  disk.fill(12 << 10);  // room for the last fragment, not for a copy of the file
  press_record(*window);
  auto* label = test::part<ElidedLabel>(*window, "repair_label");
  const QString said = QString("Could not finish %1: disk full")
                           .arg(QString::fromStdString(file.filename().string()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() == said; }, 10000))
      << label->text().toStdString();
  EXPECT_FALSE(label->isHidden());
  EXPECT_TRUE(read_mp4_layout(file.string()).fragmented);

  disk.free();
  press_record(*window);
  tick_all(*window, 1s);
  tick_all(*window, 1s);
  press_record(*window);
  EXPECT_TRUE(QTest::qWaitFor([&] { return label->text().isEmpty(); }, 10000))
      << label->text().toStdString();
  EXPECT_TRUE(label->isHidden());
  window->wait_for_finalising();
  EXPECT_FALSE(read_mp4_layout(file.string()).fragmented);
  EXPECT_FALSE(test::decode_frames(file.string()).empty());
}

}  // namespace
}  // namespace orvanta
