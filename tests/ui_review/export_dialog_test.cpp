// SPDX-License-Identifier: GPL-2.0-or-later
// The export dialog as a user meets it: cameras, plain or mosaic, the folder, a progress bar
// that moves while the window stays responsive, Cancel, and the files made or the reason
// why none were, in its status line.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "chunk_files/local_moment.h"
#include "export/export_plan.h"
#include "recorder/recorder.h"
#include "review/folder_scan.h"
#include "support/video_probe.h"
#include "ui_main/ui_fixture.h"
#include "ui_review/export_dialog.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Records two numbered streams on a fake clock, then drives a real export dialog through its
// widgets and checks the files by decoding them. SetUp fills `session`, which dialog() turns into
// a time range in milliseconds and the tests use to predict file names. Each test clicks, reads
// the state the click left behind, then lets the event loop run until the export has ended. The
// output folder is read back from disk, so leftovers show up as well as results.
class ExportDialogTest : public UiTest {
 protected:
  // Cameras 0 and 2 for 65 s from 2026-12-15 10:15:00, in chunks of a minute.
  void SetUp() override {
    auto rec_clock = std::make_shared<FakeClock>();
    CameraRecorder cam0(recordings(), 0, 1, 60, "mp4v", 20.0, rec_clock);
    CameraRecorder cam2(recordings(), 2, 1, 60, "mp4v", 20.0, rec_clock);
    cam0.start();
    cam2.start();
    // 65 * 20 is 1300 frames. With chunks of 60 s, frame 1200 is the first past a minute, so each
    // camera's recording runs into a second chunk.
    for (int n = 0; n < 65 * 20; ++n) {
      cam0.write_frame(numbered_frame(n));
      cam2.write_frame(numbered_frame(n));
      if (n % 4 == 0) {
        cam0.flush();
        cam2.flush();
      }
      // Advances only after both cameras have written, so frame n of each carries the same moment.
      // 50 ms is one frame at 20 fps, and the 65 s pass without waiting for them.
      rec_clock->advance(milliseconds(50));
    }
    cam0.stop();
    cam2.stop();
    // Probing comes after both stop() calls, when nothing is being recorded any more. front()
    // needs at least one session to have been found.
    session = group_sessions(probe_folder(recordings())).front();
  }

  std::string recordings() const { return (dir.path() / "recordings").string(); }
  QString exports() const { return QString::fromStdString((dir.path() / "exports").string()); }

  // The dialog for `seconds` from `from` seconds into the session.
  std::unique_ptr<ExportDialog> dialog(double from, double seconds) {
    const std::int64_t start = session.start_ms + static_cast<std::int64_t>(from * 1000);
    // Only camera 0 is given a name, so camera 2 shows what the dialog falls back on, "Cam 2".
    auto d = std::make_unique<ExportDialog>(session, start,
                                            start + static_cast<std::int64_t>(seconds * 1000),
                                            std::map<int, QString>{{0, "Door"}}, exports());
    d->show();
    return d;
  }

  std::vector<std::string> exported_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of throwing,
    // so "no files" holds whether or not the export made its folder. The order of entries is
    // unspecified, which does not matter while tests expect at most one name.
    for (const auto& entry : fs::directory_iterator(exports().toStdString(), ec))
      names.push_back(entry.path().filename().string());
    return names;
  }

  Session session;
};

