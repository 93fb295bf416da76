// SPDX-License-Identifier: GPL-2.0-or-later
// The start-up repair pass as the main window's header tells of it.
#include <cstdio>
#include <filesystem>
#include <memory>

#include <QLabel>
#include <QTest>

#include "mp4/mp4_writer.h"
#include "ui_main/elided_label.h"
#include "ui_main/main_window.h"
#include "ui_main/ui_fixture.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

const cv::Size kSize = kSmall;

// A recording cut off by a crash (its writer still open when copied) and a file of ours that
// is no video: the header says what the start-up pass did.
TEST(RepairAtStart, HeaderSaysHowManyWereRepairedAndWhichCannotBeRead) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  FakeCameras rig;
  fs::create_directories("recordings");
  {
    std::error_code ec;
    auto writer = Mp4Writer::open("open.mp4", kSize, {}, ec);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 50; ++i) writer->write(numbered_frame(i), i);
    fs::copy_file("open.mp4", "recordings/cam0_20261215_101500.mp4");
  }
  write_text("recordings/cam1_20261215_101500.mp4", "no video");
  MainWindow window(rig.factory(), std::make_shared<FakeClock>());
  auto* label = part<QLabel>(window, "repair_label");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !label->text().isEmpty(); }, 10000));
  EXPECT_EQ(label->text(), "Repaired 1 recording; cannot read cam1_20261215_101500.mp4");
  EXPECT_FALSE(label->isHidden());
}

// In wall mode the header says nothing: what the pass found shows once wall mode ends.
TEST(RepairAtStart, WallModeKeepsTheHeadersNewsUntilItEnds) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  FakeCameras rig;
  rig.add(0);
  fs::create_directories("recordings");
  write_text("recordings/cam1_20261215_101500.mp4", "no video");
  MainWindow window(rig.factory(), std::make_shared<FakeClock>());
  window.show();
  // Before the event loop turns: the pass cannot have told the window anything yet.
  window.set_wall_mode(true);
  auto* label = part<QLabel>(window, "repair_label");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !label->text().isEmpty(); }, 10000));
  EXPECT_TRUE(label->isHidden());
  window.set_wall_mode(false);
  EXPECT_FALSE(label->isHidden());
}

// Forty unreadable leftovers once made the window wider than any screen: the header says how
// many, names two, fits its width, and lists every file in its tooltip.
TEST(RepairAtStart, ManyUnreadableFilesKeepTheWindowOnTheScreen) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  FakeCameras rig;
  rig.add(0);
  fs::create_directories("recordings");
  for (int i = 0; i < 40; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "recordings/cam0_20261215_1015%02d.mp4", i);
    write_text(name, "no video");
  }
  MainWindow window(rig.factory(), std::make_shared<FakeClock>());
  const QRect screen(0, 0, 1024, 768);
  window.set_screen_area(screen);
  window.show();
  auto* label = part<ElidedLabel>(window, "repair_label");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !label->text().isEmpty(); }, 10000));
  EXPECT_EQ(label->text(),
            "Cannot read 40 recordings: cam0_20261215_101500.mp4, cam0_20261215_101501.mp4 "
            "(see the log)");
  QTest::qWait(50);
  EXPECT_LE(window.frameGeometry().width(), screen.width());
  EXPECT_LE(label->geometry().right(), window.width());
  const QStringList tip = label->toolTip().split('\n');
  ASSERT_EQ(tip.size(), 40);
  EXPECT_EQ(tip.front(), "cannot read cam0_20261215_101500.mp4");
  EXPECT_EQ(tip.back(), "cannot read cam0_20261215_101539.mp4");
  // Narrower than the text: cut, not pushed off the window.
  window.resize(500, window.height());
  QTest::qWait(50);
  EXPECT_LE(label->geometry().right(), window.width());
  EXPECT_TRUE(label->shown_text().endsWith(QChar(0x2026))) << label->shown_text().toStdString();
}

}  // namespace
}  // namespace orvanta::test
