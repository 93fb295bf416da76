// SPDX-License-Identifier: GPL-2.0-or-later
// The live grid as a wall of pictures: how much of the window they take, selection, the
// window's keys, wall mode and one camera alone.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "ui_common/picture_grid.h"
#include "ui_fixture.h"
#include "ui_main/camera_widget.h"
#include "ui_main/elided_label.h"
#include "ui_main/grid_scroll_area.h"
#include "ui_main/main_window.h"
#include "ui_main/resizable_fullscreen_dialog.h"
#include "ui_main/settings_dialog.h"

namespace orvanta {
namespace {

using test::part;

// Drives a real MainWindow over fake cameras with mouse and key events, then checks its state and
// where its widgets lie. Wall::shown fills the rig, builds the window, shows it and waits until it
// is active; the tests then act, let the event loop settle where the layout changes, and measure.
// Rectangles are compared only after rect_in has brought them into one widget's coordinates, which
// must be an ancestor of the child. A test that opens several windows replaces the rig before each
// further one.
QRect rect_in(const QWidget* window, const QWidget* child) {
  return QRect(child->mapTo(window, QPoint(0, 0)), child->size());
}

QLabel* picture(const CameraWidget* tile) { return part<QLabel>(*tile, "video"); }

// Several turns, because handling one event can post others: a resize asks for a new layout, which
// then resizes the children. It does not wait for time to pass, so work that ends later needs a
// wait of its own.
void settle() {
  for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
}

class Wall : public test::UiTest {
 protected:
  std::unique_ptr<MainWindow> shown(int cameras, const QRect& screen) {
    // The cameras go in before the window is built, since searched_window returns only after the
    // first search is done.
    for (int i = 0; i < cameras; ++i) rig.add(i);
    auto window = test::searched_window(rig.factory(), clock);
    window->set_screen_area(screen);
    window->show();
    // Window shortcuts work only in the active window, so the keys the tests send depend on this.
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    settle();
    return window;
  }
  // The share of the window's area that shows pictures.
  static double picture_share(const MainWindow& window) {
    double shown = 0;
    for (const CameraWidget* tile : window.camera_widgets) {
      // The intersection leaves out whatever is scrolled out of the viewport; a picture wholly
      // outside gives an empty rectangle and adds 0.
      const QRect in_window =
          rect_in(&window, picture(tile)) & rect_in(&window, window.grid_scroll->viewport());
      // A hidden tile keeps its last geometry, so it has to be skipped or it would still be
      // counted.
      if (tile->isVisible()) shown += static_cast<double>(in_window.width()) * in_window.height();
    }
    // Measured against the whole window, header and buttons included: at 1800 x 1000, a share of
    // 0.60 means 1,080,000 pixels of picture.
    return shown / (static_cast<double>(window.width()) * window.height());
  }
};

// What the window shows is what the layout function says, picture by picture.
TEST_F(Wall, PicturesLieWhereTheLayoutPutsThem) {
  for (const QRect& screen : {QRect(0, 0, 1366, 768), QRect(0, 0, 1920, 1080)}) {
    for (const int cameras : {1, 4, 8}) {
      // shown() numbers its cameras from 0 each time, so with the old rig the same indexes would
      // be added again.
      rig = test::FakeCameras();
      auto window = shown(cameras, screen);
      const QWidget* viewport = window->grid_scroll->viewport();
      std::vector<double> aspects(static_cast<size_t>(cameras), DEFAULT_ASPECT);
      // Planned from the viewport, not the window. The chrome has only the 4 px between tiles,
      // with no extra room for a tile and no margins, so a caption row that took space from the
      // picture would fail here.
      const GridPlan plan = plan_grid(viewport->size(), AUTO_COLUMNS, aspects,
                                      GridChrome{QSize(0, 0), QSize(4, 4), QSize(0, 0)},
                                      window->camera_widgets[0]->narrowest_picture());
      EXPECT_EQ(window->columns_shown(), plan.columns);
      for (int i = 0; i < cameras; ++i) {
        EXPECT_EQ(rect_in(viewport, picture(window->camera_widgets[static_cast<size_t>(i)])),
                  plan.pictures[static_cast<size_t>(i)])
            << screen.width() << " wide, " << cameras << " cameras, camera " << i;
      }
    }
  }
}

// Four 4:3 cameras in a window grown to 1800 x 1000 are mostly picture; eight on a 1366 x 768
// screen all show whole, in four columns, with their captions unshortened.
TEST_F(Wall, PicturesTakeMostOfTheWindow) {
  {
    // The inner block destroys this window before the rig is replaced for the next one.
    auto window = shown(4, QRect(0, 0, 1920, 1080));
    window->resize(1800, 1000);
    settle();
    EXPECT_GE(picture_share(*window), 0.60);
  }
  rig = test::FakeCameras();
  auto window = shown(8, QRect(0, 0, 1366, 768));
  EXPECT_EQ(window->columns_shown(), 4);
  EXPECT_FALSE(window->grid_scroll->verticalScrollBar()->isVisible());
  EXPECT_FALSE(window->grid_scroll->horizontalScrollBar()->isVisible());
  const QRect viewport = rect_in(window.get(), window->grid_scroll->viewport());
  for (const CameraWidget* tile : window->camera_widgets) {
    // The whole tile has to lie in the viewport, not just its picture.
    EXPECT_TRUE(viewport.contains(rect_in(window.get(), tile))) << tile->cam_index();
    const auto* caption = part<ElidedLabel>(*tile, "label");
    // The label keeps its full text apart from what it shows; the two are equal only when nothing
    // was cut.
    EXPECT_EQ(caption->shown_text(), caption->text());
    EXPECT_TRUE(caption->isVisible());
  }
}

// A click selects a tile; the arrow keys and 1-9 move the selection, Escape drops it; Enter
// and S act on the selected camera.
TEST_F(Wall, KeysSelectAndActOnTheSelectedCamera) {
  auto window = shown(4, QRect(0, 0, 1920, 1080));
  // Two columns make the grid 0 1 over 2 3, which the moves below rely on.
  window->set_grid_columns(2);
  settle();
  const auto& tiles = window->camera_widgets;
  QTest::mouseClick(picture(tiles[1]), Qt::LeftButton, {}, QPoint(50, 100));
  EXPECT_EQ(window->selected_tile(), tiles[1]);
  EXPECT_TRUE(tiles[1]->controls_shown());
  EXPECT_FALSE(tiles[0]->controls_shown());
  // Each move starts where the last one ended, beginning at tile 1: Down to 3, Left to 2, Up to 0.
  // Up and Left at the edge stay on 0. Digits count from 1, so 2 selects index 1 and 4 selects
  // index 3; 9 has no tile and changes nothing.
  const struct {
    Qt::Key key;
    int selected;
  } moves[] = {{Qt::Key_Down, 3}, {Qt::Key_Left, 2}, {Qt::Key_Up, 0}, {Qt::Key_Up, 0},
               {Qt::Key_Left, 0}, {Qt::Key_2, 1},    {Qt::Key_4, 3},  {Qt::Key_9, 3}};
  for (const auto& move : moves) {
    QTest::keyClick(window.get(), move.key);
    EXPECT_EQ(window->selected_tile(), tiles[static_cast<size_t>(move.selected)])
        << QKeySequence(move.key).toString().toStdString();
  }
  EXPECT_TRUE(tiles[3]->selected());
  EXPECT_FALSE(tiles[1]->selected());

  QTest::keyClick(window.get(), Qt::Key_Return);
  EXPECT_TRUE(tiles[3]->in_fullscreen());
  EXPECT_FALSE(tiles[1]->in_fullscreen());
  tiles[3]->toggle_fullscreen();
  settle();  // the enlarged window goes
  // The enlarged window may have taken the activation, and the next keys are meant for this one.
  QApplication::setActiveWindow(window.get());

  test::tick(*tiles[3]);
  // The spy is connected before the key is sent. Its wait() counts only signals that come after it
  // starts, so the snapshot must finish from the event loop and not inside the key press.
  QSignalSpy saved(tiles[3], &CameraWidget::snapshot_finished);
  QTest::keyClick(window.get(), Qt::Key_S);
  ASSERT_TRUE(saved.wait(5000));
  EXPECT_TRUE(saved.at(0).at(0).toString().startsWith("Snapshot saved"))
      << saved.at(0).at(0).toString().toStdString();

  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_EQ(window->selected_tile(), nullptr);
  EXPECT_FALSE(tiles[3]->controls_shown());
}

TEST_F(Wall, KeysForRecordingAndSettingsAndTheirList) {
  auto window = shown(1, QRect(0, 0, 1920, 1080));
  QTest::keyClick(window.get(), Qt::Key_R);
  EXPECT_TRUE(window->btn_record->isChecked());
  EXPECT_EQ(window->btn_record->text(), "Stop Recording");
  QTest::keyClick(window.get(), Qt::Key_R);
  EXPECT_FALSE(window->btn_record->isChecked());

  bool settings_opened = false;
  // Set up before the key press, because the dialog runs its own event loop inside it. Rejecting
  // the dialog lets keyClick return, and the flag shows that it did open.
  test::when_modal<SettingsDialog>([&](SettingsDialog* dialog) {
    settings_opened = true;
    dialog->reject();
  });
  QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_TRUE(settings_opened);

  // Each key is named where its action is offered, and listed under Help > Keys.
  EXPECT_TRUE(window->btn_record->toolTip().contains("(R)"));
  EXPECT_TRUE(window->btn_settings->toolTip().contains("(Ctrl+,)"));
  EXPECT_TRUE(window->btn_wall->toolTip().contains("F11"));
  EXPECT_TRUE(part(*window->camera_widgets[0], "btn_full")->toolTip().contains("(Enter)"));
  EXPECT_TRUE(part(*window->camera_widgets[0], "btn_snapshot")->toolTip().contains("(S)"));
  EXPECT_TRUE(picture(window->camera_widgets[0])->toolTip().contains("Double-click"));
  auto* help = window->findChild<QMenu*>("helpMenu");
  ASSERT_NE(help, nullptr);
  QAction* keys_action = nullptr;
  for (QAction* action : help->actions())
    if (action->text() == "Keys") keys_action = action;
  ASSERT_NE(keys_action, nullptr);
  keys_action->trigger();
  auto* keys = window->findChild<QWidget*>("keys_window");
  ASSERT_NE(keys, nullptr);
  EXPECT_TRUE(keys->isVisible());
  const QString list = part<QLabel>(*keys, "keys_list")->text();
  // Looked for with its bold tags, since a bare "S" or "R" would match inside other words. The
  // dash is not ASCII, hence fromUtf8.
  for (const char* key : {"R", "F11", "Escape", "1 \u2013 9", "Enter", "S", "Ctrl+,"})
    EXPECT_TRUE(list.contains(QString("<b>%1</b>").arg(QString::fromUtf8(key)))) << key;
}

// F11 and the Wall button show the pictures alone on the whole screen; Escape brings the
// window back as it was.
TEST_F(Wall, WallModeShowsOnlyThePicturesFullScreen) {
  auto window = shown(4, QRect(0, 0, 1920, 1080));
  const QSize before = window->size();
  const std::vector<QWidget*> rows{window->status_label, window->btn_record, window->btn_view,
                                   window->btn_wall, window->btn_help};
  // Both ways in are left by Escape, and the second round also shows that the mode can be entered
  // again.
  for (const bool by_key : {true, false}) {
    if (by_key)
      QTest::keyClick(window.get(), Qt::Key_F11);
    else
      window->btn_wall->click();
    settle();
    EXPECT_TRUE(window->wall_mode());
    EXPECT_TRUE(window->isFullScreen());
    for (const QWidget* widget : rows) EXPECT_FALSE(widget->isVisible());
    // Nothing but the pictures and the thin lines between them.
    EXPECT_EQ(window->grid_scroll->geometry(), window->rect());
    // The size is printed because the share depends on the window's shape: pictures that keep
    // their proportions leave some of it bare.
    EXPECT_GT(picture_share(*window), 0.85) << window->width() << "x" << window->height();

    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(window->wall_mode());
    EXPECT_FALSE(window->isFullScreen());
    for (const QWidget* widget : rows) EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(window->size(), before);
  }
}

// A double-click shows that camera alone in the window; Escape (or another double-click)
// shows them all again, each where it was.
TEST_F(Wall, DoubleClickShowsOneCameraAlone) {
  auto window = shown(4, QRect(0, 0, 1920, 1080));
  const auto& tiles = window->camera_widgets;
  // Taken before the double-click, as the size every tile must return to.
  const QSize small = picture(tiles[2])->size();
  QTest::mouseDClick(picture(tiles[2]), Qt::LeftButton, {}, QPoint(20, 40));
  settle();
  EXPECT_EQ(window->alone(), tiles[2]);
  EXPECT_EQ(window->selected_tile(), tiles[2]);
  for (const CameraWidget* tile : tiles) EXPECT_EQ(tile->isVisible(), tile == tiles[2]);
  // Half as wide again at least: from 600, it must be more than 900.
  EXPECT_GT(picture(tiles[2])->width(), small.width() * 3 / 2);
  EXPECT_FALSE(tiles[2]->in_fullscreen()) << "alone in the window, not in a window of its own";
  // A number shows another camera alone.
  QTest::keyClick(window.get(), Qt::Key_1);
  // With one camera alone, a digit changes which one is shown as well as the selection.
  EXPECT_EQ(window->alone(), tiles[0]);
  QTest::keyClick(window.get(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(window->alone(), nullptr);
  for (const CameraWidget* tile : tiles) {
    EXPECT_TRUE(tile->isVisible());
    EXPECT_EQ(picture(tile)->size(), small);
  }
  // The first double-click shows the camera alone and the second, on the same picture, brings the
  // grid back.
  QTest::mouseDClick(picture(tiles[1]), Qt::LeftButton, {}, QPoint(20, 40));
  QTest::mouseDClick(picture(tiles[1]), Qt::LeftButton, {}, QPoint(20, 40));
  EXPECT_EQ(window->alone(), nullptr);
}

}  // namespace
}  // namespace orvanta
