// SPDX-License-Identifier: GPL-2.0-or-later
// The recording station without any face: its files finished and mended, what it tells its
// listeners, the hand-off of what the repair pass could not finish to the finaliser, and its
// cameras found, placed by their identities and watched for while running.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4/mp4_fragments.h"
#include "mp4/mp4_writer.h"
#include "station/station.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeDevice;

// What one listener heard, from whichever thread told it.
class Heard {
 public:
  StationListener listener() {
    return [this](const StationEvent& event) {
      std::lock_guard<std::mutex> hold(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }
  std::vector<StationEvent> events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  // Waits until `found` holds for something heard; the first such event.
  template <typename T, typename Match>
  std::optional<T> wait_for(Match found) {
    std::unique_lock<std::mutex> hold(mutex_);
    std::optional<T> seen;
    changed_.wait_for(hold, 10s, [&] {
      for (const StationEvent& event : events_)
        if (const T* e = std::get_if<T>(&event); e && found(*e)) {
          seen = *e;
          return true;
        }
      return false;
    });
    return seen;
  }
  template <typename T>
  std::vector<T> all() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<T> found;
    for (const StationEvent& event : events_)
      if (const T* e = std::get_if<T>(&event)) found.push_back(*e);
    return found;
  }
  template <typename T>
  int count() {
    std::lock_guard<std::mutex> hold(mutex_);
    int n = 0;
    for (const StationEvent& event : events_) n += std::holds_alternative<T>(event);
    return n;
  }

 private:
  std::mutex mutex_;  // guards events_
  std::condition_variable changed_;
  std::vector<StationEvent> events_;
};

class StationTest : public ::testing::Test {
 protected:
  void add_camera() {
    test::FakeDevice device;
    device.width = 160;
    device.height = 120;
    device.frames_allowed = 0;
    rig.add(0, device);
    ASSERT_TRUE(station.session().add_camera(0, rig.factory())->open(std::nullopt));
  }
  // The clock moves on, then the camera delivers one frame, read after the move.
  void step(std::chrono::seconds by) {
    clock->advance(by);
    for (const auto& camera : station.session().cameras()) {
      rig.allow(camera->cam_index(), 1);
      ASSERT_TRUE(test::eventually([&] { return camera->capture()->frame_waiting(); }));
      camera->capture()->take();
    }
  }
  std::string rec() const { return (dir.path() / "rec").string(); }

  test::TempDir dir;
  test::FakeCameras rig;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  Heard first, second;  // before the station, which tells them while it ends
  Station station{rig.factory(), clock};
};

// Every listener hears the recording start and end, and each chunk it wrote finished.
TEST_F(StationTest, EveryListenerHearsTheRecordingAndItsFinishedFiles) {
  station.listen(first.listener());
  station.listen(second.listener());
  add_camera();
  station.start_recording({rec(), 5, 60}, {});
  step(0s);
  for (int i = 0; i < 6; ++i) step(1min);  // past one 5-minute chunk
  station.stop_recording();
  for (const auto& camera : station.session().cameras())
    if (CameraRecorder* recorder = camera->recorder()) recorder->flush();
  station.session().poll();
  station.wait_for_finalising();

  const auto files = dir.recordings("rec");
  ASSERT_EQ(files.size(), 2u);
  for (Heard* heard : {&first, &second}) {
    EXPECT_EQ(heard->count<RecordingStarted>(), 1);
    ASSERT_EQ(heard->count<RecordingEnded>(), 1);
    for (const fs::path& file : files) {
      const auto finished = heard->wait_for<FileFinished>(
          [&](const FileFinished& f) { return fs::path(f.path).filename() == file.filename(); });
      ASSERT_TRUE(finished) << file;
      EXPECT_EQ(finished->result.outcome, FinaliseOutcome::Finalised);
    }
  }
  for (const fs::path& file : files) EXPECT_FALSE(read_mp4_layout(file.string()).fragmented);
}

// The session limit ends the recording once: told once, however often the owner asks, and a
// stop after it tells nothing more.
TEST_F(StationTest, SessionLimitEndsTheRecordingOnce) {
  station.listen(first.listener());
  add_camera();
  station.start_recording({rec(), 5, 1}, {});
  step(0s);
  EXPECT_FALSE(station.over());
  step(30s);
  step(40s);  // past the 1-minute limit
  ASSERT_TRUE(test::eventually([&] {
    station.session().poll();
    return station.over();
  }));
  EXPECT_TRUE(station.over());
  station.stop_recording();
  const auto ended = first.wait_for<RecordingEnded>([](const RecordingEnded&) { return true; });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->by_limit);
  EXPECT_EQ(first.count<RecordingEnded>(), 1);
}

