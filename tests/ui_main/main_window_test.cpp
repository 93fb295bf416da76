// SPDX-License-Identifier: GPL-2.0-or-later
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cstdlib>

#include "ui_common/frame_view.h"
#include "ui_common/picture_grid.h"
#include "ui_fixture.h"
#include "ui_main/camera_widget.h"
#include "ui_main/elided_label.h"
#include "ui_main/grid_scroll_area.h"
#include "ui_main/main_window.h"

namespace orvanta {
namespace {

using test::FakeDevice;
using test::ScopedCwd;
using test::TempDir;
using test::write_text;

// Cameras and settings have to be in place before make_window(): the first search starts as the
// window is built, and settings.json is read for its captions, columns and modes. Every test
// therefore fills the rig and writes the file first, then makes the window.
class MainWindowTest : public test::UiTest {
 protected:
  // Returns once the first search has ended, so a test can read camera_widgets and the status line
  // straight away. The one test about the search itself builds its MainWindow directly instead.
  std::unique_ptr<MainWindow> make_window() { return test::searched_window(rig.factory(), clock); }
  // Gives null both for an empty cell and for a cell that holds something other than a camera
  // tile, so a null check is enough to tell that no tile is there.
  static CameraWidget* tile_at(const MainWindow& window, int row, int column) {
    QLayoutItem* item = window.grid->itemAtPosition(row, column);
    return item ? qobject_cast<CameraWidget*>(item->widget()) : nullptr;
  }
};

TEST_F(MainWindowTest, ShowsTheThemedShellAndCountsTheCameras) {
  // The only camera has device number 4, so the caption "Cam 4" can only come from the device
  // number and not from the tile's place, which is 0.
  rig.add(4);
  auto window = make_window();
  EXPECT_EQ(window->windowTitle(), "Orvanta");
  EXPECT_EQ(window->status_label->text(), "Found 1 camera");
  EXPECT_EQ(window->btn_record->text(), "Start Recording");
  EXPECT_TRUE(window->btn_record->isCheckable());
  EXPECT_EQ(window->btn_refresh->text(), "Refresh Cameras");
  EXPECT_EQ(window->btn_settings->text(), "Settings");
  EXPECT_TRUE(window->styleSheet().contains("#151515"));
  ASSERT_EQ(window->camera_widgets.size(), 1u);
  EXPECT_EQ(window->camera_widgets[0]->label_text(), "Cam 4");
  EXPECT_TRUE(window->camera_widgets[0]->findChild<QTimer*>("timer")->isActive());
}

// A destination of events that fails says so in the header, not only in a log nobody reads.
TEST_F(MainWindowTest, AnEventDestinationThatFailsIsSaidInTheHeader) {
#ifndef _WIN32
  rig.add(0);
  // The test raises no event itself; it relies on one the window sends on its own to run this
  // command, which ends with status 3 whatever it is given.
  write_text("settings.json", R"({"event_command": ["/bin/sh", "-c", "exit 3"]})");
  auto window = make_window();
  auto* said = test::part<ElidedLabel>(*window, "events_label");
  ASSERT_NE(said, nullptr);
  EXPECT_TRUE(test::eventually(
      [&] {
        // The command runs in a process of its own, so its failure arrives some time later. Each
        // poll lets the event loop work for up to 5 ms, without which the label could not change
        // while the test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return !said->isHidden() && said->toolTip().contains("exit status 3");
      },
      10000))
      << said->toolTip().toStdString();
#endif
}

// A camera unplugged between the search and its tile's open keeps its cell, caption and place
// in the count, says why it shows nothing, and shows its picture once plugged in again, without
// a Refresh: no hole in the grid.
TEST_F(MainWindowTest, CameraGoneBeforeItsTileOpensKeepsItsCellAndComesBack) {
  // Captions go by the order of the cameras found, not by device number: devices 0, 2 and 5 take
  // entries 0, 1 and 2, so device 5 is "Back".
  write_text("settings.json", R"({"camera_labels": ["Front", "Side", "Back"], "grid_columns": 2})");
  rig.add(0);
  FakeDevice flaky;
  flaky.opens_left = 1;  // answers the search, then refuses the tile
  rig.add(2, flaky);
  rig.add(5);
  auto window = make_window();
  EXPECT_EQ(window->status_label->text(), "Found 3 cameras");
  ASSERT_EQ(window->camera_widgets.size(), 3u);
  // With two columns the tile at place i lies in row i / 2, column i % 2. Device 5 is at place 2
  // and so starts the second row. If the failed camera lost its cell, "Back" would move up to row
  // 0, column 1.
  const struct {
    int row, column, cam;
    const char* caption;
  } cells[] = {{0, 0, 0, "Front"}, {0, 1, 2, "Side"}, {1, 0, 5, "Back"}};
  for (const auto& cell : cells) {
    CameraWidget* tile = tile_at(*window, cell.row, cell.column);
    ASSERT_NE(tile, nullptr) << cell.cam;
    EXPECT_EQ(tile->cam_index(), cell.cam);
    EXPECT_EQ(tile->label_text(), cell.caption);
  }
  CameraWidget* gone = tile_at(*window, 0, 1);
  EXPECT_EQ(gone, window->camera_widgets[1]);
  EXPECT_FALSE(gone->is_open());
  EXPECT_EQ(test::part<QLabel>(*gone, "debug")->text(), "Failed to open camera");
  // Devices 0 and 5 hold one handle each; the tile that failed to open holds none.
  EXPECT_EQ(rig.open_handles(), 2);

  // This replaces the device whose single open is used up with a plain one. The one tick that
  // follows has to reopen it, clear the message and show a picture, all in the same tile and with
  // no new search.
  rig.add(2);  // plugged in again
  test::tick(*gone);
  EXPECT_TRUE(gone->is_open());
  EXPECT_EQ(test::part<QLabel>(*gone, "debug")->text(), "");
  EXPECT_FALSE(test::part<QLabel>(*gone, "video")->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_EQ(rig.open_handles(), 3);
  window.reset();
  EXPECT_EQ(rig.open_handles(), 0);
}

TEST_F(MainWindowTest, EmptyConfiguredCaptionFallsBackToTheDeviceIndex) {
  // The second entry is present but empty, which is a different case from a list that is too
  // short. It must not leave the tile without a caption.
  write_text("settings.json", R"({"camera_labels": ["Door", ""]})");
  rig.add(0);
  rig.add(1);
  auto window = make_window();
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  EXPECT_EQ(window->camera_widgets[0]->findChild<QLabel*>("label")->text(), "Door");
  EXPECT_EQ(window->camera_widgets[1]->findChild<QLabel*>("label")->text(), "Cam 1");
}

TEST_F(MainWindowTest, FiveTilesFillTwoRowsAndTheFirstCellOfTheThird) {
  write_text("settings.json", R"({"grid_columns": 2})");
  for (int i = 0; i < 5; ++i) rig.add(i);
  auto window = make_window();
  // Place 4 gives row 2, column 0, so the last tile stands alone in its row and the cell beside it
  // stays empty.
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

  // One camera goes and another comes, so the count stays at 2. Only the device number of the
  // second tile shows that the tiles were really rebuilt.
  rig.unplug(1);
  rig.add(3);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  test::wait_for_search(*window);
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  EXPECT_EQ(window->camera_widgets[1]->cam_index(), 3);
  // One handle for each new tile. A handle that an old tile failed to give back would raise this
  // number.
  EXPECT_EQ(rig.open_handles(), 2);

  rig.unplug(0);
  rig.unplug(3);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  test::wait_for_search(*window);
  EXPECT_TRUE(window->camera_widgets.empty());
  // The layout is checked as well as the vector: an item left behind in the grid would still take
  // up a cell.
  EXPECT_EQ(window->grid->count(), 0);
  EXPECT_EQ(window->status_label->text(), "No cameras found");
  EXPECT_EQ(rig.open_handles(), 0);
}

TEST_F(MainWindowTest, GridShowsEachCamerasLivePicture) {
  // These are in OpenCV's order of blue, green, red, while QColor takes red, green, blue. The
  // comparison below swaps them, so {200, 60, 30} is expected on the screen as QColor(30, 60,
  // 200).
  const cv::Scalar colours[] = {{200, 60, 30}, {30, 160, 60}, {40, 40, 220}};
  for (int i = 0; i < 3; ++i) {
    FakeDevice device;
    device.colour = colours[i];
    rig.add(i, device);
  }
  auto window = make_window();
  window->set_screen_area(QRect(0, 0, 1920, 1080));  // room for every tile
  window->show();
  // Each tile needs a frame before the window is grabbed, or there would be no camera colour to
  // find in the shot.
  for (CameraWidget* tile : window->camera_widgets) test::tick(*tile);
  const QImage shot = window->grab().toImage();
  // The picture is written only when the variable is set; the checks below are the same with or
  // without it.
  if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR")) {
    shot.save(QString(out) + "/grid.png");
  }
  for (int i = 0; i < 3; ++i) {
    const QWidget* video = window->camera_widgets[i]->findChild<QLabel*>("video");
    // The shot is in window coordinates, so the point is mapped from the label to the window.
    // (240, 180) is the middle of a 480 x 360 picture and still lies inside a larger one.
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
  // The title is looked up by its text, since the window offers no member for it here. A changed
  // title text therefore fails at the null check below and not at the style.
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->text() == "Orvanta") title = label;
  }
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->styleSheet(), "font-size:16pt; color:#FF7A00;");
  // Positions mean something only after the layout has run, which showing the window brings about.
  window->show();
  // Header: title left, status right; then the grid; then the buttons left to right.
  EXPECT_LT(title->x(), window->status_label->x());
  // The + 1 lets the two areas touch but not overlap: a title that ends at 60 passes with a grid
  // that starts at 60 (60 < 61) and fails with one that starts at 59.
  EXPECT_LT(title->y() + title->height(), window->grid_scroll->y() + 1);
  EXPECT_LT(window->grid_scroll->y() + window->grid_scroll->height(), window->btn_record->y() + 1);
  EXPECT_LT(window->btn_record->x(), window->btn_refresh->x());
  EXPECT_LT(window->btn_refresh->x(), window->btn_settings->x());
}

