// SPDX-License-Identifier: GPL-2.0-or-later
// The Review window as a user meets it: the sessions of the recordings folder, then every
// camera of one session in step, with play, step, scrub, speed and one camera alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>

#include "activity/activity.h"
#include "chunk_files/chunk_names.h"
#include "recorder/recorder.h"
#include "review/folder_scan.h"
#include "ui_main/main_window.h"
#include "ui_main/ui_fixture.h"
#include "ui_review/export_dialog.h"
#include "ui_review/review_tile.h"
#include "ui_review/review_window.h"
#include "ui_review/session_player.h"
#include "ui_review/shown_number.h"
#include "ui_review/timeline_view.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class ReviewTest : public UiTest {
 protected:
  // Camera 0 for 65 s in chunks of a minute, dropping 2 frames in its first and 3 in its
  // second; camera 2 from 10 s to 30 s.
  void SetUp() override {
    auto rec_clock = std::make_shared<FakeClock>();
    CameraRecorder cam0(folder(), 0, 1, 60, "mp4v", 20.0, rec_clock);
    CameraRecorder cam2(folder(), 2, 1, 60, "mp4v", 20.0, rec_clock);
    cam0.start();
    for (int n = 0; n <= 65 * 20; ++n) {
      if (n == 10 * 20) cam2.start();
      if (n == 30 * 20) cam2.stop();
      FrameTiming timing;
      timing.sequence = n + (n > 500 ? 2 : 0) + (n > 1250 ? 3 : 0);
      timing.dropped = static_cast<std::uint64_t>(timing.sequence - n);
      cam0.write_frame(numbered_frame(n), rec_clock->steady(), timing);
      if (n >= 10 * 20 && n < 30 * 20) cam2.write_frame(numbered_frame(n));
      cam0.flush();
      cam2.flush();
      rec_clock->advance(milliseconds(50));
    }
    cam0.stop();
  }

  std::string folder() const { return (dir.path() / "recordings").string(); }

  std::unique_ptr<ReviewWindow> open_window() {
    return open_window(QString::fromStdString(folder()));
  }
  std::unique_ptr<ReviewWindow> open_window(const QString& recordings) {
    auto window = std::make_unique<ReviewWindow>(recordings, std::map<int, QString>{{0, "Door"}});
    QSignalSpy listed(window.get(), &ReviewWindow::sessions_listed);
    EXPECT_TRUE(listed.wait(10000));
    window->show();
    return window;
  }

  // The player of the window's only session, its pictures laid out.
  SessionPlayer* open_player(ReviewWindow& window) {
    window.open_session(0);
    SessionPlayer* player = window.player();
    EXPECT_NE(player, nullptr);
    QTest::qWait(50);
    return player;
  }

  static ReviewTile* tile(SessionPlayer& player, int cam) {
    for (ReviewTile* t : player.tiles())
      if (t->cam() == cam) return t;
    ADD_FAILURE() << "no tile for camera " << cam;
    return nullptr;
  }

  // Waits until camera `cam` shows the frame that begins at `frame_ms`.
  static bool shows(SessionPlayer& player, int cam, std::int64_t frame_ms) {
    return QTest::qWaitFor([&] { return tile(player, cam)->frame_ms() == frame_ms; }, 5000);
  }
};

TEST_F(ReviewTest, ListShowsTheSessionWithItsLengthCamerasAndSize) {
  auto window = open_window();
  auto* list = part<QTableWidget>(*window, "session_list");
  // Under its day; its activities counted once the timeline has read them (none here).
  ASSERT_EQ(list->rowCount(), 2);
  EXPECT_EQ(list->item(0, 0)->text(), "Tuesday 15 December 2026");
  EXPECT_EQ(list->item(1, 0)->text(), "2026-12-15 10:15:00");
  EXPECT_EQ(list->item(1, 1)->text(), "1:05");
  EXPECT_EQ(list->item(1, 2)->text(), "0, 2");
  EXPECT_TRUE(list->item(1, 3)->text().endsWith("kB") || list->item(1, 3)->text().endsWith("MB"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->item(1, 4)->text() == "0"; }, 5000))
      << list->item(1, 4)->text().toStdString();
  EXPECT_EQ(part<QLabel>(*window, "label_status")->text(),
            QString("1 session in %1").arg(QString::fromStdString(folder())));

  // A second Rescan before the first one's result was shown: the list ends as the folder is.
  QSignalSpy listed(window.get(), &ReviewWindow::sessions_listed);
  window->rescan();
  std::this_thread::sleep_for(milliseconds(300));  // the first scan's result waits in the queue
  window->rescan();
  ASSERT_TRUE(listed.wait(10000));
  QTest::qWait(300);
  EXPECT_EQ(list->rowCount(), 2);
  EXPECT_EQ(part<QLabel>(*window, "label_status")->text(),
            QString("1 session in %1").arg(QString::fromStdString(folder())));
}

