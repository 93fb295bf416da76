#pragma once
// Finding the device indices that deliver pictures.

#include <vector>

#include "camera_manager/capture.h"

namespace orvanta {

// Probes indices 0 .. max_scan-1 one after another with the preferred backend and returns,
// in ascending order, those that opened and delivered a first frame. Every probe is
// released before the next one starts, so a tile can open the device at once. The window
// asks for 8 (indices 0 to 7); without a count, 10 are probed.
std::vector<int> find_available_cameras(const CaptureFactory& factory, int max_scan = 10);

}  // namespace orvanta
