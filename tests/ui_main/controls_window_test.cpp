// SPDX-License-Identifier: GPL-2.0-or-later
// The Controls window's buttons, and how plainly the window's check boxes and radio buttons
// show their state on the dark theme.

#include <cstdlib>
#include <functional>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "theme/theme.h"
#include "ui_fixture.h"
#include "ui_main/controls_window.h"
#include "ui_main/main_window.h"

namespace orvanta {
namespace {

std::vector<CameraControl> some_controls() {
  CameraControl brightness;
  brightness.name = "brightness";
  brightness.label = "Brightness";
  brightness.maximum = 255;
  brightness.default_value = 128;
  brightness.value = 90;
  CameraControl power;
  power.name = "power_line_frequency";
  power.label = "Power Line Frequency";
  power.type = CameraControl::Type::Menu;
  power.maximum = 2;
  power.menu = {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}};
  power.value = 1;
  CameraControl automatic;
  automatic.name = "white_balance_automatic";
  automatic.label = "White Balance, Automatic";
  automatic.type = CameraControl::Type::Boolean;
  automatic.maximum = 1;
  automatic.is_auto = true;
  return {brightness, power, automatic};
}

// Enter, wherever the keyboard is in the window (the Reset button itself included), never
// resets the camera's controls: it closes the window, as Close does. Reset takes a click.
TEST(ControlsWindowButtons, EnterClosesAndOnlyAClickResets) {
  const std::function<QWidget*(ControlsWindow&)> focus_on[] = {
      [](ControlsWindow& w) { return w.findChild<QSlider*>("brightness"); },
      [](ControlsWindow& w) { return w.findChild<QComboBox*>("power_line_frequency"); },
      [](ControlsWindow& w) { return w.findChild<QCheckBox*>("white_balance_automatic"); },
      [](ControlsWindow& w) { return w.btn_reset; },
  };
  for (const auto& target : focus_on) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      ControlsWindow window("Controls: Cam 0", nullptr);
      window.show_controls(some_controls(), {});
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      QSignalSpy reset(&window, &ControlsWindow::reset_requested);
      QWidget* focused = target(window);
      ASSERT_NE(focused, nullptr);
      focused->setFocus();
      QTest::keyClick(focused, key);
      EXPECT_EQ(reset.count(), 0) << focused->objectName().toStdString();
      EXPECT_FALSE(window.isVisible()) << focused->objectName().toStdString();
    }
  }

  ControlsWindow window("Controls: Cam 0", nullptr);
  window.show_controls(some_controls(), {});
  window.show();
  QSignalSpy reset(&window, &ControlsWindow::reset_requested);
  EXPECT_EQ(window.btn_close->text(), "Close");
  QTest::mouseClick(window.btn_reset, Qt::LeftButton);
  EXPECT_EQ(reset.count(), 1);
  EXPECT_TRUE(window.isVisible());
  QTest::mouseClick(window.btn_close, Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(reset.count(), 1);
}

class ThemedControls : public test::UiTest {};

// Pixels of a picture that stand out from the theme's background by at least `contrast`
// levels of brightness.
int standing_out(const QImage& picture, int contrast) {
  const int background = qGray(QColor(BACKGROUND).rgb());
  int count = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      count += std::abs(qGray(picture.pixel(x, y)) - background) >= contrast;
  return count;
}

// A dialog of the main window, as the Settings, Controls and Export windows are: each check
// box and radio button, without text so that only its indicator is drawn, shows off as
// plainly as on, enabled or not, and on differs from off.
TEST_F(ThemedControls, EveryIndicatorShowsItsOffStatePlainly) {
  auto window = test::searched_window(rig.factory(), clock);
  QDialog dialog(window.get());
  auto* row = new QHBoxLayout(&dialog);
  const std::function<QAbstractButton*()> kinds[] = {
      [&] { return new QCheckBox(&dialog); },
      [&] { return new QRadioButton(&dialog); },
  };
  struct Shown {
    QAbstractButton* button;
    bool on, enabled;
  };
  std::vector<Shown> shown;
  for (const auto& make : kinds) {
    for (const bool enabled : {true, false}) {
      for (const bool on : {false, true}) {
        QAbstractButton* button = make();
        // Radio buttons in one parent exclude each other: each keeps its own state.
        button->setAutoExclusive(false);
        button->setChecked(on);
        button->setEnabled(enabled);
        row->addWidget(button);
        shown.push_back({button, on, enabled});
      }
    }
  }
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  for (std::size_t i = 0; i + 1 < shown.size(); i += 2) {
    const Shown& off = shown[i];
    const Shown& on = shown[i + 1];
    const QImage off_picture = off.button->grab().toImage();
    const QImage on_picture = on.button->grab().toImage();
    const std::string what = std::string(off.button->metaObject()->className()) +
                             (off.enabled ? " enabled" : " disabled");
    // A ring around a box of 12 pixels, some 40 pixels, stands out plainly (the platform's
    // own ring, on this background, not at all).
    EXPECT_GE(standing_out(off_picture, off.enabled ? 150 : 80), 15) << what << ", off";
    EXPECT_GE(standing_out(on_picture, 80), 60) << what << ", on";
    ASSERT_EQ(off_picture.size(), on_picture.size());
    int differing = 0;
    for (int y = 0; y < off_picture.height(); ++y)
      for (int x = 0; x < off_picture.width(); ++x)
        differing += std::abs(qGray(off_picture.pixel(x, y)) - qGray(on_picture.pixel(x, y))) > 60;
    EXPECT_GE(differing, 30) << what << ": on looks as off";
  }
}

}  // namespace
}  // namespace orvanta