// The folder as the settings usually hold it, relative to the working directory: the window
// names it in full, and so does an export's status, file by file.
TEST_F(ReviewTest, MessagesNameTheFoldersInFull) {
  auto window = open_window("recordings");
  const QString full = QDir::current().absoluteFilePath("recordings");
  EXPECT_EQ(part<QLabel>(*window, "label_status")->text(), "1 session in " + full);

  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  player->seek(player->session().start_ms + 12000);
  QTest::keyClick(player, Qt::Key_I);
  player->seek(player->session().start_ms + 13000);
  QTest::keyClick(player, Qt::Key_O);
  ExportDialog* dialog = window->open_export();
  ASSERT_TRUE(dialog);
  const QString exports = QDir::current().absoluteFilePath("exports");
  EXPECT_EQ(part<QLineEdit>(*dialog, "edit_folder")->text(), exports);
  QSignalSpy exported(dialog, &ExportDialog::exported);
  part<QPushButton>(*dialog, "btn_export")->click();
  ASSERT_TRUE(exported.wait(30000));
  const QStringList lines = dialog->status_text().split('\n');
  ASSERT_EQ(lines.size(), 3) << dialog->status_text().toStdString();
  EXPECT_EQ(lines[0], "Exported 2 files:");
  for (const QString& line : lines.mid(1))
    EXPECT_TRUE(line.startsWith(exports + "/export_cam")) << line.toStdString();
}

TEST_F(ReviewTest, EmptyFolderSaysSo) {
  fs::remove_all(folder());
  auto window = open_window();
  EXPECT_EQ(part<QTableWidget>(*window, "session_list")->rowCount(), 0);
  EXPECT_TRUE(part<QLabel>(*window, "label_status")->text().startsWith("No recordings in"));
}

TEST_F(ReviewTest, CamerasShowTheSameMomentAndACameraWithoutAFileSaysSo) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  const std::int64_t start = player->session().start_ms;
  EXPECT_EQ(tile(*player, 0)->findChild<QLabel*>("label")->text(), "Door");
  EXPECT_EQ(tile(*player, 2)->findChild<QLabel*>("label")->text(), "Cam 2");
  ASSERT_TRUE(shows(*player, 0, start));
  EXPECT_TRUE(QTest::qWaitFor([&] { return tile(*player, 2)->state_text() == "No recording"; }));
  EXPECT_EQ(number_on(*tile(*player, 0)), 0);

  player->seek(start + 15000);
  ASSERT_TRUE(shows(*player, 0, start + 15000));
  ASSERT_TRUE(shows(*player, 2, start + 15000));
  EXPECT_EQ(number_on(*tile(*player, 0)), 300);
  EXPECT_EQ(number_on(*tile(*player, 2)), 300);
  EXPECT_EQ(player->position_text(), "10:15:15.000");
}

// Four cameras started together, camera 0's first frame one frame before the others': the
// session opens where all four show a picture, not on camera 0's first frame alone.
TEST_F(ReviewTest, SessionOpensWhereEveryCameraShowsAPicture) {
  const std::string early = (dir.path() / "early").string();
  {
    auto rec_clock = std::make_shared<FakeClock>();
    std::vector<std::unique_ptr<CameraRecorder>> cams;
    for (int cam = 0; cam < 4; ++cam) {
      cams.push_back(std::make_unique<CameraRecorder>(early, cam, 1, 60, "mp4v", 20.0, rec_clock));
      cams.back()->start();
    }
    for (int n = 0; n < 40; ++n) {
      for (int cam = 0; cam < 4; ++cam) {
        if (cam == 0 || n > 0) cams[static_cast<size_t>(cam)]->write_frame(numbered_frame(n));
      }
      rec_clock->advance(milliseconds(50));
    }
  }
  ReviewWindow window(QString::fromStdString(early), {});
  QSignalSpy listed(&window, &ReviewWindow::sessions_listed);
  ASSERT_TRUE(listed.wait(10000));
  window.show();
  window.open_session(0);
  SessionPlayer* player = window.player();
  ASSERT_TRUE(player);
  const std::int64_t start = player->session().start_ms;
  EXPECT_EQ(player->position(), start + 50);
  for (int cam = 0; cam < 4; ++cam) {
    SCOPED_TRACE(cam);
    ASSERT_TRUE(shows(*player, cam, start + 50));
    EXPECT_EQ(number_on(*tile(*player, cam)), 1);
  }
}

