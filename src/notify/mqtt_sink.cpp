// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/mqtt_sink.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#ifdef ORVANTA_HAVE_MOSQUITTO
#include <mosquitto.h>
#endif

namespace orvanta {

namespace {

// "p%40ss" => "p@ss"; a '%' not followed by two hex digits stays as it is.
std::string percent_decoded(const std::string& text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a '%' among the last two characters is copied as it
    // is.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      // Skips the two digits, so decoded text is not decoded again: "%2540" gives "%40", not "@".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<MqttAddress> parse_mqtt_url(const std::string& url) {
  MqttAddress address;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    address.tls = true;
    address.port = 8883;
  } else {
    return std::nullopt;
  }
  // Looked for before the user and password are split off, so a '/' in a password has to be
  // written %2F; a bare one is taken for a path and the address is refused.
  const std::size_t path = rest.find('/');
  if (path != std::string::npos) {
    if (path + 1 != rest.size()) return std::nullopt;  // a topic prefix is not ours to take
    rest.erase(path);
  }
  // The last '@' separates the host, so a bare '@' in the password does no harm: "u:p@ss@host"
  // gives "u:p@ss" and "host".
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string userinfo = rest.substr(0, at);
    rest.erase(0, at + 1);
    // The first ':' ends the user, so the password may contain more of them. Decoding comes after
    // the split, which lets a user name hold a ':' as %3A.
    const std::size_t colon = userinfo.find(':');
    address.user = percent_decoded(userinfo.substr(0, colon));
    if (colon != std::string::npos) address.password = percent_decoded(userinfo.substr(colon + 1));
  }
  std::string port;
  if (!rest.empty() && rest.front() == '[') {  // [::1]:1883
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    address.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::nullopt;
      port = rest.substr(close + 2);
      if (port.empty()) return std::nullopt;
    }
  } else {
    // An IPv6 address needs its brackets: without them "fe80::1" splits into host "fe80" and port
    // ":1", which the digit check refuses.
    const std::size_t colon = rest.find(':');
    address.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
  }
  if (address.host.empty()) return std::nullopt;
  if (!port.empty()) {
    // At most five digits and nothing else, so std::stoi can neither throw nor overflow; "99999"
    // passes here and fails the range check below.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    address.port = std::stoi(port);
    if (address.port < 1 || address.port > 65535) return std::nullopt;
  }
  return address;
}

// Lowers ASCII letters, keeps digits and turns each run of other bytes into one '_', dropped at
// both ends: "Front  Gate-2!" gives "front_gate_2". This keeps '/', '+' and '#', which have a
// meaning in MQTT topics, out of the slug. Names that differ only in case or punctuation share a
// slug, and so their topics.
std::string topic_slug(const std::string& name) {
  std::string slug;
  bool gap = false;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c >= 'A' && c <= 'Z') {
      if (gap && !slug.empty()) slug += '_';
      gap = false;
      slug += static_cast<char>(c - 'A' + 'a');
    } else if (letter) {
      if (gap && !slug.empty()) slug += '_';
      gap = false;
      slug += c;
    } else {
      gap = true;
    }
  }
  // A name without a single ASCII letter or digit would leave an empty topic level.
  return slug.empty() ? "station" : slug;
}

std::string mqtt_station_topic(const std::string& station_slug, const std::string& leaf) {
  return "orvanta/" + station_slug + "/" + leaf;
}

// Takes a slug, not the raw name: ("front_gate", 2, "dark") gives "orvanta/front_gate/cam2/dark".
// The discovery configs and the published states both build their topics here, so the two stay in
// step.
std::string mqtt_camera_topic(const std::string& station_slug, int camera,
                              const std::string& leaf) {
  return "orvanta/" + station_slug + "/cam" + std::to_string(camera) + "/" + leaf;
}

