// SPDX-License-Identifier: GPL-2.0-or-later
// Where the main window opens and what it keeps of its place; its smallest size; Help >
// About; the tray's menu.

#include <QAction>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <filesystem>

#include "camera_manager/caption.h"
#include "settings_manager/app_settings.h"
#include "support/temp_dir.h"
#include "ui_fixture.h"
#include "ui_main/about_dialog.h"
#include "ui_main/resizable_fullscreen_dialog.h"
#include "ui_main/tray_icon.h"
#include "ui_main/window_place.h"

namespace orvanta {
namespace {

const QMargins FRAME(8, 40, 8, 8);
const QSize MINIMUM(600, 300);
const ScreenArea LEFT{"HDMI-1", QRect(0, 0, 1920, 1040)};    // a panel at the bottom
const ScreenArea RIGHT{"DP-2", QRect(1920, 0, 2560, 1440)};  // the second screen, right
const ScreenArea SMALL{"eDP-1", QRect(0, 0, 1366, 740)};     // a laptop's

TEST(RestoredPlace, BackOnItsScreenAndInsideTheScreensThereAre) {
  const struct {
    const char* name;
    std::optional<WindowGeometry> saved;
    std::vector<ScreenArea> screens;
    std::optional<RestoredPlace> expected;
  } cases[] = {
      {"never saved", std::nullopt, {LEFT}, std::nullopt},
      {"no screen", WindowGeometry{10, 50, 800, 600, false, "HDMI-1"}, {}, std::nullopt},
      {"only screens of no size",
       WindowGeometry{10, 50, 800, 600, false, "HDMI-1"},
       {{"x", QRect()}},
       std::nullopt},
      {"same screen, as it was",
       WindowGeometry{100, 80, 1200, 700, false, "HDMI-1"},
       {LEFT, RIGHT},
       RestoredPlace{QRect(100, 80, 1200, 700), false, 0}},
      {"on the second screen",
       WindowGeometry{2000, 100, 1600, 900, false, "DP-2"},
       {LEFT, RIGHT},
       RestoredPlace{QRect(2000, 100, 1600, 900), false, 1}},
      {"the second screen gone: the middle of the first",
       WindowGeometry{2000, 100, 1600, 900, false, "DP-2"},
       {LEFT},
       RestoredPlace{QRect(160, 70, 1600, 900), false, 0}},
      {"the second screen gone and the window larger than the first",
       WindowGeometry{1950, 30, 2500, 1400, true, "DP-2"},
       {LEFT},
       RestoredPlace{QRect(8, 40, 1904, 992), true, 0}},
      {"partly off the bottom right",
       WindowGeometry{1500, 800, 800, 600, false, "HDMI-1"},
       {LEFT},
       RestoredPlace{QRect(1112, 432, 800, 600), false, 0}},
      {"title bar above the top",
       WindowGeometry{-300, -20, 800, 600, false, "HDMI-1"},
       {LEFT},
       RestoredPlace{QRect(8, 40, 800, 600), false, 0}},
      {"a screen renamed: the one that holds most of the window",
       WindowGeometry{2500, 200, 800, 600, false, "DP-1"},
       {LEFT, RIGHT},
       RestoredPlace{QRect(2500, 200, 800, 600), false, 1}},
      {"far from every screen: the middle of the first",
       WindowGeometry{50000, 50000, 800, 600, false, ""},
       {LEFT, RIGHT},
       RestoredPlace{QRect(560, 220, 800, 600), false, 0}},
      {"maximised keeps its normal size and the flag",
       WindowGeometry{200, 100, 1000, 700, true, "HDMI-1"},
       {LEFT, RIGHT},
       RestoredPlace{QRect(200, 100, 1000, 700), true, 0}},
      {"smaller than the smallest window grows to it",
       WindowGeometry{100, 100, 120, 90, false, "HDMI-1"},
       {LEFT},
       RestoredPlace{QRect(100, 100, 600, 300), false, 0}},
      {"a large screen's window on a laptop",
       WindowGeometry{0, 0, 3000, 1800, false, "DP-2"},
       {SMALL},
       RestoredPlace{QRect(8, 40, 1350, 692), false, 0}},
      {"a size below 1 is no window's",
       WindowGeometry{0, 0, 0, 600, false, "HDMI-1"},
       {LEFT},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<RestoredPlace> got = restored_place(c.saved, c.screens, MINIMUM, FRAME);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->rect, c.expected->rect) << c.name;
    EXPECT_EQ(got->maximized, c.expected->maximized) << c.name;
    EXPECT_EQ(got->screen, c.expected->screen) << c.name;
    // Frame and all on the screen it was given.
    EXPECT_TRUE(c.screens[got->screen].available.contains(got->rect.marginsAdded(FRAME))) << c.name;
  }
}

// The first size grows with the screen: the grid takes most of a large screen instead of the
// same few hundred pixels everywhere, and fits without scrolling when the columns allow.
TEST(FirstPictures, GrowWithTheScreenAndFitItsShare) {
  // A tile adds a caption row and a status line; tiles are 6 px apart, the grid has margins.
  const GridChrome chrome{QSize(2, 60), QSize(6, 6), QSize(18, 18)};
  const auto grid_size = [&](const std::vector<QSize>& pictures, int columns) {
    const int count = static_cast<int>(pictures.size());
    const int cols = columns_used(columns, count);
    const int rows = (count + cols - 1) / cols;
    return QSize(cols * (pictures[0].width() + chrome.tile.width()) +
                     (cols - 1) * chrome.spacing.width() + chrome.margins.width(),
                 rows * (pictures[0].height() + chrome.tile.height()) +
                     (rows - 1) * chrome.spacing.height() + chrome.margins.height());
  };
  const struct {
    QSize room;  // the screen's area less the frame and what is around the grid
    int cameras;
    int columns;
    int width;     // the pictures'
    bool scrolls;  // the grid does not fit the room down even at the smallest pictures
  } cases[] = {
      // 1366 x 768: a share of it is small; grids that scroll there keep the sizes they had.
      {QSize(1350, 600), 1, 2, 576, false},
      {QSize(1350, 600), 4, 2, 480, true},
      {QSize(1350, 600), 8, 4, 326, true},
      // 1920 x 1080: four keep the size they always had, one and eight grow past it.
      {QSize(1904, 930), 1, 2, 949, false},
      {QSize(1904, 930), 4, 2, 480, false},
      {QSize(1904, 930), 8, 4, 465, false},
      {QSize(1904, 930), 8, 0, 465, false},  // the best columns for eight are four
      // 3840 x 2160: the window takes most of the screen, not a quarter of it.
      {QSize(3824, 2010), 1, 2, 2173, false},
      {QSize(3824, 2010), 4, 2, 1043, false},
      {QSize(3824, 2010), 8, 4, 801, false},
  };
  for (const auto& c : cases) {
    const std::vector<double> aspects(static_cast<std::size_t>(c.cameras), 4.0 / 3.0);
    const std::vector<QSize> pictures = first_pictures(c.room, c.columns, aspects, chrome);
    ASSERT_EQ(pictures.size(), aspects.size());
    const std::string name = std::to_string(c.room.width()) + "x" +
                             std::to_string(c.room.height()) + ", " + std::to_string(c.cameras) +
                             " cameras";
    EXPECT_EQ(pictures[0].width(), c.width) << name;
    EXPECT_NEAR(pictures[0].height(), c.width * 0.75, 1.0) << name;
    const QSize grid = grid_size(pictures, c.columns > 0 ? c.columns : 4);
    EXPECT_EQ(grid.height() > c.room.height(), c.scrolls) << name;
    EXPECT_LE(grid.width(), c.room.width()) << name;
  }
}

class WindowPlaceTest : public test::UiTest {
 protected:
  std::unique_ptr<MainWindow> shown_window() {
    auto window = test::searched_window(rig.factory(), clock);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }
  static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  static std::string screen_name() {
    return QGuiApplication::primaryScreen()->name().toStdString();
  }
};

// Closed where the user left it, it opens there again, at that size, and keeps that size as
// the cameras are found; a second close without a move leaves the file alone.
// A settings file the user broke is theirs to mend: closing the window does not replace it
// with the defaults and a place.
TEST_F(WindowPlaceTest, BrokenSettingsFileIsLeftAloneAsTheWindowCloses) {
  rig.add(0);
  const std::string broken = R"({"camera_labels": ["Door", )";
  test::write_text("settings.json", broken);
  {
    auto window = shown_window();
    window->setGeometry(QRect(20, 60, 770, 440));
    QTest::qWait(0);
    window->close();
  }
  EXPECT_EQ(test::read_text("settings.json"), broken);
}

TEST_F(WindowPlaceTest, PlaceKeptOnCloseAndOpenedAgainThere) {
  rig.add(0);
  rig.add(1);
  const QRect chosen(20, 60, 770, 440);
  {
    auto window = shown_window();
    EXPECT_FALSE(window->placed_as_kept());
    window->setGeometry(chosen);
    QTest::qWait(0);
    window->close();
  }
  const AppSettings saved = load_app_settings();
  ASSERT_TRUE(saved.window_geometry.has_value());
  EXPECT_EQ(*saved.window_geometry, (WindowGeometry{20, 60, 770, 440, false, screen_name()}));
  const std::string file = test::read_text("settings.json");

  auto window = shown_window();
  EXPECT_TRUE(window->placed_as_kept());
  EXPECT_EQ(window->geometry(), chosen);
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  test::wait_for_search(*window);
  EXPECT_EQ(window->geometry(), chosen) << "a refresh keeps the size the user chose";
  window->close();
  EXPECT_EQ(test::read_text("settings.json"), file);
}

TEST_F(WindowPlaceTest, MaximisedStaysMaximisedAndKeepsItsNormalSize) {
  rig.add(0);
  test::write_text("settings.json", R"({"window_geometry": {"x": 60, "y": 70, "width": 770,
      "height": 500, "maximized": true, "screen": ")" +
                                        screen_name() + R"("}})");
  auto window = shown_window();
  EXPECT_TRUE(window->isMaximized());
  window->close();
  const AppSettings saved = load_app_settings();
  ASSERT_TRUE(saved.window_geometry.has_value());
  EXPECT_TRUE(saved.window_geometry->maximized);
  EXPECT_EQ(saved.window_geometry->width, 770);
  EXPECT_EQ(saved.window_geometry->height, 500);
}