// A stretch stored without signal: the tile says so instead of showing the file's picture,
// and the timeline names it where the strip would say recorded.
TEST_F(ReviewTest, AStretchWithoutSignalIsShownAsSuch) {
  const std::vector<RecordingFile> files = probe_folder(folder());
  ASSERT_FALSE(files.empty());
  std::int64_t start = files.front().start_ms;
  for (const RecordingFile& f : files) start = std::min(start, f.start_ms);
  std::string door;
  for (const RecordingFile& f : files)
    if (f.cam == 0 && f.start_ms == start) door = f.path;
  {
    std::ofstream out(activity_file_name(door), std::ios::binary);
    out << ACTIVITY_HEADER << no_signal_line({start + 20000, start + 35000});
  }
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  TimelineView* timeline = player->timeline();
  const auto tip_at = [&](std::int64_t t) {
    return timeline->tip_at(QPoint(timeline->x_of(t), timeline->lane_rect(0).center().y()));
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return tip_at(start + 27000).contains("No signal"); }));
  EXPECT_FALSE(tip_at(start + 15000).contains("No signal"));
  EXPECT_FALSE(tip_at(start + 40000).contains("No signal"));
  player->seek(start + 27000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return tile(*player, 0)->state_text() == "No signal"; }));
  EXPECT_EQ(tile(*player, 0)->frame_ms(), -1) << "no picture passes for this moment's";
  player->seek(start + 35000);
  EXPECT_TRUE(shows(*player, 0, start + 35000));
}

// Each camera's tooltip counts the frames it dropped over the session, from its files' timing.
TEST_F(ReviewTest, TheTimelineTellsTheFramesEachCameraDroppedInTheSession) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  TimelineView* timeline = player->timeline();
  const std::int64_t start = player->session().start_ms;
  const auto tip_of = [&](int lane) {
    return timeline
        ->tip_at(QPoint(timeline->x_of(start + 15000), timeline->lane_rect(lane).center().y()))
        .toStdString();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return tip_of(0).find("Dropped") != std::string::npos; }))
      << tip_of(0);
  EXPECT_NE(tip_of(0).find("Dropped by the camera: 5 frames in these recordings"), std::string::npos)
      << tip_of(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tip_of(1).find("Dropped") != std::string::npos; }));
  EXPECT_NE(tip_of(1).find("Dropped by the camera: 0 frames in these recordings"), std::string::npos)
      << tip_of(1);
}

TEST_F(ReviewTest, ArrowKeysStepOneFrameAndSpacePlays) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  const std::int64_t start = player->session().start_ms;
  player->seek(start + 20000);
  ASSERT_TRUE(shows(*player, 0, start + 20000));
  QTest::keyClick(player, Qt::Key_Right);
  EXPECT_TRUE(shows(*player, 0, start + 20050));
  EXPECT_TRUE(shows(*player, 2, start + 20050));
  QTest::keyClick(player, Qt::Key_Left);
  QTest::keyClick(player, Qt::Key_Left);
  EXPECT_TRUE(shows(*player, 0, start + 19950));
  EXPECT_EQ(number_on(*tile(*player, 0)), 399);

  QTest::keyClick(player, Qt::Key_Space);
  EXPECT_TRUE(player->playing());
  EXPECT_EQ(part<QPushButton>(*player, "btn_play")->text(), "Pause");
  EXPECT_TRUE(QTest::qWaitFor([&] { return tile(*player, 0)->frame_ms() > start + 20000; }));
  QTest::keyClick(player, Qt::Key_Space);
  EXPECT_FALSE(player->playing());
}