TEST_F(ExportDialogTest, ExportsTheChosenCamerasOnItsOwnThreadAndSaysWhere) {
  auto d = dialog(10.0, 2.0);
  EXPECT_EQ(part<QCheckBox>(*d, "check_cam0")->text(), "Door");
  EXPECT_EQ(part<QCheckBox>(*d, "check_cam2")->text(), "Cam 2");
  part<QCheckBox>(*d, "check_cam2")->setChecked(false);
  // The spy has to exist before the click, or an early signal would go uncounted.
  QSignalSpy exported(d.get(), &ExportDialog::exported);
  // No empty bar before anything starts; the bar from the click on.
  EXPECT_TRUE(part<QProgressBar>(*d, "progress_export")->isHidden());
  part<QPushButton>(*d, "btn_export")->click();
  EXPECT_FALSE(part<QProgressBar>(*d, "progress_export")->isHidden());
  // The click returns at once: the export is the thread's.
  EXPECT_TRUE(d->running());
  // Read before the test returns to the event loop, so this is the state set by the click itself.
  EXPECT_EQ(d->status_text(), "Exporting…");
  EXPECT_FALSE(part<QPushButton>(*d, "btn_export")->isEnabled());
  EXPECT_FALSE(part<QCheckBox>(*d, "check_cam0")->isEnabled());
  EXPECT_TRUE(part<QPushButton>(*d, "btn_cancel")->isEnabled());
  ASSERT_TRUE(exported.wait(30000));

  // The name is built from the camera and the start of the range: 10.0 s into the session is
  // start_ms + 10000.
  const std::string file = export_file_name(exports().toStdString(), 0, session.start_ms + 10000);
  EXPECT_EQ(exported.at(0).at(0).toStringList(), QStringList{QString::fromStdString(file)});
  EXPECT_EQ(d->status_text(), QString::fromStdString("Exported 1 file:\n" + file));
  EXPECT_EQ(exported_names(), std::vector<std::string>{fs::path(file).filename().string()});
  // 2 s at 20 frames a second make 40 frames.
  EXPECT_EQ(decode_frames(file).size(), 40u);
  EXPECT_EQ(part<QProgressBar>(*d, "progress_export")->value(),
            part<QProgressBar>(*d, "progress_export")->maximum());
  EXPECT_FALSE(d->running());
  EXPECT_TRUE(part<QPushButton>(*d, "btn_export")->isEnabled());
  EXPECT_FALSE(part<QPushButton>(*d, "btn_cancel")->isEnabled());

  // Again, as one mosaic of both cameras, into a folder chosen in the folder dialog.
  const QString chosen = QString::fromStdString((dir.path() / "chosen").string());
  fs::create_directories(chosen.toStdString());
  // Set up before the click, because the folder dialog is modal and the click does not return
  // until it is closed. accept is called by name since QFileDialog declares it protected.
  when_modal<QFileDialog>([chosen](QFileDialog* files) {
    files->selectFile(chosen);
    QMetaObject::invokeMethod(files, "accept");
  });
  part<QPushButton>(*d, "btn_folder")->click();
  EXPECT_EQ(part<QLineEdit>(*d, "edit_folder")->text(), chosen);
  part<QCheckBox>(*d, "check_cam2")->setChecked(true);
  part<QRadioButton>(*d, "radio_mosaic")->setChecked(true);
  part<QPushButton>(*d, "btn_export")->click();
  ASSERT_TRUE(exported.wait(30000));
  // The same spy is still counting, so the second export is emission 1; its first argument is the
  // list of files.
  const QStringList mosaic = exported.at(1).at(0).toStringList();
  ASSERT_EQ(mosaic.size(), 1);
  EXPECT_TRUE(mosaic[0].startsWith(chosen + "/export_mosaic_"));
  const std::vector<cv::Mat> frames = decode_frames(mosaic[0].toStdString());
  ASSERT_EQ(frames.size(), 40u);
  EXPECT_EQ(frames[0].size(), cv::Size(320, 120));
}

// Plain files play anywhere unless the user asks for the recorded bits; the mosaic is
// encoded anew whatever the box says, so it is not offered there.
TEST_F(ExportDialogTest, PlainFilesAreH264UnlessAsRecordedIsTicked) {
  auto d = dialog(10.0, 1.0);
  part<QCheckBox>(*d, "check_cam2")->setChecked(false);
  QCheckBox* copy = part<QCheckBox>(*d, "check_copy");
  EXPECT_EQ(copy->text(), "As recorded (exact copy)");
  EXPECT_FALSE(copy->isChecked());
  EXPECT_TRUE(copy->isEnabled());
  part<QRadioButton>(*d, "radio_mosaic")->setChecked(true);
  EXPECT_FALSE(copy->isEnabled());
  part<QRadioButton>(*d, "radio_plain")->setChecked(true);
  EXPECT_TRUE(copy->isEnabled());

  QSignalSpy exported(d.get(), &ExportDialog::exported);
  std::vector<std::string> codecs;
  // The order matters: the codecs are collected in turn and compared below as H.264 first, then
  // the MPEG-4 that SetUp recorded as "mp4v".
  for (const bool as_recorded : {false, true}) {
    copy->setChecked(as_recorded);
    part<QPushButton>(*d, "btn_export")->click();
    EXPECT_FALSE(copy->isEnabled()) << "fixed while it runs";
    ASSERT_TRUE(exported.wait(30000));
    // last() is the emission just waited for, as the spy keeps those of both rounds.
    const std::string file = exported.last().at(0).toStringList().at(0).toStdString();
    EXPECT_EQ(decode_frames(file).size(), 20u);
    // Without ffprobe nothing is collected and the codec comparison is skipped; the frame counts,
    // 1 s being 20 frames, are still checked.
    if (const auto probe = ffprobe(file)) codecs.push_back(probe->codec);
  }
  if (have_ffprobe()) {
    EXPECT_EQ(codecs, (std::vector<std::string>{"h264", "mpeg4"}));
  }
}

