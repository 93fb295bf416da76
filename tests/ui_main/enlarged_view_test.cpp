// SPDX-License-Identifier: GPL-2.0-or-later
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "session/recording_session.h"
#include "support/video_probe.h"
#include "ui_fixture.h"
#include "ui_main/camera_widget.h"
#include "ui_main/main_window.h"
#include "ui_main/resizable_fullscreen_dialog.h"

namespace orvanta {
namespace {

class EnlargedView : public test::UiTest {
 protected:
  void SetUp() override {
    rig.add(0);
    tile = std::make_unique<CameraWidget>(session.add_camera(0, rig.factory()), "Porch");
  }
  void press_full() {
    QTest::mouseClick(test::part<QPushButton>(*tile, "btn_full"), Qt::LeftButton);
  }
  void press_toggle() {
    QTest::mouseClick(test::part<QPushButton>(*tile, "btn_toggle"), Qt::LeftButton);
  }
  QLabel* full_label() const {
    return tile->full_window() ? tile->full_window()->full_label : nullptr;
  }
  QPixmap full_picture() const {
    return full_label() ? full_label()->pixmap(Qt::ReturnByValue) : QPixmap();
  }
  // A picture brought back to the camera's frame size, as BGR.
  static cv::Mat as_frame(const QPixmap& shown, cv::Size size) {
    const QImage rgb = shown.toImage()
                           .convertToFormat(QImage::Format_RGB888)
                           .scaled(size.width, size.height, Qt::IgnoreAspectRatio);
    cv::Mat frame;
    cv::cvtColor(cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.bits()),
                         static_cast<size_t>(rgb.bytesPerLine())),
                 frame, cv::COLOR_RGB2BGR);
    return frame;
  }
  // White caption pixels on a black camera's picture.
  static bool captioned(const cv::Mat& frame) {
    return cv::mean(frame(cv::Rect(8, 4, 150, 16)))[0] > 20;
  }
  // The tile's channel records as the window's do, through the session.
  RecordingSession session{clock};
  std::unique_ptr<CameraWidget> tile;
};

TEST_F(EnlargedView, OpensAPlainResizableWindowTitledWithTheCaption) {
  ASSERT_TRUE(tile->open());
  press_full();
  ASSERT_TRUE(tile->in_fullscreen());
  ResizableFullScreenDialog* win = tile->full_window();
  ASSERT_NE(win, nullptr);
  EXPECT_TRUE(win->isVisible());
  EXPECT_TRUE(win->isWindow());
  EXPECT_FALSE(win->isModal());
  EXPECT_EQ(win->windowTitle(), "Porch");
  EXPECT_EQ(win->size(), QSize(800, 600));
  EXPECT_EQ(win->minimumSize(), QSize(100, 100));
  EXPECT_EQ(win->full_label->minimumSize(), QSize(100, 100));
}

TEST_F(EnlargedView, ResizeShowsTheLastFrameAtTheNewSizeAtOnce) {
  rig.stall(0);
  ASSERT_TRUE(tile->open());
  press_full();
  rig.allow(0, 1);  // one frame, then the camera stalls: no tick can bring a newer one
  test::tick(*tile);
  for (const QSize size : {QSize(400, 500), QSize(700, 300)}) {
    tile->full_window()->resize(size);
    QApplication::processEvents();
    const QPixmap shown = full_picture();
    ASSERT_FALSE(shown.isNull());
    // 640x480 kept in aspect inside the label.
    const QSize expected = QSize(640, 480).scaled(full_label()->size(), Qt::KeepAspectRatio);
    EXPECT_EQ(shown.size(), expected) << size.width() << "x" << size.height();
    EXPECT_LE(full_label()->width(), size.width());
  }
}

TEST_F(EnlargedView, DisabledTileGivesAnEmptyWindowThatFillsOnceEnabled) {
  ASSERT_TRUE(tile->open());
  press_toggle();  // disable
  press_full();
  tile->grab_frame();
  tile->_update_full();
  EXPECT_TRUE(full_picture().isNull());
  press_toggle();  // enable
  test::tick(*tile);
  EXPECT_FALSE(full_picture().isNull());
}