// The pictures, the timeline and the button follow the playhead's clock, and playing to the
// end stops on the last frame until Play starts over.
TEST_F(ReviewTest, PlayingToTheEndStopsOnTheLastFrame) {
  auto window = open_window();
  ASSERT_EQ(window->sessions().size(), 1u);
  SessionPlayer player(window->sessions().front(), {}, nullptr, clock);
  player.show();
  QTest::qWait(50);
  const std::int64_t start = player.session().start_ms;
  const std::int64_t end = player.session().end_ms;
  ASSERT_EQ(end - start, 65050);  // frames 0 to 1300, the last held one frame
  auto* button = part<QPushButton>(player, "btn_play");
  auto* timeline = part<TimelineView>(player, "timeline");

  player.seek(end - 1000);
  player.play();
  EXPECT_EQ(button->text(), "Pause");
  clock->advance(milliseconds(500));
  ASSERT_TRUE(shows(player, 0, start + 64550));
  EXPECT_EQ(number_on(*tile(player, 0)), 1291);
  EXPECT_EQ(timeline->position(), start + 64550);
  EXPECT_EQ(player.position_text(), "10:16:04.550");

  clock->advance(milliseconds(2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return button->text() == "Play"; }));
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.position(), end);
  EXPECT_EQ(timeline->position(), end);
  ASSERT_TRUE(shows(player, 0, start + 65000));
  EXPECT_EQ(number_on(*tile(player, 0)), 1300);
  clock->advance(milliseconds(5000));
  QTest::qWait(100);
  EXPECT_EQ(player.position(), end);

  button->click();
  EXPECT_TRUE(player.playing());
  EXPECT_EQ(player.position(), start);
  EXPECT_EQ(timeline->position(), start);
  EXPECT_TRUE(shows(player, 0, start));
}

// Across a chunk's end the camera never says "No recording": the boundary does not show.
TEST_F(ReviewTest, ChunkBoundaryIsInvisible) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  const std::int64_t start = player->session().start_ms;
  player->seek(start + 59900);
  ASSERT_TRUE(shows(*player, 0, start + 59900));
  for (int k = 1; k <= 4; ++k) {
    QTest::keyClick(player, Qt::Key_Right);
    EXPECT_TRUE(shows(*player, 0, start + 59900 + 50 * k)) << k;
    EXPECT_EQ(number_on(*tile(*player, 0)), 1198 + k);
  }
}

// A press on the timeline and a drag along it: the pictures go where the pointer is.
TEST_F(ReviewTest, DraggingOnTheTimelineMovesThePicturesWithIt) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  const std::int64_t start = player->session().start_ms;
  auto* timeline = part<TimelineView>(*player, "timeline");
  const QRect strip = timeline->lane_rect(1);
  const auto x_at = [&](int frame) { return timeline->x_of(start + frame * 50); };
  // The frame at the playhead: the one on show once the pictures have followed.
  const auto frame_at = [&] { return static_cast<int>((player->position() - start) / 50); };
  const auto on_show = [&] { return start + frame_at() * 50; };
  QTest::mousePress(timeline, Qt::LeftButton, {}, QPoint(x_at(100), strip.center().y()));
  EXPECT_NEAR(frame_at(), 100, 2);
  for (int frame : {700, 250}) {
    const QPoint at(x_at(frame), strip.center().y());
    QMouseEvent move(QEvent::MouseMove, at, timeline->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(timeline, &move);
    EXPECT_NEAR(frame_at(), frame, 2) << frame;
    EXPECT_TRUE(shows(*player, 0, on_show())) << frame;
  }
  QTest::mouseRelease(timeline, Qt::LeftButton, {}, QPoint(x_at(250), strip.center().y()));
  ASSERT_TRUE(shows(*player, 2, on_show()));
  EXPECT_EQ(number_on(*tile(*player, 0)), frame_at());
  EXPECT_EQ(number_on(*tile(*player, 2)), frame_at());
}

// Home and End go to the session's ends, PageUp and PageDown 10 s on and back; a click on
// the timeline goes to the moment clicked.
TEST_F(ReviewTest, KeysAndTimelineClickGoWhereTheyPoint) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  const std::int64_t start = player->session().start_ms;
  const std::int64_t end = player->session().end_ms;
  player->seek(start + 20000);
  QTest::keyClick(player, Qt::Key_PageUp);
  EXPECT_EQ(player->position(), start + 30000);
  QTest::keyClick(player, Qt::Key_PageDown);
  QTest::keyClick(player, Qt::Key_PageDown);
  EXPECT_EQ(player->position(), start + 10000);
  QTest::keyClick(player, Qt::Key_End);
  EXPECT_EQ(player->position(), end);
  QTest::keyClick(player, Qt::Key_PageUp);
  EXPECT_EQ(player->position(), end) << "kept inside the session";
  QTest::keyClick(player, Qt::Key_Home);
  EXPECT_EQ(player->position(), start);
  EXPECT_TRUE(shows(*player, 0, start));

  auto* timeline = part<TimelineView>(*player, "timeline");
  const QRect times = timeline->ruler_rect();
  const std::int64_t length = end - start;
  for (const double at : {0.75, 0.25}) {
    QTest::mouseClick(
        timeline, Qt::LeftButton, {},
        QPoint(times.left() + static_cast<int>(times.width() * at), times.center().y()));
    const double got = static_cast<double>(player->position() - start) / length;
    EXPECT_NEAR(got, at, 0.05) << "clicked at " << at;
  }
}

