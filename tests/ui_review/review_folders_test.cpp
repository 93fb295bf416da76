// SPDX-License-Identifier: GPL-2.0-or-later
// Review reading more folders than the recordings folder: one timeline across them, each
// folder's state in the list, a folder that hangs or is gone, and the list kept in the
// settings.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "recorder/recorder.h"
#include "settings_manager/settings_manager.h"
#include "ui_main/main_window.h"
#include "ui_main/ui_fixture.h"
#include "ui_review/review_tile.h"
#include "ui_review/review_window.h"
#include "ui_review/session_player.h"
#include "ui_review/shown_number.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Records camera `cam` into `folder` for `seconds`, its frames numbered from `first`, on a
// clock that starts at the fake clock's 10:15:00.
void record(const fs::path& folder, int cam, int seconds, int first, cv::Size size = kSmall) {
  auto rec_clock = std::make_shared<FakeClock>();
  CameraRecorder recorder(folder.string(), cam, 1, 60, "mp4v", 20.0, rec_clock);
  recorder.start();
  for (int n = 0; n < seconds * 20; ++n) {
    recorder.write_frame(numbered_frame(first + n, size));
    recorder.flush();
    rec_clock->advance(milliseconds(50));
  }
  recorder.stop();
}

// A reader that hangs on one folder until released, as a read of a share whose server went
// away does, and reads any other folder as the window would.
class HangingShare {
 public:
  explicit HangingShare(std::string dir) : dir_(std::move(dir)) {}
  ~HangingShare() { release(); }

  FolderReader::Read reader() {
    return [this](const std::string& dir, const std::atomic<bool>& abort,
                  std::atomic<std::uint64_t>& progress) {
      if (dir != dir_) return read_folder(dir, abort, progress);
      std::unique_lock<std::mutex> hold(mutex_);
      ++entered_;
      // Nothing moves here: `abort` cannot end a call stuck in the kernel either.
      released_cv_.wait(hold, [this] { return released_; });
      ++left_;
      left_cv_.notify_all();
      return FolderReading{};
    };
  }
  void release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  int entered() {
    std::lock_guard<std::mutex> hold(mutex_);
    return entered_;
  }
  // Waits until every reading that hung has come back (the thread ends right after).
  bool wait_all_left() {
    std::unique_lock<std::mutex> hold(mutex_);
    return left_cv_.wait_for(hold, std::chrono::seconds(10), [this] { return left_ == entered_; });
  }

 private:
  const std::string dir_;
  std::mutex mutex_;
  std::condition_variable released_cv_, left_cv_;
  bool released_ = false;
  int entered_ = 0, left_ = 0;
};

class ReviewFolders : public UiTest {
 protected:
  fs::path here() const { return dir.path() / "recordings"; }
  fs::path garage() const { return dir.path() / "share" / "garage"; }

  static QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

  static QStringList listed_folders(ReviewWindow& window) {
    QStringList rows;
    auto* list = part<QTableWidget>(window, "folder_list");
    for (int row = 0; row < list->rowCount(); ++row)
      rows << list->item(row, 0)->text() + ": " + list->item(row, 1)->text();
    return rows;
  }

  static ReviewTile* tile(SessionPlayer& player, const QString& label) {
    for (ReviewTile* t : player.tiles())
      if (t->findChild<QLabel*>("label")->text() == label) return t;
    return nullptr;
  }
};

