// SPDX-License-Identifier: GPL-2.0-or-later
// Cameras known by their ports: each keeps its caption and mode wherever it is plugged, and
// cameras come and go while the window runs, without a Refresh.

#include <chrono>
#include <filesystem>
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "review/recording_files.h"
#include "ui_fixture.h"
#include "ui_main/camera_widget.h"
#include "ui_main/controls_window.h"
#include "ui_main/main_window.h"
#include "ui_main/settings_dialog.h"
#include "ui_review/review_window.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeDevice;

using test::on_port;

class CameraPlaces : public test::UiTest {
 protected:
  std::unique_ptr<MainWindow> make_window() {
    auto window = test::searched_window(rig.factory(), clock);
    window->show();
    return window;
  }
  // Lets the window look for cameras until `condition` holds, as its timer would.
  bool looks_until(MainWindow& window, const std::function<bool()>& condition) {
    return test::eventually(
        [&] {
          window.watch_for_cameras();
          QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
          return condition();
        },
        10000);
  }
  static QString status(const CameraWidget& tile) {
    return test::part<QLabel>(tile, "debug")->text();
  }
  // One whole look, its result taken in.
  static void one_look(MainWindow& window) {
    ASSERT_TRUE(window.watch_for_cameras());
    ASSERT_TRUE(test::eventually([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return !window.watching();
    }));
  }
  // The mean brightness of the tile's picture as it is drawn, overlays and all.
  static double brightness(CameraWidget& tile) {
    const QImage shot =
        test::part<QLabel>(tile, "video")->grab().toImage().convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) sum += qGray(shot.pixel(x, y));
    return sum / (shot.width() * shot.height());
  }
  static std::vector<int> numbers(const MainWindow& window) {
    std::vector<int> out;
    for (const CameraWidget* tile : window.camera_widgets) out.push_back(tile->cam_index());
    return out;
  }
};

// The file lists port 1 first, but that port now has device number 2. Its tile must therefore come
// first, giving the numbers 2, 0, and entry 0 of the labels and modes goes with it.
TEST_F(CameraPlaces, CaptionsAndModesFollowTheirPortsWhenTheNumbersSwap) {
  const std::string file = R"({
  "camera_labels": [
    "Front door",
    "Garden"
  ],
  "camera_modes": [
    null,
    "160x120@30 YUYV"
  ],
  "camera_ids": [
    "usb-0000:00:14.0-1",
    "usb-0000:00:14.0-2"
  ]
})";
  // Written before the window is made, since the window takes its captions, modes and ports from
  // the file as it starts.
  test::write_text("settings.json", file);
  rig.add(0, on_port("usb-0000:00:14.0-2"));
  rig.add(2, on_port("usb-0000:00:14.0-1"));
  auto window = make_window();
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  EXPECT_EQ(numbers(*window), (std::vector<int>{2, 0}));
  EXPECT_EQ(window->camera_widgets[0]->label_text(), "Front door");
  EXPECT_EQ(window->camera_widgets[1]->label_text(), "Garden");
  // The null entry in camera_modes means that no mode was chosen for that place.
  EXPECT_FALSE(window->camera_widgets[0]->wanted_mode());
  EXPECT_TRUE(window->camera_widgets[1]->wanted_mode());
  EXPECT_EQ(window->camera_widgets[0]->channel().camera_id(), "usb-0000:00:14.0-1");
  EXPECT_EQ(test::read_text("settings.json"), file) << "loading alone never rewrites the file";
  EXPECT_TRUE(test::part<QLabel>(*window->camera_widgets[0], "video")
                  ->toolTip()
                  .contains("usb-0000:00:14.0-1"));
}