// A file the repair pass found it could not finish (the disk full) goes to the finaliser,
// which finishes it once the disk has room; the listeners hear both.
TEST(StationRepair, UnfinishedFilesReachTheFinaliser) {
  test::SmallDisk disk(2 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  const fs::path file = disk.path() / "cam0_20261215_101500.mp4";
  {
    Mp4Settings settings;
    settings.keyframe_interval = 10;
    settings.sync_fragments = false;
    std::error_code ec;
    auto writer = Mp4Writer::open(file.string(), test::kSmall, settings, ec);
    ASSERT_TRUE(writer) << ec.message();
    for (int i = 0; i < 60; ++i) ASSERT_FALSE(writer->write(test::numbered_frame(i), i));
    ASSERT_FALSE(writer->close());
  }
  disk.fill(1024);
  Heard heard;
  Station station(nullptr, system_clock(), disk_space(), 100ms);
  station.listen(heard.listener());
  station.repair_folder(disk.path().string());
  const auto repaired = heard.wait_for<FolderRepaired>([](const FolderRepaired&) { return true; });
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->dir, disk.path().string());
  EXPECT_EQ(repaired->report.unfinished,
            (std::vector<Unfinished>{{file.filename().string(), "disk full"}}));
  EXPECT_TRUE(read_mp4_layout(file.string()).fragmented);

  disk.free();
  const auto finished = heard.wait_for<FileFinished>([&](const FileFinished& f) {
    return f.path == file.string() && f.result.outcome == FinaliseOutcome::Finalised;
  });
  ASSERT_TRUE(finished) << "the repair pass's file never reached the finaliser";
  EXPECT_FALSE(read_mp4_layout(file.string()).fragmented);
}

using test::on_port;

class StationCameras : public ::testing::Test {
 protected:
  StationCameras() {
    station.listen(heard.listener());
    station.set_wake([this] { ++woken; });
  }
  // Takes in what the search and the look under way found.
  void settle() {
    station.wait_for_news();
    station.take_news();
  }
  void search() {
    station.search();
    settle();
  }
  // One look for cameras plugged in, its result taken in.
  void look() {
    ASSERT_TRUE(station.watch());
    settle();
  }
  std::string rec() const { return (dir.path() / "rec").string(); }
  bool holds(const std::shared_ptr<CameraChannel>& channel) const {
    const auto& cameras = station.session().cameras();
    return std::find(cameras.begin(), cameras.end(), channel) != cameras.end();
  }

  test::TempDir dir;
  test::FakeCameras rig;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  Heard heard;
  std::atomic<int> woken{0};  // the search's and the look's threads call it
  Station station{rig.factory(), clock};
};