// "Next activity" (N) and "Previous activity" (P) take every camera to where any camera's
// activity begins; with none that way, the playhead stays.
TEST_F(ReviewTest, NextAndPreviousActivityMoveEveryCamera) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  const std::int64_t start = player->session().start_ms;
  // Camera 2 moves at 12 s, camera 0 at 20 s and 40 s.
  player->set_activity(2, {}, {{2, start + 12000, start + 14000, 0.3f}});
  player->set_activity(
      0, {}, {{0, start + 20000, start + 25000, 0.2f}, {0, start + 40000, start + 41000, 0.1f}});
  auto* next = part<QPushButton>(*player, "btn_next_activity");
  auto* previous = part<QPushButton>(*player, "btn_previous_activity");
  EXPECT_TRUE(next->toolTip().startsWith("Next activity"));
  EXPECT_TRUE(previous->toolTip().startsWith("Previous activity"));

  QTest::keyClick(player, Qt::Key_N);
  EXPECT_EQ(player->position(), start + 12000);
  ASSERT_TRUE(shows(*player, 0, start + 12000));
  ASSERT_TRUE(shows(*player, 2, start + 12000));
  EXPECT_EQ(number_on(*tile(*player, 0)), 240);
  EXPECT_EQ(number_on(*tile(*player, 2)), 240);
  QTest::keyClick(player, Qt::Key_N);
  EXPECT_EQ(player->position(), start + 20000);
  next->click();
  EXPECT_EQ(player->position(), start + 40000);
  QTest::keyClick(player, Qt::Key_N);
  EXPECT_EQ(player->position(), start + 40000) << "nothing later";
  EXPECT_TRUE(shows(*player, 0, start + 40000));

  QTest::keyClick(player, Qt::Key_P);
  EXPECT_EQ(player->position(), start + 20000);
  previous->click();
  EXPECT_EQ(player->position(), start + 12000);
  QTest::keyClick(player, Qt::Key_P);
  EXPECT_EQ(player->position(), start + 12000) << "nothing earlier";

  // A camera's activity given again replaces what it had.
  player->set_activity(0, {}, {});
  QTest::keyClick(player, Qt::Key_N);
  EXPECT_EQ(player->position(), start + 12000);
}

// I and O mark a start and an end at the playhead, Shift+drag on the timeline marks both,
// Escape clears them (after leaving one camera alone); the player says when they change.
TEST_F(ReviewTest, IAndOOrAShiftDragMarkARange) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  const std::int64_t start = player->session().start_ms;
  using Range = std::pair<std::int64_t, std::int64_t>;
  QSignalSpy changed(player, &SessionPlayer::marked_range_changed);

  player->seek(start + 10000);
  QTest::keyClick(player, Qt::Key_I);
  EXPECT_FALSE(player->marked_range()) << "a start alone is no range yet";
  EXPECT_EQ(player->marks().start(), start + 10000);
  player->seek(start + 20000);
  QTest::keyClick(player, Qt::Key_O);
  ASSERT_TRUE(player->marked_range());
  EXPECT_EQ(*player->marked_range(), Range(start + 10000, start + 20000));
  EXPECT_EQ(changed.size(), 2);
  // A start after the end begins a new range.
  player->seek(start + 30000);
  QTest::keyClick(player, Qt::Key_I);
  EXPECT_FALSE(player->marked_range());
  EXPECT_EQ(player->marks().start(), start + 30000);

  auto* timeline = part<TimelineView>(*player, "timeline");
  const int y = timeline->lane_rect(0).center().y();
  const QPoint from(timeline->x_of(start + 40000), y);
  const QPoint to(timeline->x_of(start + 15000), y);
  QTest::mousePress(timeline, Qt::LeftButton, Qt::ShiftModifier, from);
  QMouseEvent move(QEvent::MouseMove, to, timeline->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::ShiftModifier);
  QApplication::sendEvent(timeline, &move);
  QTest::mouseRelease(timeline, Qt::LeftButton, Qt::ShiftModifier, to);
  ASSERT_TRUE(player->marked_range());
  const double px = timeline->scale().ms_per_px();
  EXPECT_NEAR(static_cast<double>(player->marked_range()->first - start), 15000, px);
  EXPECT_NEAR(static_cast<double>(player->marked_range()->second - start), 40000, px);
  EXPECT_EQ(player->position(), start + 30000) << "marking leaves the playhead";

  QTest::mouseDClick(tile(*player, 2), Qt::LeftButton);
  ASSERT_EQ(player->enlarged(), 2);
  QTest::keyClick(player, Qt::Key_Escape);
  EXPECT_EQ(player->enlarged(), -1);
  EXPECT_TRUE(player->marked_range()) << "Escape first brings all cameras back";
  const int before = changed.size();
  QTest::keyClick(player, Qt::Key_Escape);
  EXPECT_FALSE(player->marked_range());
  EXPECT_FALSE(player->marks().start());
  EXPECT_EQ(changed.size(), before + 1);
}

