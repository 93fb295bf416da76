// SPDX-License-Identifier: GPL-2.0-or-later
// OpenCV's own pool stays off: the calls that it would spread over every core (colour
// conversions, resizing, filters) run on the caller's thread and start no worker.
#include <dirent.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "media/opencv_threads.h"

namespace orvanta {
namespace {

#if defined(__linux__)
int threads_of_this_process() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

TEST(OpenCvThreads, ParallelCallsStartNoWorker) {
  run_opencv_on_callers_thread();
  const int before = threads_of_this_process();
  ASSERT_GT(before, 0);
  // Large enough that OpenCV splits each of them when its pool is on.
  cv::Mat yuyv(1080, 1920, CV_8UC2, cv::Scalar(90, 128)), bgr, small, blurred;
  for (int i = 0; i < 4; ++i) {
    cv::cvtColor(yuyv, bgr, cv::COLOR_YUV2BGR_YUYV);
    cv::resize(bgr, small, cv::Size(640, 360));
    cv::GaussianBlur(bgr, blurred, cv::Size(5, 5), 0);
  }
  EXPECT_EQ(bgr.size(), cv::Size(1920, 1080));
  EXPECT_EQ(threads_of_this_process(), before);
}
#endif

}  // namespace
}  // namespace orvanta