// --- the window on its screen ----------------------------------------------------------------

const QRect FULL_HD(0, 0, 1920, 1080);

// Where a child widget lies in its window's coordinates.
QRect rect_in(const QWidget* window, const QWidget* child) {
  // mapTo() needs the window to be an ancestor of the child, so this cannot compare widgets of two
  // different windows.
  return QRect(child->mapTo(window, QPoint(0, 0)), child->size());
}

// What the user can see of a child: its part inside the window and, for tiles, inside the
// scroll area's viewport.
bool fully_visible(const MainWindow& window, const QWidget* child) {
  const QRect in_window = rect_in(&window, child);
  // This is a check of geometry alone: a hidden widget, or one covered by another, still passes if
  // its rectangle lies inside.
  if (!window.rect().contains(in_window)) return false;
  // The header and the buttons lie outside the scrolled grid, so the window's edge is their only
  // limit. A tile scrolled out of the viewport can still lie within the window's rectangle, hence
  // the second check for tiles.
  if (!window.grid_frame->isAncestorOf(child)) return true;
  return rect_in(&window, window.grid_scroll->viewport()).contains(in_window);
}

// Lets layout requests ripple from a label up through its tile to the grid and the window,
// one event-loop turn per level.
void settle() {
  // Label, tile, grid and window make four levels, so five turns leave one to spare. Sizes read
  // without this can still be those from before the change.
  for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
}

