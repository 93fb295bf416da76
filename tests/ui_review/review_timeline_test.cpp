// SPDX-License-Identifier: GPL-2.0-or-later
// Review over many sessions, as a user meets it after recording continuously: one timeline
// across them all, opened on the latest; N going from one session's activity to the next
// session's; a stretch marked across a session boundary exported with every frame once; the
// keys and the field that go to a moment.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "export/export_plan.h"
#include "recorder/recorder.h"
#include "review/recorded_timeline.h"
#include "support/fake_capture.h"
#include "support/video_probe.h"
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

constexpr int kFps = 20;

class ReviewTimeline : public UiTest {
 protected:
  // Camera 0 recorded continuously in one-minute sessions for 2 min 30 s (frames 0 to 2999),
  // then, a day after it began, 10 s more (frames 5000 to 5199).
  void SetUp() override {
    auto rec_clock = std::make_shared<FakeClock>();
    {
      CameraRecorder cam0(folder(), 0, 1, 1, "mp4v", kFps, rec_clock, nullptr, nullptr, true);
      cam0.start();
      for (int n = 0; n < 150 * kFps; ++n) {
        cam0.write_frame(numbered_frame(n));
        if (n % 4 == 0) cam0.flush();
        rec_clock->advance(milliseconds(1000 / kFps));
      }
      cam0.stop();
    }
    rec_clock->advance(std::chrono::hours(24) - std::chrono::seconds(150));
    CameraRecorder later(folder(), 0, 1, 1, "mp4v", kFps, rec_clock);
    later.start();
    for (int n = 5000; n < 5000 + 10 * kFps; ++n) {
      later.write_frame(numbered_frame(n));
      if (n % 4 == 0) later.flush();
      rec_clock->advance(milliseconds(1000 / kFps));
    }
    later.stop();
  }

  std::string folder() const { return (dir.path() / "recordings").string(); }

  std::unique_ptr<ReviewWindow> open_window() {
    auto window = std::make_unique<ReviewWindow>(QString::fromStdString(folder()),
                                                 std::map<int, QString>{{0, "Door"}});
    QSignalSpy listed(window.get(), &ReviewWindow::sessions_listed);
    EXPECT_TRUE(listed.wait(10000));
    window->show();
    QTest::qWait(50);
    return window;
  }

  static bool shows_number(SessionPlayer& player, int number) {
    ReviewTile* tile = player.tiles().front();
    return QTest::qWaitFor([&] { return tile->frame_ms() >= 0 && number_on(*tile) == number; },
                           5000);
  }
};

