#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ui_fixture.h"
#include "ui_main/camera_widget.h"

namespace orvanta {
namespace {

using test::FakeDevice;

class CameraTile : public test::UiTest {
 protected:
  std::unique_ptr<CameraWidget> make_tile(int index, FakeDevice device = {},
                                          const QString& caption = "Cam 0") {
    rig.add(index, device);
    return std::make_unique<CameraWidget>(index, caption, rig.factory(), clock);
  }
  static QImage picture(const CameraWidget& tile) {
    return tile.video->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB888);
  }
};

TEST_F(CameraTile, StartsClosedWithItsControls) {
  auto tile = make_tile(0);
  EXPECT_EQ(tile->label->text(), "Cam 0");
  EXPECT_EQ(tile->btn_full->text(), QString::fromUtf8("\u26F6"));
  EXPECT_EQ(tile->btn_edit->text(), "Edit");
  EXPECT_EQ(tile->btn_toggle->text(), "Disable");
  EXPECT_TRUE(tile->btn_toggle->isCheckable());
  EXPECT_EQ(tile->video->size(), QSize(480, 360));
  EXPECT_FALSE(tile->cap);
  EXPECT_FALSE(tile->timer->isActive());
  EXPECT_EQ(rig.created(), 0);
}

TEST_F(CameraTile, OpenStartsThePumpAndDestroyingReleasesTheDevice) {
  auto tile = make_tile(0);
  ASSERT_TRUE(tile->open());
  EXPECT_TRUE(tile->timer->isActive());
  EXPECT_EQ(tile->timer->interval(), 30);
  EXPECT_EQ(rig.open_handles(), 1);
  tile.reset();
  EXPECT_EQ(rig.open_handles(), 0);
}

TEST_F(CameraTile, FallsBackToTheDefaultBackendWhenThePreferredOneThrows) {
  FakeDevice device;
  device.preferred_backend_throws = true;
  auto tile = make_tile(0, device);
  EXPECT_TRUE(tile->open());
}

TEST_F(CameraTile, DeviceThatDoesNotOpenShowsNoFeed) {
  FakeDevice device;
  device.opens = false;
  auto tile = make_tile(0, device);
  EXPECT_FALSE(tile->open());
  EXPECT_FALSE(tile->timer->isActive());
  tile->grab_frame();
  EXPECT_EQ(tile->debug->text(), "No feed");
}

TEST_F(CameraTile, WideFrameIsShownLetterboxedToTheArea) {
  FakeDevice device;
  device.width = 1280;
  device.height = 720;
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  tile->grab_frame();
  EXPECT_EQ(picture(*tile).size(), QSize(480, 270));
}

TEST_F(CameraTile, OddRowLengthIsShownUndistorted) {
  // 642 * 3 bytes a row is not a multiple of four: a wrongly assumed row stride shears the
  // picture and mixes up the channels.
  FakeDevice device;
  device.width = 642;
  device.height = 300;
  device.gradient = true;
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  tile->grab_frame();
  const QImage shown = picture(*tile);
  ASSERT_EQ(shown.width(), 480);
  for (int y = 40; y < shown.height() - 20; y += 17) {
    for (int x = 0; x < shown.width(); x += 23) {
      const int sx = x * 642 / shown.width();
      const int sy = y * 300 / shown.height();
      const QColor c = shown.pixelColor(x, y);
      // The frame is blue = x ramp, green = y ramp, red = 200 (BGR), shown as RGB.
      EXPECT_NEAR(c.blue(), sx * 255 / 642, 3) << x << "," << y;
      EXPECT_NEAR(c.green(), sy * 255 / 300, 3) << x << "," << y;
      EXPECT_EQ(c.red(), 200) << x << "," << y;
    }
  }
}

TEST_F(CameraTile, CaptionIsBurnedIntoTheTopLeftOfThePicture) {
  FakeDevice device;
  device.colour = cv::Scalar(0, 0, 0);
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  tile->grab_frame();
  const QImage shown = picture(*tile);
  int white = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 200; ++x) white += qGray(shown.pixel(x, y)) > 200;
  EXPECT_GT(white, 20);
  EXPECT_EQ(qGray(shown.pixel(300, 150)), 0);
}

TEST_F(CameraTile, DisableAndEnableDriveTheButtonPictureAndStatus) {
  auto tile = make_tile(0);
  ASSERT_TRUE(tile->open());
  tile->grab_frame();
  ASSERT_FALSE(picture(*tile).isNull());

  QTest::mouseClick(tile->btn_toggle, Qt::LeftButton);
  EXPECT_EQ(tile->btn_toggle->text(), "Enable");
  EXPECT_EQ(tile->debug->text(), "Camera disabled");
  EXPECT_TRUE(picture(*tile).isNull());
  EXPECT_FALSE(tile->timer->isActive());
  EXPECT_EQ(rig.open_handles(), 0);

  QTest::mouseClick(tile->btn_toggle, Qt::LeftButton);
  EXPECT_EQ(tile->btn_toggle->text(), "Disable");
  EXPECT_EQ(tile->debug->text(), "Camera enabled");
  EXPECT_TRUE(tile->timer->isActive());
}

TEST_F(CameraTile, EnablingAVanishedDeviceSaysSo) {
  auto tile = make_tile(0);
  ASSERT_TRUE(tile->open());
  QTest::mouseClick(tile->btn_toggle, Qt::LeftButton);
  rig.unplug(0);
  QTest::mouseClick(tile->btn_toggle, Qt::LeftButton);
  EXPECT_EQ(tile->debug->text(), "Failed to open camera");
  EXPECT_EQ(tile->btn_toggle->text(), "Disable");
  EXPECT_TRUE(picture(*tile).isNull());
}

TEST_F(CameraTile, FrameGrabFailureStaysUntilDisableOrEnable) {
  FakeDevice device;
  device.fail_after = 1;
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  tile->grab_frame();
  EXPECT_EQ(tile->debug->text(), "");
  tile->grab_frame();
  EXPECT_EQ(tile->debug->text(), "Frame grab failed");
  rig.device(0).fail_after = -1;
  tile->grab_frame();
  EXPECT_EQ(tile->debug->text(), "Frame grab failed");
  EXPECT_EQ(rig.frames_read(0), 2);
}

TEST_F(CameraTile, EditDialogTable) {
  struct Case {
    const char* typed;
    bool accept;
    const char* expected;
  } cases[] = {
      {"Porch", true, "Porch"},
      {"Porch", false, "Cam 0"},
      {"", true, "Cam 0"},
      {"   ", true, "   "},
  };
  for (const Case& c : cases) {
    auto tile = make_tile(0);
    test::when_modal<QInputDialog>([&](QInputDialog* dialog) {
      EXPECT_EQ(dialog->windowTitle(), "Edit Camera Label");
      EXPECT_EQ(dialog->labelText(), "Label:");
      EXPECT_EQ(dialog->textValue(), "Cam 0");
      dialog->setTextValue(c.typed);
      c.accept ? dialog->accept() : dialog->reject();
    });
    QTest::mouseClick(tile->btn_edit, Qt::LeftButton);
    EXPECT_EQ(tile->label_text, c.expected) << c.typed << " accept=" << c.accept;
    EXPECT_EQ(tile->label->text(), c.expected);
  }
}

}  // namespace
}  // namespace orvanta
