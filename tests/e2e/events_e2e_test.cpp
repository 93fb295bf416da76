// SPDX-License-Identifier: GPL-2.0-or-later
// The events of the real program, end to end: `orvanta --headless --record` with virtual
// cameras, a mosquitto broker of the test's own on a loopback port, and a subscriber that sees
// what Home Assistant would.

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_rig.h"
#include "net_fixtures.h"
#include "support/temp_dir.h"

namespace orvanta::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Mosquitto started as root drops to its own user, which cannot read the test's files.
std::string broker_user() { return std::string("user ") + ::getpwuid(::geteuid())->pw_name + "\n"; }

class EventsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(MOSQUITTO_BROKER).empty())
      GTEST_SKIP() << "the events' end-to-end tests need Debian's mosquitto broker; "
                      "scripts/install-deps.sh installs it";
    fs::create_directories(broker_dir_);
    broker_ = std::make_unique<test::Broker>(broker_dir_.string(),
                                             broker_user() + "allow_anonymous true");
    ASSERT_TRUE(broker_->running()) << broker_->log();
    live_ = std::make_unique<test::Subscriber>(broker_->port());
    ASSERT_TRUE(live_->subscribed()) << broker_->log();
  }

  // The program recording cameras 0 and 1, both scenes standing still, its events to the
  // broker as station "Shed Pi".
  void start() {
    fs::create_directories(control_);
    for (int i = 0; i < 2; ++i)
      test::write_text(control_ / ("video" + std::to_string(i) + ".still"), "");
    const nlohmann::json settings = {
        {"station_name", "Shed Pi"},
        {"mqtt_url", "mqtt://127.0.0.1:" + std::to_string(broker_->port())},
    };
    test::write_text(dir_.path() / "settings.json", settings.dump());
    app_ = std::make_unique<Child>(
        std::vector<std::string>{ORVANTA_EXECUTABLE, "--headless", "--record"},
        std::map<std::string, std::string>{{"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"LD_PRELOAD", VCAM_LIBRARY},
                                           {"ORVANTA_VCAM", "0,1"},
                                           {"ORVANTA_VCAM_CONTROL", control_.string()}},
        dir_.path(), log_);
  }

  std::string said() const { return test::read_text(log_) + "\n--- broker:\n" + broker_->log(); }

  static std::string topic(int camera, const std::string& leaf) {
    return "orvanta/shed_pi/cam" + std::to_string(camera) + "/" + leaf;
  }

  // When the last message on `topic` became `payload`, waiting up to `within`.
  std::optional<Clock::time_point> when(const std::string& topic, const std::string& payload,
                                        std::chrono::milliseconds within) const {
    if (!live_->wait_for(topic, payload, within)) return std::nullopt;
    const auto messages = live_->messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if (it->topic == topic) return it->at;
    return std::nullopt;
  }

  test::TempDir dir_;
  fs::path broker_dir_ = dir_.path() / "broker";
  fs::path control_ = dir_.path() / "vcam-control";
  fs::path log_ = dir_.path() / "headless.log";
  std::unique_ptr<test::Broker> broker_;
  std::unique_ptr<test::Subscriber> live_;
  std::unique_ptr<Child> app_;
};

// What Home Assistant relies on, from the program's start to its death: the station online
// with every camera's entities and states retained from the start; a scene that moves turns
// its camera's activity ON within 2 s and OFF once it stands still again, the other camera's
// staying OFF; an unplugged camera is OFF within 12 s and ON again after it is plugged back in;
// and the last will says offline when the program is killed without a word.
TEST_F(EventsEndToEnd, RetainedStatesFollowTheCamerasAndTheLastWillTellsTheKill) {
  start();
  ASSERT_TRUE(live_->wait_for("orvanta/shed_pi/status", "online", 20s)) << said();
  // Both cameras appear with nothing having happened to them yet.
  for (int cam = 0; cam < 2; ++cam) {
    SCOPED_TRACE("camera " + std::to_string(cam));
    EXPECT_TRUE(live_->wait_for(topic(cam, "connected"), "ON", 10s)) << said();
    EXPECT_EQ(live_->last(topic(cam, "activity")), "OFF");
    for (const char* entity : {"activity", "connected"}) {
      const std::string config = live_->last("homeassistant/binary_sensor/orvanta_shed_pi_cam" +
                                             std::to_string(cam) + "_" + entity + "/config");
      ASSERT_FALSE(config.empty()) << entity;
      EXPECT_EQ(nlohmann::json::parse(config).at("state_topic"), topic(cam, entity));
    }
  }
  // The recording has begun, and the still scenes have settled in the activity's background.
  const auto recording = [&] {
    return test::read_text(log_).find("Recording into") != std::string::npos;
  };
  ASSERT_TRUE(test::eventually(recording, 20s)) << said();
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(live_->last(topic(0, "activity")), "OFF") << "activity before anything moved";

  fs::remove(control_ / "video0.still");
  const Clock::time_point moved = Clock::now();
  const auto on = when(topic(0, "activity"), "ON", 10s);
  ASSERT_TRUE(on) << "no activity ON after the scene moved\n" << said();
  const double latency_ms = ms_between(moved, *on);
  RecordProperty("activity_on_ms", std::to_string(static_cast<int>(latency_ms)));
  EXPECT_LT(latency_ms, 2000) << said();
  std::cout << "scene moving to activity ON at the subscriber: " << latency_ms << " ms\n";
  std::this_thread::sleep_for(3s);
  test::write_text(control_ / "video0.still", "");
  EXPECT_TRUE(live_->wait_for(topic(0, "activity"), "OFF", 15s)) << said();
  for (const test::Message& m : live_->messages())
    if (m.topic == topic(1, "activity")) {
      EXPECT_EQ(m.payload, "OFF") << "the still camera moved";
    }

  test::write_text(control_ / "video1.vanish", "");
  const Clock::time_point unplugged = Clock::now();
  const auto off = when(topic(1, "connected"), "OFF", 20s);
  ASSERT_TRUE(off) << "the unplugged camera still shows connected\n" << said();
  EXPECT_LT(ms_between(unplugged, *off), 12000);
  std::cout << "unplugged to connected OFF: " << ms_between(unplugged, *off) << " ms\n";
  EXPECT_EQ(live_->last(topic(0, "connected")), "ON");
  fs::remove(control_ / "video1.vanish");
  // A camera back is told once it has been back for the quiet rule's 30 s.
  EXPECT_TRUE(live_->wait_for(topic(1, "connected"), "ON", 50s))
      << "the camera plugged back in is not shown connected\n"
      << said();

  app_->signal(SIGKILL);
  ASSERT_TRUE(app_->wait(10s).has_value());
  // The broker tells the will once it sees the connection gone, at once for a closed socket.
  EXPECT_TRUE(live_->wait_for("orvanta/shed_pi/status", "offline", 10s)) << said();
  // What a subscriber that comes later reads: the station offline, the states as they were.
  test::Subscriber later(broker_->port());
  ASSERT_TRUE(later.wait_for("orvanta/shed_pi/status", "offline", 5s));
  EXPECT_EQ(later.last(topic(1, "connected")), "ON");
  EXPECT_EQ(later.last(topic(0, "activity")), "OFF");
}

}  // namespace
}  // namespace orvanta::e2e
