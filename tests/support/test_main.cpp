// SPDX-License-Identifier: GPL-2.0-or-later
// GoogleTest entry for the tests without widgets: OpenCV set up as the program sets it up.
#include <gtest/gtest.h>

#include "media/opencv_threads.h"

int main(int argc, char** argv) {
  orvanta::run_opencv_on_callers_thread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
