// SPDX-License-Identifier: GPL-2.0-or-later
#include <functional>
#include <iterator>

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include "camera_manager/caption.h"
#include "ui_common/frame_view.h"
#include "ui_fixture.h"
#include "ui_main/camera_widget.h"

namespace orvanta {
namespace {

using test::eventually;
using test::FakeDevice;
using test::part;
using test::tick;

// Drives a CameraWidget against fake devices held by a rig and a clock moved by hand, and checks
// what a user would see: picture, burned-in caption, status line, buttons and menus. A test builds
// a closed tile with make_tile, opens it, then lets frames through with the tick helpers or
// grab_frame and reads the child widgets back by object name. Frames are made on a capture thread,
// so a result that depends on that thread is polled with eventually rather than checked once. The
// rig's counts of handles, waiting reads and foreign thread calls show when a device was let go
// and from where.
class CameraTile : public test::UiTest {
 protected:
  // Puts the device into the rig before the tile is built, so the factory given to the tile
  // already has something at that index. The tile comes back closed; a test that needs a wanted
  // mode or a spy can set it up before calling open().
  std::unique_ptr<CameraWidget> make_tile(int index, FakeDevice device = {},
                                          const QString& caption = "Cam 0") {
    rig.add(index, device);
    return std::make_unique<CameraWidget>(index, caption, rig.factory(), clock);
  }
  static QLabel* video(const CameraWidget& tile) { return part<QLabel>(tile, "video"); }
  static QString status(const CameraWidget& tile) { return part<QLabel>(tile, "debug")->text(); }
  static QPushButton* toggle(const CameraWidget& tile) {
    return part<QPushButton>(tile, "btn_toggle");
  }
  static QTimer* timer(const CameraWidget& tile) { return part<QTimer>(tile, "timer"); }
  // Brings the pixmap to RGB888 so that comparisons and channel reads do not depend on the format
  // the platform keeps pixmaps in. A label without a pixmap gives a null image, which tests use to
  // see that the picture was cleared.
  static QImage picture(const CameraWidget& tile) {
    return video(tile)->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB888);
  }
  // The frame number that the picture shows (a 480x360 device is shown 1:1).
  static int shown_number(const CameraWidget& tile) {
    QImage shown = picture(tile);
    // The Mat only borrows the image's memory, so the image has to stay alive while it is used.
    // The row length is passed along because QImage pads each row to a multiple of four bytes.
    const cv::Mat rgb(shown.height(), shown.width(), CV_8UC3, shown.bits(),
                      static_cast<size_t>(shown.bytesPerLine()));
    cv::Mat bgr;
    // Numbers are stamped on BGR frames, so the picture goes back to BGR before the number is
    // read.
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return test::read_number(bgr);
  }
  // Matches the 480x360 video label, so no scaling comes between the stamped number and the code
  // that reads it back.
  static FakeDevice small() {
    FakeDevice device;
    device.width = 480;
    device.height = 360;
    return device;
  }
};

TEST_F(CameraTile, StartsClosedWithItsControls) {
  auto tile = make_tile(0);
  EXPECT_EQ(part<QLabel>(*tile, "label")->text(), "Cam 0");
  EXPECT_EQ(part<QPushButton>(*tile, "btn_full")->text(), QString::fromUtf8("\u26F6"));
  EXPECT_EQ(part<QPushButton>(*tile, "btn_edit")->text(), "Edit");
  EXPECT_EQ(toggle(*tile)->text(), "Disable");
  EXPECT_TRUE(toggle(*tile)->isCheckable());
  EXPECT_EQ(video(*tile)->size(), QSize(480, 360));
  EXPECT_FALSE(tile->is_open());
  EXPECT_FALSE(timer(*tile)->isActive());
  // Building the tile must not create a device; that waits for open().
  EXPECT_EQ(rig.created(), 0);
}

TEST_F(CameraTile, OpenStartsThePumpAndDestroyingReleasesTheDeviceOnItsOwnThread) {
  auto tile = make_tile(0);
  ASSERT_TRUE(tile->open());
  EXPECT_TRUE(timer(*tile)->isActive());
  // QTimer counts in milliseconds, so 30 gives about 33 looks for a new frame a second.
  EXPECT_EQ(timer(*tile)->interval(), 30);
  EXPECT_EQ(rig.open_handles(), 1);
  // Lets a frame through first, so that the tile is destroyed while its capture is really at work.
  tick(*tile);
  tile.reset();
  // Read straight after reset(), so the destructor itself has to see the release through; a
  // release put off until later would fail here.
  EXPECT_EQ(rig.open_handles(), 0);
  EXPECT_EQ(rig.foreign_thread_calls(), 0) << "the device was touched off its capture thread";
}

TEST_F(CameraTile, FallsBackToTheDefaultBackendWhenThePreferredOneThrows) {
  FakeDevice device;
  device.preferred_backend_throws = true;
  auto tile = make_tile(0, device);
  // The default backend is left working, so true can only come from the second attempt, and the
  // first one's exception must not escape from open().
  EXPECT_TRUE(tile->open());
}

TEST_F(CameraTile, DeviceThatNoBackendCanReachDoesNotOpen) {
  FakeDevice device;
  device.preferred_backend_throws = true;
  device.default_backend_throws = true;
  auto tile = make_tile(0, device);
  EXPECT_FALSE(tile->open());
  // The first click disables the tile and the second enables it, which tries the device again. The
  // failure text has to win over the usual "Camera enabled".
  QTest::mouseClick(toggle(*tile), Qt::LeftButton);
  QTest::mouseClick(toggle(*tile), Qt::LeftButton);
  EXPECT_EQ(status(*tile), "Failed to open camera");
}

// A device that does not open is tried again in the background, as one lost while running
// is: the tile says so until the device opens, then shows it. A closed tile has no feed.
TEST_F(CameraTile, DeviceThatDoesNotOpenSaysSoAndIsTriedAgain) {
  FakeDevice device;
  device.opens = false;
  auto tile = make_tile(0, device);
  EXPECT_FALSE(tile->open());
  // The timer runs although open() returned false, because its ticks are what bring in the picture
  // once the device opens.
  EXPECT_TRUE(timer(*tile)->isActive());
  tile->grab_frame();
  EXPECT_EQ(status(*tile), "Failed to open camera");
  EXPECT_TRUE(video(*tile)->pixmap(Qt::ReturnByValue).isNull());

  // Changes the device under the running tile, with no second call to open(): the retry has to
  // find it by itself.
  rig.change(0, [](FakeDevice& d) { d.opens = true; });
  tick(*tile);
  EXPECT_TRUE(tile->is_open());
  EXPECT_EQ(status(*tile), "");
  EXPECT_FALSE(video(*tile)->pixmap(Qt::ReturnByValue).isNull());

  tile->close();
  EXPECT_EQ(rig.open_handles(), 0);
  tile->grab_frame();
  EXPECT_EQ(status(*tile), "No feed");
}

TEST_F(CameraTile, WideFrameIsShownLetterboxedToTheArea) {
  FakeDevice device;
  device.width = 1280;
  device.height = 720;
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  tick(*tile);
  // The smaller of 480/1280 and 360/720 is 0.375, so the frame becomes 480 by 720 * 0.375 = 270.
  // The pixmap holds the scaled frame alone, without bars.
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
  tick(*tile);
  const QImage shown = picture(*tile);
  ASSERT_EQ(shown.width(), 480);
  // Starts at row 40 to stay below the caption burned in near the top left, which would spoil the
  // ramp, and keeps off the last rows as well.
  for (int y = 40; y < shown.height() - 20; y += 17) {
    for (int x = 0; x < shown.width(); x += 23) {
      // Maps a shown pixel back to the camera's: x = 230 comes from 230 * 642 / 480 = 307, whose
      // blue is 307 * 255 / 642 = 121. The tolerance of 3 takes up rounding and resampling. Red is
      // the same everywhere, so scaling cannot alter it and it must match exactly.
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
  FakeDevice device = small();
  device.fps = 0.0;
  device.colour = cv::Scalar(30, 60, 90);
  // Holds the device after one frame, so the number in the picture is known: 0 now, and 1 after
  // the single further frame allowed below.
  device.frames_allowed = 1;
  auto tile = make_tile(0, device, "Porch");
  ASSERT_TRUE(tile->open());
  // Builds the reference in the order the real frame goes through: the device stamps its number,
  // the caption is drawn over that in BGR, and only then are the channels swapped for display.
  // Another order would change pixels where text is blended or coloured.
  const auto expected = [&](const std::string& caption, int number) {
    cv::Mat frame(360, 480, CV_8UC3, device.colour);
    test::stamp_number(frame, number);
    overlay_text(frame, caption, 8, 18);
    cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
    // This QImage only wraps the Mat's data, which is freed when the lambda returns, so a deep
    // copy is handed out.
    return QImage(frame.data, frame.cols, frame.rows, static_cast<int>(frame.step),
                  QImage::Format_RGB888)
        .copy();
  };
  tick(*tile);
  EXPECT_EQ(picture(*tile), expected("Porch | 480x360 | 30FPS", 0));
  // The label widget changes at once, while the burned-in caption can change only with another
  // frame, hence the extra frame before the second comparison.
  tile->set_label("Gate");
  EXPECT_EQ(part<QLabel>(*tile, "label")->text(), "Gate");
  rig.allow(0, 1);
  tick(*tile);
  EXPECT_EQ(picture(*tile), expected("Gate | 480x360 | 30FPS", 1));
}

TEST_F(CameraTile, LooksAsDesigned) {
  auto tile = make_tile(0);
  EXPECT_EQ(part<QLabel>(*tile, "label")->styleSheet(),
            QString("color: #EDEDED; font-family: %1; font-size: 12px;").arg(label_font_family()));
  EXPECT_EQ(video(*tile)->styleSheet(), "background: black;");
  EXPECT_EQ(part<QLabel>(*tile, "debug")->styleSheet(), "color:#EDEDED; font-size:8pt;");
  EXPECT_EQ(status(*tile), "");
  const struct {
    const char* button;
    int width;
  } widths[] = {{"btn_full", 34}, {"btn_edit", 44}, {"btn_toggle", 70}};
  for (const auto& w : widths) {
    // Equal minimum and maximum widths mean a fixed width, so a longer text such as "Disable"
    // turning to "Enable" cannot move the neighbours.
    EXPECT_EQ(part<QPushButton>(*tile, w.button)->minimumWidth(), w.width);
    EXPECT_EQ(part<QPushButton>(*tile, w.button)->maximumWidth(), w.width);
  }
  // The tile is its picture; the caption and the status line lie over its bottom left, the
  // bar of buttons (mode, snapshot, Edit, enlarge, Disable) over its top edge.
  tile->resize(tile->sizeHint());
  tile->show();
  EXPECT_EQ(tile->size(), video(*tile)->size());
  // The status line is given text and the tile is selected before anything is measured: the text
  // gives the line a real extent, and the selection brings up the bar, which is hidden otherwise.
  part<QLabel>(*tile, "debug")->setText("Camera disabled");
  tile->set_selected(true);
  const QRect picture = video(*tile)->rect();
  // Brings each child's rectangle into the video label's coordinates, whatever lies between them.
  // mapTo needs the video label to be an ancestor of the child, so the overlays have to stay
  // inside it.
  const auto in_picture = [&](const char* name) {
    const QWidget* child = part(*tile, name);
    return QRect(child->mapTo(video(*tile), QPoint(0, 0)), child->size());
  };
  const QRect label = in_picture("label");
  const QRect debug = in_picture("debug");
  const QRect bar = in_picture("controls_bar");
  for (const QRect& over : {label, debug, bar}) EXPECT_TRUE(picture.contains(over)) << over.y();
  EXPECT_GT(label.top(), picture.height() / 2);
  EXPECT_LT(debug.bottom(), label.top());
  EXPECT_EQ(bar.top(), 0);
  EXPECT_EQ(bar.width(), picture.width());
  const char* order[] = {"btn_mode", "btn_snapshot", "btn_edit", "btn_full", "btn_toggle"};
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    const QRect left = in_picture(order[i]);
    const QRect right = in_picture(order[i + 1]);
    // QRect::right() is the last pixel inside, so buttons that touch still pass: one at 0 with
    // width 34 ends at 33, and the next may start at 34.
    EXPECT_LT(left.right(), right.left()) << order[i];
    EXPECT_TRUE(bar.contains(right)) << order[i + 1];
  }
}

// The buttons show while the pointer is on the tile or the tile is selected, and only then;
// the right-click menu offers the same, with the state's own words.
TEST_F(CameraTile, ButtonsShowOnHoverOrSelectionAndInTheMenu) {
  auto tile = make_tile(0);
  tile->resize(tile->sizeHint());
  tile->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tile.get()));
  const QWidget* bar = part(*tile, "controls_bar");
  EXPECT_FALSE(tile->controls_shown());
  EXPECT_FALSE(bar->isVisible());

