// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_manager/camera_controls.h"

#include <cctype>

namespace orvanta {

std::string control_key(const std::string& label) {
  std::string key;
  bool gap = false;
  for (const char c : label) {
    // The cast keeps a negative char out of isalnum and tolower, where it would be undefined
    // behaviour.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      // The underscore waits for the next letter or digit, so ", " gives just one, and a run at
      // either end gives none.
      if (gap && !key.empty()) key += '_';
      key += static_cast<char>(std::tolower(u));
      gap = false;
    } else {
      gap = true;
    }
  }
  return key;
}

// The plan's pointers refer to elements of `offered`, which must outlive the plan and stay
// unmodified.
std::vector<std::pair<const CameraControl*, std::int32_t>> control_plan(
    const std::vector<CameraControl>& offered, const ControlValues& wanted) {
  std::vector<std::pair<const CameraControl*, std::int32_t>> plan;
  for (const bool automatic : {true, false}) {
    for (const CameraControl& control : offered) {
      if (control.is_auto != automatic) continue;
      const auto it = wanted.find(control.name);
      if (it != wanted.end()) {
        plan.emplace_back(&control, it->second);
      } else if (control.id == DYNAMIC_FRAMERATE_ID) {
        plan.emplace_back(&control, 0);
      }
    }
  }
  return plan;
}

}  // namespace orvanta