// With no ports in the file, captions go to the cameras in order of device number: 1 gets "Front
// door" and 3 gets "Garden". Once the ports are saved, they decide instead.
TEST_F(CameraPlaces, AFileWithoutIdentitiesBindsByOrderAndTheNextSaveKeepsThem) {
  test::write_text("settings.json", R"({"camera_labels": ["Front door", "Garden"]})");
  rig.add(1, on_port("usb-b"));
  rig.add(3, on_port("usb-a"));
  auto window = make_window();
  ASSERT_EQ(numbers(*window), (std::vector<int>{1, 3}));
  EXPECT_EQ(window->camera_widgets[0]->label_text(), "Front door");
  window->camera_widgets[1]->set_wanted_mode(std::nullopt);
  window->camera_widgets[1]->choose_mode(std::nullopt);  // any save writes the identities
  const Settings saved = Settings::parse(test::read_text("settings.json"));
  EXPECT_EQ(saved["camera_ids"], Settings::parse(R"(["usb-b", "usb-a"])"));

  // The first window must be gone before the devices move; otherwise this would test replugging
  // under a running window, not a new start.
  window.reset();
  rig.unplug(1);
  rig.unplug(3);
  // The ports now come up in the opposite number order. The saved list has usb-b first, so device
  // 5 takes the first place and keeps "Front door".
  rig.add(0, on_port("usb-a"));
  rig.add(5, on_port("usb-b"));
  window = make_window();
  EXPECT_EQ(numbers(*window), (std::vector<int>{5, 0}));
  EXPECT_EQ(window->camera_widgets[0]->label_text(), "Front door");
}

// Whatever is saved, the identities go with it: a file that lacks them binds by order until
// the first save of any kind, and binds by port from then on.
TEST_F(CameraPlaces, EverySaveWritesTheIdentities) {
  const struct {
    const char* save;
    std::function<void(MainWindow&)> act;
  } saves[] = {
      {"View columns", [](MainWindow& window) { window.set_grid_columns(3); }},
      {"Review folders",
       [](MainWindow& window) {
         std::filesystem::create_directory("garage");
         test::part<QPushButton>(window, "btn_recordings")->click();
         ASSERT_NE(window.review_window(), nullptr);
         window.review_window()->add_folder(QDir::current().absoluteFilePath("garage"));
         window.review_window()->close();
       }},
      {"Settings",
       [](MainWindow& window) {
         test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
           dialog->edit_chunk->setText("7");
           dialog->accept();
         });
         window.btn_settings->click();
       }},
  };
  rig.add(1, on_port("usb-b"));
  rig.add(3, on_port("usb-a"));
  for (const auto& save : saves) {
    test::write_text("settings.json", R"({"camera_labels": ["Front door", "Garden"]})");
    auto window = make_window();
    ASSERT_EQ(numbers(*window), (std::vector<int>{1, 3}));
    save.act(*window);
    const Settings saved = Settings::parse(test::read_text("settings.json"));
    EXPECT_EQ(saved.value("camera_ids", Settings()), Settings::parse(R"(["usb-b", "usb-a"])"))
        << save.save;
    EXPECT_EQ(saved["camera_labels"], Settings::parse(R"(["Front door", "Garden"])")) << save.save;
  }
}

TEST_F(CameraPlaces, CameraPluggedInWhileRecordingAppearsAndRecords) {
  rig.add(0, on_port("usb-a"));
  auto window = make_window();
  QTest::mouseClick(window->btn_record, Qt::LeftButton);
  ASSERT_TRUE(window->camera_widgets[0]->is_recording());

  rig.add(4, on_port("usb-b"));
  rig.add(5, [] {
    FakeDevice node;
    node.captures = false;
    return node;
  }());
  // Without help: the window's own timer looks every 2 s.
  ASSERT_TRUE(test::eventually(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return window->camera_widgets.size() == 2;
      },
      MainWindow::kWatchMs + 2000));
  CameraWidget* added = window->camera_widgets[1];
  EXPECT_EQ(added->cam_index(), 4);
  EXPECT_EQ(added->label_text(), "Cam 4");
  EXPECT_TRUE(added->is_recording());
  EXPECT_TRUE(window->status_label->text().startsWith("Recording... "))
      << window->status_label->text().toStdString();
  test::tick_fresh(*added, rig);
  added->recorder()->flush();
  const std::string file = added->recorder()->current_file();
  EXPECT_NE(file.find("cam4_"), std::string::npos);

  // The metadata node was asked once and is not asked again; the held cameras are not asked.
  // Counted over one whole look: the count grows while the look asks number after number.
  ASSERT_TRUE(test::eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return !window->watching();
  }));
  const int created = rig.created();
  one_look(*window);
  EXPECT_EQ(rig.created() - created, MAX_DEVICE_INDEX - 3);

  // The file says which camera filled it, whatever its number.
  QTest::mouseClick(window->btn_record, Qt::LeftButton);
  window->wait_for_finalising();
  const RecordingFile probed = probe_recording(file);
  EXPECT_EQ(probed.camera_id, "usb-b");
  EXPECT_EQ(probed.camera_name, "Webcam");
}