  // The events are sent by hand, so the result does not hang on where the real pointer happens to
  // be. sendEvent does not take ownership, which lets the same two objects be used again below.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(tile.get(), &enter);
  EXPECT_TRUE(tile->controls_shown());
  EXPECT_TRUE(part(*tile, "btn_edit")->isVisible());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(tile.get(), &leave);
  EXPECT_FALSE(tile->controls_shown());

  QSignalSpy clicked(tile.get(), &CameraWidget::clicked);
  QSignalSpy double_clicked(tile.get(), &CameraWidget::double_clicked);
  QTest::mouseClick(video(*tile), Qt::LeftButton, {}, QPoint(240, 200));
  EXPECT_EQ(clicked.count(), 1) << "a click on the picture reaches the tile";
  QTest::mouseClick(part(*tile, "label"), Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 2) << "so does one on the caption, which keeps its tooltip";
  QTest::mouseDClick(video(*tile), Qt::LeftButton, {}, QPoint(240, 200));
  EXPECT_EQ(double_clicked.count(), 1);

  tile->set_selected(true);
  EXPECT_TRUE(tile->controls_shown());
  EXPECT_TRUE(part(*tile, "select_mark")->isVisible());
  // Hover and selection are separate reasons to show the bar. Leaving ends the first only, so the
  // bar stays until the selection goes too.
  QApplication::sendEvent(tile.get(), &enter);
  QApplication::sendEvent(tile.get(), &leave);
  EXPECT_TRUE(tile->controls_shown()) << "a selected tile keeps its buttons";
  tile->set_selected(false);
  EXPECT_FALSE(tile->controls_shown());
  EXPECT_FALSE(part(*tile, "select_mark")->isVisible());

