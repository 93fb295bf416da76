// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/mqtt_sink.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>

#include "net_fixtures.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using test::Broker;
using test::eventually;
using test::Subscriber;

Notice notice(const std::string& event, int camera = 0) {
  Notice n;
  n.event = event;
  n.time_text = "2027-01-03T18:11:30.250+01:00";
  n.station = "Shed Pi";
  n.camera = camera;
  n.caption = "Door";
  n.text = "text of " + event;
  return n;
}

struct Lines {
  std::function<void(const std::string&)> callback() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(mutex);
      lines.push_back(line);
    };
  }
  std::string all() {
    std::lock_guard<std::mutex> hold(mutex);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

MqttOptions options_for(const std::string& url, Lines& log) {
  MqttOptions options;
  options.url = url;
  options.station = "Shed Pi";
  options.log = log.callback();
  return options;
}

std::string local_url(int port) { return "mqtt://127.0.0.1:" + std::to_string(port); }

// Mosquitto started as root drops to its own user, which cannot read the test's files.
std::string broker_user() { return std::string("user ") + ::getpwuid(::geteuid())->pw_name + "\n"; }

TEST(MqttNames, UrlsAreParsedOrRefused) {
  struct Case {
    const char* url;
    bool valid;
    MqttAddress address;
  };
  const Case cases[] = {
      {"mqtt://broker.lan", true, {false, "", "", "broker.lan", 1883}},
      {"mqtts://ha:pw@broker.lan", true, {true, "ha", "pw", "broker.lan", 8883}},
      {"mqtt://u:p%40ss:w@10.0.0.2:1884/", true, {false, "u", "p@ss:w", "10.0.0.2", 1884}},
      {"mqtt://u:a@b@[::1]:99", true, {false, "u", "a@b", "::1", 99}},
      {"http://broker.lan", false, {}},
      {"mqtt://", false, {}},
      {"mqtt://host:0", false, {}},
      {"mqtt://host:65536", false, {}},
      {"mqtt://host:", false, {}},
      {"mqtt://host/prefix", false, {}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_mqtt_url(c.url);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.url;
    if (!parsed) continue;
    EXPECT_EQ(parsed->tls, c.address.tls) << c.url;
    EXPECT_EQ(parsed->user, c.address.user) << c.url;
    EXPECT_EQ(parsed->password, c.address.password) << c.url;
    EXPECT_EQ(parsed->host, c.address.host) << c.url;
    EXPECT_EQ(parsed->port, c.address.port) << c.url;
  }
}

TEST(MqttNames, SlugsAreSafeTopicLevels) {
  const std::pair<const char*, const char*> cases[] = {
      {"Shed Pi", "shed_pi"}, {"front/door+#1", "front_door_1"},
      {"  lab-2  ", "lab_2"}, {"ÄÖ", "station"},
      {"", "station"},        {"cam0", "cam0"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(topic_slug(name), slug) << name;
  EXPECT_EQ(mqtt_camera_topic("shed", 3, "activity"), "orvanta/shed/cam3/activity");
}

// Each of a camera's entities: where its config goes, what Home Assistant makes of it, and the
// topic it reads.
TEST(MqttDiscovery, ConfigsNameTheirTopicsAndTheStation) {
  struct Case {
    const char* entity;
    const char* config_topic;
    const char* device_class;  // "" for the image
    const char* state_topic;
  };
  const Case cases[] = {
      {"activity", "binary_sensor/orvanta_shed_pi_cam2_activity", "motion", "cam2/activity"},
      {"connected", "binary_sensor/orvanta_shed_pi_cam2_connected", "connectivity",
       "cam2/connected"},
      {"frozen", "binary_sensor/orvanta_shed_pi_cam2_frozen", "problem", "cam2/frozen"},
      {"dark", "binary_sensor/orvanta_shed_pi_cam2_dark", "problem", "cam2/dark"},
      {"snapshot", "image/orvanta_shed_pi_cam2_snapshot", "", "cam2/snapshot"},
  };
  ASSERT_EQ(std::size(cases), std::size(MQTT_CAMERA_ENTITIES));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.entity);
    EXPECT_STREQ(MQTT_CAMERA_ENTITIES[i], c.entity);
    const auto config = discovery_config("Shed Pi", 2, "Door", c.entity);
    EXPECT_EQ(config.topic, std::string("homeassistant/") + c.config_topic + "/config");
    const auto json = nlohmann::json::parse(config.payload);
    const std::string state = std::string("orvanta/shed_pi/") + c.state_topic;
    if (*c.device_class) {
      EXPECT_EQ(json.at("device_class"), c.device_class);
      EXPECT_EQ(json.at("state_topic"), state);
      EXPECT_EQ(json.at("payload_on"), "ON");
      EXPECT_EQ(json.at("payload_off"), "OFF");
    } else {
      EXPECT_EQ(json.at("image_topic"), state);
      EXPECT_EQ(json.at("content_type"), "image/jpeg");
    }
    EXPECT_EQ(json.at("name"), std::string("Door ") + c.entity);
    EXPECT_EQ(json.at("availability_topic"), "orvanta/shed_pi/status");
    const std::string id = c.config_topic;  // component/unique id
    EXPECT_EQ(json.at("unique_id"), id.substr(id.find('/') + 1));
    EXPECT_EQ(json.at("device").at("name"), "Shed Pi");
  }
  EXPECT_EQ(nlohmann::json::parse(discovery_config("Shed Pi", 2, "", "dark").payload).at("name"),
            "Camera 2 dark");
}

class MqttBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_ = std::make_unique<Broker>(dir_.str(), broker_user() + "allow_anonymous true");
    ASSERT_TRUE(broker_->running()) << broker_->log();
  }
  test::TempDir dir_;
  std::unique_ptr<Broker> broker_;
  Lines log_;
};