TEST_F(CameraPlaces, UnpluggedCameraKeepsItsTileAndComesBackThereAtAnotherNumber) {
  test::write_text("settings.json", R"({"camera_labels": ["Front door", "Garden"]})");
  rig.add(0, on_port("usb-a"));
  rig.add(2, on_port("usb-b"));
  auto window = make_window();
  QTest::mouseClick(window->btn_record, Qt::LeftButton);
  CameraWidget* front = window->camera_widgets[0];

  test::tick_fresh(*front, rig);
  const double live = brightness(*front);
  rig.unplug(0);
  ASSERT_TRUE(test::eventually([&] {
    front->grab_frame();
    return status(*front).startsWith("Camera unplugged at ");
  })) << status(*front).toStdString();
  EXPECT_EQ(window->camera_widgets.size(), 2u);
  // The last picture stays, dimmed, and says on itself what it is; the recording mark no
  // longer counts as if the camera recorded.
  QLabel* gone = test::part<QLabel>(*front, "gone_mark");
  EXPECT_TRUE(gone->isVisible());
  EXPECT_EQ(gone->text(), "Camera unplugged\n" + status(*front).mid(17));
  EXPECT_EQ(gone->geometry(), test::part<QLabel>(*front, "video")->rect());
  EXPECT_LT(brightness(*front), live / 2);
  QLabel* mark = test::part<QLabel>(*front, "rec_mark");
  EXPECT_TRUE(mark->isVisible());
  EXPECT_TRUE(mark->text().contains("REC paused")) << mark->text().toStdString();
  EXPECT_FALSE(mark->text().contains(QChar(0x25CF))) << mark->text().toStdString();
  window->show_elapsed();
  EXPECT_FALSE(mark->text().contains("00:00")) << mark->text().toStdString();

  // Another camera takes its number: it is not this camera, and gets a place of its own.
  rig.add(0, on_port("usb-c"));
  ASSERT_TRUE(looks_until(*window, [&] { return window->camera_widgets.size() == 3; }));
  EXPECT_EQ(window->camera_widgets[0], front);
  EXPECT_EQ(window->camera_widgets[2]->cam_index(), 0);
  EXPECT_EQ(window->camera_widgets[2]->label_text(), "Cam 0");
  // Its own tile goes on trying number 0 twice a second, and must not take the newcomer.
  QTest::qWait(1500);
  EXPECT_TRUE(front->channel().capture()->unplugged());
  EXPECT_TRUE(status(*front).startsWith("Camera unplugged at ")) << status(*front).toStdString();

  rig.add(6, on_port("usb-a"));
  ASSERT_TRUE(looks_until(*window, [&] { return numbers(*window)[0] == 6; }));
  CameraWidget* back = window->camera_widgets[0];
  EXPECT_EQ(back->label_text(), "Front door");
  EXPECT_EQ(numbers(*window), (std::vector<int>{6, 2, 0}));
  EXPECT_TRUE(back->is_recording());
  test::tick_fresh(*back, rig);
  EXPECT_EQ(status(*back), "");
  EXPECT_FALSE(test::part<QLabel>(*back, "gone_mark")->isVisible());
  EXPECT_TRUE(test::part<QLabel>(*back, "rec_mark")->text().contains(QChar(0x25CF)));
  EXPECT_TRUE(window->status_label->text().startsWith("Recording... "))
      << window->status_label->text().toStdString();
}