  // Asks for the menu anew on each call, since its wording follows the tile's state. In a QMenu
  // the part after the tab is shown as the shortcut.
  const auto texts = [&] {
    QStringList got;
    for (const QAction* action : tile->context_menu()->actions()) got << action->text();
    return got;
  };
  EXPECT_EQ(texts(), (QStringList{"Camera mode", "Edit", "Enlarge\tEnter", "Disable",
                                  "Save a snapshot\tS", QString::fromUtf8("Controls\u2026")}));
  // Each item does what its button does.
  QAction* disable = tile->context_menu()->actions().at(3);
  // Items are taken by their position in the list checked above, 3 for Disable and 2 for Enlarge,
  // so an item put in before them has to move these numbers as well.
  disable->trigger();
  EXPECT_EQ(status(*tile), "Camera disabled");
  EXPECT_EQ(texts().at(3), "Enable");
  tile->context_menu()->actions().at(2)->trigger();
  EXPECT_TRUE(tile->in_fullscreen());
  EXPECT_EQ(texts().at(2), "Close the enlarged view\tEnter");
}

TEST_F(CameraTile, DisableAndEnableDriveTheButtonPictureAndStatus) {
  auto tile = make_tile(0);
  ASSERT_TRUE(tile->open());
  tick(*tile);
  ASSERT_FALSE(picture(*tile).isNull());
  // Made after open() and the first frame, so it counts the clicks alone: exactly one signal for
  // each.
  QSignalSpy changed(tile.get(), &CameraWidget::state_changed);

  QTest::mouseClick(toggle(*tile), Qt::LeftButton);
  EXPECT_EQ(toggle(*tile)->text(), "Enable");
  EXPECT_TRUE(toggle(*tile)->isChecked());
  EXPECT_EQ(status(*tile), "Camera disabled");
  EXPECT_TRUE(picture(*tile).isNull());
  EXPECT_FALSE(timer(*tile)->isActive());
  // Disabling has to give the device back before the click returns, not merely stop showing its
  // frames.
  EXPECT_EQ(rig.open_handles(), 0);
  EXPECT_EQ(changed.count(), 1);

  QTest::mouseClick(toggle(*tile), Qt::LeftButton);
  EXPECT_EQ(toggle(*tile)->text(), "Disable");
  EXPECT_FALSE(toggle(*tile)->isChecked());
  EXPECT_EQ(status(*tile), "Camera enabled");
  EXPECT_TRUE(timer(*tile)->isActive());
  EXPECT_EQ(changed.count(), 2);
}

