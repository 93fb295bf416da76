#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <opencv2/core.hpp>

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
    tile = std::make_unique<CameraWidget>(0, "Porch", rig.factory(), clock);
  }
  void press_full() { QTest::mouseClick(tile->btn_full, Qt::LeftButton); }
  QPixmap full_picture() const {
    return tile->full_label ? tile->full_label->pixmap(Qt::ReturnByValue) : QPixmap();
  }
  std::unique_ptr<CameraWidget> tile;
};

TEST_F(EnlargedView, OpensAPlainResizableWindowTitledWithTheCaption) {
  ASSERT_TRUE(tile->open());
  press_full();
  ASSERT_TRUE(tile->in_fullscreen);
  ResizableFullScreenDialog* win = tile->full_win;
  ASSERT_NE(win, nullptr);
  EXPECT_TRUE(win->isVisible());
  EXPECT_TRUE(win->isWindow());
  EXPECT_FALSE(win->isModal());
  EXPECT_EQ(win->windowTitle(), "Porch");
  EXPECT_EQ(win->size(), QSize(800, 600));
  EXPECT_EQ(win->minimumSize(), QSize(100, 100));
  EXPECT_EQ(tile->full_label, win->full_label);
  EXPECT_TRUE(tile->full_timer->isActive());
  EXPECT_EQ(tile->full_timer->interval(), 30);
}

TEST_F(EnlargedView, ResizeShowsAFrameAtTheNewSizeAtOnce) {
  ASSERT_TRUE(tile->open());
  press_full();
  tile->full_timer->stop();  // only the resize may read now
  const int before = rig.frames_read(0);
  tile->full_win->resize(400, 500);
  QApplication::processEvents();
  EXPECT_GT(rig.frames_read(0), before);
  const QPixmap shown = full_picture();
  // 640x480 kept in aspect inside the label: full width, three quarters of it in height.
  EXPECT_EQ(shown.width(), tile->full_label->width());
  EXPECT_EQ(shown.height(), tile->full_label->width() * 3 / 4);
  EXPECT_LE(tile->full_label->width(), 400);
}

TEST_F(EnlargedView, DisabledTileGivesAnEmptyWindowThatFillsOnceEnabled) {
  ASSERT_TRUE(tile->open());
  QTest::mouseClick(tile->btn_toggle, Qt::LeftButton);  // disable
  press_full();
  tile->_update_full();
  EXPECT_TRUE(full_picture().isNull());
  QTest::mouseClick(tile->btn_toggle, Qt::LeftButton);  // enable
  tile->_update_full();
  EXPECT_FALSE(full_picture().isNull());
}

TEST_F(EnlargedView, DisablingFreezesTheEnlargedPicture) {
  ASSERT_TRUE(tile->open());
  press_full();
  tile->_update_full();
  const qint64 frozen = full_picture().cacheKey();
  QTest::mouseClick(tile->btn_toggle, Qt::LeftButton);
  const int reads = rig.frames_read(0);
  tile->_update_full();
  EXPECT_EQ(full_picture().cacheKey(), frozen);
  EXPECT_EQ(rig.frames_read(0), reads);
}

TEST_F(EnlargedView, EditingTheCaptionLeavesTheOpenWindowsTitle) {
  ASSERT_TRUE(tile->open());
  press_full();
  tile->set_label("Garden");
  EXPECT_EQ(tile->full_win->windowTitle(), "Porch");
}

TEST_F(EnlargedView, ButtonOrWindowFrameClosesItAndTheNextPressOpensANewOne) {
  ASSERT_TRUE(tile->open());
  press_full();
  QPointer<ResizableFullScreenDialog> first = tile->full_win.data();
  first->close();  // the window's own close button
  EXPECT_FALSE(tile->in_fullscreen);
  EXPECT_FALSE(tile->full_timer->isActive());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());

  press_full();
  ASSERT_TRUE(tile->in_fullscreen);
  QPointer<ResizableFullScreenDialog> second = tile->full_win.data();
  EXPECT_TRUE(second->isVisible());
  press_full();  // and the button closes it again
  EXPECT_FALSE(tile->in_fullscreen);
  EXPECT_FALSE(tile->full_timer->isActive());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(second.isNull());
}

TEST_F(EnlargedView, RecordingTakesTheFramesOfBothPumpsTheEnlargedOnesUncaptioned) {
  rig.device(0).colour = cv::Scalar(0, 0, 0);
  ASSERT_TRUE(tile->open());
  press_full();
  tile->full_timer->stop();
  tile->start_recording((dir.path() / "rec").string(), 5, 60);
  // A 50 ms slot of the file for each frame.
  for (int i = 0; i < 2; ++i) {
    tile->grab_frame();
    clock->advance(std::chrono::milliseconds(50));
    tile->_update_full();
    clock->advance(std::chrono::milliseconds(50));
  }
  tile->stop_recording();
  const auto files = dir.files("rec");
  ASSERT_EQ(files.size(), 1u);
  const auto frames = test::decode_frames(files[0].string());
  ASSERT_EQ(frames.size(), 4u) << "one slot each, the last until the stop";
  const int first = test::read_number(frames[0]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(test::read_number(frames[i]), first + i);
    // Only the tile's own pump burns the caption in.
    const cv::Mat caption_area = frames[i](cv::Rect(8, 4, 150, 16));
    const bool captioned = cv::mean(caption_area)[0] > 20;
    EXPECT_EQ(captioned, i % 2 == 0) << "frame " << i;
  }
}

TEST(EnlargedViewLifetime, RefreshAndWindowEndTakeTheViewAndItsTimerAlong) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::FakeCameras rig;
  rig.add(0);
  auto window = std::make_unique<MainWindow>(rig.factory());
  CameraWidget* tile = window->camera_widgets.at(0);
  tile->toggle_fullscreen();
  QPointer<ResizableFullScreenDialog> view = tile->full_win.data();
  QPointer<QTimer> timer = tile->full_timer;
  ASSERT_FALSE(view.isNull());
  window->refresh_cameras();
  EXPECT_TRUE(view.isNull());
  EXPECT_TRUE(timer.isNull());
  EXPECT_EQ(rig.open_handles(), 1);  // only the new tile's

  window->camera_widgets.at(0)->toggle_fullscreen();
  view = window->camera_widgets.at(0)->full_win.data();
  window.reset();
  EXPECT_TRUE(view.isNull());
  EXPECT_EQ(rig.open_handles(), 0);
  QApplication::processEvents();  // nothing left to fire into freed memory
}

}  // namespace
}  // namespace orvanta