// The same fixture serves the TEST_P and the TEST_F tests. Only a TEST_P may call GetParam(), as
// the others run without a parameter.
class WindowOnScreen : public MainWindowTest, public ::testing::WithParamInterface<int> {
 protected:
  std::unique_ptr<MainWindow> shown_window(int cameras, const QRect& area) {
    for (int i = 0; i < cameras; ++i) rig.add(i);
    auto window = make_window();
    // The area is set before the window is shown, so that the first layout is already made for it.
    // An empty rectangle leaves the window to the platform's own screen.
    window->set_screen_area(area);
    window->show();
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns the window.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }
};

TEST_P(WindowOnScreen, FitsTheScreenWithHeaderAndControlsInReach) {
  const int cameras = GetParam();
  auto window = shown_window(cameras, FULL_HD);
  ASSERT_EQ(window->camera_widgets.size(), static_cast<size_t>(cameras));
  settle();

  // The frame's geometry is used, not the widget's, so that the title bar and borders must fit on
  // the screen too.
  EXPECT_TRUE(FULL_HD.contains(window->frameGeometry()))
      << window->frameGeometry().width() << "x" << window->frameGeometry().height();
  for (const QWidget* control : std::initializer_list<const QWidget*>{
           window->status_label, window->btn_record, window->btn_refresh, window->btn_settings}) {
    EXPECT_TRUE(fully_visible(*window, control)) << control->metaObject()->className();
  }
  // Pictures no smaller than they always were up to four cameras, and larger where the screen
  // has room; eight in four columns of two rows, smaller, all of them whole on the screen: the
  // grid picks the columns that show them largest.
  for (const CameraWidget* tile : window->camera_widgets) {
    const QSize picture = test::part<QLabel>(*tile, "video")->size();
    // The rig's default cameras are 4:3, so 480 across means 360 down. The tolerance of one pixel
    // allows for rounding.
    EXPECT_NEAR(picture.width() * 0.75, picture.height(), 1.0);
    EXPECT_GT(picture.width(), cameras <= 4 ? 479 : 400) << cameras;
    if (cameras <= 2) {
      EXPECT_GT(picture.width(), 700) << cameras;
    }
    EXPECT_TRUE(fully_visible(*window, tile)) << tile->cam_index();
  }
  // One camera gives one column, two and four give two, and eight give four.
  EXPECT_EQ(window->columns_shown(), cameras == 8 ? 4 : std::min(cameras, 2));
  EXPECT_FALSE(window->grid_scroll->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(window->grid_scroll->verticalScrollBar()->isVisible());
}

// The expected columns above hold for these counts only. Six cameras, for one, take three columns
// on this screen, as the View menu test shows, while the formula would say two; a new count needs
// its own expectation.
INSTANTIATE_TEST_SUITE_P(Cameras, WindowOnScreen, ::testing::Values(1, 2, 4, 8));

TEST_F(WindowOnScreen, ShrinksAgainAfterARefreshFindsFewerCameras) {
  auto window = shown_window(8, FULL_HD);
  const QSize with_eight = window->size();
  // Cameras 0 and 1 are left, which fit in a single row.
  for (int i = 2; i < 8; ++i) rig.unplug(i);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  test::wait_for_search(*window);
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  settle();

  EXPECT_LT(window->height(), with_eight.height());
  // No room kept for a scroll bar: the grid fills the room across.
  EXPECT_LE(window->grid_scroll->viewport()->width() - window->grid_frame->sizeHint().width(), 4);
  EXPECT_FALSE(window->grid_scroll->verticalScrollBar()->isVisible());
  // The tiles' buttons stay beside their pictures: the grid is no taller than its tiles.
  const QRect tile = rect_in(window.get(), window->camera_widgets[0]);
  // Both tiles share one row, so the first tile's bottom is that of the whole grid. A grid still
  // as tall as it was for eight cameras would push the button well beyond 40 pixels.
  EXPECT_LT(rect_in(window.get(), window->btn_record).top() - tile.bottom(), 40);
}

// A status line appearing over a picture never changes the layout, however long it is.
TEST_F(WindowOnScreen, StatusLineNeverChangesTheLayout) {
  auto window = shown_window(3, FULL_HD);
  settle();
  const int height_before = window->height();
  QLabel* status = test::part<QLabel>(*window->camera_widgets[1], "debug");
  // The text is set on the label directly, without a failed recording. Its 300 letters have no
  // space between them, so word wrapping alone could not make the line narrow.
  status->setText("Recording failed: " + QString(300, 'x'));
  settle();
  EXPECT_EQ(window->height(), height_before);
  EXPECT_FALSE(window->grid_scroll->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(fully_visible(*window, status));

  const QSize picture = test::part<QLabel>(*window->camera_widgets[1], "video")->size();
  EXPECT_EQ(test::part<QLabel>(*window->camera_widgets[0], "video")->size(), picture);
  // The tile is exactly as large as its picture, which leaves no strip of its own for the status
  // line.
  EXPECT_EQ(window->camera_widgets[1]->size(), picture) << "the status line is drawn over";
}

// The pictures follow the window's size, each keeping its camera's shape, and never leave the
// header or the buttons out of reach.
TEST_F(WindowOnScreen, PicturesGrowAndShrinkWithTheWindow) {
  FakeDevice wide;
  // 16:9 beside the default 4:3 camera, so that a single shape applied to both tiles would show.
  wide.width = 1280;
  wide.height = 720;
  rig.add(0);
  rig.add(1, wide);
  auto window = make_window();
  window->set_screen_area(FULL_HD);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  for (CameraWidget* tile : window->camera_widgets) test::tick(*tile);
  settle();
  const auto picture = [&](int i) {
    return test::part<QLabel>(*window->camera_widgets[static_cast<size_t>(i)], "video")->size();
  };
  EXPECT_GT(picture(0).width(), 480) << "two pictures grow with a large screen";
  EXPECT_EQ(picture(1).width(), picture(0).width());

  window->resize(1800, 1000);
  settle();
  EXPECT_GT(picture(0).width(), 700);
  EXPECT_EQ(picture(1).width(), picture(0).width());
  // Widths are shared and heights follow each camera: pictures 800 across would be 600 and 450
  // pixels high.
  EXPECT_NEAR(picture(0).width() * 3.0 / 4.0, picture(0).height(), 1.0);
  EXPECT_NEAR(picture(1).width() * 9.0 / 16.0, picture(1).height(), 1.0);
  EXPECT_FALSE(window->grid_scroll->verticalScrollBar()->isVisible());
  EXPECT_FALSE(window->grid_scroll->horizontalScrollBar()->isVisible());
  for (const QWidget* part :
       std::initializer_list<const QWidget*>{window->camera_widgets[0], window->camera_widgets[1],
                                             window->btn_record, window->status_label}) {
    EXPECT_TRUE(fully_visible(*window, part)) << part->metaObject()->className();
  }

  // Two pictures of 480 side by side would need 960 pixels, more than the 760 given here, so they
  // have to shrink, though not below MIN_PICTURE_WIDTH.
  window->resize(760, 500);
  settle();
  EXPECT_LT(picture(0).width(), 480);
  EXPECT_GE(picture(0).width(), MIN_PICTURE_WIDTH);
  EXPECT_TRUE(fully_visible(*window, window->btn_settings));
  EXPECT_TRUE(fully_visible(*window, window->status_label));
}

// A maximised window keeps its size across a Refresh, and the new tiles take the size the old
// ones had (the offscreen screen, 800 x 600, holds two pictures narrower than 480).
TEST_F(WindowOnScreen, MaximisedWindowFillsWithTheTilesOfARefresh) {
  rig.add(0);
  rig.add(1);
  auto window = make_window();
  window->showMaximized();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  settle();
  const auto picture = [&] {
    return test::part<QLabel>(*window->camera_widgets[0], "video")->size();
  };
  const QSize before = picture();
  // Makes the comparison after the Refresh worth something: the size is already below 480, so new
  // tiles that came up at 480 and stayed there would not match it.
  EXPECT_LT(before.width(), 480);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  test::wait_for_search(*window);
  settle();
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  EXPECT_EQ(picture(), before);
  EXPECT_FALSE(window->grid_scroll->horizontalScrollBar()->isVisible());
}

// The View menu lays the tiles out in 1 to 4 columns, and the next start keeps the choice.
TEST_F(WindowOnScreen, ViewMenuChoosesTheColumnsAndTheSettingsKeepThem) {
  for (int i = 0; i < 6; ++i) rig.add(i);
  {
    auto window = make_window();
    window->set_screen_area(FULL_HD);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Left to the grid, six cameras take three columns of two rows on a 1080-pixel screen.
    EXPECT_EQ(window->settings().grid_columns, AUTO_COLUMNS);
    EXPECT_EQ(window->columns_shown(), 3);
    auto* menu = window->btn_view->menu();
    ASSERT_NE(menu, nullptr);
    // Entry 0 is the automatic choice and entry n stands for n columns, so the index used below is
    // also the number of columns.
    ASSERT_EQ(menu->actions().size(), 5);
    EXPECT_EQ(menu->actions()[0]->text(), "Automatic columns");
    EXPECT_EQ(menu->actions()[2]->text(), "2 columns");
    menu->actions()[2]->trigger();
    settle();
    EXPECT_EQ(window->columns_shown(), 2);
    // The tiles keep their order and only their cells change: place 5 goes to row 5 / 2 = 2,
    // column 5 % 2 = 1.
    EXPECT_EQ(tile_at(*window, 0, 1), window->camera_widgets[1]);
    EXPECT_EQ(tile_at(*window, 1, 0), window->camera_widgets[2]);
    EXPECT_EQ(tile_at(*window, 2, 1), window->camera_widgets[5]);
    // Three rows of two fit a 1080-pixel screen whole, the pictures smaller.
    EXPECT_FALSE(window->grid_scroll->verticalScrollBar()->isVisible());
    EXPECT_FALSE(window->grid_scroll->horizontalScrollBar()->isVisible());
    for (const CameraWidget* tile : window->camera_widgets)
      EXPECT_TRUE(fully_visible(*window, tile)) << tile->cam_index();
    EXPECT_TRUE(FULL_HD.contains(window->frameGeometry()));
    // The window is still open here, so the choice must be written when it is made and not at
    // closing.
    EXPECT_NE(test::read_text("settings.json").find(R"("grid_columns": 2)"), std::string::npos)
        << test::read_text("settings.json");
  }
  {
    // The first window is gone by now, so the two columns can only have come from the file.
    auto window = make_window();
    EXPECT_EQ(window->settings().grid_columns, 2);
    EXPECT_EQ(tile_at(*window, 2, 1), window->camera_widgets[5]);
    // Going back to automatic is stored as the word "auto" and not as a number, and the last
    // window below must read it back as AUTO_COLUMNS.
    window->btn_view->menu()->actions()[0]->trigger();
    EXPECT_NE(test::read_text("settings.json").find(R"("grid_columns": "auto")"), std::string::npos)
        << test::read_text("settings.json");
  }
  EXPECT_EQ(make_window()->settings().grid_columns, AUTO_COLUMNS);
}

TEST_F(WindowOnScreen, StaysOnTheScreenItIsOnWhenThatIsSmall) {
  // The offscreen platform's own screen, 800 x 600: not even one row fits at today's size.
  auto window = shown_window(8, QRect());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window->frameGeometry()));
  EXPECT_TRUE(fully_visible(*window, window->btn_settings));
  EXPECT_TRUE(fully_visible(*window, window->status_label));
  // Scrolling down is accepted on so small a screen; scrolling sideways is not, as the checks
  // below require.
  EXPECT_TRUE(window->grid_scroll->verticalScrollBar()->isVisible());
  // The pictures shrink to fit both columns across: no sideways scroll.
  settle();
  EXPECT_FALSE(window->grid_scroll->horizontalScrollBar()->isVisible());
  EXPECT_LT(test::part<QLabel>(*window->camera_widgets[0], "video")->width(), 480);
}