// The kernel gives a camera plugged back a new number while its old node is still open, so
// its port shows up at the new number before its tile has found the camera gone. That port
// is the tile's: the camera comes back there, not as a second camera on the same port.
TEST_F(CameraPlaces, CameraBackAtAnotherNumberBeforeItsTileLetGoStaysOneCamera) {
  test::write_text("settings.json", R"({"camera_labels": ["Front door"]})");
  rig.add(0, on_port("usb-a"));
  auto window = make_window();
  QTest::mouseClick(window->btn_record, Qt::LeftButton);
  CameraWidget* front = window->camera_widgets[0];
  test::tick_fresh(*front, rig);

  // Unplugged and at a new number at once, before the tile's next read has failed.
  rig.unplug(0);
  rig.add(4, on_port("usb-a"));
  ASSERT_TRUE(looks_until(*window, [&] { return numbers(*window) == std::vector<int>{4}; }))
      << "tiles at " << ::testing::PrintToString(numbers(*window));
  CameraWidget* back = window->camera_widgets[0];
  EXPECT_EQ(back->label_text(), "Front door");
  EXPECT_EQ(back->channel().camera_id(), "usb-a");
  EXPECT_TRUE(back->is_recording());
  // More looks change nothing: the camera has one tile.
  for (int look = 0; look < 3; ++look) one_look(*window);
  EXPECT_EQ(numbers(*window), (std::vector<int>{4}));
  test::tick_fresh(*back, rig);
  back->recorder()->flush();
  const std::string file = back->recorder()->current_file();
  QTest::mouseClick(window->btn_record, Qt::LeftButton);
  window->wait_for_finalising();
  EXPECT_EQ(probe_recording(file).camera_id, "usb-a");
}

// The header counts the tiles, in the singular for one, and again as cameras are plugged in.
TEST_F(CameraPlaces, HeaderCountsTheCamerasPluggedInWhileRunning) {
  rig.add(0, on_port("usb-a"));
  auto window = make_window();
  EXPECT_EQ(window->status_label->text(), "Found 1 camera");
  rig.add(2, on_port("usb-b"));
  rig.add(3, on_port("usb-c"));
  ASSERT_TRUE(looks_until(*window, [&] { return window->camera_widgets.size() == 3; }));
  EXPECT_EQ(window->status_label->text(), "Found 3 cameras");
}

// Builds a control that stands at its default value. The lookup name comes from the label through
// control_key, so "White Balance, Automatic" is found below as white_balance_automatic.
CameraControl control(std::uint32_t id, const std::string& label, CameraControl::Type type, int min,
                      int max, int def, const std::string& group, bool is_auto = false) {
  CameraControl c;
  c.id = id;
  c.label = label;
  c.name = control_key(label);
  c.type = type;
  c.minimum = min;
  c.maximum = max;
  c.default_value = def;
  c.value = def;
  c.group = group;
  c.is_auto = is_auto;
  // The entries skip 2 although the range is 0 to 3: a menu control need not offer each value of
  // its range.
  if (type == CameraControl::Type::Menu)
    c.menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};
  return c;
}

// A device with one control of each kind that the controls window has to draw. The order matters,
// since the test below reads brightness as controls[0] and the temperature as controls[1].
FakeDevice with_controls(const std::string& bus) {
  using Type = CameraControl::Type;
  FakeDevice d = on_port(bus);
  d.controls = {
      control(0x00980900, "Brightness", Type::Integer, -64, 64, 0, "User Controls"),
      control(0x0098091a, "White Balance Temperature", Type::Integer, 2800, 6500, 4600,
              "User Controls"),
      control(0x0098090c, "White Balance, Automatic", Type::Boolean, 0, 1, 1, "User Controls",
              true),
      control(0x009a0901, "Auto Exposure", Type::Menu, 0, 3, 3, "Camera Controls", true),
      control(DYNAMIC_FRAMERATE_ID, "Exposure, Dynamic Framerate", Type::Boolean, 0, 1, 1,
              "Camera Controls", true),
  };
  // Ties the manual value to its automatic switch: the temperature can be set only while
  // white_balance_automatic is off.
  d.manual_of = {{"white_balance_temperature", "white_balance_automatic"}};
  return d;
}