TEST_F(MqttBroker, EventsStatesAndDiscoveryReachTheBroker) {
  Subscriber live(broker_->port());
  ASSERT_TRUE(live.subscribed());
  const std::string jpeg("\xff\xd8 a picture \xff\xd9", 15);
  test::write_text(dir_.path() / "shot.jpg", jpeg);
  auto sink = make_mqtt_sink(options_for(local_url(broker_->port()), log_));
  ASSERT_TRUE(live.wait_for("orvanta/shed_pi/status", "online")) << log_.all();

  Notice start = notice("activity_start");
  start.snapshot = (dir_.path() / "shot.jpg").string();
  sink->send(start);
  ASSERT_TRUE(live.wait_for("orvanta/shed_pi/cam0/activity", "ON"));
  const auto event = nlohmann::json::parse(live.last("orvanta/shed_pi/events"));
  EXPECT_EQ(event, notice_json(start));

  {
    // What Home Assistant sees when it connects later: the retained topics.
    Subscriber later(broker_->port());
    ASSERT_TRUE(later.wait_for("orvanta/shed_pi/cam0/connected", "ON"));
    EXPECT_EQ(later.last("orvanta/shed_pi/cam0/activity"), "ON");
    EXPECT_EQ(later.last("orvanta/shed_pi/cam0/snapshot"), jpeg);
    EXPECT_EQ(later.last("orvanta/shed_pi/status"), "online");
    for (const char* entity : MQTT_CAMERA_ENTITIES)
      EXPECT_EQ(later.last(discovery_config("Shed Pi", 0, "Door", entity).topic),
                discovery_config("Shed Pi", 0, "Door", entity).payload)
          << entity;
    EXPECT_EQ(later.last("orvanta/shed_pi/cam0/frozen"), "OFF");
    EXPECT_EQ(later.last("orvanta/shed_pi/cam0/dark"), "OFF");
    for (const test::Message& message : later.messages()) {
      EXPECT_TRUE(message.retained) << message.topic;
      EXPECT_NE(message.topic, "orvanta/shed_pi/events");  // events are not retained
    }
  }

  // A frozen and a dark picture, each ON and OFF again with its end.
  struct Condition {
    const char* start;
    const char* end;
    const char* leaf;
  };
  for (const Condition c : {Condition{"picture_frozen", "picture_frozen_end", "frozen"},
                            Condition{"picture_dark", "picture_dark_end", "dark"}}) {
    const std::string state = std::string("orvanta/shed_pi/cam0/") + c.leaf;
    EXPECT_EQ(live.last(state), "OFF") << c.leaf;
    sink->send(notice(c.start));
    EXPECT_TRUE(live.wait_for(state, "ON")) << c.leaf;
    sink->send(notice(c.end));
    EXPECT_TRUE(live.wait_for(state, "OFF")) << c.leaf;
  }

  sink->send(notice("activity_end"));
  sink->send(notice("camera_lost"));
  ASSERT_TRUE(live.wait_for("orvanta/shed_pi/cam0/connected", "OFF"));
  EXPECT_EQ(live.last("orvanta/shed_pi/cam0/activity"), "OFF");
  sink->send(notice("camera_back"));
  ASSERT_TRUE(live.wait_for("orvanta/shed_pi/cam0/connected", "ON"));
  // A camera first seen by its loss is never shown connected.
  sink->send(notice("camera_lost", 4));
  ASSERT_TRUE(live.wait_for("orvanta/shed_pi/cam4/connected", "OFF"));
  for (const test::Message& message : live.messages()) {
    if (message.topic == "orvanta/shed_pi/cam4/connected") {
      EXPECT_EQ(message.payload, "OFF");
    }
  }

  sink.reset();  // a clean stop says so itself
  EXPECT_TRUE(live.wait_for("orvanta/shed_pi/status", "offline"));
}