// Each camera found gets the place its identity is saved for, whatever its number, a new one
// the lowest free place; each opens as its place says, in the mode its place asks for.
TEST_F(StationCameras, SearchPlacesEachCameraByItsIdentityAndOpensItAsItsPlaceSays) {
  const CameraMode small{320, 240, 30, "YUYV"};
  FakeDevice garden = on_port("usb-b");
  garden.modes = {CameraMode{640, 480, 30, "YUYV"}, small};
  rig.add(0, garden);
  rig.add(2, on_port("usb-a"));
  rig.add(3, on_port("usb-c"));
  station.set_camera_ids({"usb-a", "usb-b"});
  station.set_camera_setup([&](const FoundCamera& camera, std::size_t place) {
    CameraSetup setup;
    setup.label = "place " + std::to_string(place) + " " + camera.id;
    if (place == 1) setup.mode = small;
    return setup;
  });
  search();
  // The search's thread hands its news over, then wakes the owner: the wake may come a moment
  // after wait_for_news has seen the news.
  EXPECT_TRUE(test::eventually([&] { return woken.load() > 0; })) << "the owner was never woken";
  const auto found = heard.all<CamerasFound>();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].first);
  EXPECT_EQ(found[0].error, "");
  const struct {
    int index;
    std::string id;
    std::size_t place;
  } expected[] = {{0, "usb-b", 1}, {2, "usb-a", 0}, {3, "usb-c", 2}};
  ASSERT_EQ(found[0].cameras.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const PlacedCamera& camera = found[0].cameras[i];
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(camera.channel->cam_index(), expected[i].index);
    EXPECT_EQ(camera.channel->camera_id(), expected[i].id);
    EXPECT_EQ(camera.place, expected[i].place);
    EXPECT_EQ(station.place_of(camera.channel.get()), expected[i].place);
    EXPECT_EQ(camera.channel->route().label(),
              "place " + std::to_string(expected[i].place) + " " + expected[i].id);
    EXPECT_TRUE(camera.opened);
    EXPECT_TRUE(camera.channel->is_open());
    EXPECT_FALSE(camera.recording) << "no session is under way";
    EXPECT_TRUE(holds(camera.channel));
  }
  EXPECT_EQ(rig.device(0).width, 320) << "the mode of the camera's place, not of its number";
  EXPECT_EQ(rig.device(2).width, on_port("usb-a").width) << "the device's own mode";
  EXPECT_EQ(station.camera_ids(), (std::vector<std::string>{"usb-a", "usb-b", "usb-c"}));
}

// The first search's failure is the start's (the program cannot work); a later one is not.
// Either lets go of every camera.
TEST_F(StationCameras, SearchTheCaptureLibraryCannotCompleteSaysWhy) {
  FakeDevice broken;
  broken.preferred_backend_throws = true;
  rig.add(0, broken);
  search();
  search();
  const auto found = heard.all<CamerasFound>();
  ASSERT_EQ(found.size(), 2u);
  for (const CamerasFound& search : found) {
    EXPECT_EQ(search.error, "preferred backend unavailable");
    ASSERT_TRUE(search.failure);
    EXPECT_THROW(std::rethrow_exception(search.failure), std::runtime_error);
    EXPECT_TRUE(search.cameras.empty());
  }
  EXPECT_TRUE(found[0].first);
  EXPECT_FALSE(found[1].first);
  EXPECT_TRUE(station.session().cameras().empty());
  EXPECT_EQ(rig.open_handles(), 0);
}

// A search asked while one runs runs again once it is done, and only the last one is told.
TEST_F(StationCameras, SearchAskedWhileOneRunsRunsAgainAfterIt) {
  rig.add(0, on_port("usb-a"));
  station.search();
  rig.add(5, on_port("usb-b"));
  station.search();
  settle();
  EXPECT_TRUE(station.searching()) << "the second search did not begin";
  EXPECT_TRUE(heard.all<CamerasFound>().empty());
  settle();
  const auto found = heard.all<CamerasFound>();
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].cameras.size(), 2u);
  EXPECT_EQ(found[0].cameras[1].channel->cam_index(), 5);
  EXPECT_EQ(station.session().cameras().size(), 2u);
}

