// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Common ground for widget tests: a fresh working directory (so settings.json and recordings
// land in a throw-away folder), a fake camera rig, a fake clock, and modal-dialog driving.

#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "ui_main/camera_widget.h"
#include "ui_main/main_window.h"

namespace orvanta::test {

class UiTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  FakeCameras rig;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

// Runs `act` on the next modal widget of type T once it is up (call right before the code
// that opens the dialog). Fails the test if no such dialog appeared.
template <class T>
void when_modal(std::function<void(T*)> act) {
  QTimer::singleShot(0, [act] {
    T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "expected a modal dialog";
    act(dialog);
  });
}

// A tile's part by its object name (the name of the field it lives in).
template <class T = QWidget>
T* part(const QObject& owner, const char* name) {
  T* found = owner.findChild<T*>(name);
  EXPECT_NE(found, nullptr) << "no " << name;
  return found;
}

// One tick of the tile's pump once its capture thread has a frame waiting, as the timer
// would run it a moment later.
inline void tick(CameraWidget& tile) {
  EXPECT_TRUE(eventually([&] { return tile.frame_waiting(); })) << "no frame arrived";
  tile.grab_frame();
}

// The same, with a frame read after this call: one read while the test moved the fake
// clock would carry the old time. Once two more frames were delivered, the first of them
// (stamped after this call) or a newer one is in the slot.
inline void tick_fresh(CameraWidget& tile, const FakeCameras& rig) {
  const int delivered = rig.frames_read(tile.cam_index());
  EXPECT_TRUE(eventually([&] { return rig.frames_read(tile.cam_index()) >= delivered + 2; }))
      << "no frame arrived";
  tick(tile);
}

// Lets the window's search for cameras end and its tiles be laid out, as the event loop
// would a moment after start-up or a Refresh. Fails the test if it does not end.
inline void wait_for_search(MainWindow& window) {
  const bool ended = eventually(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return !window.searching();
      },
      10000);
  EXPECT_TRUE(ended) << "the search for cameras did not end";
}

// Changes the window's settings as accepting the Settings dialog with them would.
inline void change_settings(MainWindow& window, const std::function<void(AppSettings&)>& change) {
  AppSettings edited = window.settings();
  change(edited);
  window.apply_settings(edited);
}

// A window built on `factory` with its first search done.
inline std::unique_ptr<MainWindow> searched_window(
    const CaptureFactory& factory, std::shared_ptr<const Clock> clock = system_clock()) {
  auto window = std::make_unique<MainWindow>(factory, std::move(clock));
  wait_for_search(*window);
  return window;
}

}  // namespace orvanta::test