// The cameras a station starts with are in Home Assistant before anything happens to them;
// a camera the notices told lost stays lost, and a new caption renames its entities.
TEST_F(MqttBroker, CamerasToldPresentAppearBeforeAnyNotice) {
  Subscriber live(broker_->port());
  auto sink = make_mqtt_sink(options_for(local_url(broker_->port()), log_));
  ASSERT_TRUE(live.wait_for("orvanta/shed_pi/status", "online")) << log_.all();
  sink->present({0, "Door", "usb-a", true});
  sink->present({1, "Yard", "usb-b", false});
  sink->send(notice("camera_lost", 2));
  sink->present({2, "Door", "usb-c", true});
  ASSERT_TRUE(live.wait_for("orvanta/shed_pi/cam0/connected", "ON"));
  ASSERT_TRUE(live.wait_for("orvanta/shed_pi/cam1/connected", "OFF"));
  EXPECT_EQ(live.last("orvanta/shed_pi/cam0/activity"), "OFF");
  const std::string config = "homeassistant/binary_sensor/orvanta_shed_pi_cam0_connected/config";
  EXPECT_EQ(nlohmann::json::parse(live.last(config)).at("name"), "Door connected");

  sink->present({0, "Porch", "usb-a", true});
  ASSERT_TRUE(eventually([&] {
    const std::string payload = live.last(config);
    return !payload.empty() && nlohmann::json::parse(payload).at("name") == "Porch connected";
  }));
  sink.reset();
  for (const test::Message& message : live.messages())
    if (message.topic == "orvanta/shed_pi/cam2/connected") {
      EXPECT_EQ(message.payload, "OFF") << "a camera told lost shown connected";
    }
}

TEST_F(MqttBroker, TimeFromSendToASubscriber) {
  Subscriber live(broker_->port());
  auto sink = make_mqtt_sink(options_for(local_url(broker_->port()), log_));
  ASSERT_TRUE(live.wait_for("orvanta/shed_pi/status", "online"));
  std::vector<double> ms;
  for (int i = 0; i < 50; ++i) {
    Notice n = notice("heartbeat");
    n.camera.reset();
    n.text = std::to_string(i);
    const std::size_t before = live.messages().size();
    const auto sent = std::chrono::steady_clock::now();
    sink->send(n);
    ASSERT_TRUE(eventually([&] { return live.messages().size() > before; }));
    ms.push_back(
        std::chrono::duration<double, std::milli>(live.messages().back().at - sent).count());
  }
  std::sort(ms.begin(), ms.end());
  std::cout << "send() to subscriber on loopback: median " << ms[ms.size() / 2] << " ms, max "
            << ms.back() << " ms over " << ms.size() << "\n";
  RecordProperty("median_ms", std::to_string(ms[ms.size() / 2]));
}