TEST_F(WindowOnScreen, WindowMovedPartlyOffTheScreenComesBackOnRefresh) {
  auto window = shown_window(2, FULL_HD);
  // Two pictures of at least 480 make the window 960 or wider, so from x = 1500 it reaches 2460 or
  // beyond, past the screen's 1920.
  window->move(1500, 700);
  // Four more cameras make six, so the Refresh has to lay out a new grid as well as bring the
  // window back.
  for (int i = 2; i < 6; ++i) rig.add(i);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  test::wait_for_search(*window);
  EXPECT_TRUE(FULL_HD.contains(window->frameGeometry()));
}

// --- captions of any length ----------------------------------------------------------------

TEST_F(WindowOnScreen, LongCaptionIsElidedAndKeepsTheWindowsWidth) {
  const std::string caption(500, 'W');
  test::write_text("settings.json", R"({"camera_labels": ["Short", ")" + caption + R"("]})");
  auto window = shown_window(2, FULL_HD);
  TempDir other;
  // The working directory is changed only while this second window is built, so it finds no
  // settings.json and takes the default captions. It has the same two cameras, so the captions are
  // all that could make the widths differ.
  auto reference = [&] {
    ScopedCwd in_other(other.path());  // no settings: short captions
    return make_window();
  }();
  reference->set_screen_area(FULL_HD);

  EXPECT_EQ(window->width(), reference->width());
  ElidedLabel* label = window->camera_widgets[1]->findChild<ElidedLabel*>("label");
  ASSERT_NE(label, nullptr);
  // text() keeps the whole caption; only shown_text() is cut, and it ends in the ellipsis
  // character U+2026.
  EXPECT_EQ(label->text().toStdString(), caption);
  EXPECT_EQ(label->toolTip().toStdString(), caption);
  EXPECT_TRUE(label->shown_text().endsWith(QChar(0x2026))) << label->shown_text().toStdString();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shown_text()), label->width());
  EXPECT_TRUE(rect_in(window.get(), test::part<QLabel>(*window->camera_widgets[1], "video"))
                  .contains(rect_in(window.get(), label)));

  ElidedLabel* short_label = window->camera_widgets[0]->findChild<ElidedLabel*>("label");
  ASSERT_NE(short_label, nullptr);
  EXPECT_EQ(short_label->shown_text(), "Short");
  // The tooltip is there only while the caption is cut, so a caption that fits has none.
  EXPECT_EQ(short_label->toolTip(), "");

  // A caption changed later (Edit, Settings) follows at once, both ways.
  window->camera_widgets[0]->set_label(QString(300, 'M'));
  EXPECT_EQ(short_label->toolTip(), QString(300, 'M'));
  EXPECT_EQ(window->width(), reference->width());
  window->camera_widgets[1]->set_label("Gate");
  EXPECT_EQ(label->toolTip(), "");
  EXPECT_EQ(label->shown_text(), "Gate");
}