// Two machines recorded the same minute, each its camera 0: one session, a track for each,
// labelled with its folder, each playing its own folder's pictures.
TEST_F(ReviewFolders, OverlappingSessionsOfTwoFoldersAreOneSession) {
  record(here(), 0, 6, 0);
  record(garage(), 0, 6, 1000);
  ReviewWindow window(q(here()), {q(garage())}, {{0, "Door"}});
  window.show();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return window.folder_state(q(garage())) == "1 session" && window.sessions().size() == 1;
      },
      10000));
  window.show_list();  // it opens on the timeline
  const QString dot = QString::fromUtf8(" \u00B7 ");
  auto* list = part<QTableWidget>(window, "session_list");
  ASSERT_EQ(list->rowCount(), 2);  // its day, then it
  EXPECT_EQ(list->item(1, 2)->text(), "recordings" + dot + "Cam 0, garage" + dot + "Cam 0");
  EXPECT_EQ(part<QLabel>(window, "label_status")->text(), "1 session in 2 folders");
  EXPECT_EQ(listed_folders(window),
            (QStringList{q(here()) + ": 1 session", q(garage()) + ": 1 session"}));
  EXPECT_TRUE(part<QTableWidget>(window, "folder_list")->isVisible());

  window.open_session(0);
  SessionPlayer* player = window.player();
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->tiles().size(), 2u);
  ReviewTile* mine = tile(*player, "recordings" + dot + "Cam 0");
  ReviewTile* theirs = tile(*player, "garage" + dot + "Cam 0");
  ASSERT_TRUE(mine && theirs);
  player->seek(player->session().start_ms + 2000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mine->frame_ms() >= 0 && theirs->frame_ms() >= 0; }));
  QTest::qWait(100);
  EXPECT_EQ(number_on(*mine), 40);
  EXPECT_EQ(number_on(*theirs), 1040);
}

// A Review camera's snapshot button saves the frame on show, decoded again at the size it
// was recorded, beside the recordings folder, named by its folder, camera and the frame's
// moment; the folder it came from is only read.
TEST_F(ReviewFolders, SnapshotsAreTheShownFrameAtTheRecordedSize) {
  record(here(), 0, 6, 0);
  record(garage(), 0, 6, 1000, cv::Size(640, 480));
  const auto garage_files = [&] {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "share"))
      files.push_back(entry.path());
    return files;
  };
  const std::vector<fs::path> before = garage_files();
  ReviewWindow window(q(here()), {q(garage())}, {});
  window.show();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return window.folder_state(q(garage())) == "1 session" && window.sessions().size() == 1;
      },
      10000));
  window.open_session(0);
  SessionPlayer* player = window.player();
  ASSERT_NE(player, nullptr);
  const QString dot = QString::fromUtf8(" \u00B7 ");
  ReviewTile* mine = tile(*player, "recordings" + dot + "Cam 0");
  ReviewTile* theirs = tile(*player, "garage" + dot + "Cam 0");
  ASSERT_TRUE(mine && theirs);
  player->seek(player->session().start_ms + 2000);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return mine->frame_ms() == player->session().start_ms + 2000 &&
           theirs->frame_ms() == player->session().start_ms + 2000;
  }));
  ASSERT_LT(theirs->picture_size().width(), 640);

  const fs::path folder = dir.path() / "snapshots";
  const struct {
    ReviewTile* tile;
    std::string name;
    cv::Size size;
    int number;
  } cases[] = {{theirs, "garage_cam0_20261215_101502_000.png", {640, 480}, 1040},
               {mine, "cam0_20261215_101502_000.png", kSmall, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QSignalSpy finished(&window, &ReviewWindow::snapshot_finished);
    c.tile->findChild<QToolButton*>("btn_snapshot")->click();
    ASSERT_TRUE(finished.wait(5000));
    const QString said = finished.takeFirst().at(0).toString();
    EXPECT_EQ(said,
              QString("Snapshot saved: %1 in %2").arg(QString::fromStdString(c.name), q(folder)));
    const auto* note = c.tile->findChild<QLabel*>("note");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), said);
    const cv::Mat saved = cv::imread((folder / c.name).string());
    ASSERT_EQ(saved.size(), c.size);
    EXPECT_EQ(read_number(saved), c.number);
  }
  EXPECT_EQ(garage_files(), before);
}