TEST_F(CameraPlaces, ControlsAreKeptByPortSetAtStartAndChangedInTheControlsWindow) {
  // This device has no zoom_absolute. The entry is there to show that a name the camera does not
  // offer survives both later saves.
  test::write_text("settings.json", R"({"camera_ids": ["usb-a", "usb-b"],
    "camera_controls": {"usb-b": {"brightness": 30, "zoom_absolute": 2}}})");
  // Both cameras offer the same controls, so only the port can tell which of them gets the stored
  // brightness.
  rig.add(0, with_controls("usb-a"));
  rig.add(2, with_controls("usb-b"));
  auto window = make_window();
  CameraWidget* tile = window->camera_widgets[1];
  ASSERT_EQ(tile->cam_index(), 2);
  ASSERT_TRUE(test::eventually([&] { return !rig.control_log().empty(); }));
  // A single copy, so that the iterators compared below belong to the same vector.
  const std::vector<std::string> log = rig.control_log();
  EXPECT_NE(std::find(log.begin(), log.end(), "cam2 brightness=30"), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "cam0 brightness=30"), log.end())
      << "the value belongs to the camera on port usb-b";

  // "Controls…", at the end of the mode menu.
  QMenu* menu = test::part<QPushButton>(*tile, "btn_mode")->menu();
  ASSERT_NE(menu, nullptr);
  // Stands in for opening the menu, so the entry can be looked up without a popup to handle.
  QMetaObject::invokeMethod(menu, "aboutToShow");
  QAction* open = nullptr;
  for (QAction* action : menu->actions())
    if (action->text() == QString::fromUtf8("Controls\u2026")) open = action;
  ASSERT_NE(open, nullptr);
  open->trigger();
  ControlsWindow* controls = tile->controls_window();
  ASSERT_NE(controls, nullptr);
  // The sliders are not there as soon as the window opens; ticking the tile lets the camera's
  // answers through to it.
  ASSERT_TRUE(test::eventually([&] {
    tile->grab_frame();
    return controls->findChild<QSlider*>("brightness") != nullptr &&
           controls->findChild<QSlider*>("brightness")->value() == 30;
  }));
  auto* temperature = controls->findChild<QSlider*>("white_balance_temperature");
  auto* automatic = controls->findChild<QCheckBox*>("white_balance_automatic");
  ASSERT_TRUE(temperature && automatic && controls->findChild<QComboBox*>("auto_exposure"));
  EXPECT_TRUE(automatic->isChecked());
  EXPECT_FALSE(temperature->isEnabled()) << "manual white balance waits for the automatic mode";
  EXPECT_TRUE(controls->findChild<QLabel*>("frame_rate_note")->isVisible());

  automatic->click();  // off: the manual value may be set
  ASSERT_TRUE(test::eventually([&] {
    tile->grab_frame();
    return temperature->isEnabled();
  }));
  temperature->setValue(3000);
  // The device is asked, not the slider, since the slider shows 3000 before the camera has been
  // given the value.
  ASSERT_TRUE(test::eventually([&] {
    const auto values = rig.device(2).controls;
    return values[1].value == 3000;
  }));
  // Auto exposure and dynamic framerate were left at their defaults and so are missing from the
  // saved values.
  Settings saved = Settings::parse(test::read_text("settings.json"));
  EXPECT_EQ(saved["camera_controls"]["usb-b"],
            Settings::parse(R"({"brightness": 30, "zoom_absolute": 2,
                                "white_balance_automatic": 0, "white_balance_temperature": 3000})"));

  // Reset puts each control back to its default, which also turns the automatic white balance on
  // again and so locks the temperature slider.
  QTest::mouseClick(controls->btn_reset, Qt::LeftButton);
  ASSERT_TRUE(test::eventually([&] {
    tile->grab_frame();
    return rig.device(2).controls[0].value == 0 && automatic->isChecked();
  }));
  EXPECT_FALSE(temperature->isEnabled());
  EXPECT_EQ(controls->findChild<QLabel*>("white_balance_temperature_note")->text(), "Automatic");
  EXPECT_EQ(controls->findChild<QLabel*>("brightness_note")->text(), "");
  saved = Settings::parse(test::read_text("settings.json"));
  EXPECT_EQ(saved["camera_controls"]["usb-b"], Settings::parse(R"({"zoom_absolute": 2})"))
      << "only changed controls are kept; an unknown name stays";
}

}  // namespace
}  // namespace orvanta
