#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include "camera_manager/caption.h"
#include "ui_fixture.h"
#include "ui_main/camera_widget.h"
#include "ui_main/frame_view.h"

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

TEST_F(CameraTile, DeviceThatNoBackendCanReachDoesNotOpen) {
  FakeDevice device;
  device.preferred_backend_throws = true;
  device.default_backend_throws = true;
  auto tile = make_tile(0, device);
  EXPECT_FALSE(tile->open());
  QTest::mouseClick(tile->btn_toggle, Qt::LeftButton);
  QTest::mouseClick(tile->btn_toggle, Qt::LeftButton);
  EXPECT_EQ(tile->debug->text(), "Failed to open camera");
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

TEST_F(CameraTile, ShowsTheFrameWithItsCaptionBurnedInAndANewCaptionFromTheNextFrame) {
  // A 480x360 camera is shown at its own size, so the picture must equal, pixel for pixel,
  // the frame with the caption drawn where it belongs. A rate of 0 reads as 30.
  FakeDevice device;
  device.width = 480;
  device.height = 360;
  device.fps = 0.0;
  device.colour = cv::Scalar(30, 60, 90);
  auto tile = make_tile(0, device, "Porch");
  ASSERT_TRUE(tile->open());
  const auto expected = [&](const std::string& caption, int number) {
    cv::Mat frame(360, 480, CV_8UC3, device.colour);
    test::stamp_number(frame, number);
    overlay_text(frame, caption, 8, 18);
    cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
    return QImage(frame.data, frame.cols, frame.rows, static_cast<int>(frame.step),
                  QImage::Format_RGB888)
        .copy();
  };
  tile->grab_frame();
  EXPECT_EQ(picture(*tile), expected("Porch | 480x360 | 30FPS", 0));
  tile->set_label("Gate");
  EXPECT_EQ(tile->label->text(), "Gate");
  tile->grab_frame();
  EXPECT_EQ(picture(*tile), expected("Gate | 480x360 | 30FPS", 1));
}

TEST_F(CameraTile, LooksAsDesigned) {
  auto tile = make_tile(0);
  EXPECT_EQ(tile->label->styleSheet(),
            QString("color: #EDEDED; font-family: %1; font-size: 12px;").arg(label_font_family()));
  EXPECT_EQ(tile->video->styleSheet(), "background: black;");
  EXPECT_EQ(tile->debug->styleSheet(), "color:#EDEDED; font-size:8pt;");
  EXPECT_EQ(tile->debug->text(), "");
  const struct {
    QPushButton* button;
    int width;
  } widths[] = {{tile->btn_full, 34}, {tile->btn_edit, 44}, {tile->btn_toggle, 70}};
  for (const auto& w : widths) {
    EXPECT_EQ(w.button->minimumWidth(), w.width);
    EXPECT_EQ(w.button->maximumWidth(), w.width);
  }
  // Top row: caption, stretch, Edit, enlarge, Disable; then the picture; then the status.
  tile->resize(tile->sizeHint());
  tile->show();
  EXPECT_LT(tile->label->x(), tile->btn_edit->x());
  EXPECT_LT(tile->btn_edit->x(), tile->btn_full->x());
  EXPECT_LT(tile->btn_full->x(), tile->btn_toggle->x());
  EXPECT_LT(tile->btn_toggle->y() + tile->btn_toggle->height(), tile->video->y() + 1);
  EXPECT_LT(tile->video->y() + tile->video->height(), tile->debug->y() + 1);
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