// For station "Front Gate", camera 2, no caption and entity "dark", the topic is
// "homeassistant/binary_sensor/orvanta_front_gate_cam2_dark/config" and the name shown is "Camera
// 2 dark".
DiscoveryConfig discovery_config(const std::string& station, int camera, const std::string& caption,
                                 const std::string& entity) {
  const std::string slug = topic_slug(station);
  // Built from the camera's number and not its caption, so a renamed camera stays the same entity
  // in Home Assistant.
  const std::string id = "orvanta_" + slug + "_cam" + std::to_string(camera) + "_" + entity;
  const std::string shown = caption.empty() ? "Camera " + std::to_string(camera) : caption;
  nlohmann::json config = {
      {"name", shown + " " + entity},
      {"unique_id", id},
      {"availability_topic", mqtt_station_topic(slug, "status")},
      {"payload_available", "online"},
      {"payload_not_available", "offline"},
      {"device",
       {{"identifiers", {"orvanta_" + slug}},
        {"name", station},
        {"manufacturer", "Orvanta"},
        {"model", "Orvanta station"}}},
  };
  std::string component = "binary_sensor";
  if (entity == "snapshot") {
    component = "image";
    config["image_topic"] = mqtt_camera_topic(slug, camera, "snapshot");
    config["content_type"] = "image/jpeg";
  } else {
    // A frozen or dark picture is a problem with the camera, as Home Assistant shows one.
    config["device_class"] = entity == "activity"    ? "motion"
                             : entity == "connected" ? "connectivity"
                                                     : "problem";
    config["state_topic"] = mqtt_camera_topic(slug, camera, entity);
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
  }
  return {"homeassistant/" + component + "/" + id + "/config", config.dump()};
}

