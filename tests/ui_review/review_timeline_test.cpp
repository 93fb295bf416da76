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
#include <QLabel>
#include <QLineEdit>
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

// A day of one camera in hour-long files that say nothing but their scores: what the reader
// gives for each file, four scores a second, each file's own (its number in the score).
class ReviewScores : public UiTest {
 protected:
  static constexpr std::int64_t kHour = 3600000;
  static constexpr int kFiles = 24;
  const std::int64_t start = 1797292800000;  // 2026-12-15 00:00 UTC

  Session day() const {
    Session session;
    session.start_ms = start;
    session.end_ms = start + kFiles * kHour;
    session.cams = {0};
    for (int n = 0; n < kFiles; ++n) {
      RecordingFile file;
      file.cam = 0;
      file.start_ms = start + n * kHour;
      file.duration_ms = kHour;
      file.path = (dir.path() / ("cam0_" + std::to_string(n) + ".mp4")).string();
      session.files.push_back(file);
    }
    return session;
  }
  static std::vector<ActivitySample> scores_of(int n, std::int64_t from) {
    std::vector<ActivitySample> samples;
    for (std::int64_t t = 0; t < kHour; t += 250) {
      const bool moving = (t / 1000) % 97 < 5;
      samples.push_back({from + t, moving ? 0.01f * static_cast<float>(n + 2) : 0.0f});
    }
    return samples;
  }
  SessionPlayer::ActivityReader reader() const {
    return [start = start](const std::string& path) {
      const std::string name = fs::path(path).stem().string();
      const int n = std::stoi(name.substr(name.find('_') + 1));
      StoredActivity stored;
      stored.samples = scores_of(n, start + n * kHour);
      return stored;
    };
  }
};

// Zoomed in, the strip shows each file's own scores, read for the stretch in view once the
// view moves there; the rest of the day is held only summed up, and zoomed out the scores
// go, the summary drawing the same strip.
TEST_F(ReviewScores, FineScoresAreTheFilesOwnAroundTheView) {
  SessionPlayer player(day(), {}, nullptr, clock, reader());
  player.resize(900, 500);
  player.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.activity_read(); }, 20000));
  TimelineView* timeline = player.timeline();

  std::vector<ActivitySample> all;
  for (int n = 0; n < kFiles; ++n) {
    const auto own = scores_of(n, start + n * kHour);
    all.insert(all.end(), own.begin(), own.end());
  }
  EXPECT_EQ(timeline->summary(0), coarse_peaks(all));
  EXPECT_EQ(player.activity(), activity_intervals(0, all));

  // The scores held are those of the window around the view, as the files have them.
  const auto held_for = [&](std::int64_t from, std::int64_t to) {
    std::vector<ActivitySample> want;
    for (const ActivitySample& s : all) {
      if (s.t_ms >= from - ACTIVITY_HOLD_MS && s.t_ms < to) want.push_back(s);
    }
    return want;
  };
  for (const int hour : {3, 17, 4}) {
    const std::int64_t from = start + hour * kHour + 600000;
    timeline->show_span(from, from + 1200000);  // 20 minutes
    const TimelineScale& scale = timeline->scale();
    const auto window = fine_window(scale.view_start(), scale.view_end(), scale.ms_per_px());
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const TimelineView::Lane& lane = timeline->lanes()[0];
          return lane.fine_from == window->first && lane.fine_to == window->second;
        },
        10000))
        << "hour " << hour;
    const TimelineView::Lane& lane = timeline->lanes()[0];
    EXPECT_EQ(lane.samples, held_for(window->first, window->second)) << "hour " << hour;
    // What a pixel shows is what the file says there.
    EXPECT_EQ(column_peaks(lane.samples, scale.view_start(), scale.ms_per_px(), scale.width()),
              column_peaks(all, scale.view_start(), scale.ms_per_px(), scale.width()));
  }
  // The whole day: a pixel is minutes wide, the summary is enough and the scores go.
  timeline->show_span(start, start + kFiles * kHour);
  EXPECT_TRUE(timeline->lanes()[0].samples.empty());
}

// "Activity only": playing goes from a second before one stretch of activity to a second
// before the next, across the quiet between them, and stops after the last.
TEST_F(ReviewScores, ActivityOnlyPlaybackSkipsTheQuiet) {
  SessionPlayer player(day(), {}, nullptr, clock,
                       [](const std::string&) { return StoredActivity{}; });
  player.resize(1300, 600);
  player.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
  const std::int64_t t0 = start + 5 * kHour;
  player.set_activity(
      0, {}, {{0, t0 + 20000, t0 + 25000, 0.2f}, {0, t0 + 3 * kHour, t0 + 3 * kHour + 1000, 0.2f}});
  player.seek(t0);
  auto* check = part<QCheckBox>(player, "check_activity_only");
  ASSERT_TRUE(check->isVisible());
  QTest::mouseClick(check, Qt::LeftButton);
  ASSERT_TRUE(player.activity_only());
  player.play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() == t0 + 19000; }));
  // Through the activity at the pace of the clock.
  clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() == t0 + 24000; }));
  // Past its margin: three hours on in one step.
  clock->advance(std::chrono::seconds(3));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() == t0 + 3 * kHour - 1000; }));
  EXPECT_TRUE(player.playing());
  clock->advance(std::chrono::seconds(4));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !player.playing(); }));
  // Unchecked, it plays the quiet too.
  QTest::mouseClick(check, Qt::LeftButton);
  player.seek(t0 + 4 * kHour);
  player.play();
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() == t0 + 4 * kHour + 2000; }));
}

// A moment typed into the field is gone to; what names none says why under it.
TEST_F(ReviewScores, TypedMomentGoesThereOrSaysWhy) {
  SessionPlayer player(day(), {}, nullptr, clock,
                       [](const std::string&) { return StoredActivity{}; });
  player.show();
  auto* field = part<QLineEdit>(player, "edit_goto");
  auto* why = part<QLabel>(player, "label_goto");
  const QString target =
      QDateTime::fromMSecsSinceEpoch(start + 7 * kHour + 90000).toString("yyyy-MM-dd HH:mm:ss");
  QTest::keyClicks(field, "half past two");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(why->isVisible());
  EXPECT_TRUE(why->text().contains("is no moment")) << why->text().toStdString();
  const std::int64_t before = player.position();
  EXPECT_EQ(player.position(), before);
  field->clear();
  QTest::keyClicks(field, target);
  EXPECT_FALSE(why->isVisible()) << "typing again takes the complaint away";
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(player.position(), start + 7 * kHour + 90000);
  EXPECT_FALSE(why->isVisible());
}

}  // namespace
}  // namespace orvanta::test