// A screen that is gone, or a saved value that is no window's: the window still opens where it
// can be seen, whole.
TEST_F(WindowPlaceTest, GoneScreenOrGarbageOpensOnTheScreenThereIs) {
  rig.add(0);
  const struct {
    const char* name;
    std::string json;
    bool placed;
  } cases[] = {
      {"screen gone, far to the right",
       R"({"window_geometry": {"x": 6000, "y": 300, "width": 770, "height": 500,
           "maximized": false, "screen": "DP-9"}})",
       true},
      {"garbage", R"({"window_geometry": {"x": "left", "y": [], "width": 7}})", false},
      {"not an object", R"({"window_geometry": "1920x1080+0+0"})", false},
  };
  for (const auto& c : cases) {
    test::write_text("settings.json", c.json);
    auto window = shown_window();
    EXPECT_EQ(window->placed_as_kept(), c.placed) << c.name;
    EXPECT_TRUE(available().contains(window->geometry())) << c.name;
    if (c.placed) {
      EXPECT_EQ(window->size(), QSize(770, 500)) << c.name;
    }
  }
}

// At its smallest the header's name and status and every button of the row are whole.
TEST_F(WindowPlaceTest, SmallestWindowKeepsTheHeaderAndButtonsWhole) {
  rig.add(0);
  auto window = shown_window();
  window->resize(1, 1);
  QTest::qWait(0);
  ASSERT_EQ(window->size(), window->minimumSize());
  std::vector<QWidget*> whole = {window->findChild<QLabel*>("title"),
                                 window->status_label,
                                 window->btn_record,
                                 window->btn_refresh,
                                 window->btn_settings,
                                 window->btn_recordings,
                                 window->btn_view,
                                 window->btn_wall,
                                 window->btn_help};
  window->btn_record->click();  // the longer text, "Stop Recording"
  QTest::qWait(0);
  for (QWidget* widget : whole) {
    ASSERT_NE(widget, nullptr);
    const QRect in_window(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
    EXPECT_TRUE(window->rect().contains(in_window)) << widget->objectName().toStdString();
    EXPECT_GE(widget->width(), widget->sizeHint().width()) << widget->objectName().toStdString();
  }
  window->btn_record->click();
}

TEST_F(WindowPlaceTest, AboutSaysTheVersionTheLicenceAndWhereThingsAre) {
  auto window = shown_window();
  QMenu* help = window->findChild<QMenu*>("helpMenu");
  ASSERT_NE(help, nullptr);
  QAction* about = help->findChild<QAction*>("aboutAction");
  ASSERT_NE(about, nullptr);
  bool shown = false;
  test::when_modal<AboutDialog>([&](AboutDialog* dialog) {
    shown = true;
    const QString text = dialog->text->text();
    EXPECT_TRUE(text.contains("Orvanta</b> " ORVANTA_VERSION)) << text.toStdString();
    EXPECT_TRUE(text.contains("GPL-2.0-or-later"));
    const auto here = std::filesystem::current_path();
    EXPECT_TRUE(text.contains(QString::fromStdString((here / "settings.json").string())))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString((here / "recordings").string())));
    // Nothing to confirm: one Close button.
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->buttons().size(), 1);
    EXPECT_EQ(buttons->standardButton(buttons->buttons()[0]), QDialogButtonBox::Close);
    buttons->buttons()[0]->click();
  });
  about->trigger();
  EXPECT_TRUE(shown);
}