// --- modes ---------------------------------------------------------------------------------

const CameraMode kVga{640, 480, 30, "YUYV"};
// Next to a default of 640x480, which fills the area to a height of 360, this mode is shown 270
// high. A picture height of 270 therefore tells the tests that the new mode's frames have arrived.
const CameraMode kSmallMjpeg{480, 270, 15, "MJPG"};
// Differs from kVga in pixel format alone, which gives the bandwidth fallback a mode of the same
// size and rate to move to.
const CameraMode kVgaMjpeg{640, 480, 30, "MJPG"};

FakeDevice webcam() {
  FakeDevice device;
  device.name = "HD Webcam";
  // The first mode is the one the tests expect by default. The small one stands between the two
  // large ones, so the menu's order has to come from sorting and not from this list.
  device.modes = {kVga, kSmallMjpeg, kVgaMjpeg};
  return device;
}

// Opens the tile's mode menu as a click does and clicks the entry that reads `entry`.
void click_mode_entry(CameraWidget& tile, const QString& entry) {
  QStringList seen;
  bool clicked = false;
  // Set up before the click because the open menu keeps control until it closes: the timer fires
  // inside the menu's own event loop, and the click further down returns only afterwards. The
  // captured locals are still alive for that reason.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // A failed ASSERT leaves only this lambda; `clicked` then stays false and the check after the
    // click reports it too.
    ASSERT_NE(menu, nullptr) << "no menu popped up";
    for (QAction* action : menu->actions()) {
      seen << action->text();
      if (action->text() != entry) continue;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      clicked = true;
      // The click closes the menu, so its actions are not walked any further.
      return;
    }
    // Without this a missing entry would leave the menu open and the test waiting in it.
    menu->close();
  });
  QTest::mouseClick(part<QPushButton>(tile, "btn_mode"), Qt::LeftButton);
  EXPECT_TRUE(clicked) << "no entry " << entry.toStdString() << " in "
                       << seen.join(" | ").toStdString();
}

