// The Review window as a user meets it: the sessions of the recordings folder, then every
// camera of one session in step, with play, step, scrub, speed and one camera alone.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include "recorder/recorder.h"
#include "ui_main/main_window.h"
#include "ui_main/ui_fixture.h"
#include "ui_review/review_tile.h"
#include "ui_review/review_window.h"
#include "ui_review/session_player.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const cv::Size kSize = kSmall;

class ReviewTest : public UiTest {
 protected:
  // Camera 0 for 65 s in chunks of a minute; camera 2 from 10 s to 30 s.
  void SetUp() override {
    auto rec_clock = std::make_shared<FakeClock>();
    CameraRecorder cam0(folder(), 0, 1, 60, "mp4v", 20.0, rec_clock);
    CameraRecorder cam2(folder(), 2, 1, 60, "mp4v", 20.0, rec_clock);
    cam0.start();
    for (int n = 0; n <= 65 * 20; ++n) {
      if (n == 10 * 20) cam2.start();
      if (n == 30 * 20) cam2.stop();
      cam0.write_frame(numbered_frame(n));
      if (n >= 10 * 20 && n < 30 * 20) cam2.write_frame(numbered_frame(n));
      cam0.flush();
      cam2.flush();
      rec_clock->advance(milliseconds(50));
    }
    cam0.stop();
  }

  std::string folder() const { return (dir.path() / "recordings").string(); }

  std::unique_ptr<ReviewWindow> open_window() {
    auto window = std::make_unique<ReviewWindow>(QString::fromStdString(folder()),
                                                 std::map<int, QString>{{0, "Door"}});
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

  // The number stamped into the picture on show.
  static int number_on(ReviewTile& t) {
    const QPixmap shown = t.findChild<QLabel*>("picture")->pixmap(Qt::ReturnByValue);
    QImage image = shown.toImage().convertToFormat(QImage::Format_BGR888);
    const cv::Mat view(image.height(), image.width(), CV_8UC3, image.bits(),
                       static_cast<size_t>(image.bytesPerLine()));
    cv::Mat frame;
    cv::resize(view, frame, kSize, 0, 0, cv::INTER_AREA);
    return read_number(frame);
  }
};

TEST_F(ReviewTest, ListShowsTheSessionWithItsLengthCamerasAndSize) {
  auto window = open_window();
  auto* list = part<QTableWidget>(*window, "session_list");
  ASSERT_EQ(list->rowCount(), 1);
  EXPECT_EQ(list->item(0, 0)->text(), "2026-12-15 10:15:00");
  EXPECT_EQ(list->item(0, 1)->text(), "1:05");
  EXPECT_EQ(list->item(0, 2)->text(), "0, 2");
  EXPECT_TRUE(list->item(0, 3)->text().endsWith("kB") || list->item(0, 3)->text().endsWith("MB"));
  EXPECT_EQ(part<QLabel>(*window, "label_status")->text(),
            QString("1 session in %1").arg(QString::fromStdString(folder())));

  // A second Rescan before the first one's result was shown: the list ends as the folder is.
  QSignalSpy listed(window.get(), &ReviewWindow::sessions_listed);
  window->rescan();
  std::this_thread::sleep_for(milliseconds(300));  // the first scan's result waits in the queue
  window->rescan();
  ASSERT_TRUE(listed.wait(10000));
  QTest::qWait(300);
  EXPECT_EQ(list->rowCount(), 1);
  EXPECT_EQ(part<QLabel>(*window, "label_status")->text(),
            QString("1 session in %1").arg(QString::fromStdString(folder())));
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

// The pictures, the slider and the button follow the playhead's clock, and playing to the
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
  auto* slider = part<QSlider>(player, "slider_time");

  player.seek(end - 1000);
  player.play();
  EXPECT_EQ(button->text(), "Pause");
  clock->advance(milliseconds(500));
  ASSERT_TRUE(shows(player, 0, start + 64550));
  EXPECT_EQ(number_on(*tile(player, 0)), 1291);
  EXPECT_EQ(slider->value(), 1291);
  EXPECT_EQ(player.position_text(), "10:16:04.550");

  clock->advance(milliseconds(2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return button->text() == "Play"; }));
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.position(), end);
  EXPECT_EQ(slider->value(), slider->maximum());
  ASSERT_TRUE(shows(player, 0, start + 65000));
  EXPECT_EQ(number_on(*tile(player, 0)), 1300);
  clock->advance(milliseconds(5000));
  QTest::qWait(100);
  EXPECT_EQ(player.position(), end);

  button->click();
  EXPECT_TRUE(player.playing());
  EXPECT_EQ(player.position(), start);
  EXPECT_EQ(slider->value(), 0);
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

TEST_F(ReviewTest, DraggingTheSliderMovesThePicturesWithIt) {
  auto window = open_window();
  SessionPlayer* player = open_player(*window);
  ASSERT_TRUE(player);
  const std::int64_t start = player->session().start_ms;
  auto* slider = part<QSlider>(*player, "slider_time");
  EXPECT_EQ(slider->maximum(), 65 * 20 + 1);
  slider->setSliderDown(true);
  for (int frame : {100, 700, 250}) {
    slider->setValue(frame);
    EXPECT_TRUE(shows(*player, 0, start + frame * 50)) << frame;
  }
  slider->setSliderDown(false);
  ASSERT_TRUE(shows(*player, 2, start + 250 * 50));
  EXPECT_EQ(number_on(*tile(*player, 0)), 250);
  EXPECT_EQ(number_on(*tile(*player, 2)), 250);
}

// Home and End go to the session's ends, PageUp and PageDown 10 s on and back; a click on
// the slider goes to the moment clicked, not a page towards it.
TEST_F(ReviewTest, KeysAndSliderClickGoWhereTheyPoint) {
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

  auto* slider = part<QSlider>(*player, "slider_time");
  const std::int64_t length = end - start;
  for (const double at : {0.75, 0.25}) {
    QTest::mouseClick(slider, Qt::LeftButton, {},
                      QPoint(static_cast<int>(slider->width() * at), slider->height() / 2));
    const double got = static_cast<double>(player->position() - start) / length;
    EXPECT_NEAR(got, at, 0.05) << "clicked at " << at;
  }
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
    for (const char* name : {"btn_play", "slider_time", "combo_speed", "btn_back"}) {
      const QWidget* control = part<QWidget>(player, name);
      const QRect where(control->mapTo(&player, QPoint(0, 0)), control->size());
      EXPECT_TRUE(player.rect().contains(where)) << name << " at " << room.width();
    }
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
  ASSERT_EQ(list->rowCount(), 1);
  EXPECT_EQ(list->item(0, 2)->text(), "Front door, 3");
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
