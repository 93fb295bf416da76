// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one seam between the program and camera hardware. Discovery, tiles and the main
// window only ever see a Capture made by a CaptureFactory: the program passes the OpenCV
// factory, tests pass a scripted fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "camera_manager/camera_controls.h"
#include "camera_manager/camera_mode.h"
#include "platform/clock.h"

namespace orvanta {

// Why a capture could not open or stream, as far as its backend can tell.
enum class CaptureError {
  None,
  NoBandwidth,  // the USB bus has no room for the stream (ENOSPC at stream start)
  Gone,         // the device is not there (any more)
  NotCamera,    // the device is there but captures no video (a UVC camera's metadata node)
  Other,
};

class Capture {
 public:
  virtual ~Capture() = default;
  // Whether the device is there and captures video (a metadata node is not a camera).
  virtual bool isOpened() const = 0;
  // Blocks until the device delivers the next frame: BGR, or YUYV where the backend hands a
  // YUYV stream on as it comes (pixels.h).
  virtual bool read(cv::Mat& frame) = 0;
  // The frame rate the device reports; 0 when it does not say.
  virtual double fps() const = 0;
  virtual void release() = 0;

  // What only some backends can tell or do; the defaults say "cannot". A backend that can
  // decode a picture smaller, or again, is also a ScaledDecode (scaled_decode.h).

  // The device's own name (V4L2's `card`); empty when the backend cannot say.
  virtual std::string name() const { return {}; }
  // Where the device is plugged in (V4L2's `bus_info`, "usb-0000:00:14.0-1" for a UVC
  // webcam): the same port gives the same text whatever device number the system chose.
  // Empty when the backend cannot say.
  virtual std::string bus_info() const { return {}; }
  // Every mode the device offers; empty when the backend cannot say.
  virtual std::vector<CameraMode> modes() const { return {}; }
  // The mode the device is in; invalid when the backend cannot say.
  virtual CameraMode mode() const { return {}; }
  // Puts the device in `mode` before the next read; false when it refused or substituted
  // another mode (it then keeps the one it had).
  virtual bool set_mode(const CameraMode& /*mode*/) { return false; }
  // The device's controls with their current values, in the driver's order; empty when the
  // backend cannot say.
  virtual std::vector<CameraControl> controls() const { return {}; }
  // Sets one control; false when the device refused it. A value out of range is brought into
  // it by the driver: read it back to know what took.
  virtual bool set_control(std::uint32_t /*id*/, std::int32_t /*value*/) { return false; }
  // Why the last open or read failed; None after a success.
  virtual CaptureError error() const { return CaptureError::None; }
  // Frames the device had to drop since it was opened (gaps in its sequence numbers).
  virtual std::uint64_t dropped_frames() const { return 0; }
  // The driver's sequence number of the frame the last successful read gave; -1 when the
  // backend cannot say.
  virtual std::int64_t last_sequence() const { return -1; }
  // When the driver says that frame was taken, on the steady clock; none when it cannot say
  // (or its clock is another).
  virtual std::optional<SteadyTime> last_taken_at() const { return std::nullopt; }
  // Ends a read that waits for the device, and every later one, at once; callable from any
  // thread while the capture exists. False when the backend cannot (the caller then has to
  // interrupt the reading thread some other way).
  virtual bool interrupt() { return false; }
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

// The program's cameras: on Linux V4L2 itself for the preferred backend (see v4l2_capture.h)
// and OpenCV for the library's default; OpenCV (DirectShow on Windows) everywhere else.
CaptureFactory platform_capture_factory();

}  // namespace orvanta