TEST_F(CameraTile, ModeMenuListsTheModesLargestFirstAndAChoiceReopensTheCameraInIt) {
  FakeDevice device = webcam();
  device.colour = cv::Scalar(30, 60, 90);
  auto tile = make_tile(0, device, "Porch");
  ASSERT_TRUE(tile->open());
  tick(*tile);
  auto* button = part<QPushButton>(*tile, "btn_mode");
  EXPECT_EQ(button->text(), "640\u00D7480 \u00B7 30 fps \u00B7 YUYV");
  EXPECT_EQ(button->toolTip(), "HD Webcam (device 0)");

  // The menu as the user sees it: the camera's name, the default, then every mode.
  QStringList entries;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) entries << action->text();
    menu->close();
  });
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(
      entries,
      (QStringList{"HD Webcam", "", "Camera default", "640\u00D7480 \u00B7 30 fps \u00B7 YUYV",
                   "640\u00D7480 \u00B7 30 fps \u00B7 MJPEG",
                   "480\u00D7270 \u00B7 15 fps \u00B7 MJPEG", "", "Controls\u2026"}));

  QSignalSpy chosen(tile.get(), &CameraWidget::mode_chosen);
  click_mode_entry(*tile, "480\u00D7270 \u00B7 15 fps \u00B7 MJPEG");
  ASSERT_EQ(chosen.count(), 1);
  // The signal carries the mode in its plain text form, with MJPG, and not in the menu's wording
  // with the multiplication sign and MJPEG.
  EXPECT_EQ(chosen.at(0).at(0).toString(), "480x270@15 MJPG");
  // The device is reopened some time after the choice, so its width is polled.
  ASSERT_TRUE(eventually([&] { return rig.device(0).width == 480; }));

  // The next frames are of the new size, shown 1:1, with the new size and rate in the caption.
  ASSERT_TRUE(eventually([&] {
    tile->grab_frame();
    return picture(*tile).height() == 270;
  }));
  const QImage shown = picture(*tile);
  cv::Mat expected(270, 480, CV_8UC3, device.colour);
  // This device runs freely, so the frame number cannot be known beforehand: it is read from the
  // picture and stamped into the reference, leaving caption, size and colour to be compared.
  test::stamp_number(expected, test::read_number([&] {
                       cv::Mat bgr;
                       cv::cvtColor(cv::Mat(shown.height(), shown.width(), CV_8UC3,
                                            const_cast<uchar*>(shown.bits()),
                                            static_cast<size_t>(shown.bytesPerLine())),
                                    bgr, cv::COLOR_RGB2BGR);
                       return bgr;
                     }()));
  overlay_text(expected, "Porch | 480x270 | 15FPS", 8, 18);
  cv::cvtColor(expected, expected, cv::COLOR_BGR2RGB);
  EXPECT_EQ(shown, QImage(expected.data, 480, 270, static_cast<int>(expected.step),
                          QImage::Format_RGB888));
  EXPECT_EQ(button->text(), "480\u00D7270 \u00B7 15 fps \u00B7 MJPEG");
  EXPECT_EQ(status(*tile), "");
  // One handle, not two: the one opened in the old mode has been released.
  EXPECT_EQ(rig.open_handles(), 1);
}

