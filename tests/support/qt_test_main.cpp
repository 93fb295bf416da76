// SPDX-License-Identifier: GPL-2.0-or-later
// GoogleTest entry for widget tests: one QApplication for the whole run, on the offscreen
// platform unless the caller asked for another, and OpenCV set up as the program sets it up.
#include <cstdlib>

#include <gtest/gtest.h>
#include <QApplication>

#include "media/opencv_threads.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  orvanta::run_opencv_on_callers_thread();
  const orvanta::test::AwayFromHome away;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt's own file dialogs, so that tests can drive them like any other modal dialog.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
