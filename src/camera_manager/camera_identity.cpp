// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_manager/camera_identity.h"

#include <algorithm>
#include <map>
#include <optional>

namespace orvanta {

std::vector<std::string> camera_ids(const std::vector<std::string>& bus_infos) {
  std::vector<std::string> ids;
  std::map<std::string, int> seen;
  for (const std::string& bus : bus_infos) {
    if (bus.empty()) {
      ids.emplace_back();
      continue;
    }
    const int count = ++seen[bus];
    ids.push_back(count == 1 ? bus : bus + "#" + std::to_string(count));
  }
  return ids;
}

bool shares_port(const std::string& id) {
  const std::size_t hash = id.rfind('#');
  // At least one digit must follow the last '#': "x#2" passes, "x#" and "x#a" do not.
  if (hash == std::string::npos || hash + 1 == id.size()) return false;
  for (std::size_t i = hash + 1; i < id.size(); ++i)
    if (id[i] < '0' || id[i] > '9') return false;
  return true;
}

std::vector<std::size_t> place_cameras(const std::vector<std::string>& saved,
                                       const std::vector<bool>& taken,
                                       const std::vector<std::string>& found) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> places(found.size(), kNone);
  std::vector<bool> used = taken;
  // `taken` may be shorter than the places asked about; a place past its end counts as free.
  const auto is_used = [&](std::size_t k) { return k < used.size() && used[k]; };
  const auto use = [&](std::size_t k) {
    if (used.size() <= k) used.resize(k + 1, false);
    used[k] = true;
  };
  // Known cameras first, so that a new one never takes a known camera's place.
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].empty()) continue;
    for (std::size_t k = 0; k < saved.size(); ++k) {
      // A place is given once, so a second camera with the same identity goes on to another place
      // saved for it, or to the loop below.
      if (saved[k] == found[i] && !is_used(k)) {
        places[i] = k;
        use(k);
        break;
      }
    }
  }
  // `next` only moves forward, as no place becomes free again here. With saved {"a", "b"} and
  // found {"x", "a"}, "a" gets 0 and "x" gets 2, because 1 stays reserved for the absent "b".
  std::size_t next = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (places[i] != kNone) continue;
    while (is_used(next) || (next < saved.size() && !saved[next].empty())) ++next;
    places[i] = next;
    use(next);
  }
  return places;
}

std::vector<Arrival> arrivals(const std::vector<HeldCamera>& held,
                              const std::vector<std::string>& saved,
                              const std::vector<FoundCamera>& found, const Waited& waited) {
  const auto held_now = [&](int index) {
    // A number a present camera holds was looked at before that camera was there.
    return std::any_of(held.begin(), held.end(), [&](const HeldCamera& camera) {
      return camera.present && camera.index == index;
    });
  };
  std::vector<Arrival> result;
  // A camera whose reads fail while its port shows up at another number has moved there:
  // the old node lingers while its capture still holds it open.
  std::vector<bool> moving(held.size(), false);
  std::vector<bool> placed(found.size(), false);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].bus_info.empty() || held_now(found[i].index)) continue;
    for (std::size_t h = 0; h < held.size(); ++h) {
      const HeldCamera& camera = held[h];
      if (!camera.present || !camera.going || moving[h] || camera.bus_info != found[i].bus_info)
        continue;
      moving[h] = true;
      placed[i] = true;
      result.push_back({Arrival::Kind::Returns, i, camera.place, camera.id});
      break;
    }
  }

  // "#2" goes by device order among every camera there now: the present ones and the found.
  std::vector<std::pair<int, std::string>> there;  // index, bus_info
  for (std::size_t h = 0; h < held.size(); ++h)
    if (held[h].present && !moving[h]) there.emplace_back(held[h].index, held[h].bus_info);
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!placed[i]) there.emplace_back(found[i].index, found[i].bus_info);
  std::sort(there.begin(), there.end());
  std::vector<std::string> buses;
  for (const auto& [index, bus] : there) buses.push_back(bus);
  const std::vector<std::string> all_ids = camera_ids(buses);
  const auto id_of = [&](int index) {
    for (std::size_t i = 0; i < there.size(); ++i)
      if (there[i].first == index) return all_ids[i];
    return std::string();
  };
  // The frames of the present cameras on a port, or nothing when none holds it.
  const auto port_frames = [&](const std::string& bus) -> std::optional<std::uint64_t> {
    std::optional<std::uint64_t> frames;
    for (std::size_t h = 0; h < held.size(); ++h)
      if (held[h].present && !moving[h] && held[h].bus_info == bus)
        frames = frames.value_or(0) + held[h].frames;
    return frames;
  };

  std::vector<std::size_t> newcomers;
  std::vector<bool> matched = moving;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (placed[i] || held_now(found[i].index)) continue;
    const std::string id = id_of(found[i].index);
    bool handled = false;
    for (std::size_t h = 0; h < held.size() && !handled; ++h) {
      const HeldCamera& camera = held[h];
      if (camera.present || matched[h] || id.empty() || camera.id != id) continue;
      matched[h] = true;
      handled = true;
      if (camera.index != found[i].index)
        result.push_back({Arrival::Kind::Returns, i, camera.place, id});
    }
    if (handled) continue;
    // Its port is a camera's that has not been seen to go. Frames of that camera since this
    // one first waited prove it is still there: this one is a second camera.
    const std::optional<std::uint64_t> frames =
        found[i].bus_info.empty() ? std::nullopt : port_frames(found[i].bus_info);
    const auto before = waited.find(found[i].index);
    const bool second = before != waited.end() && frames && *frames > before->second;
    if (frames && !second) {
      const std::uint64_t first = before != waited.end() ? before->second : *frames;
      result.push_back({Arrival::Kind::Wait, i, 0, id, first});
      continue;
    }
    newcomers.push_back(i);
  }
  if (newcomers.empty()) return result;
  // A held place is taken, present or not: an unplugged camera keeps its tile.
  std::vector<bool> taken;
  for (const HeldCamera& camera : held) {
    if (taken.size() <= camera.place) taken.resize(camera.place + 1, false);
    taken[camera.place] = true;
  }
  std::vector<std::string> ids;
  for (std::size_t i : newcomers) ids.push_back(id_of(found[i].index));
  const std::vector<std::size_t> places = place_cameras(saved, taken, ids);
  for (std::size_t n = 0; n < newcomers.size(); ++n)
    result.push_back({Arrival::Kind::New, newcomers[n], places[n], ids[n]});
  return result;
}

}  // namespace orvanta
