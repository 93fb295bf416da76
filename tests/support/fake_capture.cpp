#include "support/fake_capture.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace orvanta::test {

namespace {
constexpr int kBits = 16;
constexpr int kBlock = 8;
}  // namespace

struct FakeCameras::State {
  std::map<int, FakeDevice> devices;
  std::map<int, int> frames;
  int open_handles = 0;
  int created = 0;
};

namespace {

class FakeCapture final : public Capture {
 public:
  FakeCapture(std::shared_ptr<FakeCameras::State> state, int index, bool opened)
      : state_(std::move(state)), index_(index), opened_(opened) {
    if (opened_) ++state_->open_handles;
  }
  ~FakeCapture() override { release(); }

  bool isOpened() const override { return opened_; }
  double fps() const override {
    auto it = state_->devices.find(index_);
    return it == state_->devices.end() ? 0.0 : it->second.fps;
  }
  bool read(cv::Mat& frame) override;
  void release() override {
    if (opened_) --state_->open_handles;
    opened_ = false;
  }

 private:
  std::shared_ptr<FakeCameras::State> state_;
  int index_;
  bool opened_;
};

}  // namespace

FakeCameras::FakeCameras() : state_(std::make_shared<State>()) {}

FakeDevice& FakeCameras::add(int index, FakeDevice device) {
  return state_->devices[index] = device;
}

void FakeCameras::unplug(int index) { state_->devices.erase(index); }

FakeDevice& FakeCameras::device(int index) { return state_->devices.at(index); }

int FakeCameras::open_handles() const { return state_->open_handles; }
int FakeCameras::created() const { return state_->created; }
int FakeCameras::frames_read(int index) const {
  auto it = state_->frames.find(index);
  return it == state_->frames.end() ? 0 : it->second;
}

CaptureFactory FakeCameras::factory() const {
  std::shared_ptr<State> state = state_;
  return [state](int index, CaptureBackend backend) -> std::unique_ptr<Capture> {
    auto it = state->devices.find(index);
    if (it != state->devices.end()) {
      const bool preferred = backend == CaptureBackend::Preferred;
      if (preferred ? it->second.preferred_backend_throws : it->second.default_backend_throws) {
        throw std::runtime_error(preferred ? "preferred backend unavailable"
                                           : "default backend unavailable");
      }
    }
    ++state->created;
    bool opens = it != state->devices.end() && it->second.opens && it->second.opens_left != 0;
    if (opens && it->second.opens_left > 0) --it->second.opens_left;
    return std::make_unique<FakeCapture>(state, index, opens);
  };
}

bool FakeCapture::read(cv::Mat& frame) {
  if (!opened_) return false;
  auto it = state_->devices.find(index_);
  if (it == state_->devices.end()) return false;  // unplugged
  const FakeDevice& device = it->second;
  int& count = state_->frames[index_];
  if (!device.delivers || (device.fail_after >= 0 && count >= device.fail_after)) return false;
  frame.create(device.height, device.width, CV_8UC3);
  if (device.gradient) {
    for (int y = 0; y < frame.rows; ++y) {
      for (int x = 0; x < frame.cols; ++x) {
        frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / frame.cols),
                                              static_cast<uchar>(y * 255 / frame.rows), 200);
      }
    }
  } else {
    frame.setTo(device.colour);
  }
  stamp_number(frame, count);
  ++count;
  return true;
}

void stamp_number(cv::Mat& frame, int number) {
  const int y = frame.rows - kBlock;
  for (int bit = 0; bit < kBits; ++bit) {
    const bool on = (number >> bit) & 1;
    cv::rectangle(frame, cv::Rect(bit * kBlock, y, kBlock, kBlock),
                  on ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0), cv::FILLED);
  }
}

int read_number(const cv::Mat& frame) {
  int number = 0;
  const int y = frame.rows - kBlock / 2;
  for (int bit = 0; bit < kBits; ++bit) {
    const cv::Vec3b px = frame.at<cv::Vec3b>(y, bit * kBlock + kBlock / 2);
    if ((px[0] + px[1] + px[2]) / 3 > 127) number |= 1 << bit;
  }
  return number;
}

}  // namespace orvanta::test
