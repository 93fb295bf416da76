// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Finding the cameras: the capture devices among the device numbers, not every number.

#include <cstddef>
#include <string>
#include <vector>

#include "camera_manager/capture.h"

namespace orvanta {

// How far discovery looks. On Linux every UVC webcam has two nodes, /dev/videoN for pictures
// and /dev/videoN+1 for metadata, and the kernel numbers them up to 63; DirectShow numbers
// only cameras.
#if defined(_WIN32)
inline constexpr int MAX_DEVICE_INDEX = 8;
#else
inline constexpr int MAX_DEVICE_INDEX = 64;
#endif
inline constexpr int MAX_CAMERAS = 8;

// A camera discovery found: its device number (files are named "cam{index}_..."), the
// device's own name (empty when the backend does not say), where it is plugged in and its
// identity (camera_identity.h; both empty when the backend does not say).
struct FoundCamera {
  int index = 0;
  std::string name = {};
  std::string bus_info = {};
  std::string id = {};
  bool operator==(const FoundCamera& other) const {
    return index == other.index && name == other.name && bus_info == other.bus_info &&
           id == other.id;
  }
};

// Probes device numbers 0 .. max_index-1 in order with the preferred backend and returns
// those that open as video capture devices, at most max_cameras of them, each with its
// identity. A probe asks the device what it is and reads no frame, so a number without a
// device costs a failed open and a stalled camera is found like any other. Every probe is
// released before the next one starts, so a tile can open the device at once. A backend that
// throws ends the scan with that exception.
std::vector<FoundCamera> find_cameras(const CaptureFactory& factory,
                                      int max_index = MAX_DEVICE_INDEX,
                                      int max_cameras = MAX_CAMERAS);

// What the header (and the service's log) says of the cameras there are.
// cameras_found_text(0) => "No cameras found"; cameras_found_text(1) => "Found 1 camera";
// cameras_found_text(3) => "Found 3 cameras".
std::string cameras_found_text(std::size_t count);

// What a look at some device numbers found: the cameras (identity not yet set: that needs
// every camera in device order) and the nodes that are there but are no camera (metadata
// nodes), which need not be asked again.
struct ProbeResult {
  std::vector<FoundCamera> cameras;
  std::vector<int> not_cameras;
};

// Asks each of `indices`, in order, what it is, as find_cameras does; a missing node fails
// to open at once. A backend that throws counts as no camera there.
ProbeResult probe_devices(const CaptureFactory& factory, const std::vector<int>& indices);

}  // namespace orvanta