// Export… opens the export of the marked stretch, else of the whole session, with every
// camera of the session by its caption, into "exports" beside the recordings folder.
TEST_F(ReviewTest, ExportOpensForTheMarkedStretchOrTheWholeSession) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  const Session& session = player->session();
  const auto text_of = [](const QWidget& w, const char* name) {
    if (const auto* label = w.findChild<QLabel*>(name)) return label->text();
    return w.findChild<QLineEdit*>(name)->text();
  };

  part<QPushButton>(*player, "btn_export")->click();
  auto* whole = window->findChild<ExportDialog*>("export_dialog");
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->isVisible());
  EXPECT_EQ(text_of(*whole, "label_range"),
            ExportDialog::range_text(session.start_ms, session.end_ms));
  EXPECT_EQ(text_of(*whole, "edit_folder"),
            QString::fromStdString((dir.path() / "exports").string()));
  for (int cam : session.cams)
    EXPECT_TRUE(whole->findChild<QCheckBox*>(QString("check_cam%1").arg(cam))) << cam;
  whole->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window->findChild<ExportDialog*>("export_dialog")) << "a closed dialog goes";

  player->seek(session.start_ms + 2000);
  QTest::keyClick(player, Qt::Key_I);
  player->seek(session.start_ms + 4000);
  QTest::keyClick(player, Qt::Key_O);
  ExportDialog* marked = window->open_export();
  ASSERT_TRUE(marked);
  EXPECT_EQ(text_of(*marked, "label_range"),
            ExportDialog::range_text(session.start_ms + 2000, session.start_ms + 4000));
}

// + and - zoom around the playhead, the wheel around the pointer, down to a few seconds
// across; while playing, the window follows the playhead and the pictures follow it.
TEST_F(ReviewTest, ZoomWithKeysAndWheelAndTheWindowFollowsPlaying) {
  auto window = open_window();
  SessionPlayer player(window->sessions().front(), {}, nullptr, clock);
  player.resize(1000, 700);
  player.show();
  // The keys go to the player, in the active window, as the Review window gives them.
  player.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&player));
  player.setFocus();
  const std::int64_t start = player.session().start_ms;
  const std::int64_t length = player.session().length_ms();
  auto* timeline = part<TimelineView>(player, "timeline");
  const TimelineScale& scale = timeline->scale();
  EXPECT_EQ(scale.span(), length);

  player.seek(start + 30000);
  QTest::keyClick(&player, Qt::Key_Plus);
  EXPECT_EQ(scale.span(), length / 2);
  EXPECT_NEAR(static_cast<double>(timeline->x_of(start + 30000)),
              timeline->ruler_rect().left() + 30000.0 / length * timeline->ruler_rect().width(), 1)
      << "the playhead keeps its place";
  QTest::keyClick(&player, Qt::Key_Minus);
  EXPECT_EQ(scale.span(), length);
  QTest::keyClick(&player, Qt::Key_Equal);
  EXPECT_EQ(scale.span(), length / 2);

  // Two notches of the wheel over 20 s: twice as narrow again, 20 s where it was.
  const int x = timeline->x_of(start + 20000);
  const QPointF at(x, timeline->lane_rect(0).center().y());
  QWheelEvent wheel(at, timeline->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(timeline, &wheel);
  EXPECT_NEAR(static_cast<double>(scale.span()), length / 4.0, 1);
  EXPECT_NEAR(static_cast<double>(timeline->x_of(start + 20000)), x, 1);
  for (int i = 0; i < 8; ++i) QTest::keyClick(&player, Qt::Key_Plus);
  EXPECT_EQ(scale.span(), TimelineScale::MIN_SPAN_MS);

  player.play();
  clock->advance(milliseconds(12000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return timeline->position() == start + 42000; }));
  EXPECT_GT(scale.view_start(), start + 30000);
  EXPECT_LE(scale.view_start(), start + 42000);
  EXPECT_GE(scale.view_end(), start + 42000);
  EXPECT_TRUE(shows(player, 0, start + 42000));
}

