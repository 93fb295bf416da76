// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// MQTT: each notice as JSON on orvanta/<station>/events, and each camera's state as retained
// topics (activity, connected, frozen, dark, snapshot) that Home Assistant finds by itself
// through the discovery configs published beside them. libmosquitto's own thread talks to the
// broker and reconnects; sending only queues.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "notify/notice.h"

namespace orvanta {

struct MqttOptions {
  // mqtt://[user:password@]host[:port] (1883 by default) or mqtts://... (TLS, 8883).
  std::string url;
  // The certificate authorities to trust for mqtts, in PEM; "" for the system's.
  std::string ca_file;
  // The station's name, as in the notices; its topic-safe slug names the topics.
  std::string station;
  // The client identifier the broker knows this station by; "" for "orvanta-<station>".
  std::string client_id;
  // What a person must read (connection lost and back, refusals, drops); called on the MQTT
  // thread or the caller's.
  std::function<void(const std::string&)> log;
};

std::unique_ptr<NoticeSink> make_mqtt_sink(const MqttOptions& options);

struct MqttAddress {
  bool tls = false;
  std::string user;
  std::string password;
  std::string host;
  int port = 1883;
};

// parse_mqtt_url("mqtts://ha:pw@broker.lan") => {tls, "ha", "pw", "broker.lan", 8883};
// none for another scheme, no host or a port outside 1 to 65535.
std::optional<MqttAddress> parse_mqtt_url(const std::string& url);

// A name as one level of a topic and a Home Assistant object id: lower case letters, digits
// and '_' for every other run of characters, e.g. topic_slug("Front Door/1") => "front_door_1";
// "station" for a name with none of those.
std::string topic_slug(const std::string& name);

// The topics of a station and of its cameras (the camera's slug is "cam<number>"), e.g.
// mqtt_camera_topic("shed", 0, "activity") => "orvanta/shed/cam0/activity".
std::string mqtt_station_topic(const std::string& station_slug, const std::string& leaf);
std::string mqtt_camera_topic(const std::string& station_slug, int camera, const std::string& leaf);

// A camera's entities: each a retained topic beside the camera's others, ON or OFF but for
// the snapshot's JPEG: activity (a motion sensor), connected (connectivity), frozen and dark
// (problems: the same picture for 60 s, almost no detail for 30 s).
inline constexpr const char* MQTT_CAMERA_ENTITIES[] = {"activity", "connected", "frozen", "dark",
                                                       "snapshot"};

// Home Assistant's discovery config for one of a camera's entities (MQTT_CAMERA_ENTITIES):
// its topic and its retained payload.
struct DiscoveryConfig {
  std::string topic;
  std::string payload;
};
DiscoveryConfig discovery_config(const std::string& station, int camera, const std::string& caption,
                                 const std::string& entity);

}  // namespace orvanta