TEST_F(CameraTile, ModeTheCameraNoLongerOffersFallsBackToTheDefaultAndSaysSo) {
  auto tile = make_tile(0, webcam());
  // None of the webcam's modes is 1920x1080. The wish is set before open(), which must still
  // succeed.
  tile->set_wanted_mode(CameraMode{1920, 1080, 30, "MJPG"});
  ASSERT_TRUE(tile->open());
  tick(*tile);
  EXPECT_EQ(status(*tile), "The chosen mode is not offered: camera default used");
  EXPECT_EQ(part<QPushButton>(*tile, "btn_mode")->text(), "640\u00D7480 \u00B7 30 fps \u00B7 YUYV");
  EXPECT_EQ(picture(*tile).width(), 480);  // 640x480 shown in the 480x360 area
}

TEST_F(CameraTile, BusWithoutRoomSwitchesToMjpegAndSaysSoForAFewSeconds) {
  FakeDevice device = webcam();
  // Refuses the default YUYV mode only, so the 640x480 MJPG mode is there to switch to.
  device.no_bandwidth = {"YUYV"};
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  tick(*tile);
  EXPECT_EQ(status(*tile), "USB bandwidth: switched to MJPEG");
  EXPECT_EQ(part<QPushButton>(*tile, "btn_mode")->text(),
            "640\u00D7480 \u00B7 30 fps \u00B7 MJPEG");
  // At 4 seconds the note still stands and at 4 + 2 = 6 it is gone, so its time ends in between.
  // The clock is the fake one, so nothing is really waited for.
  clock->advance(std::chrono::seconds(4));
  test::tick_fresh(*tile, rig);
  EXPECT_EQ(status(*tile), "USB bandwidth: switched to MJPEG");
  clock->advance(std::chrono::seconds(2));
  test::tick_fresh(*tile, rig);
  EXPECT_EQ(status(*tile), "");
}