// Each camera's activity is read on a thread of its own when the session opens: the player is
// up and answers while the disk has not, and the strips fill in once it has.
TEST_F(ReviewTest, ActivityIsReadInTheBackgroundAndFillsTheStrips) {
  auto window = open_window();
  const Session session = window->sessions().front();
  std::map<std::string, std::int64_t> starts;
  size_t cam0_scores = 0;
  for (const RecordingFile& file : session.files) {
    starts[file.path] = file.start_ms;
    if (file.cam == 0) cam0_scores += static_cast<size_t>((file.duration_ms + 249) / 250);
  }
  std::promise<void> disk;
  std::shared_future<void> answered = disk.get_future().share();
  std::atomic<int> asked{0};
  std::mutex asked_lock;
  std::set<std::string> asked_paths;  // under asked_lock
  // Camera 0's files move throughout, four scores a second; camera 2's never.
  auto reader = [&, answered](const std::string& path) {
    ++asked;
    {
      const std::lock_guard<std::mutex> lock(asked_lock);
      asked_paths.insert(path);
    }
    answered.wait();
    StoredActivity stored;
    if (fs::path(path).filename().string().rfind("cam0_", 0) != 0) return stored;
    for (const RecordingFile& file : session.files) {
      if (file.path != path) continue;
      for (std::int64_t t = 0; t < file.duration_ms; t += 250)
        stored.samples.push_back({starts.at(path) + t, 0.3f});
    }
    return stored;
  };
  SessionPlayer player(session, {}, nullptr, clock, reader);
  player.show();
  auto* timeline = part<TimelineView>(player, "timeline");
  // Read for the summary and for the scores in view, at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked.load() >= 1; }));
  // The disk has not answered: the player plays on meanwhile.
  player.seek(session.start_ms + 15000);
  EXPECT_TRUE(shows(player, 2, session.start_ms + 15000));
  EXPECT_TRUE(timeline->lanes()[0].samples.empty());

  disk.set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !timeline->lanes()[0].samples.empty(); }));
  EXPECT_EQ(timeline->lanes()[0].samples.size(), cam0_scores) << "every file of the camera";
  EXPECT_TRUE(QTest::qWaitFor([&] {
    const std::lock_guard<std::mutex> lock(asked_lock);
    return asked_paths.size() == session.files.size();
  }));
  EXPECT_TRUE(timeline->lanes()[1].samples.empty());
}

// Date, time and place in the session, in one label.
TEST(ReviewTimeLabel, DateTimeAndPositionOfLength) {
  const std::int64_t start = QDateTime(QDate(2026, 12, 15), QTime(10, 5, 9)).toMSecsSinceEpoch();
  const QString dot = QString::fromUtf8("\u00B7");
  EXPECT_EQ(SessionPlayer::time_label_text(start + 751250, start, start + 3600000),
            "15 Dec 10:17:40.250 " + dot + " 12:31 / 60:00");
  EXPECT_EQ(SessionPlayer::time_label_text(start, start, start + 65050),
            "15 Dec 10:05:09.000 " + dot + " 00:00 / 01:05");
  EXPECT_EQ(SessionPlayer::time_label_text(start + 7200000, start, start + 7200000),
            "15 Dec 12:05:09.000 " + dot + " 120:00 / 120:00");
}

// Eight cameras on a small screen: the window fits it, the pictures shrink into more columns,
// and the controls stay in view.
TEST_F(ReviewTest, EightCamerasFitASmallScreenWithTheControlsInView) {
  Session session;
  session.start_ms = QDateTime(QDate(2026, 12, 15), QTime(10, 0)).toMSecsSinceEpoch();
  session.end_ms = session.start_ms + 60000;
  session.cams = {0, 2, 4, 6, 8, 10, 12, 14};
  // 1366 x 768 less a title bar and the taskbar.
  for (const QSize room : {QSize(1366, 700), QSize(800, 550)}) {
    SessionPlayer player(session, {});
    player.resize(room);
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    QTest::qWait(20);
    EXPECT_LE(player.minimumSizeHint().height(), room.height());
    EXPECT_EQ(player.size(), room);
    for (const char* name : {"btn_play", "timeline", "combo_speed", "btn_back", "label_time",
                             "btn_next_activity", "btn_previous_activity", "btn_export"}) {
      const QWidget* control = part<QWidget>(player, name);
      const QRect where(control->mapTo(&player, QPoint(0, 0)), control->size());
      EXPECT_TRUE(player.rect().contains(where)) << name << " at " << room.width();
    }
    // The time shows whole, with the date where there is room for it.
    const QString time = part<QLabel>(player, "label_time")->text();
    EXPECT_TRUE(time.contains(player.position_text())) << time.toStdString();
    EXPECT_GE(player.columns(), 3) << room.width();
    for (const ReviewTile* t : player.tiles()) {
      const QRect where(t->mapTo(&player, QPoint(0, 0)), t->size());
      EXPECT_TRUE(player.rect().contains(where)) << t->cam();
    }
  }
  // The window itself opens inside the screen it is on.
  ReviewWindow review(QString::fromStdString(folder()), {});
  review.show();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(review.width(), screen.width());
  EXPECT_LE(review.height(), screen.height());
}

