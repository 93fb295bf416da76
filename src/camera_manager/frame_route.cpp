#include "camera_manager/frame_route.h"

#include <utility>

namespace orvanta {

void FrameRoute::set_label(std::string label) {
  std::lock_guard<std::mutex> hold(mutex_);
  label_ = std::move(label);
  orders_.captioned = true;
  ++orders_.label_version;
}

void FrameRoute::set_recorder(std::shared_ptr<CameraRecorder> recorder) {
  // The old reference goes after the lock is released: should it be the last one, the
  // recorder finishes its files without holding up the capture thread's next look.
  std::shared_ptr<CameraRecorder> old;
  std::lock_guard<std::mutex> hold(mutex_);
  old = std::exchange(orders_.recorder, std::move(recorder));
}

void FrameRoute::keep_plain(bool keep) {
  std::lock_guard<std::mutex> hold(mutex_);
  orders_.keep_plain = keep;
}

FrameRoute::Orders FrameRoute::orders() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return orders_;
}

std::string FrameRoute::label() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return label_;
}

}  // namespace orvanta
