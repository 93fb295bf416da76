#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>

#include "ui_fixture.h"
#include "ui_main/camera_widget.h"
#include "ui_main/frame_view.h"
#include "ui_main/main_window.h"

namespace orvanta {
namespace {

using test::FakeDevice;
using test::write_text;

class MainWindowTest : public test::UiTest {
 protected:
  std::unique_ptr<MainWindow> make_window() {
    return std::make_unique<MainWindow>(rig.factory(), clock);
  }
  static CameraWidget* tile_at(const MainWindow& window, int row, int column) {
    QLayoutItem* item = window.grid->itemAtPosition(row, column);
    return item ? qobject_cast<CameraWidget*>(item->widget()) : nullptr;
  }
};

TEST_F(MainWindowTest, ShowsTheThemedShellAndCountsInThePlural) {
  rig.add(4);
  auto window = make_window();
  EXPECT_EQ(window->windowTitle(), "Orvanta");
  EXPECT_EQ(window->status_label->text(), "Found 1 cameras");
  EXPECT_EQ(window->btn_record->text(), "Start Recording");
  EXPECT_TRUE(window->btn_record->isCheckable());
  EXPECT_EQ(window->btn_refresh->text(), "Refresh Cameras");
  EXPECT_EQ(window->btn_settings->text(), "Settings");
  EXPECT_TRUE(window->styleSheet().contains("#151515"));
  ASSERT_EQ(window->camera_widgets.size(), 1u);
  EXPECT_EQ(window->camera_widgets[0]->label_text(), "Cam 4");
  EXPECT_TRUE(window->camera_widgets[0]->findChild<QTimer*>("timer")->isActive());
}

TEST_F(MainWindowTest, CellsAndCaptionsFollowThePositionInTheFoundList) {
  write_text("settings.json", R"({"camera_labels": ["Front", "Side", "Back"]})");
  rig.add(0);
  FakeDevice flaky;
  flaky.opens_left = 1;  // answers the scan, then refuses the tile
  rig.add(2, flaky);
  rig.add(5);
  auto window = make_window();
  EXPECT_EQ(window->status_label->text(), "Found 3 cameras");
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  ASSERT_NE(tile_at(*window, 0, 0), nullptr);
  EXPECT_EQ(tile_at(*window, 0, 0)->label_text(), "Front");
  EXPECT_EQ(tile_at(*window, 0, 1), nullptr);
  ASSERT_NE(tile_at(*window, 1, 0), nullptr);
  EXPECT_EQ(tile_at(*window, 1, 0)->label_text(), "Back");
  EXPECT_EQ(tile_at(*window, 1, 0)->cam_index(), 5);
  EXPECT_EQ(rig.open_handles(), 2);  // the refused tile's handle is gone too
}

TEST_F(MainWindowTest, EmptyConfiguredCaptionFallsBackToTheDeviceIndex) {
  write_text("settings.json", R"({"camera_labels": ["Door", ""]})");
  rig.add(0);
  rig.add(1);
  auto window = make_window();
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  EXPECT_EQ(window->camera_widgets[0]->findChild<QLabel*>("label")->text(), "Door");
  EXPECT_EQ(window->camera_widgets[1]->findChild<QLabel*>("label")->text(), "Cam 1");
}

TEST_F(MainWindowTest, FiveTilesFillTwoRowsAndTheFirstCellOfTheThird) {
  for (int i = 0; i < 5; ++i) rig.add(i);
  auto window = make_window();
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(tile_at(*window, i / 2, i % 2), nullptr) << i;
    EXPECT_EQ(tile_at(*window, i / 2, i % 2)->cam_index(), i);
  }
  EXPECT_EQ(tile_at(*window, 2, 1), nullptr);
}

TEST_F(MainWindowTest, RefreshReleasesEveryDeviceAndRebuilds) {
  rig.add(0);
  rig.add(1);
  auto window = make_window();
  ASSERT_EQ(window->camera_widgets.size(), 2u);

  rig.unplug(1);
  rig.add(3);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  EXPECT_EQ(window->camera_widgets[1]->cam_index(), 3);
  EXPECT_EQ(rig.open_handles(), 2);

  rig.unplug(0);
  rig.unplug(3);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  EXPECT_TRUE(window->camera_widgets.empty());
  EXPECT_EQ(window->grid->count(), 0);
  EXPECT_EQ(window->status_label->text(), "No cameras found");
  EXPECT_EQ(rig.open_handles(), 0);
}

TEST_F(MainWindowTest, GridShowsEachCamerasLivePicture) {
  const cv::Scalar colours[] = {{200, 60, 30}, {30, 160, 60}, {40, 40, 220}};
  for (int i = 0; i < 3; ++i) {
    FakeDevice device;
    device.colour = colours[i];
    rig.add(i, device);
  }
  auto window = make_window();
  window->show();
  for (CameraWidget* tile : window->camera_widgets) test::tick(*tile);
  const QImage shot = window->grab().toImage();
  if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR")) {
    shot.save(QString(out) + "/grid.png");
  }
  for (int i = 0; i < 3; ++i) {
    const QWidget* video = window->camera_widgets[i]->findChild<QLabel*>("video");
    const QPoint centre = video->mapTo(window.get(), QPoint(240, 180));
    const QColor seen = shot.pixelColor(centre);
    EXPECT_EQ(seen, QColor(colours[i][2], colours[i][1], colours[i][0])) << i;
  }
}

