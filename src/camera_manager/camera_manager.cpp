#include "camera_manager/camera_manager.h"

namespace orvanta {

std::vector<int> find_available_cameras(const CaptureFactory& factory, int max_scan) {
  std::vector<int> found;
  cv::Mat frame;
  for (int index = 0; index < max_scan; ++index) {
    std::unique_ptr<Capture> cap = factory(index, CaptureBackend::Preferred);
    if (!cap) continue;
    if (cap->isOpened() && cap->read(frame)) found.push_back(index);
    cap->release();
  }
  return found;
}

}  // namespace orvanta
