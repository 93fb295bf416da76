// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/event_watcher.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notify/notice_sinks.h"
#include "settings_manager/app_settings.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::FakeDevice;
using test::on_port;

// A destination that keeps what it is sent (on the hub's thread).
class RecordingSink final : public NoticeSink {
 public:
  struct Kept {
    std::mutex mutex;
    std::vector<Notice> notices;
    std::vector<std::string> presents;  // "camera caption connected|lost"
  };
  explicit RecordingSink(std::shared_ptr<Kept> kept) : kept_(std::move(kept)) {}
  std::string name() const override { return "recording"; }
  void send(const Notice& notice) override {
    std::lock_guard<std::mutex> hold(kept_->mutex);
    kept_->notices.push_back(notice);
  }
  void present(const PresentCamera& camera) override {
    std::lock_guard<std::mutex> hold(kept_->mutex);
    kept_->presents.push_back(std::to_string(camera.camera) + " " + camera.caption + " " +
                              (camera.connected ? "connected" : "lost"));
  }
  TestAnswer test(const Notice& notice, int) override {
    send(notice);
    return {true, "taken"};
  }

 private:
  std::shared_ptr<Kept> kept_;
};

class EventWatcherTest : public ::testing::Test {
 protected:
  EventWatcherTest() {
    std::vector<std::unique_ptr<NoticeSink>> sinks;
    sinks.push_back(std::make_unique<RecordingSink>(kept));
    EventSetup setup;
    setup.station = "garage";
    watcher = std::make_unique<EventWatcher>(station, std::move(sinks), setup, nullptr, clock);
  }
  void settle() {
    station.wait_for_news();
    station.take_news();
  }
  // The kinds sent so far, "kind@camera".
  std::vector<std::string> sent() {
    watcher->hub()->wait_idle();
    std::lock_guard<std::mutex> hold(kept->mutex);
    std::vector<std::string> kinds;
    for (const Notice& notice : kept->notices)
      kinds.push_back(notice.event + "@" + std::to_string(notice.camera.value_or(-1)));
    return kinds;
  }
  std::vector<std::string> presents() {
    watcher->hub()->wait_idle();
    std::lock_guard<std::mutex> hold(kept->mutex);
    return kept->presents;
  }
  Notice last() {
    watcher->hub()->wait_idle();
    std::lock_guard<std::mutex> hold(kept->mutex);
    return kept->notices.back();
  }
  // A tick after `channel` has sent a frame since the last one: a camera that sends frames
  // is not lost, however far the fake clock moved.
  void tick_with_frames(const std::shared_ptr<CameraChannel>& channel) {
    const std::uint64_t frames = channel->capture()->frames();
    ASSERT_TRUE(test::eventually([&] { return channel->capture()->frames() > frames; }));
    watcher->tick();
  }

  test::FakeCameras rig;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  Station station{rig.factory(), clock};
  std::shared_ptr<RecordingSink::Kept> kept = std::make_shared<RecordingSink::Kept>();
  std::unique_ptr<EventWatcher> watcher;
};

// Unplugged, a camera is lost at the next tick; back at another device number, it is the
// same camera (its place), back once it has sent frames for 30 s.
TEST_F(EventWatcherTest, UnpluggedCameraIsLostAndBackThroughTheHub) {
  station.set_camera_setup([](const FoundCamera&, std::size_t) {
    CameraSetup setup;
    setup.label = "Front door";
    return setup;
  });
  rig.add(0, on_port("usb-a"));
  station.search();
  settle();
  watcher->started();
  const std::shared_ptr<CameraChannel> old = station.session().cameras()[0];
  tick_with_frames(old);
  EXPECT_EQ(sent(), std::vector<std::string>{"station_started@-1"});
  // Told to the destinations that keep a state per camera, before anything happened to it.
  EXPECT_EQ(presents(), std::vector<std::string>{"0 Front door connected"});

  rig.unplug(0);
  ASSERT_TRUE(test::eventually([&] { return old->capture()->unplugged(); }));
  watcher->tick();
  ASSERT_EQ(sent(), (std::vector<std::string>{"station_started@-1", "camera_lost@0"}));
  const Notice lost = last();
  EXPECT_EQ(lost.text, "Camera unplugged");
  EXPECT_EQ(lost.caption, "Front door");
  EXPECT_EQ(lost.identity, "usb-a");
  EXPECT_EQ(lost.station, "garage");
  EXPECT_NE(lost.time_text.find("2026-12-15T10:15:00.000"), std::string::npos) << lost.time_text;

  rig.add(4, on_port("usb-a"));
  ASSERT_TRUE(station.watch());
  settle();
  const std::shared_ptr<CameraChannel> back = station.session().cameras()[0];
  ASSERT_EQ(back->cam_index(), 4);
  tick_with_frames(back);
  clock->advance(std::chrono::seconds(29));
  tick_with_frames(back);
  EXPECT_EQ(sent().size(), 2u) << "back told before it lasted";
  clock->advance(std::chrono::seconds(2));
  tick_with_frames(back);
  ASSERT_EQ(sent(),
            (std::vector<std::string>{"station_started@-1", "camera_lost@0", "camera_back@0"}));
  EXPECT_EQ(last().caption, "Front door");
  EXPECT_EQ(presents().size(), 1u) << "the same camera at its place, told again";
}