namespace {

#ifdef ORVANTA_HAVE_MOSQUITTO

// How many notices may wait for the broker's acknowledgement; past that, while the broker is
// away, new ones are dropped and counted rather than piled up in memory.
constexpr int MAX_UNACKNOWLEDGED = 500;
constexpr int KEEPALIVE_SECONDS = 30;
// At least once: the publish callback then means that the broker has acknowledged the message,
// which test() and the count of waiting messages depend on.
constexpr int QOS = 1;

void init_mosquitto_once() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string mosquitto_words(int rc) {
  // This code only says that errno holds the reason, so the words must be fetched before another
  // call can change errno.
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

// A file that cannot be opened gives an empty string, which send() treats as no picture.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the retained topics of one camera say.
struct CameraState {
  int number = 0;
  std::string caption;
  bool active = false;
  // A camera first heard of through a notice counts as connected unless that notice is
  // camera_lost.
  bool connected = true;
  bool frozen = false;
  bool dark = false;
  std::string jpeg;
};

// Keeps the latest state of each camera in cameras_ and mirrors it to retained topics. send() and
// present() update the map and publish if the broker is connected; _on_connect() publishes the
// whole map after each connection, which makes up for whatever changed while it was away. Events
// take a separate way: they are handed to libmosquitto regardless and dropped once too many wait.
// If setup fails, mosq_ stays null and the public methods return early.
class MqttSink final : public NoticeSink {
 public:
  explicit MqttSink(MqttOptions options) : options_(std::move(options)) {
    slug_ = topic_slug(options_.station);
    status_topic_ = mqtt_station_topic(slug_, "status");
    const std::optional<MqttAddress> address = parse_mqtt_url(options_.url);
    if (!address) {
      _log("not an mqtt:// or mqtts:// address; nothing is sent");
      return;
    }
    address_ = *address;
    shown_ = address_.host + ":" + std::to_string(address_.port);
    init_mosquitto_once();
    const std::string id = options_.client_id.empty() ? "orvanta-" + slug_ : options_.client_id;
    // `true` asks for a clean session, so the broker keeps nothing for this client between
    // connections; `this` comes back to the static callbacks as self_pointer.
    mosq_ = mosquitto_new(id.c_str(), true, this);
    if (!mosq_) {
      _log("cannot start a client (" + mosquitto_words(MOSQ_ERR_ERRNO) + ")");
      return;
    }
    mosquitto_connect_callback_set(mosq_, &MqttSink::_on_connect);
    mosquitto_disconnect_callback_set(mosq_, &MqttSink::_on_disconnect);
    mosquitto_publish_callback_set(mosq_, &MqttSink::_on_publish);
    mosquitto_reconnect_delay_set(mosq_, 1, 60, true);
    // Has to be set before connecting, since the broker receives the will with the connection
    // request. It is retained, so those who subscribe later also see the station offline; 7 is the
    // length of "offline".
    mosquitto_will_set(mosq_, status_topic_.c_str(), 7, "offline", QOS, true);
    if (!address_.user.empty())
      mosquitto_username_pw_set(mosq_, address_.user.c_str(),
                                address_.password.empty() ? nullptr : address_.password.c_str());
    if (address_.tls) {
      const int rc =
          options_.ca_file.empty()
              ? mosquitto_tls_set(mosq_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
              : mosquitto_tls_set(mosq_, options_.ca_file.c_str(), nullptr, nullptr, nullptr,
                                  nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        _log("cannot use the certificate authorities " + options_.ca_file + " (" +
             mosquitto_words(rc) + "); nothing is sent");
        mosquitto_destroy(mosq_);
        // Null marks the sink as not set up, which also keeps the destructor from freeing the
        // client again.
        mosq_ = nullptr;
        return;
      }
    }
    // From here the callbacks can run on libmosquitto's thread, so the settings above must be
    // complete and the shared members need mutex_.
    mosquitto_loop_start(mosq_);
    const int rc =
        mosquitto_connect_async(mosq_, address_.host.c_str(), address_.port, KEEPALIVE_SECONDS);
    if (rc != MOSQ_ERR_SUCCESS) {
      _log("cannot reach the broker at " + shown_ + " (" + mosquitto_words(rc) +
           "); trying again by itself");
      std::lock_guard<std::mutex> hold(mutex_);
      // Keeps _on_disconnect() from reporting the same outage again and makes the later success
      // read "connected to ... again".
      outage_said_ = true;
    }
  }

  ~MqttSink() override {
    if (!mosq_) return;
    bool was_connected;
    {
      // Only copied under the lock: _wait_acknowledged() takes mutex_ itself, and the callback
      // needs it to report the acknowledgement.
      std::lock_guard<std::mutex> hold(mutex_);
      was_connected = connected_;
    }
    if (was_connected) {
      // Said by the station itself, so that Home Assistant shows it gone at once; the last
      // will says the same when the program dies without a word.
      int mid = 0;
      if (mosquitto_publish(mosq_, &mid, status_topic_.c_str(), 7, "offline", QOS, true) ==
          MOSQ_ERR_SUCCESS)
        _wait_acknowledged(mid, std::chrono::seconds(1));
      mosquitto_disconnect(mosq_);
    }
    // After mosquitto_disconnect() the thread ends by itself and is joined; without a connection
    // it may sit in a reconnect delay and is forced to end. Only then may the client be destroyed,
    // as its callbacks use this object.
    mosquitto_loop_stop(mosq_, !was_connected);
    mosquitto_destroy(mosq_);
  }
  MqttSink(const MqttSink&) = delete;
  MqttSink& operator=(const MqttSink&) = delete;

  std::string name() const override { return "MQTT"; }

  void send(const Notice& notice) override {
    if (!mosq_) return;
    // Held to the end, so that two states of a camera reach the broker in the order in which they
    // were stored.
    std::lock_guard<std::mutex> publishing(publish_mutex_);
    _publish_event(notice);
    if (!notice.camera) return;
    // Read before the lock: the connection's thread needs it at any moment.
    const std::string jpeg = notice.snapshot.empty() ? "" : read_file(notice.snapshot);
    CameraState state;
    bool first = false, connected = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto [it, fresh] = cameras_.try_emplace(*notice.camera);
      CameraState& camera = it->second;
      // The caption is part of the entity names, so a changed one means publishing the discovery
      // configs again, just as for a new camera.
      first = fresh || camera.caption != notice.caption;
      camera.number = *notice.camera;
      camera.caption = notice.caption;
      if (notice.event == "activity_start") camera.active = true;
      if (notice.event == "activity_end") camera.active = false;
      if (notice.event == "camera_lost") camera.connected = false;
      if (notice.event == "camera_back") camera.connected = true;
      if (notice.event == "picture_frozen") camera.frozen = true;
      if (notice.event == "picture_frozen_end") camera.frozen = false;
      if (notice.event == "picture_dark") camera.dark = true;
      if (notice.event == "picture_dark_end") camera.dark = false;
      // A notice without a picture leaves the last one in place for the next connection to publish
      // again.
      if (!jpeg.empty()) camera.jpeg = jpeg;
      state = camera;
      connected = connected_;
    }
    // While the broker is away the states are only remembered: the connection publishes
    // them all anew, and an old state queued now would land after it.
    if (connected) _publish_camera(state, first, !jpeg.empty());
  }

  // A camera known before anything happened to it: its entities and states, retained. One
  // that the notices told of already keeps what they said.
  void present(const PresentCamera& present) override {
    if (!mosq_) return;
    std::lock_guard<std::mutex> publishing(publish_mutex_);
    CameraState state;
    bool connected = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto [it, fresh] = cameras_.try_emplace(present.camera);
      CameraState& camera = it->second;
      // Nothing new to tell; a changed caption goes on and publishes the configs under the new
      // name.
      if (!fresh && camera.caption == present.caption) return;
      camera.number = present.camera;
      camera.caption = present.caption;
      // For a camera already known, the notices have the later word on whether it is connected.
      if (fresh) camera.connected = present.connected;
      state = camera;
      connected = connected_;
    }
    if (connected) _publish_camera(state, true, false);
  }

  TestAnswer test(const Notice& notice, int timeout_ms) override {
    if (!mosq_) return {false, "not set up (see the log)"};
    // One deadline covers both waits: with 5000 ms, a connection that takes 2000 ms leaves 3000 ms
    // for the acknowledgement.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    {
      std::unique_lock<std::mutex> hold(mutex_);
      if (!changed_.wait_until(hold, until, [this] { return connected_; }))
        return {false,
                "not connected to " + shown_ + (last_failure_.empty() ? "" : ": " + last_failure_)};
    }
    const std::string json = notice_json(notice).dump();
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, mqtt_station_topic(slug_, "events").c_str(),
                                     static_cast<int>(json.size()), json.data(), QOS, false);
    if (rc != MOSQ_ERR_SUCCESS) return {false, mosquitto_words(rc)};
    if (!_wait_acknowledged(mid, until - std::chrono::steady_clock::now()))
      return {false, "no acknowledgement from " + shown_};
    return {true, "the broker at " + shown_ + " took it"};
  }

 private:
  // Several callers hold mutex_ here, so the log function must not call back into this sink: the
  // mutex is not recursive and would deadlock.
  void _log(const std::string& text) const {
    if (options_.log) options_.log("MQTT: " + text);
  }

  // Publishes with QoS 1; an event is dropped, and counted, while too many wait.
  void _publish(const std::string& topic, const std::string& payload, bool retain, bool droppable) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // With 499 waiting an event still goes out, with 500 it is dropped. Configs, states and
      // pictures are not droppable, since a retained topic would otherwise keep an outdated value.
      if (droppable && unacknowledged_ >= MAX_UNACKNOWLEDGED) {
        // Only the first drop is logged; _on_publish() gives the total and resets the count once
        // nothing waits any more.
        if (dropped_++ == 0)
          _log("the broker at " + shown_ + " takes nothing; events are dropped until it does");
        return;
      }
      // Counted before the call, because the acknowledgement may arrive on the other thread before
      // mosquitto_publish() returns; a failed call takes it back below.
      ++unacknowledged_;
    }
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), QOS, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
      std::lock_guard<std::mutex> hold(mutex_);
      --unacknowledged_;
    }
  }

  void _publish_event(const Notice& notice) {
    _publish(mqtt_station_topic(slug_, "events"), notice_json(notice).dump(), false, true);
  }

  // Callers hold publish_mutex_ and pass a copy of the state, not a reference into cameras_,
  // because _publish() takes mutex_ for each message.
  void _publish_camera(const CameraState& camera, bool discovery, bool snapshot) {
    if (discovery)
      for (const char* entity : MQTT_CAMERA_ENTITIES) {
        const DiscoveryConfig config =
            discovery_config(options_.station, camera.number, camera.caption, entity);
        _publish(config.topic, config.payload, true, false);
      }
    _publish(mqtt_camera_topic(slug_, camera.number, "activity"), camera.active ? "ON" : "OFF",
             true, false);
    _publish(mqtt_camera_topic(slug_, camera.number, "connected"), camera.connected ? "ON" : "OFF",
             true, false);
    _publish(mqtt_camera_topic(slug_, camera.number, "frozen"), camera.frozen ? "ON" : "OFF", true,
             false);
    _publish(mqtt_camera_topic(slug_, camera.number, "dark"), camera.dark ? "ON" : "OFF", true,
             false);
    if (snapshot && !camera.jpeg.empty())
      _publish(mqtt_camera_topic(slug_, camera.number, "snapshot"), camera.jpeg, true, false);
  }

  bool _wait_acknowledged(int mid, std::chrono::steady_clock::duration within) {
    std::unique_lock<std::mutex> hold(mutex_);
    // An acknowledgement that came before this wait began is found too, as _on_publish() stores
    // the id. If the time is already used up, this only checks once.
    const bool taken = changed_.wait_for(hold, within, [&] { return acknowledged_.count(mid); });
    // Message ids are used again after a while; one left here could pass for the acknowledgement
    // of a later message.
    acknowledged_.erase(mid);
    return taken;
  }

  // On libmosquitto's thread: a connection (or a refusal) is here.
  static void _on_connect(mosquitto*, void* self_pointer, int rc) {
    auto* self = static_cast<MqttSink*>(self_pointer);
    if (rc != 0) {
      std::lock_guard<std::mutex> hold(self->mutex_);
      self->last_failure_ = mosquitto_connack_string(rc);
      // Reconnecting goes on after a refusal, so it is logged once and then kept quiet until a
      // connection succeeds; last_failure_ still gives test() the latest reason.
      if (!self->refusal_said_)
        self->_log("the broker at " + self->shown_ + " refused: " + self->last_failure_);
      self->refusal_said_ = true;
      return;
    }
    // Held from before the states are copied until they are published: a send() meanwhile waits,
    // then finds connected_ true and publishes its newer state after these.
    std::lock_guard<std::mutex> publishing(self->publish_mutex_);
    std::vector<CameraState> cameras;
    {
      std::lock_guard<std::mutex> hold(self->mutex_);
      self->_log("connected to " + self->shown_ + (self->outage_said_ ? " again" : ""));
      self->connected_ = true;
      self->outage_said_ = self->refusal_said_ = false;
      self->last_failure_.clear();
      for (const auto& [number, camera] : self->cameras_) cameras.push_back(camera);
    }
    // Wakes a test() that is waiting for the connection.
    self->changed_.notify_all();
    // Replaces the retained "offline" that the will or an earlier shutdown left on the topic.
    self->_publish(self->status_topic_, "online", true, false);
    for (const CameraState& camera : cameras) self->_publish_camera(camera, true, true);
  }

  static void _on_disconnect(mosquitto*, void* self_pointer, int rc) {
    auto* self = static_cast<MqttSink*>(self_pointer);
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->connected_ = false;
    if (rc == 0) return;  // ours, from the destructor
    self->last_failure_ = "connection lost";
    if (!self->outage_said_)
      self->_log("lost the connection to " + self->shown_ + "; reconnecting by itself");
    self->outage_said_ = true;
  }

  static void _on_publish(mosquitto*, void* self_pointer, int mid) {
    auto* self = static_cast<MqttSink*>(self_pointer);
    {
      std::lock_guard<std::mutex> hold(self->mutex_);
      // test() and the destructor publish without counting, so an acknowledgement may come when
      // the count is 0; it must not go below.
      if (self->unacknowledged_ > 0) --self->unacknowledged_;
      // Waits for the backlog to empty, not just to fall under the limit, so that the log does not
      // alternate between dropping and taking again.
      if (self->unacknowledged_ == 0 && self->dropped_ > 0) {
        self->_log("the broker at " + self->shown_ + " takes notices again; " +
                   std::to_string(self->dropped_) + " events were dropped");
        self->dropped_ = 0;
      }
      self->acknowledged_.insert(mid);
      // Only the ones someone waits for are looked up; keep the rest from piling up.
      if (self->acknowledged_.size() > 64) self->acknowledged_.erase(self->acknowledged_.begin());
    }
    self->changed_.notify_all();
  }

  MqttOptions options_;
  std::string slug_;
  std::string status_topic_;
  MqttAddress address_;
  std::string shown_;  // host:port, never the user or the password
  mosquitto* mosq_ = nullptr;

  // publish_mutex_ keeps one publisher of camera states at a time (send() or a connection),
  // so that an older state never lands after a newer one; taken before mutex_, and never
  // held by the publish callback. mutex_ guards cameras_, connected_, unacknowledged_,
  // dropped_, acknowledged_, last_failure_, outage_said_, refusal_said_; no libmosquitto call
  // is made while it is held.
  std::mutex publish_mutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, CameraState> cameras_;
  bool connected_ = false;
  int unacknowledged_ = 0;
  long long dropped_ = 0;
  std::set<int> acknowledged_;
  std::string last_failure_;
  bool outage_said_ = false;
  bool refusal_said_ = false;
};

#else

// Stands in when libmosquitto is not built in: the sink can still be created, says once in the log
// that nothing is sent, and fails its test with the same reason.
class MqttSink final : public NoticeSink {
 public:
  explicit MqttSink(MqttOptions options) {
    if (options.log) options.log("MQTT: this build has no MQTT (libmosquitto); nothing is sent");
  }
  std::string name() const override { return "MQTT"; }
  void send(const Notice&) override {}
  TestAnswer test(const Notice&, int) override {
    return {false, "this build has no MQTT (libmosquitto)"};
  }
};

#endif

}  // namespace

// Always gives a sink, even for a bad address: that shows in the log and in the answer of test(),
// not as a null pointer here.
std::unique_ptr<NoticeSink> make_mqtt_sink(const MqttOptions& options) {
  return std::make_unique<MqttSink>(options);
}

}  // namespace orvanta