TEST_F(EnlargedView, DisablingFreezesTheEnlargedPicture) {
  ASSERT_TRUE(tile->open());
  press_full();
  test::tick(*tile);
  test::tick(*tile);  // the first frame may have been read before the view asked for its copy
  const qint64 frozen = full_picture().cacheKey();
  ASSERT_NE(frozen, QPixmap().cacheKey());
  press_toggle();
  const int reads = rig.frames_read(0);
  tile->grab_frame();
  tile->_update_full();
  EXPECT_EQ(full_picture().cacheKey(), frozen);
  EXPECT_EQ(rig.frames_read(0), reads);
}

TEST_F(EnlargedView, EditingTheCaptionLeavesTheOpenWindowsTitle) {
  ASSERT_TRUE(tile->open());
  press_full();
  tile->set_label("Garden");
  EXPECT_EQ(tile->full_window()->windowTitle(), "Porch");
}

TEST_F(EnlargedView, ButtonOrWindowFrameClosesItAndTheNextPressOpensANewOne) {
  ASSERT_TRUE(tile->open());
  press_full();
  QPointer<ResizableFullScreenDialog> first = tile->full_window();
  first->close();  // the window's own close button
  EXPECT_FALSE(tile->in_fullscreen());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());

  press_full();
  ASSERT_TRUE(tile->in_fullscreen());
  QPointer<ResizableFullScreenDialog> second = tile->full_window();
  EXPECT_TRUE(second->isVisible());
  press_full();  // and the button closes it again
  EXPECT_FALSE(tile->in_fullscreen());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(second.isNull());
}

// The view open while recording: the tile and the view each show every frame, the view
// without the caption, and the file holds every frame, each with its caption.
TEST_F(EnlargedView, WhileRecordingTileViewAndFileEachGetEveryFrame) {
  rig.change(0, [](test::FakeDevice& d) {
    d.colour = cv::Scalar(0, 0, 0);
    d.frames_allowed = 0;  // frame by frame, so that the test knows which one is where
  });
  ASSERT_TRUE(tile->open());
  press_full();
  session.start({(dir.path() / "rec").string(), 5, 60});
  tile->show_recording();
  QLabel* video = test::part<QLabel>(*tile, "video");
  int first = -1;
  for (int i = 0; i < 6; ++i) {
    rig.allow(0, 1);
    test::tick(*tile);
    const cv::Mat in_tile = as_frame(video->pixmap(Qt::ReturnByValue), {640, 480});
    const cv::Mat in_view = as_frame(full_picture(), {640, 480});
    if (first < 0) first = test::read_number(in_tile);
    EXPECT_EQ(test::read_number(in_tile), first + i);
    EXPECT_EQ(test::read_number(in_view), first + i);
    EXPECT_TRUE(captioned(in_tile)) << "frame " << i;
    EXPECT_FALSE(captioned(in_view)) << "frame " << i;
    clock->advance(std::chrono::milliseconds(50));  // a 50 ms slot of the file for each frame
  }
  session.stop();
  tile->show_recording();
  const auto files = dir.recordings("rec");
  ASSERT_EQ(files.size(), 1u);
  const auto frames = test::decode_frames(files[0].string());
  ASSERT_EQ(frames.size(), 6u) << "one slot each, the last until the stop";
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(test::read_number(frames[i]), first + i);
    EXPECT_TRUE(captioned(frames[i])) << "frame " << i;
  }
}

TEST(EnlargedViewLifetime, RefreshAndWindowEndTakeTheViewAlong) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::FakeCameras rig;
  rig.add(0);
  auto window = test::searched_window(rig.factory());
  CameraWidget* tile = window->camera_widgets.at(0);
  tile->toggle_fullscreen();
  QPointer<ResizableFullScreenDialog> view = tile->full_window();
  ASSERT_FALSE(view.isNull());
  window->refresh_cameras();
  test::wait_for_search(*window);
  EXPECT_TRUE(view.isNull());
  EXPECT_EQ(rig.open_handles(), 1);  // only the new tile's

  window->camera_widgets.at(0)->toggle_fullscreen();
  view = window->camera_widgets.at(0)->full_window();
  window.reset();
  EXPECT_TRUE(view.isNull());
  EXPECT_EQ(rig.open_handles(), 0);
  EXPECT_EQ(rig.foreign_thread_calls(), 0);
  QApplication::processEvents();  // nothing left to fire into freed memory
}

}  // namespace
}  // namespace orvanta
