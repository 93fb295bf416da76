#pragma once
// The one seam between the program and camera hardware. Discovery, tiles and the main
// window only ever see a Capture made by a CaptureFactory: the program passes the OpenCV
// factory, tests pass a scripted fake.

#include <functional>
#include <memory>

#include <opencv2/core/mat.hpp>

namespace orvanta {

class Capture {
 public:
  virtual ~Capture() = default;
  virtual bool isOpened() const = 0;
  // Blocks until the device delivers the next frame (BGR, 8 bits a channel).
  virtual bool read(cv::Mat& frame) = 0;
  // The frame rate the device reports; 0 when it does not say.
  virtual double fps() const = 0;
  virtual void release() = 0;
};

// Which backend the capture library should use for a device.
enum class CaptureBackend {
  Preferred,       // the platform's camera API: DirectShow on Windows, V4L2 on Linux
  LibraryDefault,  // whatever the capture library picks by itself
};

// Creates a capture on a device index; it may throw when the backend itself fails.
using CaptureFactory = std::function<std::unique_ptr<Capture>(int index, CaptureBackend backend)>;

// Captures through OpenCV's VideoCapture.
CaptureFactory opencv_capture_factory();

}  // namespace orvanta
