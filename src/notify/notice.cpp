// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/notice.h"

namespace orvanta {

// Builds a notice's JSON and leaves out keys with nothing to tell: camera 0 still brings its three
// keys, since the optional is tested and not its number.
nlohmann::json notice_json(const Notice& notice) {
  nlohmann::json json = {
      {"event", notice.event},
      {"time", notice.time_text},
      {"station", notice.station},
  };
  if (notice.camera) {
    json["camera"] = *notice.camera;
    json["caption"] = notice.caption;
    json["identity"] = notice.identity;
  }
  json["text"] = notice.text;
  if (!notice.snapshot.empty()) json["snapshot"] = notice.snapshot;
  if (notice.held_back > 0) json["held_back"] = notice.held_back;
  return json;
}

}  // namespace orvanta
