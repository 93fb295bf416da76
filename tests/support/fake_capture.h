// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A scripted camera rig for tests: devices by index with a frame size and rate, and the
// awkward ones too (never opens, opens but never delivers, stops delivering, stalls inside
// a read, unplugged and plugged in again, backend that throws). Frames carry their device's
// colour and their number, so a test can tell them apart again after a round trip through a
// video file.
//
// Captures behave as V4L2 ones do under OpenCV: a read waits in a system call for the next
// frame period (or for as long as the device stalls), and a signal makes that wait end with
// a failed read. The rig is thread-safe and notes every call made on a capture from a thread
// other than the one that created it.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera_manager/capture.h"

namespace orvanta::test {

struct FakeDevice {
  int width = 640;
  int height = 480;
  double fps = 30.0;  // reported, and the pace of reads (0 paces at 30)
  bool opens = true;
  int opens_left = -1;      // >= 0: opens that still succeed, then it stops opening
  bool gradient = false;    // a smooth picture instead of a flat colour
  bool blank = false;       // `colour` alone, without the frame number: a covered lens
  bool yuyv = false;        // frames handed on in YUYV, as the V4L2 capture does; else BGR
  bool delivers = true;     // false: opens, but every read fails
  int fail_after = -1;      // reads fail once this many frames were delivered
  int frames_allowed = -1;  // >= 0: after this many more frames, reads wait (a stall)
  // > 0: the device loses every so many-th frame, a gap in its sequence numbers. The frame
  // periods of a stall are lost frames too, as a sensor runs on while its bus stalls.
  int drops_every = 0;
  bool preferred_backend_throws = false;
  bool default_backend_throws = false;
  cv::Scalar colour{40, 90, 160};
  std::string name;             // the device's own name, as V4L2's `card`
  std::string bus_info;         // the port it is plugged into, as V4L2's `bus_info`
  bool captures = true;         // false: a metadata node, which no capture opens as a camera
  std::string format = "YUYV";  // the mode's format; width, height and fps above are the rest
  // Pictures come as small as asked (ScaledDecode::set_picture_need), as an MJPEG camera's
  // decoder makes them: a JPEG's smaller sizes, or none; the frame before the last is kept
  // whole for ScaledDecode::previous_whole.
  bool shrinks = false;
  std::vector<CameraMode> modes;          // what set_mode accepts; empty: the backend can't say
  std::vector<std::string> no_bandwidth;  // formats the bus has no room for (reads: ENOSPC)
  // The device's controls and their values. A manual control named in `manual_of` is
  // inactive, and refuses a value, while its automatic mode is on (a boolean at 1, a menu at
  // anything but 1, V4L2's manual exposure); out-of-range values are clamped.
  std::vector<CameraControl> controls;
  std::map<std::string, std::string> manual_of;  // manual control => its automatic mode
};

// A small webcam (160x120) named "Webcam" on port `bus`, as the identity tests plug them in.
FakeDevice on_port(const std::string& bus);

class FakeCameras {
 public:
  FakeCameras();
  void add(int index, FakeDevice device = {});
  // Unplugs the device: new opens fail, and captures already open on it fail for good,
  // even once it is plugged in again (add).
  void unplug(int index);
  // A copy of the device's current settings.
  FakeDevice device(int index) const;
  // Changes a device while captures may be reading from it.
  void change(int index, const std::function<void(FakeDevice&)>& edit);
  // Stalled reads wait until frames are allowed again; allow(n) lets n more through,
  // allow(-1) lets the device run freely.
  void stall(int index) { allow_only(index, 0); }
  void allow(int index, int frames);
  void allow_only(int index, int frames);

  CaptureFactory factory() const;

  int open_handles() const;                // captures opened and not yet released
  int created() const;                     // captures ever created, opened or not
  int frames_read(int index) const;        // frames delivered by one device so far
  int waiting_reads(int index) const;      // reads waiting for a stalled device right now
  int interrupted_reads(int index) const;  // reads a signal ended
  int foreign_thread_calls() const;        // capture calls from a thread other than its creator's
  // Every control value set on any device, in order: "cam{index} {name}={value}".
  std::vector<std::string> control_log() const;

  struct State;  // shared with the captures the factory makes

 private:
  std::shared_ptr<State> state_;
};

// Waits up to `limit` (default 5 s) for `condition`, processing no events; whether it held.
bool eventually(const std::function<bool()>& condition, int limit_ms = 5000);

// Frame numbers as 16 black-or-white 8x8 blocks along the bottom-left edge.
void stamp_number(cv::Mat& frame, int number);
int read_number(const cv::Mat& frame);

// Whether a decoded BGR picture is a recording's "No signal" mark (no_signal_picture): bright
// letters across its middle on a picture dimmed around them. The frames made here are flat
// or smooth, never so.
bool shows_no_signal(const cv::Mat& frame);
// What recorded_numbers and the like say for such a picture, in place of a number.
inline constexpr int kNoSignal = -1;

// Small, but wide enough for the 16 blocks of a frame number.
inline const cv::Size kSmall{160, 120};

// A plain frame stamped with `number`.
cv::Mat numbered_frame(int number, cv::Size size = kSmall);

}  // namespace orvanta::test
