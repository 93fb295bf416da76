// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_manager/camera_manager.h"

#include "camera_manager/camera_identity.h"

namespace orvanta {

namespace {

enum class Probed { Missing, Camera, NotCamera };

// Fills `camera` only when the answer is Camera, and leaves its id empty, since a shared port's
// suffix depends on the other cameras.
Probed probe(const CaptureFactory& factory, int index, FoundCamera& camera) {
  std::unique_ptr<Capture> cap = factory(index, CaptureBackend::Preferred);
  if (!cap) return Probed::Missing;
  // Stays the answer when an open fails for a reason other than NotCamera, so probe_devices puts
  // that number in neither list.
  Probed what = Probed::Missing;
  if (cap->isOpened()) {
    camera = FoundCamera{index, cap->name(), cap->bus_info(), {}};
    what = Probed::Camera;
  } else if (cap->error() == CaptureError::NotCamera) {
    what = Probed::NotCamera;
  }
  cap->release();
  return what;
}

}  // namespace

std::vector<FoundCamera> find_cameras(const CaptureFactory& factory, int max_index,
                                      int max_cameras) {
  std::vector<FoundCamera> found;
  for (int index = 0; index < max_index && static_cast<int>(found.size()) < max_cameras; ++index) {
    FoundCamera camera;
    if (probe(factory, index, camera) == Probed::Camera) found.push_back(std::move(camera));
  }
  // Identities wait for the whole scan because camera_ids counts repeats in device order: a second
  // "platform:x" becomes "platform:x#2". It returns one identity per entry, empty ones included,
  // so ids[i] belongs to found[i].
  std::vector<std::string> buses;
  for (const FoundCamera& camera : found) buses.push_back(camera.bus_info);
  const std::vector<std::string> ids = camera_ids(buses);
  for (std::size_t i = 0; i < found.size(); ++i) found[i].id = ids[i];
  return found;
}

std::string cameras_found_text(std::size_t count) {
  if (count == 0) return "No cameras found";
  return "Found " + std::to_string(count) + (count == 1 ? " camera" : " cameras");
}

ProbeResult probe_devices(const CaptureFactory& factory, const std::vector<int>& indices) {
  ProbeResult result;
  for (int index : indices) {
    FoundCamera camera;
    // If probe throws, the assignment never happens and this Missing stands, so the loop goes on
    // to the next number.
    Probed what = Probed::Missing;
    try {
      what = probe(factory, index, camera);
    } catch (...) {
      // A backend that cannot be asked now may answer at the next look.
    }
    if (what == Probed::Camera) result.cameras.push_back(std::move(camera));
    if (what == Probed::NotCamera) result.not_cameras.push_back(index);
  }
  return result;
}

}  // namespace orvanta