// A camera that stops sending frames without being unplugged is lost after 10 s.
TEST_F(EventWatcherTest, CameraWithoutFramesForTenSecondsIsLost) {
  rig.add(0, on_port("usb-a"));
  station.search();
  settle();
  const std::shared_ptr<CameraChannel> channel = station.session().cameras()[0];
  tick_with_frames(channel);
  rig.stall(0);
  const std::uint64_t frames = channel->capture()->frames();
  ASSERT_TRUE(test::eventually([&] { return rig.waiting_reads(0) > 0; }));
  ASSERT_LE(channel->capture()->frames(), frames + 1);
  watcher->tick();
  clock->advance(std::chrono::seconds(9));
  watcher->tick();
  EXPECT_TRUE(sent().empty());
  clock->advance(std::chrono::seconds(1));
  watcher->tick();
  EXPECT_EQ(sent(), std::vector<std::string>{"camera_lost@0"});
  EXPECT_EQ(last().text, "No frames for 10 s");
}

// A camera whose picture goes black while it sends frames is dark 30 s later, its caption
// burned in or not; once it shows a picture again, the end is told when that has lasted 30 s.
TEST_F(EventWatcherTest, PictureThatGoesBlackIsDarkAndBack) {
  station.set_camera_setup([](const FoundCamera&, std::size_t) {
    CameraSetup setup;
    setup.label = "Front door";
    setup.timestamp = true;
    return setup;
  });
  rig.add(0, on_port("usb-a"));
  station.search();
  settle();
  const std::shared_ptr<CameraChannel> channel = station.session().cameras()[0];
  // A second each time, and a tick once the capture thread has read a frame of it: a frame
  // is counted before it is handed on, so the one after it tells that it was read.
  const auto seconds_with_frames = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock->advance(std::chrono::seconds(1));
      const std::uint64_t frames = channel->capture()->frames();
      ASSERT_TRUE(test::eventually([&] { return channel->capture()->frames() > frames + 1; }));
      watcher->tick();
    }
  };
  seconds_with_frames(5);
  rig.change(0, [](FakeDevice& d) {
    d.blank = true;
    d.colour = cv::Scalar(0, 0, 0);
  });
  const int read = rig.frames_read(0);
  ASSERT_TRUE(test::eventually([&] { return rig.frames_read(0) > read + 1; }));
  seconds_with_frames(29);
  EXPECT_TRUE(sent().empty()) << "dark before 30 s";
  seconds_with_frames(2);
  ASSERT_EQ(sent(), std::vector<std::string>{"picture_dark@0"});
  EXPECT_EQ(last().text, "Picture dark for 30 s");
  EXPECT_EQ(last().caption, "Front door");

  rig.change(0, [](FakeDevice& d) { d.blank = false; });
  seconds_with_frames(29);
  EXPECT_EQ(sent().size(), 1u) << "the end told before it lasted";
  seconds_with_frames(3);
  EXPECT_EQ(sent(), (std::vector<std::string>{"picture_dark@0", "picture_dark_end@0"}));
}

// A wall clock set back an hour is told; the steady clock's own pace is not.
TEST_F(EventWatcherTest, WallClockJumpIsTold) {
  watcher->tick();
  clock->advance(std::chrono::minutes(1));
  watcher->tick();
  EXPECT_TRUE(sent().empty());
  clock->step_wall(-std::chrono::hours(1));
  watcher->tick();
  ASSERT_EQ(sent(), std::vector<std::string>{"clock_jumped@-1"});
  EXPECT_EQ(last().text, "The wall clock jumped back by 1 h 0 min");
}

TEST(EventSettings, PasswordsAreMasked) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mqtt://me:secret@broker:1883", "mqtt://me:***@broker:1883"},
      {"mqtts://me:p@ss@broker", "mqtts://me:***@broker"},
      {"https://hook:pw@example.org/a@b?x=1", "https://hook:***@example.org/a@b?x=1"},
      {"mqtt://broker:1883", "mqtt://broker:1883"},
      {"mqtt://me@broker", "mqtt://me@broker"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) {
    EXPECT_EQ(mask_password(url), shown) << url;
    EXPECT_EQ(has_password(url), url != shown) << url;
  }
}

// The keys read as documented; written back only when changed; a file with a password is
// its owner's alone.
TEST(EventSettings, ReadWrittenAndKeptPrivate) {
  test::TempDir dir;
  SettingsPlace place{dir.path() / "settings.json", dir.path()};
  {
    std::ofstream(place.file) << R"({"event_command": "/bin/tell 'a b'", "event_quiet_seconds": 5.5,
      "event_heartbeat_minutes": -3, "other": 1})";
  }
  AppSettings settings = load_app_settings(place);
  EXPECT_EQ(settings.events.command, (std::vector<std::string>{"/bin/tell", "a b"}));
  EXPECT_EQ(settings.events.quiet_seconds, 5);
  EXPECT_EQ(settings.events.heartbeat_minutes, 0);
  EXPECT_EQ(station_name(settings), host_name());
  save_app_settings(settings);
  EXPECT_EQ(settings.record["event_command"], "/bin/tell 'a b'")
      << "an unchanged key stays as written";
  settings.events.mqtt_url = "mqtt://me:secret@broker";
  settings.events.station_name = "garage";
  save_app_settings(settings);
  const AppSettings again = load_app_settings(place);
  EXPECT_EQ(again.events.mqtt_url, "mqtt://me:secret@broker");
  EXPECT_EQ(station_name(again), "garage");
  EXPECT_EQ(again.record["other"], 1);
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(::stat(place.file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

}  // namespace
}  // namespace orvanta
