// SPDX-License-Identifier: GPL-2.0-or-later
// A camera's controls: the user's values are set at every open, automatic modes before the
// manual values that depend on them, read back, and what did not take is said.

#include <gtest/gtest.h>

#include "camera_manager/camera_controls.h"
#include "camera_manager/capture_thread.h"
#include "support/fake_capture.h"

namespace orvanta {
namespace {

using test::FakeCameras;
using test::FakeDevice;
using Type = CameraControl::Type;

// Runs a CaptureThread against a fake webcam and checks which control writes reach the device, in
// what order, and what is read back. control() builds a control whose value starts at its default
// and whose name comes from the label through control_key, and webcam() puts six of them on a
// FakeDevice. The tests plug that device into FakeCameras and compare control_log(), the writes in
// order, with the state in thread.info(). They index info().controls by position in webcam(), so
// reordering that list breaks them.
CameraControl control(std::uint32_t id, const std::string& label, Type type, int min, int max,
                      int def, bool is_auto = false) {
  CameraControl c;
  c.id = id;
  c.label = label;
  c.name = control_key(label);
  c.type = type;
  c.minimum = min;
  c.maximum = max;
  c.default_value = def;
  c.value = def;
  c.is_auto = is_auto;
  return c;
}

// A webcam as uvcvideo shows it: manual values first in the driver's order, their automatic
// modes after them.
FakeDevice webcam() {
  FakeDevice d;
  d.width = 160;
  d.height = 120;
  d.controls = {
      control(0x00980900, "Brightness", Type::Integer, -64, 64, 0),
      control(0x0098091a, "White Balance Temperature", Type::Integer, 2800, 6500, 4600),
      control(0x0098090c, "White Balance, Automatic", Type::Boolean, 0, 1, 1, true),
      control(0x009a0902, "Exposure Time, Absolute", Type::Integer, 3, 2047, 250),
      control(0x009a0901, "Auto Exposure", Type::Menu, 0, 3, 3, true),
      control(DYNAMIC_FRAMERATE_ID, "Exposure, Dynamic Framerate", Type::Boolean, 0, 1, 1, true),
  };
  // Ties each manual control to the automatic mode that rules it, by key name and not by id. These
  // names must match what control_key makes of the labels above.
  d.manual_of = {{"white_balance_temperature", "white_balance_automatic"},
                 {"exposure_time_absolute", "auto_exposure"}};
  return d;
}

TEST(CameraControls, NamesAreTheDriversInLowerCaseWithUnderscores) {
  EXPECT_EQ(control_key("Brightness"), "brightness");
  EXPECT_EQ(control_key("White Balance Temperature"), "white_balance_temperature");
  EXPECT_EQ(control_key("White Balance, Automatic"), "white_balance_automatic");
  // A run of spaces and punctuation gives one underscore, and none is left at either end: " ("
  // becomes a single one, while the leading space and the closing ") " vanish.
  EXPECT_EQ(control_key(" Focus (absolute) "), "focus_absolute");
}

TEST(CameraControls, SavedValuesAreSetAtEveryOpenAutomaticModesFirstAndReadBack) {
  FakeCameras rig;
  rig.add(0, webcam());
  const ControlValues wanted = {{"white_balance_temperature", 3000},
                                {"white_balance_automatic", 0},
                                {"brightness", 200},  // beyond the range: clamped
                                {"no_such_control", 5}};
  CaptureThread thread(rig.factory(), 0, system_clock(), {}, nullptr, std::nullopt, wanted);
  ASSERT_TRUE(thread.opened());
  // Both automatic controls come first although the driver lists them after manual ones.
  // exposure_dynamic_framerate is written as 0 without being in the wanted values, brightness is
  // logged as the 200 asked for and not the 64 it ends at, and no_such_control leaves no entry.
  const std::vector<std::string> first = {
      "cam0 white_balance_automatic=0", "cam0 exposure_dynamic_framerate=0", "cam0 brightness=200",
      "cam0 white_balance_temperature=3000"};
  EXPECT_EQ(rig.control_log(), first);
  const CameraInfo info = thread.info();
  ASSERT_EQ(info.controls.size(), 6u);
  EXPECT_EQ(info.controls[0].value, 64);
  EXPECT_EQ(info.controls[1].value, 3000);
  EXPECT_FALSE(info.controls[1].inactive);
  EXPECT_EQ(info.controls[5].value, 0) << "the frame rate no longer drops in dim light";
  // A refusal carries the value read back, not the one wanted: 200 against a maximum of 64 gives
  // 64.
  EXPECT_EQ(info.refused, (ControlValues{{"brightness", 64}}));

  // Unplugged and back: the camera forgot them, and gets them again.
  rig.unplug(0);
  rig.add(0, webcam());
  ASSERT_TRUE(test::eventually([&] { return thread.reopened() == 1; }));
  // Waiting for eight entries makes the slice after the first four hold the whole second round,
  // not part of one still being written.
  ASSERT_TRUE(test::eventually([&] { return rig.control_log().size() == 2 * first.size(); }));
  const std::vector<std::string> log = rig.control_log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + 4, log.end()), first);
}

TEST(CameraControls, AManualValueWaitsWhileItsAutomaticModeIsOnAndTakesOnceItIsOff) {
  FakeCameras rig;
  rig.add(0, webcam());
  CaptureThread thread(rig.factory(), 0);
  ASSERT_TRUE(thread.opened());
  EXPECT_EQ(rig.control_log(), (std::vector<std::string>{"cam0 exposure_dynamic_framerate=0"}));
  // The user turned the frame-rate priority on: it stays on.
  thread.set_controls({{"exposure_time_absolute", 500}, {"exposure_dynamic_framerate", 1}});
  ASSERT_TRUE(test::eventually([&] { return thread.info().controls[5].value == 1; }));
  const CameraInfo info = thread.info();
  EXPECT_EQ(rig.control_log().back(), "cam0 exposure_time_absolute=500");
  // A value held back by its automatic mode is not a refusal: 500 was written, 250 still reads
  // back, and the control is marked inactive instead.
  EXPECT_TRUE(info.refused.empty());
  EXPECT_TRUE(info.controls[3].inactive);
  EXPECT_EQ(info.controls[3].value, 250);

  thread.set_controls({{"exposure_time_absolute", 500}, {"auto_exposure", 1}});
  // One call is enough to switch the mode and have the 500 take, as the mode is written before the
  // value that depends on it.
  ASSERT_TRUE(test::eventually([&] { return thread.info().controls[3].value == 500; }));
  EXPECT_TRUE(thread.info().refused.empty());
  EXPECT_FALSE(thread.info().controls[3].inactive);
}

}  // namespace
}  // namespace orvanta
