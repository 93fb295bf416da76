// Cameras known by their ports: each keeps its caption and mode wherever it is plugged, and
// cameras come and go while the window runs, without a Refresh.

#include <chrono>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "review/recording_files.h"
#include "ui_fixture.h"
#include "ui_main/camera_widget.h"
#include "ui_main/main_window.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeDevice;

FakeDevice on_port(const std::string& bus) {
  FakeDevice device;
  device.width = 160;
  device.height = 120;
  device.name = "Webcam";
  device.bus_info = bus;
  return device;
}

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
  static std::vector<int> numbers(const MainWindow& window) {
    std::vector<int> out;
    for (const CameraWidget* tile : window.camera_widgets) out.push_back(tile->cam_index());
    return out;
  }
};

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
  test::write_text("settings.json", file);
  rig.add(0, on_port("usb-0000:00:14.0-2"));
  rig.add(2, on_port("usb-0000:00:14.0-1"));
  auto window = make_window();
  ASSERT_EQ(window->camera_widgets.size(), 2u);
  EXPECT_EQ(numbers(*window), (std::vector<int>{2, 0}));
  EXPECT_EQ(window->camera_widgets[0]->label_text(), "Front door");
  EXPECT_EQ(window->camera_widgets[1]->label_text(), "Garden");
  EXPECT_FALSE(window->camera_widgets[0]->wanted_mode());
  EXPECT_TRUE(window->camera_widgets[1]->wanted_mode());
  EXPECT_EQ(window->camera_widgets[0]->channel().camera_id(), "usb-0000:00:14.0-1");
  EXPECT_EQ(test::read_text("settings.json"), file) << "loading alone never rewrites the file";
  EXPECT_TRUE(test::part<QLabel>(*window->camera_widgets[0], "video")
                  ->toolTip()
                  .contains("usb-0000:00:14.0-1"));
}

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

  window.reset();
  rig.unplug(1);
  rig.unplug(3);
  rig.add(0, on_port("usb-a"));
  rig.add(5, on_port("usb-b"));
  window = make_window();
  EXPECT_EQ(numbers(*window), (std::vector<int>{5, 0}));
  EXPECT_EQ(window->camera_widgets[0]->label_text(), "Front door");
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
  EXPECT_EQ(window->status_label->text(), "Recording...");
  test::tick_fresh(*added, rig);
  added->recorder()->flush();
  const std::string file = added->recorder()->current_file();
  EXPECT_NE(file.find("cam4_"), std::string::npos);

  // The metadata node was asked once and is not asked again; the held cameras are not asked.
  const int created = rig.created();
  ASSERT_TRUE(window->watch_for_cameras());
  ASSERT_TRUE(looks_until(*window, [&] { return rig.created() > created; }));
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

  rig.unplug(0);
  ASSERT_TRUE(test::eventually([&] {
    front->grab_frame();
    return status(*front).startsWith("Camera unplugged at ");
  })) << status(*front).toStdString();
  EXPECT_EQ(window->camera_widgets.size(), 2u);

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
  EXPECT_EQ(window->status_label->text(), "Recording...");
}

}  // namespace
}  // namespace orvanta