// Without other folders the window is what it always was: no folder list, the recordings
// folder named in the status, tracks by device number.
TEST_F(ReviewFolders, RecordingsFolderAloneLooksAsBefore) {
  record(here(), 0, 2, 0);
  ReviewWindow window(q(here()), {{0, "Door"}});
  QSignalSpy listed(&window, &ReviewWindow::sessions_listed);
  window.show();
  ASSERT_TRUE(listed.wait(10000));
  window.show_list();  // it opens on the timeline
  EXPECT_FALSE(part<QTableWidget>(window, "folder_list")->isVisible());
  EXPECT_FALSE(part<QPushButton>(window, "btn_remove_folder")->isVisible());
  EXPECT_TRUE(part<QPushButton>(window, "btn_add_folder")->isVisible());
  EXPECT_EQ(part<QLabel>(window, "label_status")->text(), "1 session in " + q(here()));
  EXPECT_EQ(part<QTableWidget>(window, "session_list")->item(1, 2)->text(), "0");
  EXPECT_TRUE(window.sessions()[0].tracks.empty());
}

// A share that stops answering holds its own reader only: the recordings folder and a
// vanished folder say what they are, the hung one says it does not answer, and the window
// closes at once all the same.
TEST_F(ReviewFolders, AFolderThatHangsNeitherBlocksTheWindowNorItsClosing) {
  record(here(), 0, 2, 0);
  const fs::path gone = dir.path() / "share" / "unplugged";
  HangingShare share(garage().string());
  auto window = std::make_unique<ReviewWindow>(q(here()), QStringList{q(garage()), q(gone)},
                                               std::map<int, QString>{}, nullptr, share.reader());
  window->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->sessions().size() == 1; }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->folder_state(q(gone)) == "not found"; }));
  EXPECT_EQ(window->folder_state(q(garage())), QString::fromUtf8("reading\u2026"));
  EXPECT_EQ(window->folder_state(q(here())), "1 session");
  EXPECT_TRUE(part<QPushButton>(*window, "btn_rescan")->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->folder_state(q(garage())) == "not answering"; },
                              static_cast<int>(ReviewWindow::NOT_ANSWERING_AFTER.count()) + 5000));
  EXPECT_EQ(listed_folders(*window),
            (QStringList{q(here()) + ": 1 session", q(garage()) + ": not answering",
                         q(gone) + ": not found"}));

  // A Refresh reads the others again, but asks nothing more of the hung share.
  window->rescan();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->folder_state(q(here())) == "1 session"; }));
  EXPECT_EQ(share.entered(), 1);
  EXPECT_EQ(window->folder_state(q(garage())), "not answering");

  // Closing does not wait for the share; once it answers, nobody is told.
  const auto before = std::chrono::steady_clock::now();
  window.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  share.release();
  EXPECT_TRUE(share.wait_all_left());
}

// Added and removed folders go to the settings, and only then: opening Review writes
// nothing; the folders come back the next time.
TEST_F(ReviewFolders, AddedFoldersAreKeptInTheSettings) {
  record(garage(), 1, 2, 0);
  rig.add(0);
  auto window = searched_window(rig.factory(), clock);
  part<QPushButton>(*window, "btn_recordings")->click();
  ReviewWindow* review = window->review_window();
  ASSERT_NE(review, nullptr);
  QTest::qWait(100);
  EXPECT_EQ(review_folders_from_settings(load_settings()).size(), 0u);
  EXPECT_FALSE(fs::exists("settings.json") && load_settings().contains("review_folders"));

  QSignalSpy changed(review, &ReviewWindow::folders_changed);
  review->add_folder(q(garage()));
  review->add_folder(q(garage()) + "/");  // the same folder again: left as it is
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(review_folders_from_settings(load_settings()),
            std::vector<std::string>{garage().string()});
  ASSERT_TRUE(QTest::qWaitFor([&] { return review->folder_state(q(garage())) == "1 session"; }));
  EXPECT_EQ(review->sessions().size(), 1u);

  review->close();
  QTest::qWait(50);
  part<QPushButton>(*window, "btn_recordings")->click();
  review = window->review_window();
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->more_folders(), QStringList{q(garage())});
  review->remove_folder(q(garage()));
  EXPECT_TRUE(review->more_folders().isEmpty());
  EXPECT_EQ(review_folders_from_settings(load_settings()).size(), 0u);
  EXPECT_TRUE(load_settings().contains("review_folders"));
}

}  // namespace
}  // namespace orvanta::test