TEST_F(CameraTile, BusWithoutRoomForAnyModeSaysWhatToDoUntilTheUserPicksAnother) {
  FakeDevice device = webcam();
  // Both formats are refused, so switching to MJPEG does not help either and the tile has to give
  // up with its advice.
  device.no_bandwidth = {"YUYV", "MJPG"};
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  const QString advice = "Not enough USB bandwidth: use another USB port or a smaller mode";
  ASSERT_TRUE(eventually([&] {
    tile->grab_frame();
    return status(*tile) == advice;
  }));
  // Further ticks must neither replace the advice nor take up the device again, as the handle
  // count of zero shows.
  for (int i = 0; i < 5; ++i) tile->grab_frame();
  EXPECT_EQ(status(*tile), advice);
  EXPECT_EQ(rig.open_handles(), 0);

  rig.change(0, [](FakeDevice& d) { d.no_bandwidth = {"YUYV"}; });  // a smaller mode fits
  click_mode_entry(*tile, "480\u00D7270 \u00B7 15 fps \u00B7 MJPEG");
  ASSERT_TRUE(eventually([&] {
    tile->grab_frame();
    return picture(*tile).height() == 270;
  }));
  EXPECT_EQ(status(*tile), "");
}

TEST_F(CameraTile, EnablingAVanishedDeviceSaysSo) {
  auto tile = make_tile(0);
  ASSERT_TRUE(tile->open());
  QTest::mouseClick(toggle(*tile), Qt::LeftButton);
  rig.unplug(0);
  QTest::mouseClick(toggle(*tile), Qt::LeftButton);
  EXPECT_EQ(status(*tile), "Failed to open camera");
  // The tile counts as enabled even though its device is gone, so the button goes on offering
  // "Disable".
  EXPECT_EQ(toggle(*tile)->text(), "Disable");
  EXPECT_TRUE(picture(*tile).isNull());
}

TEST_F(CameraTile, TickThatFindsNothingNewChangesNothing) {
  // A stalled device: the tick must neither wait for it nor touch the picture or status.
  FakeDevice device = small();
  device.frames_allowed = 1;
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  tick(*tile);
  // The cache key changes whenever a new pixmap is set, even one with equal pixels, so it also
  // catches a needless redraw.
  const qint64 shown = video(*tile)->pixmap(Qt::ReturnByValue).cacheKey();
  // Waits until the capture thread is stuck in its second read; ticks made earlier would not be
  // running against a stalled device.
  ASSERT_TRUE(eventually([&] { return rig.waiting_reads(0) == 1; }));
  QSignalSpy changed(tile.get(), &CameraWidget::state_changed);
  for (int i = 0; i < 5; ++i) tile->grab_frame();
  EXPECT_EQ(video(*tile)->pixmap(Qt::ReturnByValue).cacheKey(), shown);
  EXPECT_EQ(status(*tile), "");
  EXPECT_EQ(changed.count(), 0);
  rig.allow(0, 1);
  tick(*tile);
  EXPECT_EQ(shown_number(*tile), 1);
}

// Every way of letting go of a device whose read is stuck in the driver must end that read
// and release the device on its own thread.
struct LetGo {
  const char* name;
  // Takes the owning pointer by reference, so that one of the ways can destroy the tile itself.
  std::function<void(std::unique_ptr<CameraWidget>&)> act;
};
// Joins the tile helpers with a parameter, so each way runs as its own test with a new rig and
// tile.
class StuckRead : public CameraTile, public ::testing::WithParamInterface<LetGo> {};

TEST_P(StuckRead, EndsPromptlyAndReleasesTheDevice) {
  FakeDevice device;
  device.frames_allowed = 0;  // stuck from the first read on, for good
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  ASSERT_TRUE(eventually([&] { return rig.waiting_reads(0) == 1; }));
  GetParam().act(tile);  // would hang here if the read were waited for
  // Checked right after the act returns, with no polling: ending the read and releasing the device
  // belong to the call itself.
  EXPECT_EQ(rig.waiting_reads(0), 0);
  EXPECT_GE(rig.interrupted_reads(0), 1);
  EXPECT_EQ(rig.open_handles(), 0);
  EXPECT_EQ(rig.foreign_thread_calls(), 0);
}