TEST_F(MainWindowTest, CamerasAtHighDeviceNumbersAreFoundUpToEight) {
  // Nine devices are present and the search takes the first eight in order of number. The ninth,
  // 63, gets no tile, which makes 61 the last one.
  for (int index : {8, 9, 20, 30, 40, 50, 60, 61, 63}) rig.add(index);
  auto window = make_window();
  EXPECT_EQ(window->status_label->text(), "Found 8 cameras");
  ASSERT_EQ(window->camera_widgets.size(), 8u);
  EXPECT_EQ(window->camera_widgets[0]->cam_index(), 8);
  EXPECT_EQ(window->camera_widgets[7]->cam_index(), 61);
  EXPECT_EQ(window->camera_widgets[7]->label_text(), "Cam 61");
}

TEST_F(MainWindowTest, ChosenModeIsKeptInTheSettingsAndUsedAtTheNextStart) {
  const CameraMode hd{1280, 720, 30, "MJPG"};
  FakeDevice webcam;
  webcam.modes = {CameraMode{640, 480, 30, "YUYV"}, hd};
  rig.add(0);
  rig.add(4, webcam);
  {
    auto window = make_window();
    ASSERT_EQ(window->camera_widgets.size(), 2u);
    EXPECT_FALSE(QFile::exists("settings.json")) << "nothing chosen, nothing written";
    window->camera_widgets[1]->choose_mode(hd);
    // Modes are stored by the tile's place, as captions are: device 4 is the second tile, and the
    // first, with nothing chosen, holds its place with null. The text is compared with its line
    // breaks and indentation, so a change in how the file is laid out fails here too.
    EXPECT_TRUE(test::read_text("settings.json").find(R"("camera_modes": [
    null,
    "1280x720@30 MJPG"
  ])") != std::string::npos)
        << test::read_text("settings.json");
  }
  // The first window left the device in the chosen mode. Without this step the checks below would
  // pass even if the saved mode were never applied.
  rig.change(4, [](FakeDevice& d) {  // back in its default, as after unplugging
    d.width = 640;
    d.height = 480;
    d.format = "YUYV";
  });
  auto window = make_window();
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  test::tick(*window->camera_widgets[1]);
  EXPECT_EQ(window->camera_widgets[1]->current_mode(), hd);
  EXPECT_EQ(rig.device(4).width, 1280);
}