TEST_F(ReviewTimeline, OpensOnTheLatestFootageWithEverySessionOnOneTimeline) {
  auto window = open_window();
  ASSERT_EQ(window->sessions().size(), 4u);
  SessionPlayer* player = window->player();
  ASSERT_TRUE(player) << "the window opens on the timeline";
  const Session& timeline = player->session();
  ASSERT_EQ(timeline.parts.size(), 4u);
  EXPECT_EQ(timeline.parts[1].start_ms, timeline.parts[0].end_ms) << "back to back";
  EXPECT_EQ(timeline.parts[3].start_ms, timeline.start_ms + 86400000) << "a day later";
  // The latest session, its first frame.
  EXPECT_EQ(player->position(), timeline.parts[3].start_ms);
  ASSERT_TRUE(shows_number(*player, 5000));
  // The gap shows as a gap on the strip: nothing recorded, not a camera without a file.
  const TimelineView* view = player->timeline();
  bool gap = false;
  for (const FootageStretch& s : view->lanes().front().footage)
    gap = gap || (s.footage == Footage::none && s.start_ms >= timeline.parts[2].end_ms &&
                  s.end_ms == timeline.parts[3].start_ms);
  EXPECT_TRUE(gap);

  // Home and End go to the first and the last footage; the pictures follow across sessions.
  QTest::keyClick(player, Qt::Key_Home);
  EXPECT_EQ(player->position(), timeline.start_ms);
  ASSERT_TRUE(shows_number(*player, 0));
  // A day on and back.
  QTest::keyClick(player, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(player->position(), timeline.parts[3].start_ms);
  ASSERT_TRUE(shows_number(*player, 5000));
  QTest::keyClick(player, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(player->position(), timeline.start_ms);
  ASSERT_TRUE(shows_number(*player, 0));
  // A minute on is the next session's first frame.
  QTest::keyClick(player, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(player->position(), timeline.start_ms + 60000);
  ASSERT_TRUE(shows_number(*player, 60 * kFps));
  // An hour on lies between sessions: no picture there.
  QTest::keyClick(player, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(player->position(), timeline.start_ms + 3660000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return player->tiles().front()->frame_ms() < 0; }, 5000));

  // A moment typed into the field is gone to.
  auto* field = part<QDateTimeEdit>(*player, "edit_moment");
  field->setDateTime(QDateTime::fromMSecsSinceEpoch(timeline.start_ms + 125000));
  EXPECT_EQ(player->position(), timeline.start_ms + 125000);
  ASSERT_TRUE(shows_number(*player, 125 * kFps));
  QTest::keyClick(player, Qt::Key_End);
  EXPECT_EQ(player->position(), timeline.end_ms);
  ASSERT_TRUE(shows_number(*player, 5199));
}

// Activity in the first, the third and the last session (a day later): N visits each in
// turn, whatever session the playhead is in, and P comes back the same way. The list counts
// each session's activities under its day.
TEST_F(ReviewTimeline, NextActivityGoesOnIntoTheNextSessions) {
  auto window = open_window();
  SessionPlayer* player = window->player();
  ASSERT_TRUE(player);
  const Session& timeline = player->session();
  ASSERT_EQ(timeline.parts.size(), 4u);
  const std::int64_t t0 = timeline.start_ms;
  const std::int64_t last = timeline.parts[3].start_ms;
  player->set_activity(0, {},
                       {{0, t0 + 30000, t0 + 32000, 0.2f},
                        {0, t0 + 130000, t0 + 131000, 0.2f},
                        {0, last + 5000, last + 6000, 0.2f}});
  QTest::keyClick(player, Qt::Key_Home);

  auto* list = part<QTableWidget>(*window, "session_list");
  const auto rows = [list] {
    QStringList texts;
    for (int row = 0; row < list->rowCount(); ++row) {
      texts << (list->columnSpan(row, 0) > 1
                    ? list->item(row, 0)->text()
                    : list->item(row, 1)->text() + " " + list->item(row, 4)->text());
    }
    return texts;
  };
  EXPECT_EQ(rows(), (QStringList{"Wednesday 16 December 2026", "0:10 1", "Tuesday 15 December 2026",
                                 "0:30 1", "1:00 0", "1:00 1"}));

  const std::pair<std::int64_t, int> visits[] = {
      {t0 + 30000, 30 * kFps}, {t0 + 130000, 130 * kFps}, {last + 5000, 5000 + 5 * kFps}};
  for (const auto& [at, number] : visits) {
    QTest::keyClick(player, Qt::Key_N);
    EXPECT_EQ(player->position(), at);
    ASSERT_TRUE(shows_number(*player, number));
  }
  QTest::keyClick(player, Qt::Key_N);
  EXPECT_EQ(player->position(), last + 5000) << "nothing later";
  QTest::keyClick(player, Qt::Key_P);
  EXPECT_EQ(player->position(), t0 + 130000);
  ASSERT_TRUE(shows_number(*player, 130 * kFps));
  QTest::keyClick(player, Qt::Key_P);
  EXPECT_EQ(player->position(), t0 + 30000);

  // Playing on from the end of the third session goes on at the last, not through the hour.
  player->seek(timeline.parts[2].end_ms - 100);
  player->play();
  EXPECT_TRUE(QTest::qWaitFor([&] { return player->position() >= last; }, 5000));
  player->pause();
  EXPECT_LT(player->position(), last + 5000);
}

// I and O across the boundary of two sessions: the export holds every frame between them
// once, in order, from both sessions' files.
TEST_F(ReviewTimeline, AStretchAcrossASessionBoundaryExportsEveryFrameOnce) {
  auto window = open_window();
  SessionPlayer* player = window->player();
  ASSERT_TRUE(player);
  const std::int64_t t0 = player->session().start_ms;
  player->seek(t0 + 55000);
  QTest::keyClick(player, Qt::Key_I);
  player->seek(t0 + 65000);
  QTest::keyClick(player, Qt::Key_O);
  ExportDialog* dialog = window->open_export();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(part<QLabel>(*dialog, "label_range")->text(),
            ExportDialog::range_text(t0 + 55000, t0 + 65000));
  QSignalSpy exported(dialog, &ExportDialog::exported);
  part<QPushButton>(*dialog, "btn_export")->click();
  ASSERT_TRUE(exported.wait(30000)) << dialog->status_text().toStdString();
  const QStringList files = exported.at(0).at(0).toStringList();
  ASSERT_EQ(files.size(), 1);

  const std::vector<cv::Mat> frames = decode_frames(files.front().toStdString());
  std::vector<int> numbers;
  for (const cv::Mat& frame : frames) numbers.push_back(read_number(frame));
  std::vector<int> expected;
  for (int n = 55 * kFps; n < 65 * kFps; ++n) expected.push_back(n);
  EXPECT_EQ(numbers, expected);
}

// Recording goes on while Review is open: the timeline grows by the new session without
// reopening, the player and where it stands staying as they were, and the new footage plays.
TEST_F(ReviewTimeline, TheTimelineGrowsWhileRecording) {
  auto window = open_window();
  SessionPlayer* player = window->player();
  ASSERT_TRUE(player);
  const std::int64_t t0 = player->session().start_ms;
  player->seek(t0 + 90000);
  player->timeline()->zoom(8);
  const std::int64_t span = player->timeline()->scale().span();

  auto rec_clock = std::make_shared<FakeClock>();
  rec_clock->advance(std::chrono::hours(48));
  {
    CameraRecorder more(folder(), 0, 1, 1, "mp4v", kFps, rec_clock);
    more.start();
    for (int n = 7000; n < 7000 + 5 * kFps; ++n) {
      more.write_frame(numbered_frame(n));
      if (n % 4 == 0) more.flush();
      rec_clock->advance(milliseconds(1000 / kFps));
    }
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->session().parts.size() == 5; }, 15000));
  EXPECT_EQ(window->player(), player) << "the same player, not a new one";
  EXPECT_EQ(window->sessions().size(), 5u);
  EXPECT_EQ(player->position(), t0 + 90000);
  EXPECT_EQ(player->timeline()->scale().span(), span) << "the zoom stays";
  QTest::keyClick(player, Qt::Key_End);
  EXPECT_EQ(player->position(), player->session().parts[4].end_ms);
  ASSERT_TRUE(shows_number(*player, 7000 + 5 * kFps - 1));
}

}  // namespace
}  // namespace orvanta::test
