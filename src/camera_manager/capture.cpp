// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_manager/capture.h"

#include "camera_manager/scaled_decode.h"

#if defined(__linux__)
#include "camera_manager/v4l2_capture.h"
#endif

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

namespace orvanta {

ScaledDecode* scaled_decode(Capture& capture) { return dynamic_cast<ScaledDecode*>(&capture); }

namespace {

int preferred_api() {
#if defined(_WIN32)
  return cv::CAP_DSHOW;
#elif defined(__linux__)
  return cv::CAP_V4L2;
#else
  return cv::CAP_ANY;
#endif
}

class OpenCvCapture final : public Capture {
 public:
  OpenCvCapture(int index, int api) : cap_(index, api) {}
  ~OpenCvCapture() override { release(); }

  bool isOpened() const override { return cap_.isOpened(); }
  bool read(cv::Mat& frame) override { return cap_.read(frame); }
  double fps() const override { return cap_.get(cv::CAP_PROP_FPS); }
  void release() override {
    try {
      cap_.release();
    } catch (...) {
      // A device that fails to let go is no reason to stop the program.
    }
  }

 private:
  cv::VideoCapture cap_;
};

}  // namespace

CaptureFactory opencv_capture_factory() {
  // Probing absent indices makes OpenCV warn on the console for each one; the program
  // reports camera trouble in its own window instead.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  return [](int index, CaptureBackend backend) -> std::unique_ptr<Capture> {
    const int api = backend == CaptureBackend::Preferred ? preferred_api() : cv::CAP_ANY;
    return std::make_unique<OpenCvCapture>(index, api);
  };
}

CaptureFactory platform_capture_factory() {
  CaptureFactory library = opencv_capture_factory();
#if defined(__linux__)
  return [library](int index, CaptureBackend backend) -> std::unique_ptr<Capture> {
    if (backend == CaptureBackend::Preferred) return std::make_unique<V4l2Capture>(index);
    return library(index, backend);
  };
#else
  return library;
#endif
}

}  // namespace orvanta