TEST_F(MainWindowTest, SearchRunsBehindTheWindowAndSaysSo) {
  rig.add(0);
  // Built directly because make_window() would wait for the search to end, and the state during
  // the search is what is checked here.
  auto window = std::make_unique<MainWindow>(rig.factory(), clock);
  // The constructor returned before any camera was looked at.
  EXPECT_TRUE(window->searching());
  EXPECT_EQ(window->status_label->text(), "Searching for cameras...");
  EXPECT_TRUE(window->camera_widgets.empty());
  test::wait_for_search(*window);
  EXPECT_EQ(window->status_label->text(), "Found 1 camera");
  ASSERT_EQ(window->camera_widgets.size(), 1u);

  // A Refresh during a search searches once more after it, with what is there by then.
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  // The camera appears between the two clicks, when the first search may already have passed its
  // number. Only a second search, run after the first, is sure to find it.
  rig.add(5);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  test::wait_for_search(*window);
  EXPECT_EQ(window->status_label->text(), "Found 2 cameras");
  EXPECT_EQ(window->camera_widgets.size(), 2u);
  EXPECT_EQ(rig.open_handles(), 2);
}

TEST_F(MainWindowTest, StalledCameraKeepsItsTileAcrossARefreshAndSaysItWaits) {
  rig.add(0);
  rig.add(1);
  // The camera stalls before the window exists: it can be opened and so is found, but it delivers
  // no frame.
  rig.stall(1);
  auto window = make_window();
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  test::wait_for_search(*window);
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  CameraWidget* stalled = window->camera_widgets[1];
  EXPECT_EQ(stalled->cam_index(), 1);
  stalled->grab_frame();
  EXPECT_EQ(test::part<QLabel>(*stalled, "debug")->text(), "Waiting for the camera's first frame");

  // Lifts the stall, so the next tick has a frame and the waiting message must go.
  rig.allow(1, -1);
  test::tick(*stalled);
  EXPECT_EQ(test::part<QLabel>(*stalled, "debug")->text(), "");
}

