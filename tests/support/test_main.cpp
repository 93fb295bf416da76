// SPDX-License-Identifier: GPL-2.0-or-later
// GoogleTest entry for the tests without widgets: OpenCV set up as the program sets it up.
#include <gtest/gtest.h>

#include "media/opencv_threads.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  orvanta::run_opencv_on_callers_thread();
  const orvanta::test::AwayFromHome away;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
