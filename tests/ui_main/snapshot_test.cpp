// SPDX-License-Identifier: GPL-2.0-or-later
// The snapshot button of a live tile: the frame on show, captioned as recorded and at the
// camera's size, saved as PNG beside the recordings folder off the GUI thread, and the status
// line saying where it went or why not.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_manager/caption.h"
#include "snapshots/snapshots.h"
#include "ui_common/picture_grid.h"
#include "ui_fixture.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

class TileSnapshot : public UiTest {
 protected:
  std::unique_ptr<CameraWidget> make_tile(int index, FakeDevice device) {
    rig.add(index, device);
    auto tile = std::make_unique<CameraWidget>(index, "Porch", rig.factory(), clock);
    tile->set_snapshot_folder(snapshot_folder((dir.path() / "recordings").string()));
    return tile;
  }
  static QString status(const CameraWidget& tile) { return part<QLabel>(tile, "debug")->text(); }
  // Clicks the button and waits for what the tile says of it.
  static QString snap(CameraWidget& tile) {
    QSignalSpy finished(&tile, &CameraWidget::snapshot_finished);
    part<QToolButton>(tile, "btn_snapshot")->click();
    if (!finished.wait(5000)) return "no answer";
    return finished.takeFirst().at(0).toString();
  }
};

// 1280x720 shown in a 480x270 picture: the file is the whole frame, caption and all, named by
// the moment the camera took it; a second click on the same frame never overwrites.
TEST_F(TileSnapshot, SavesTheShownFrameAtTheCamerasSize) {
  FakeDevice device;
  device.width = 1280;
  device.height = 720;
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  clock->advance(std::chrono::milliseconds(1250));
  tick_fresh(*tile, rig);
  ASSERT_LT(tile->picture_size().width(), 1280);

  const fs::path folder = dir.path() / "snapshots";
  EXPECT_EQ(snap(*tile), QString("Snapshot saved: cam0_20261215_101501_250.png in %1")
                             .arg(QString::fromStdString(folder.string())));
  EXPECT_EQ(status(*tile), QString("Snapshot saved: cam0_20261215_101501_250.png in %1")
                               .arg(QString::fromStdString(folder.string())));
  const cv::Mat saved = cv::imread((folder / "cam0_20261215_101501_250.png").string());
  ASSERT_EQ(saved.size(), cv::Size(1280, 720));
  // The picture as recorded: the caption burned in (its box darkens the corner), the frame's
  // number in its place.
  const int number = read_number(saved);
  EXPECT_GE(number, 0);
  cv::Mat plain = numbered_frame(number, cv::Size(1280, 720));
  const cv::Point origin = caption_origin(720);
  overlay_text(plain, "Porch | 1280x720 | 30FPS", origin.x, origin.y, caption_scale(720));
  EXPECT_EQ(cv::norm(saved, plain, cv::NORM_INF), 0);

  // The same frame again: a name of its own.
  EXPECT_TRUE(snap(*tile).startsWith("Snapshot saved: cam0_20261215_101501_250_1.png"));
  EXPECT_EQ(dir.files("snapshots"),
            (std::vector<fs::path>{folder / "cam0_20261215_101501_250.png",
                                   folder / "cam0_20261215_101501_250_1.png"}));
}

// A camera whose tile shows pictures decoded smaller than it sends them (MJPEG): the click
// saves the next picture, decoded whole for it.
TEST_F(TileSnapshot, ATileShowingASmallerDecodeSavesTheNextWholePicture) {
  FakeDevice device;
  device.width = 1280;
  device.height = 720;
  device.format = "MJPG";
  device.shrinks = true;
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  tick_fresh(*tile, rig);
  ASSERT_TRUE(eventually([&] {
    tick(*tile);
    return tile->shown_picture().rows > 0 && tile->shown_picture().rows < 720;
  })) << "the tile shows a smaller decode";

  const QString said = snap(*tile);
  ASSERT_TRUE(said.startsWith("Snapshot saved: ")) << said.toStdString();
  const std::vector<fs::path> files = dir.files("snapshots");
  ASSERT_EQ(files.size(), 1u);
  const cv::Mat saved = cv::imread(files[0].string());
  EXPECT_EQ(saved.size(), cv::Size(1280, 720));
  EXPECT_GE(read_number(saved), 0);
  // Back to small pictures once it is saved.
  EXPECT_TRUE(eventually([&] {
    tick(*tile);
    return tile->shown_picture().rows > 0 && tile->shown_picture().rows < 720;
  }));
}

// Before the first picture, and with the folder's place taken by a file, the line says why.
TEST_F(TileSnapshot, SaysWhyNothingWasSaved) {
  auto tile = make_tile(2, FakeDevice{});
  ASSERT_TRUE(tile->open());
  EXPECT_EQ(snap(*tile), "Snapshot failed: no picture yet");
  EXPECT_EQ(status(*tile), "Snapshot failed: no picture yet");

  std::ofstream(dir.path() / "snapshots") << "a file, not a folder";
  tick(*tile);
  const QString said = snap(*tile);
  EXPECT_TRUE(said.startsWith("Snapshot failed: ")) << said.toStdString();
  EXPECT_EQ(status(*tile), said);
}

// The button sits in the tile's bar of buttons over the picture, no taller than its
// neighbours: the bar stays one thin row.
TEST_F(TileSnapshot, ButtonSitsInTheBarOverThePicture) {
  auto tile = make_tile(0, FakeDevice{});
  const QWidget* button = part(*tile, "btn_snapshot");
  tile->resize(tile->sizeHint());
  tile->set_selected(true);
  tile->show();
  EXPECT_EQ(button->parentWidget(), part(*tile, "controls_bar"));
  EXPECT_TRUE(button->isVisible());
  EXPECT_LE(button->height(), part(*tile, "btn_edit")->height());
  // The bar's buttons fit the narrowest picture the grid draws.
  EXPECT_LE(tile->narrowest_picture(), MIN_PICTURE_WIDTH);
  // Darker than any text: a healthy tile's status line shows none (the end-to-end rig reads
  // brightness above 150 as text).
  const auto* tool = static_cast<const QToolButton*>(button);
  const QImage icon = tool->icon().pixmap(tool->iconSize()).toImage();
  int brightest = 0;
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x)
      brightest = std::max(
          {brightest, qRed(icon.pixel(x, y)), qGreen(icon.pixel(x, y)), qBlue(icon.pixel(x, y))});
  EXPECT_GT(brightest, 100);
  EXPECT_LT(brightest, 150);
}

}  // namespace
}  // namespace orvanta::test