// The kernel gives a camera plugged back a new number: it takes its place again, with its
// caption, and records in the session under way; its old channel is closed and let go.
TEST_F(StationCameras, UnpluggedCameraBackAtAnotherNumberTakesItsPlaceAndRecords) {
  station.set_camera_setup([](const FoundCamera& camera, std::size_t place) {
    CameraSetup setup;
    setup.label = camera.id + " at " + std::to_string(place);
    return setup;
  });
  rig.add(0, on_port("usb-a"));
  rig.add(2, on_port("usb-b"));
  search();
  station.start_recording({rec(), 5, 60}, {});
  const std::shared_ptr<CameraChannel> old = station.session().cameras()[0];
  ASSERT_EQ(old->cam_index(), 0);
  ASSERT_TRUE(old->is_recording());
  rig.unplug(0);
  ASSERT_TRUE(test::eventually([&] {
    old->capture()->take();
    return old->capture()->unplugged();
  }));
  rig.add(6, on_port("usb-a"));
  look();

  const auto arrived = heard.all<CameraArrived>();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].returns_from, old);
  const PlacedCamera& back = arrived[0].camera;
  EXPECT_EQ(back.channel->cam_index(), 6);
  EXPECT_EQ(back.channel->camera_id(), "usb-a");
  EXPECT_EQ(back.place, 0u);
  EXPECT_EQ(back.channel->route().label(), "usb-a at 0");
  EXPECT_TRUE(back.opened);
  EXPECT_TRUE(back.recording);
  EXPECT_TRUE(back.channel->is_recording());
  EXPECT_EQ(old->capture(), nullptr) << "the old channel still holds its device";
  EXPECT_FALSE(holds(old));
  EXPECT_FALSE(station.place_of(old.get()));
  EXPECT_EQ(station.session().cameras().size(), 2u);
  EXPECT_EQ(station.camera_ids(), (std::vector<std::string>{"usb-a", "usb-b"}));
}

// A camera new to the station gets a place of its own; it records when a session is under
// way, not outside one. A metadata node is asked once, and not at the next look.
TEST_F(StationCameras, NewCameraGetsAPlaceAndJoinsTheSessionUnderWay) {
  rig.add(0, on_port("usb-a"));
  FakeDevice node;
  node.captures = false;
  rig.add(7, node);
  search();
  const struct {
    bool recording;
    int index;
    const char* id;
  } arrivals[] = {{false, 4, "usb-b"}, {true, 5, "usb-c"}};
  for (const auto& arrival : arrivals) {
    SCOPED_TRACE(arrival.id);
    if (arrival.recording) station.start_recording({rec(), 5, 60}, {});
    rig.add(arrival.index, on_port(arrival.id));
    const std::size_t before = heard.all<CameraArrived>().size();
    look();
    const auto arrived = heard.all<CameraArrived>();
    ASSERT_EQ(arrived.size(), before + 1);
    const CameraArrived& last = arrived.back();
    EXPECT_EQ(last.returns_from, nullptr);
    EXPECT_EQ(last.camera.channel->cam_index(), arrival.index);
    EXPECT_EQ(last.camera.place, before + 1);
    EXPECT_EQ(last.camera.channel->route().label(), "Cam " + std::to_string(arrival.index));
    EXPECT_EQ(last.camera.recording, arrival.recording);
    EXPECT_EQ(last.camera.channel->is_recording(), arrival.recording);
  }
  EXPECT_EQ(station.camera_ids(), (std::vector<std::string>{"usb-a", "usb-b", "usb-c"}));
  const int created = rig.created();
  look();
  EXPECT_EQ(rig.created() - created, MAX_DEVICE_INDEX - 4)
      << "the three cameras and the metadata node are not asked again";
  EXPECT_EQ(heard.all<CameraArrived>().size(), 2u);
}

// A look whose result waits while a search begins and ends is stale: the search found what
// there is, and what the look saw (a camera gone since) is not added.
TEST_F(StationCameras, SearchSinceALookMakesItStale) {
  rig.add(0, on_port("usb-a"));
  search();
  rig.add(3, on_port("usb-b"));
  ASSERT_TRUE(station.watch());
  station.wait_for_news();  // the look saw the camera at 3; its result waits
  rig.unplug(3);
  station.search();
  settle();  // the search's result and the look's, taken in together
  EXPECT_TRUE(heard.all<CameraArrived>().empty());
  const auto found = heard.all<CamerasFound>();
  ASSERT_EQ(found.size(), 2u);
  ASSERT_EQ(found[1].cameras.size(), 1u);
  EXPECT_EQ(found[1].cameras[0].channel->cam_index(), 0);
  EXPECT_EQ(station.session().cameras().size(), 1u);
  EXPECT_FALSE(station.watching());
}

}  // namespace
}  // namespace orvanta