TEST_F(ExportDialogTest, CancelStopsTheExportAndLeavesNothing) {
  // Nearly the whole recording, 64 of 65 s, as a mosaic of both cameras: the export must still be
  // running when Cancel is clicked.
  auto d = dialog(0.0, 64.0);
  part<QRadioButton>(*d, "radio_mosaic")->setChecked(true);
  part<QPushButton>(*d, "btn_export")->click();
  ASSERT_TRUE(d->running());
  part<QPushButton>(*d, "btn_cancel")->click();
  EXPECT_EQ(d->status_text(), "Cancelling…");
  // Waits on running() and not on the exported signal, since a cancelled export has no files to
  // report.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d->running(); }, 30000));
  EXPECT_EQ(d->status_text(), "Export cancelled");
  EXPECT_EQ(exported_names(), std::vector<std::string>{});
  EXPECT_EQ(part<QProgressBar>(*d, "progress_export")->value(), 0);
  EXPECT_TRUE(part<QPushButton>(*d, "btn_export")->isEnabled());

  // Closing the dialog while it exports cancels too; it closes once the export has ended.
  part<QPushButton>(*d, "btn_export")->click();
  ASSERT_TRUE(d->running());
  part<QPushButton>(*d, "btn_close")->click();
  // The close click only asks for the end: the window must still be visible here, and it goes away
  // later, from the event loop.
  EXPECT_TRUE(d->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d->isVisible(); }, 30000));
  EXPECT_FALSE(d->running());
  EXPECT_EQ(exported_names(), std::vector<std::string>{});
}

TEST_F(ExportDialogTest, SaysWhatStandsInTheWay) {
  auto d = dialog(10.0, 2.0);
  part<QCheckBox>(*d, "check_cam0")->setChecked(false);
  part<QCheckBox>(*d, "check_cam2")->setChecked(false);
  part<QPushButton>(*d, "btn_export")->click();
  // Refused in the click itself, so there is no export to wait for.
  EXPECT_FALSE(d->running());
  EXPECT_EQ(d->status_text(), "Choose at least one camera");
  // One camera is ticked again so that the folder is the only obstacle left; a single blank counts
  // as no folder.
  part<QCheckBox>(*d, "check_cam2")->setChecked(true);
  part<QLineEdit>(*d, "edit_folder")->setText(" ");
  part<QPushButton>(*d, "btn_export")->click();
  EXPECT_EQ(d->status_text(), "Choose a folder");
  // A folder that cannot be made: the reason, and no file anywhere.
  fs::create_directories(dir.path() / "exports");
  // A regular file in the place of a parent folder, so "file/sub" cannot be created.
  write_text(dir.path() / "exports" / "file", "x");
  const QString blocked = exports() + "/file/sub";
  part<QLineEdit>(*d, "edit_folder")->setText(blocked);
  part<QPushButton>(*d, "btn_export")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d->running(); }, 30000));
  EXPECT_EQ(d->status_text(), "Export failed: cannot make " + blocked + ": not a directory");
  // A folder typed as a relative path is named in full.
  part<QLineEdit>(*d, "edit_folder")->setText("exports/file/sub");
  part<QPushButton>(*d, "btn_export")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d->running(); }, 30000));
  // The reason is again "not a directory", which needs exports/file to be found from the current
  // directory: this test relies on running inside its own temporary folder.
  EXPECT_EQ(d->status_text(), "Export failed: cannot make " + QDir::currentPath() +
                                  "/exports/file/sub: not a directory");
  // Only the file the test wrote itself is left after both failures.
  EXPECT_EQ(exported_names(), std::vector<std::string>{"file"});
}

TEST(ExportDialogText, RangeSaysWhenAndHowLong) {
  const auto at = [](const char* local) { return *parse_local_moment(local); };
  // Both ends fall on one day, so the date is given once; 90 s reads as 1:30, with no hours.
  EXPECT_EQ(ExportDialog::range_text(at("2026-12-15T10:15:00"), at("2026-12-15T10:16:30")),
            "15 Dec 10:15:00 – 10:16:30 (1:30)");
  // Past midnight the end gets its own date. 23:30:00 to 01:00:05 is 5405 s, and from an hour up
  // the length gains an hours part: 1:30:05.
  EXPECT_EQ(ExportDialog::range_text(at("2026-12-15T23:30:00"), at("2026-12-16T01:00:05")),
            "15 Dec 23:30:00 – 16 Dec 01:00:05 (1:30:05)");
}

}  // namespace
}  // namespace orvanta::test