TEST_F(MqttBroker, TheLastWillSaysOfflineWhenTheProgramIsKilled) {
  Subscriber live(broker_->port());
  const int child = test::spawn({MQTT_CHILD, local_url(broker_->port()), "Shed Pi"},
                                (dir_.path() / "child.log").string());
  ASSERT_GT(child, 0);
  const bool up = live.wait_for("orvanta/shed_pi/cam0/connected", "ON");
  EXPECT_EQ(live.last("orvanta/shed_pi/status"), "online");
  test::stop_process(child, SIGKILL);
  ASSERT_TRUE(up) << test::read_text(dir_.path() / "child.log");
  EXPECT_TRUE(live.wait_for("orvanta/shed_pi/status", "offline"));
}

TEST_F(MqttBroker, TestSaysTheBrokerTookIt) {
  auto sink = make_mqtt_sink(options_for(local_url(broker_->port()), log_));
  EXPECT_TRUE(sink->test(notice("test"), 5000).taken);
  EXPECT_EQ(sink->test(notice("test"), 5000).text,
            "the broker at 127.0.0.1:" + std::to_string(broker_->port()) + " took it");
  auto nowhere = make_mqtt_sink(options_for(local_url(test::free_loopback_port()), log_));
  const TestAnswer away = nowhere->test(notice("test"), 300);
  EXPECT_EQ(away.text.rfind("not connected to 127.0.0.1:", 0), 0u) << away.text;
  EXPECT_FALSE(away.taken);
  EXPECT_EQ(sink->name(), "MQTT");
}

TEST(MqttPassword, RightPasswordConnectsAWrongOneIsRefusedAndNeverLogged) {
  test::TempDir dir;
  const std::string passwords = (dir.path() / "passwords").string();
  ASSERT_TRUE(test::run("mosquitto_passwd -b -c " + passwords + " station 'right horse' 2>&1"));
  Broker broker(dir.str(), broker_user() + "allow_anonymous false\npassword_file " + passwords);
  ASSERT_TRUE(broker.running()) << broker.log();
  struct Case {
    const char* userinfo;
    bool connects;
  };
  for (const Case c : {Case{"station:right%20horse", true}, Case{"station:wrong%20staple", false},
                       Case{"", false}}) {
    Lines log;
    auto sink =
        make_mqtt_sink(options_for(std::string("mqtt://") + c.userinfo + (*c.userinfo ? "@" : "") +
                                       "127.0.0.1:" + std::to_string(broker.port()),
                                   log));
    const TestAnswer answer = sink->test(notice("test"), c.connects ? 5000 : 1500);
    EXPECT_EQ(answer.taken, c.connects) << c.userinfo << answer.text;
    if (!c.connects) {
      EXPECT_NE(log.all().find("refused"), std::string::npos) << log.all();
    }
    sink.reset();
    for (const char* secret : {"horse", "staple"})
      EXPECT_EQ(log.all().find(secret), std::string::npos) << log.all();
  }
}

TEST(MqttTls, TheTestAuthorityIsTrustedAndAnotherIsNot) {
  test::TempDir dir;
  const std::string d = dir.str();
  ASSERT_TRUE(test::make_test_certificates(d)) << test::read_text(dir.path() / "openssl.log");
  Broker broker(d, broker_user() + "allow_anonymous true\ncafile " + d + "/ca.crt\ncertfile " + d +
                       "/server.crt\nkeyfile " + d + "/server.key");
  ASSERT_TRUE(broker.running()) << broker.log();
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.port());
  for (const auto& [ca, trusted] : {std::pair{"/ca.crt", true}, std::pair{"/other.crt", false}}) {
    Lines log;
    auto options = options_for(url, log);
    options.ca_file = d + ca;
    auto sink = make_mqtt_sink(options);
    const TestAnswer answer = sink->test(notice("test"), trusted ? 5000 : 1500);
    EXPECT_EQ(answer.taken, trusted) << ca << ": " << answer.text;
  }
}

}  // namespace
}  // namespace orvanta
