#pragma once
// A scripted camera rig for tests: devices by index with a frame size and rate, and the
// awkward ones too (never opens, opens but never delivers, stops delivering, unplugged,
// backend that throws). Frames carry their device's colour and their number, so a test can
// tell them apart again after a round trip through a video file.

#include <map>
#include <memory>
#include <vector>

#include "camera_manager/capture.h"

namespace orvanta::test {

struct FakeDevice {
  int width = 640;
  int height = 480;
  double fps = 30.0;
  bool opens = true;
  int opens_left = -1;    // >= 0: opens that still succeed, then it stops opening
  bool gradient = false;  // a smooth picture instead of a flat colour
  bool delivers = true;   // false: opens, but every read fails
  int fail_after = -1;    // reads fail once this many frames were delivered
  bool preferred_backend_throws = false;
  bool default_backend_throws = false;
  cv::Scalar colour{40, 90, 160};
};

class FakeCameras {
 public:
  FakeCameras();
  FakeDevice& add(int index, FakeDevice device = {});
  void unplug(int index);
  FakeDevice& device(int index);

  CaptureFactory factory() const;

  int open_handles() const;          // captures opened and not yet released
  int created() const;               // captures ever created, opened or not
  int frames_read(int index) const;  // frames delivered by one device so far

  struct State;  // shared with the captures the factory makes

 private:
  std::shared_ptr<State> state_;
};

// Frame numbers as 16 black-or-white 8x8 blocks along the bottom-left edge.
void stamp_number(cv::Mat& frame, int number);
int read_number(const cv::Mat& frame);

}  // namespace orvanta::test