// The tray's menu drives the window as its own buttons do; where the desktop has no tray (the
// offscreen platform) the menu is there all the same and no icon is shown.
TEST_F(WindowPlaceTest, TrayMenuOpensRecordsAndQuits) {
  rig.add(0);
  auto window = shown_window();
  auto* tray = new TrayIcon(window.get());
  EXPECT_EQ(tray->shown(), QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_EQ(tray->record_action->text(), "Start Recording");

  tray->record_action->trigger();
  EXPECT_TRUE(window->btn_record->isChecked());
  EXPECT_EQ(window->btn_record->text(), "Stop Recording");
  EXPECT_EQ(tray->record_action->text(), "Stop Recording");
  // Stopped from the window's own button, the tray follows.
  window->btn_record->click();
  EXPECT_EQ(tray->record_action->text(), "Start Recording");

  window->hide();
  tray->open_action->trigger();
  EXPECT_TRUE(window->isVisible());
  window->showMinimized();
  tray->open_action->trigger();
  EXPECT_FALSE(window->isMinimized());

  tray->quit_action->trigger();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(load_app_settings().window_geometry.has_value()) << "the place is kept on quit";

  EXPECT_EQ(tray_tooltip(true), "Orvanta: recording");
  EXPECT_EQ(tray_tooltip(false), "Orvanta: not recording");
  EXPECT_NE(tray_picture(true).pixmap(32).toImage(), tray_picture(false).pixmap(32).toImage());
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

// The enlarged window shows its camera's caption over the picture, in the captions' font, and
// larger in a larger window.
TEST(EnlargedWindow, ShowsTheCaptionInTheCaptionFont) {
  QWidget owner;
  ResizableFullScreenDialog dialog("Gate", nullptr, &owner);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QLabel* caption = dialog.findChild<QLabel*>("caption_label");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text(), "Gate");
  EXPECT_TRUE(caption->isVisible());
  EXPECT_EQ(caption->font().family(), caption_font().family());
  EXPECT_TRUE(dialog.full_label->rect().contains(caption->geometry()));
  const int small = caption->font().pixelSize();
  dialog.resize(1600, 1200);
  QTest::qWait(0);
  EXPECT_GT(caption->font().pixelSize(), small);
}

}  // namespace
}  // namespace orvanta