TEST_F(MainWindowTest, RefreshThatTheCaptureLibraryCannotCompleteSaysSoAndKeepsTheWindow) {
  rig.add(0);
  auto window = make_window();
  FakeDevice broken;
  broken.preferred_backend_throws = true;
  rig.add(1, broken);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  test::wait_for_search(*window);
  EXPECT_TRUE(window->status_label->text().startsWith("Camera scan failed"));
  // One camera that throws ends the whole scan, so the healthy camera 0 loses its tile and its
  // handle as well. The window itself stays and shows the reason.
  EXPECT_TRUE(window->camera_widgets.empty());
  EXPECT_EQ(rig.open_handles(), 0);
}

TEST_F(MainWindowTest, NoCameraAtAll) {
  auto window = make_window();
  // Zero has a wording of its own and is not reported as "Found 0 cameras".
  EXPECT_EQ(window->status_label->text(), "No cameras found");
  EXPECT_EQ(window->grid->count(), 0);
}

TEST_F(MainWindowTest, ClosingTheWindowReleasesEveryDevice) {
  rig.add(0);
  rig.add(1);
  auto window = make_window();
  EXPECT_EQ(rig.open_handles(), 2);
  // The window is destroyed here, not merely hidden, and the handles are counted right after, so
  // every device must be released by the time the destructor returns.
  window.reset();
  EXPECT_EQ(rig.open_handles(), 0);
}

}  // namespace
}  // namespace orvanta
