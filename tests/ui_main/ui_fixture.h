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

}  // namespace orvanta::test
