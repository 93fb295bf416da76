// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Which camera is which across restarts and replugs: a camera is known by the port it is
// plugged into, not by the device number the system happened to give it. Captions, modes and
// controls belong to that identity; the grid keeps a place per identity.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "camera_manager/camera_manager.h"

namespace orvanta {

// The identities of cameras in device order, from their `bus_info`: the text itself, and for
// the second and later cameras that share one (a driver that names no port), "#2", "#3"
// appended. An empty bus_info (a backend that cannot say) gives an empty identity, which
// matches nothing.
// camera_ids({"usb-1", "platform:x", "platform:x"}) => {"usb-1", "platform:x", "platform:x#2"}
std::vector<std::string> camera_ids(const std::vector<std::string>& bus_infos);

// Whether the identity was made unique with a "#n" suffix: its port is shared.
bool shares_port(const std::string& id);

// The grid place of each camera found. `saved` holds the identity kept for each place ("" for
// none); `taken[k]` says a camera that is there now holds place k. A found camera whose
// identity is saved for a place that is not taken gets that place; the others, in device
// order, take the lowest places that are neither taken nor saved for another camera, so a
// camera that is missing keeps its place (and caption) for when it returns. Without saved
// identities the cameras take places 0, 1, 2... in device order.
// place_cameras({"usb-1", "usb-2"}, {}, {"usb-2", "usb-9", "usb-1"}) => {1, 2, 0}
std::vector<std::size_t> place_cameras(const std::vector<std::string>& saved,
                                       const std::vector<bool>& taken,
                                       const std::vector<std::string>& found);

// A camera the program holds a place for while it runs.
struct HeldCamera {
  int index = 0;         // the device number it was last opened at
  std::string bus_info;  // where it is plugged in
  std::string id;        // its identity
  std::size_t place = 0;
  bool present = true;  // false while it is unplugged
  // Present, but its reads fail: the camera may be going away. The kernel keeps the old
  // node while it is open and gives the camera plugged back a new number, so its port can
  // show up elsewhere before the camera is known to be unplugged.
  bool going = false;
  std::uint64_t frames = 0;  // frames it delivered so far
};

// What to do about a camera that a look at the device numbers found while running.
struct Arrival {
  enum class Kind {
    Returns,  // an unplugged camera is back at another number: its place follows it there
    New,      // a camera without a place: it gets `place`
    // On the port of a present camera whose reads have not failed: that camera may be about
    // to go, or this is a second camera on a shared port. Asked again at the next look: a
    // camera that went has no more frames after its port showed up elsewhere.
    Wait,
  };
  Kind kind = Kind::New;
  std::size_t found = 0;  // which of the cameras found
  std::size_t place = 0;
  std::string id;  // its identity, made unique among the cameras there now
  // Wait: the frames the present cameras on its port had delivered, for the next look.
  std::uint64_t port_frames = 0;
};

// The cameras that waited at the last look, by device number: their Arrival::port_frames.
using Waited = std::map<int, std::uint64_t>;

// The arrivals among `found` (the cameras a look found, in device order, at numbers no
// present camera holds), given the cameras `held` and the identities `saved` per place. A
// camera back at its own number is no arrival: its channel opens it again by itself. Unplugged
// cameras keep their places; a new camera takes a place as place_cameras gives it. A port
// that a present camera holds while it is going is that camera's, moved to a new number. On
// the port of one that is not going, a camera Waits, until a look finds that the cameras on
// its port delivered frames since it first waited (`waited`): then it is a second camera
// on that port.
std::vector<Arrival> arrivals(const std::vector<HeldCamera>& held,
                              const std::vector<std::string>& saved,
                              const std::vector<FoundCamera>& found, const Waited& waited = {});

}  // namespace orvanta
