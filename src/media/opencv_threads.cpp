// SPDX-License-Identifier: GPL-2.0-or-later
#include "media/opencv_threads.h"

#include <mutex>

#include <opencv2/core/utility.hpp>

namespace orvanta {

void run_opencv_on_callers_thread() {
  static std::once_flag once;
  // 0: OpenCV runs every function sequentially and starts no worker.
  std::call_once(once, [] { cv::setNumThreads(0); });
}

}  // namespace orvanta
