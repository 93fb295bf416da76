// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A camera's own controls (brightness, exposure, white balance, focus...): what the driver
// offers, the values the user chose for it, and the order in which they take.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvanta {

struct CameraControl {
  enum class Type { Integer, Boolean, Menu };
  std::uint32_t id = 0;  // the driver's control id
  std::string name;      // the settings' key: control_key(label)
  std::string label;     // the driver's name for it, "White Balance Temperature"
  Type type = Type::Integer;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t step = 1;
  std::int32_t default_value = 0;
  std::int32_t value = 0;                                       // as last read back
  std::vector<std::pair<std::int32_t, std::string>> menu = {};  // a menu's entries
  std::string group = {};  // the driver's group ("User Controls", "Camera Controls")
  bool is_auto = false;    // switches an automatic mode that manual values depend on
  bool inactive = false;   // the driver ignores it now: its automatic mode is on
};

// The values the user chose for one camera, by control name.
using ControlValues = std::map<std::string, std::int32_t>;

// V4L2's "auto exposure priority": a camera that may lower its frame rate in dim light.
inline constexpr std::uint32_t DYNAMIC_FRAMERATE_ID = 0x009a0903;

// The settings' name of a control: the driver's name in lower case, every run of characters
// other than letters and digits an underscore, none at the ends, as v4l2-ctl names them.
// control_key("White Balance, Automatic") => "white_balance_automatic"
std::string control_key(const std::string& label);

// What to set, in order: the automatic modes first (a manual value does not take while its
// automatic mode is on), then the others, each in the driver's order. Names the camera does
// not offer are left out. A camera that may lower its frame rate in dim light
// (DYNAMIC_FRAMERATE_ID) is told not to, unless the user chose otherwise.
std::vector<std::pair<const CameraControl*, std::int32_t>> control_plan(
    const std::vector<CameraControl>& offered, const ControlValues& wanted);

}  // namespace orvanta