// Files that keep their camera's caption are listed and played under it; a camera whose
// files do not say keeps its device number.
TEST_F(ReviewTest, CamerasAreListedByTheCaptionTheirFilesKeep) {
  fs::remove_all(folder());
  auto rec_clock = std::make_shared<FakeClock>();
  CameraRecorder front(folder(), 0, 1, 60, "mp4v", 20.0, rec_clock, nullptr, nullptr, false,
                       "Front door");
  CameraRecorder side(folder(), 3, 1, 60, "mp4v", 20.0, rec_clock);
  front.start();
  side.start();
  for (int n = 0; n < 40; ++n) {
    front.write_frame(numbered_frame(n));
    side.write_frame(numbered_frame(n));
    front.flush();
    side.flush();
    rec_clock->advance(milliseconds(50));
  }
  front.stop();
  side.stop();
  auto window = open_window();
  auto* list = part<QTableWidget>(*window, "session_list");
  ASSERT_EQ(list->rowCount(), 2);
  EXPECT_EQ(list->item(1, 2)->text(), "Front door, 3");
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  // The file's caption wins over the one the camera has now ("Door", given by the window).
  EXPECT_EQ(tile(*player, 0)->findChild<QLabel*>("label")->text(), "Front door");
  EXPECT_EQ(tile(*player, 3)->findChild<QLabel*>("label")->text(), "Cam 3");
}

TEST_F(ReviewTest, SpeedAndOneCameraAlone) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  auto* speed = part<QComboBox>(*player, "combo_speed");
  EXPECT_EQ(speed->count(), 6);
  EXPECT_EQ(speed->itemText(0), QString::fromUtf8("0.25\u00D7"));
  speed->setCurrentIndex(speed->count() - 1);
  EXPECT_EQ(player->speed(), 8.0);

  QTest::mouseDClick(tile(*player, 2), Qt::LeftButton);
  EXPECT_EQ(player->enlarged(), 2);
  EXPECT_FALSE(tile(*player, 0)->isVisible());
  EXPECT_TRUE(tile(*player, 2)->isVisible());
  QTest::mouseDClick(tile(*player, 2), Qt::LeftButton);
  EXPECT_EQ(player->enlarged(), -1);
  EXPECT_TRUE(tile(*player, 0)->isVisible());
}

TEST_F(ReviewTest, VanishedFileShowsOnItsCameraAndTheOtherCameraGoesOn) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  const std::int64_t start = player->session().start_ms;
  fs::path gone;
  for (const auto& entry : fs::directory_iterator(folder()))
    if (entry.path().filename().string().rfind("cam2_", 0) == 0) gone = entry.path();
  fs::remove(gone);
  player->seek(start + 20000);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return tile(*player, 2)->state_text() ==
           QString("Cannot read %1").arg(QString::fromStdString(gone.filename().string()));
  }));
  EXPECT_TRUE(shows(*player, 0, start + 20000));
}

TEST_F(ReviewTest, RecordingsButtonOpensOneReviewWindow) {
  rig.add(0);
  MainWindow window(rig.factory(), clock);
  window.show();
  auto* button = part<QPushButton>(window, "btn_recordings");
  EXPECT_EQ(button->text(), "Recordings");
  button->click();
  ReviewWindow* review = window.review_window();
  ASSERT_NE(review, nullptr);
  EXPECT_TRUE(review->isVisible());
  EXPECT_TRUE(review->isWindow());
  button->click();
  EXPECT_EQ(window.review_window(), review);
  QSignalSpy listed(review, &ReviewWindow::sessions_listed);
  EXPECT_TRUE(listed.wait(10000) || !review->sessions().empty());
  EXPECT_EQ(review->sessions().size(), 1u);
}

}  // namespace
}  // namespace orvanta::test