TEST_F(MainWindowTest, LooksAsDesigned) {
  auto window = make_window();
  EXPECT_EQ(window->styleSheet(), "background:#151515; color:#EDEDED;");
  EXPECT_EQ(window->font().family(), label_font_family());
  EXPECT_EQ(window->font().pointSize(), 10);
  QLabel* title = nullptr;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->text() == "Orvanta") title = label;
  }
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->styleSheet(), "font-size:16pt; color:#FF7A00;");
  window->show();
  // Header: title left, status right; then the grid; then the buttons left to right.
  EXPECT_LT(title->x(), window->status_label->x());
  EXPECT_LT(title->y() + title->height(), window->grid_frame->y() + 1);
  EXPECT_LT(window->grid_frame->y() + window->grid_frame->height(), window->btn_record->y() + 1);
  EXPECT_LT(window->btn_record->x(), window->btn_refresh->x());
  EXPECT_LT(window->btn_refresh->x(), window->btn_settings->x());
}

TEST_F(MainWindowTest, OnlyDeviceIndicesZeroToSevenAreScanned) {
  rig.add(8);
  rig.add(9);
  auto window = make_window();
  EXPECT_EQ(window->status_label->text(), "No cameras found");
  EXPECT_EQ(rig.created(), 8);
}

TEST_F(MainWindowTest, RefreshThatTheCaptureLibraryCannotCompleteSaysSoAndKeepsTheWindow) {
  rig.add(0);
  auto window = make_window();
  FakeDevice broken;
  broken.preferred_backend_throws = true;
  rig.add(1, broken);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  EXPECT_TRUE(window->status_label->text().startsWith("Camera scan failed"));
  EXPECT_TRUE(window->camera_widgets.empty());
  EXPECT_EQ(rig.open_handles(), 0);
}

TEST_F(MainWindowTest, NoCameraAtAll) {
  auto window = make_window();
  EXPECT_EQ(window->status_label->text(), "No cameras found");
  EXPECT_EQ(window->grid->count(), 0);
}

TEST_F(MainWindowTest, ClosingTheWindowReleasesEveryDevice) {
  rig.add(0);
  rig.add(1);
  auto window = make_window();
  EXPECT_EQ(rig.open_handles(), 2);
  window.reset();
  EXPECT_EQ(rig.open_handles(), 0);
}

}  // namespace
}  // namespace orvanta
