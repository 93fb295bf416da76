#include "camera_manager/camera_manager.h"

namespace orvanta {

std::vector<FoundCamera> find_cameras(const CaptureFactory& factory, int max_index,
                                      int max_cameras) {
  std::vector<FoundCamera> found;
  for (int index = 0; index < max_index && static_cast<int>(found.size()) < max_cameras; ++index) {
    std::unique_ptr<Capture> cap = factory(index, CaptureBackend::Preferred);
    if (!cap) continue;
    if (cap->isOpened()) found.push_back(FoundCamera{index, cap->name()});
    cap->release();
  }
  return found;
}

}  // namespace orvanta