const LetGo kLetGo[] = {
    {"Close", [](std::unique_ptr<CameraWidget>& tile) { tile->close(); }},
    {"DisableButton",
     [](std::unique_ptr<CameraWidget>& tile) {
       // Looks the button up directly because the fixture's toggle() is protected and out of reach
       // for a lambda at namespace scope.
       QTest::mouseClick(tile->findChild<QPushButton*>("btn_toggle"), Qt::LeftButton);
     }},
    {"Destruction", [](std::unique_ptr<CameraWidget>& tile) { tile.reset(); }},
};
// GoogleTest builds the test names from these texts, so each must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Ways, StuckRead, ::testing::ValuesIn(kLetGo),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A device that recovered on its own is not failing: the text goes with the next frame.
TEST_F(CameraTile, FrameGrabFailureClearsOnceFramesFlowAgain) {
  FakeDevice device = small();
  // One good frame, number 0, then failures until the value is put back to -1.
  device.fail_after = 1;
  auto tile = make_tile(0, device);
  ASSERT_TRUE(tile->open());
  tick(*tile);
  EXPECT_EQ(status(*tile), "");
  ASSERT_TRUE(eventually([&] {
    tile->grab_frame();
    return status(*tile) == "Frame grab failed";
  }));
  rig.change(0, [](FakeDevice& d) { d.fail_after = -1; });
  tick(*tile);
  // Not an exact number, as the device goes on producing frames while the test polls.
  EXPECT_GE(shown_number(*tile), 1) << "good frames are shown again";
  EXPECT_EQ(status(*tile), "");
  QTest::mouseClick(toggle(*tile), Qt::LeftButton);
  QTest::mouseClick(toggle(*tile), Qt::LeftButton);
  EXPECT_EQ(status(*tile), "Camera enabled");
}

TEST_F(CameraTile, UnpluggedCameraThatComesBackIsReopenedAndShownAgain) {
  auto tile = make_tile(0, small());
  ASSERT_TRUE(tile->open());
  tick(*tile);
  rig.unplug(0);
  ASSERT_TRUE(eventually([&] {
    tile->grab_frame();
    return status(*tile) == "Frame grab failed";
  }));
  // The last good frame stays in the picture while the camera is gone, so its number can still be
  // read and compared with what comes later.
  const int before = shown_number(*tile);
  rig.add(0, small());  // the same index, plugged in again
  tick(*tile);
  EXPECT_GT(shown_number(*tile), before);
  EXPECT_EQ(status(*tile), "") << "a camera that is back is not failing";
  EXPECT_EQ(rig.open_handles(), 1) << "the dead handle was released";
  tile.reset();
  EXPECT_EQ(rig.open_handles(), 0);
  EXPECT_EQ(rig.foreign_thread_calls(), 0);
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
    // A new tile for each case, so each starts from "Cam 0" and no earlier edit shows through.
    auto tile = make_tile(0);
    // Installed before the click, because the modal dialog holds the click until it is closed.
    test::when_modal<QInputDialog>([&](QInputDialog* dialog) {
      EXPECT_EQ(dialog->windowTitle(), "Edit Camera Label");
      EXPECT_EQ(dialog->labelText(), "Label:");
      EXPECT_EQ(dialog->textValue(), "Cam 0");
      dialog->setTextValue(c.typed);
      c.accept ? dialog->accept() : dialog->reject();
    });
    QTest::mouseClick(part<QPushButton>(*tile, "btn_edit"), Qt::LeftButton);
    // Only accepted text that is not empty replaces the label. Three spaces are not empty and are
    // kept as typed, without trimming.
    EXPECT_EQ(tile->label_text(), c.expected) << c.typed << " accept=" << c.accept;
    EXPECT_EQ(part<QLabel>(*tile, "label")->text(), c.expected);
  }
}

}  // namespace
}  // namespace orvanta
