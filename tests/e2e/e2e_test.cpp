// SPDX-License-Identifier: GPL-2.0-or-later
// The real program, end to end: a private X server, virtual V4L2 cameras preloaded under
// OpenCV's own V4L2 code, a fresh working directory per test, and a user's mouse.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "activity/activity.h"
#include "chunk_files/chunk_names.h"
#include "chunk_files/local_moment.h"
#include "chunk_files/timing_file.h"
#include "e2e_rig.h"
#include "mp4/finalise.h"
#include "review/recording_files.h"
#include "settings_manager/settings_manager.h"
#include "support/fake_capture.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"
#include "support/video_probe.h"
#include "vcam_marks.h"

namespace orvanta::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

const cv::Size kVga(640, 480);

std::string caption(const std::string& label, cv::Size size) {
  return label + " | " + std::to_string(size.width) + "x" + std::to_string(size.height) +
         " | 30FPS";
}

// What a recorded file holds: ffprobe must read it without complaint, and every decoded
// frame must carry the device's marks, but for the recorder's "No signal" pictures of a
// silence. Returns the device frame numbers in file order, those pictures left out.
std::vector<long> read_recording(const fs::path& file, int index, cv::Size size) {
  std::vector<long> numbers;
  const auto probe = test::ffprobe(file.string());
  EXPECT_TRUE(probe.has_value());
  if (!probe) return numbers;
  EXPECT_TRUE(probe->clean) << file << " is not a finished, readable file";
  EXPECT_EQ(probe->codec, "mpeg4") << file;
  EXPECT_EQ(probe->width, size.width) << file;
  EXPECT_EQ(probe->height, size.height) << file;
  const std::vector<cv::Mat> frames = test::decode_frames(file.string());
  EXPECT_EQ(static_cast<int>(frames.size()), probe->frames) << file;
  for (size_t i = 0; i < frames.size(); ++i) {
    const vcam::Marks m = vcam::read_marks(frames[i]);
    if (!m.ok && test::shows_no_signal(frames[i])) continue;
    EXPECT_TRUE(m.ok) << file << " frame " << i << " carries no readable marks";
    if (!m.ok) continue;
    EXPECT_EQ(m.index, index) << file << " frame " << i << " comes from another device";
    numbers.push_back(m.frame);
  }
  return numbers;
}

// Frames in capture order. A slot without a new frame repeats the one before, so a number may
// follow itself, never a larger one.
void expect_in_capture_order(const std::vector<long>& numbers, const std::string& what) {
  for (size_t i = 1; i < numbers.size(); ++i) {
    ASSERT_GE(numbers[i], numbers[i - 1]) << what << ": device frame " << numbers[i]
                                          << " at position " << i << " follows " << numbers[i - 1];
  }
}

// The file plays as long as the camera filmed it: 20 frames for each second of the device's
// 30 fps frame numbers. Frames are timed when the window reads them, which on a busy machine
// is late by up to a few pump ticks at either end; a file at the wrong speed is off by a third.
void expect_real_time(const std::vector<long>& numbers, const std::string& what) {
  if (numbers.size() < 2) return;
  const double filmed = (numbers.back() - numbers.front()) / 30.0;
  const double played = static_cast<double>(numbers.size() - 1) / 20.0;
  EXPECT_NEAR(played, filmed, 0.25 + 0.05 * filmed)
      << what << ": " << numbers.size() << " frames for device frames " << numbers.front() << " to "
      << numbers.back();
}

class OrvantaEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = Tools::missing();
    if (!missing.empty()) {
      GTEST_SKIP() << "end-to-end tests need " << missing
                   << "; scripts/install-deps.sh installs them";
    }
    x_ = std::make_unique<XServer>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
  }

  // Starts the program and waits until its window shows `n` pictures whose marks read, of
  // cameras of `sizes` in grid order (640x480 for those it leaves out).
  void start(const std::string& cameras, size_t n, const std::vector<cv::Size>& sizes = {}) {
    app_ = std::make_unique<Orvanta>(*x_, dir_.path(), cameras, app_env_);
    ASSERT_TRUE(app_->wait_for_window()) << "no window titled Orvanta\n" << app_->log();
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      shot_ = app_->screenshot();
      pictures_ = find_pictures(shot_);
      size_t readable = 0;
      for (size_t i = 0; i < pictures_.size(); ++i) {
        readable += marks(pictures_[i], i < sizes.size() ? sizes[i] : kVga).ok ? 1 : 0;
      }
      if (pictures_.size() == n && readable == n) return;
      ASSERT_LT(std::chrono::steady_clock::now(), end)
          << "expected " << n << " live pictures, found " << pictures_.size() << " areas, "
          << readable << " with readable marks\n"
          << app_->log();
      std::this_thread::sleep_for(300ms);
    }
  }

  vcam::Marks marks(const cv::Rect& picture, cv::Size size = kVga) const {
    return vcam::read_marks(camera_frame(shot_, picture, size));
  }

  // The marks of a picture under the dark veil of an unplugged tile (black at 170 of 255,
  // which leaves a third of its light), brought back to full light; none where there is no
  // veil, whose white cells would come out too light to read as marks.
  vcam::Marks veiled_marks(const cv::Rect& picture) const {
    cv::Mat frame = camera_frame(shot_, picture, kVga);
    if (vcam::read_marks(frame).ok) return {};
    frame.convertTo(frame, -1, 3.0);
    return vcam::read_marks(frame);
  }

  // Waits until the picture of tile `place` is veiled, as an unplugged camera's is.
  void wait_for_veil(size_t place) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      refresh_shot();
      if (pictures_.size() > place && veiled_marks(pictures_[place]).ok) return;
      ASSERT_LT(std::chrono::steady_clock::now(), end)
          << "the unplugged camera's picture is not veiled\n"
          << app_->log();
      std::this_thread::sleep_for(200ms);
    }
  }

  void refresh_shot() {
    shot_ = app_->screenshot();
    pictures_ = find_pictures(shot_);
  }

  fs::path recordings() const { return dir_.path() / "recordings"; }

  // Waits until each of `devices` has a recording file (files appear with their first frame).
  void wait_for_files(const std::vector<int>& devices) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    for (;;) {
      size_t have = 0;
      for (int d : devices) have += recordings_of(recordings(), d).empty() ? 0 : 1;
      if (have == devices.size()) return;
      ASSERT_LT(std::chrono::steady_clock::now(), end)
          << "recording did not start: " << have << " of " << devices.size()
          << " cameras have a file\n"
          << app_->log();
      std::this_thread::sleep_for(100ms);
    }
  }

  // Waits until every file of `devices` is finished, as ffprobe sees it.
  void wait_until_finished(const std::vector<int>& devices,
                           std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      bool all = true;
      for (int d : devices) {
        for (const fs::path& f : recordings_of(recordings(), d)) {
          const auto probe = test::ffprobe(f.string());
          all = all && probe && probe->clean;
        }
      }
      if (all || std::chrono::steady_clock::now() > end) return;
      std::this_thread::sleep_for(200ms);
    }
  }

  TempDir dir_;
  std::map<std::string, std::string> app_env_;  // more environment for the program
  std::unique_ptr<XServer> x_;
  std::unique_ptr<Orvanta> app_;
  cv::Mat shot_;
  std::vector<cv::Rect> pictures_;
};

TEST_F(OrvantaEndToEnd, GridShowsEveryCameraLiveWithItsCaption) {
  ASSERT_NO_FATAL_FAILURE(start("0,1,2,3", 4));
  // Grid order is discovery order: device i sits in cell i, row by row.
  std::vector<long> first_frames;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("tile " + std::to_string(i));
    const vcam::Marks m = marks(pictures_[i]);
    EXPECT_EQ(m.index, i) << "the tile shows another device's picture";
    first_frames.push_back(m.frame);
    const double own =
        caption_score(shot_, pictures_[i], kVga, caption("Cam " + std::to_string(i), kVga));
    EXPECT_GE(own, 0.9) << "the caption is not burned into the picture's top left";
    for (int other = 0; other < 8; ++other) {
      if (other == i) continue;
      EXPECT_GE(
          caption_agreement(shot_, pictures_[i], kVga, caption("Cam " + std::to_string(i), kVga),
                            caption("Cam " + std::to_string(other), kVga)),
          0.9)
          << "the caption reads as well as Cam " << other;
    }
    EXPECT_FALSE(status_line_has_text(shot_, pictures_[i])) << "a healthy tile reports trouble";
  }
  std::this_thread::sleep_for(800ms);
  refresh_shot();
  ASSERT_EQ(pictures_.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const vcam::Marks m = marks(pictures_[i]);
    ASSERT_TRUE(m.ok) << "tile " << i;
    EXPECT_GT(m.frame, first_frames[i]) << "tile " << i << " is not live";
  }
}

TEST_F(OrvantaEndToEnd, RecordButtonRecordsEveryCameraInOrder) {
  ASSERT_NO_FATAL_FAILURE(start("0,1,2,3", 4));
  ASSERT_TRUE(app_->click_record_button()) << "no record button found on the screen";
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 1, 2, 3}));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(app_->click_record_button());
  wait_until_finished({0, 1, 2, 3});
  EXPECT_FALSE(app_->process().wait(0ms).has_value()) << "the program ended\n" << app_->log();

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("camera " + std::to_string(i));
    const auto files = recordings_of(recordings(), i);
    ASSERT_EQ(files.size(), 1u) << "one session of seconds is one chunk";
    const std::vector<long> numbers = read_recording(files[0], i, kVga);
    // Three seconds of a 30 fps camera: a program that records at all gets a handful.
    EXPECT_GE(numbers.size(), 5u);
    expect_in_capture_order(numbers, files[0].filename().string());
    expect_real_time(numbers, files[0].filename().string());
  }
  // A stopped recording stays stopped: nothing is written after the second click.
  const auto before = fs::file_size(recordings_of(recordings(), 0)[0]);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(fs::file_size(recordings_of(recordings(), 0)[0]), before);
}

TEST_F(OrvantaEndToEnd, TerminationSignalsFinishEveryFile) {
  ASSERT_NO_FATAL_FAILURE(start("0,1,2,3", 4));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 1, 2, 3}));
  std::this_thread::sleep_for(2s);
  app_->process().signal(SIGTERM);
  const auto status = app_->process().wait(20s);
  ASSERT_TRUE(status.has_value()) << "still running 20 s after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << app_->log();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << app_->log();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("camera " + std::to_string(i));
    const auto files = recordings_of(recordings(), i);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<long> numbers = read_recording(files[0], i, kVga);
    EXPECT_GE(numbers.size(), 10u);
    expect_in_capture_order(numbers, files[0].filename().string());
  }
}

// --headless --record: no window and no display at all; the cameras record at once, and
// SIGTERM ends the program with every file finished as plain MP4, said on standard error.
TEST_F(OrvantaEndToEnd, HeadlessRecordsWithoutADisplayUntilSigterm) {
  const fs::path log = dir_.path() / "headless.log";
  // The settings apply as in the window: the time goes into every frame.
  test::write_text(dir_.path() / "settings.json", R"({"burn_timestamp": true})");
  Child app({ORVANTA_EXECUTABLE, "--headless", "--record"},
            {{"DISPLAY", ""},
             {"WAYLAND_DISPLAY", ""},
             {"QT_QPA_PLATFORM", "xcb"},  // overruled: no platform may need a display
             {"LD_PRELOAD", VCAM_LIBRARY},
             {"ORVANTA_VCAM", "0,1"},
             {"ORVANTA_VCAM_CONTROL", (dir_.path() / "vcam-control").string()}},
            dir_.path(), log);
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (recordings_of(recordings(), 0).empty() || recordings_of(recordings(), 1).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "no recording\n" << test::read_text(log);
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(2s);
  app.signal(SIGTERM);
  const auto status = app.wait(20s);
  ASSERT_TRUE(status.has_value()) << "still running 20 s after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << test::read_text(log);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << test::read_text(log);
  const std::string said = test::read_text(log);
  EXPECT_NE(said.find("Orvanta: Found 2 cameras"), std::string::npos) << said;
  EXPECT_NE(said.find("Orvanta: Recording into " + recordings().string() + ": Recording..."),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Orvanta: stopped, every file finished"), std::string::npos) << said;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("camera " + std::to_string(i));
    const auto files = recordings_of(recordings(), i);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(said.find("Orvanta: finished " + files[0].filename().string()), std::string::npos)
        << said;
    if (const auto probe = test::ffprobe(files[0].string())) {
      EXPECT_TRUE(probe->clean);
    }
    const std::vector<long> numbers = read_recording(files[0], i, kVga);
    EXPECT_GE(numbers.size(), 20u);
    expect_in_capture_order(numbers, files[0].filename().string());
    // White letters at the top right, where the virtual camera's colours have none.
    const std::vector<cv::Mat> frames = test::decode_frames(files[0].string());
    ASSERT_FALSE(frames.empty());
    const cv::Mat corner = frames.back()(cv::Rect(kVga.width - 200, 0, 200, 30));
    cv::Mat white;
    cv::inRange(corner, cv::Scalar::all(200), cv::Scalar::all(255), white);
    EXPECT_GT(cv::countNonZero(white), 40) << "no time at the top right";
  }
}

// Two virtual cameras whose scenes stand still, the time burned in, recorded headless in
// Central Europe; one camera's scene moves for a known stretch. `orvanta --activity`, without
// a display, finds that stretch on that camera and nothing else, and a range around it finds
// it again; so it does asked from other time zones, and `--export` there of the stretch it
// printed exports it.
TEST_F(OrvantaEndToEnd, ActivityFindsTheStretchInWhichASceneMoved) {
  const fs::path log = dir_.path() / "headless.log";
  const fs::path control = dir_.path() / "vcam-control";
  fs::create_directories(control);
  for (int i = 0; i < 2; ++i)
    test::write_text(control / ("video" + std::to_string(i) + ".still"), "");
  test::write_text(dir_.path() / "settings.json", R"({"burn_timestamp": true})");
  const auto wall_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::int64_t moved_from = 0, moved_to = 0;
  const test::ScopedTimeZone recorded_in(test::CENTRAL_EUROPE);
  {
    Child app({ORVANTA_EXECUTABLE, "--headless", "--record"},
              {{"TZ", test::CENTRAL_EUROPE},
               {"DISPLAY", ""},
               {"WAYLAND_DISPLAY", ""},
               {"LD_PRELOAD", VCAM_LIBRARY},
               {"ORVANTA_VCAM", "0,1"},
               {"ORVANTA_VCAM_CONTROL", control.string()}},
              dir_.path(), log);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (recordings_of(recordings(), 0).empty() || recordings_of(recordings(), 1).empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no recording\n" << test::read_text(log);
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(3s);
    fs::remove(control / "video0.still");
    moved_from = wall_ms();
    std::this_thread::sleep_for(4s);
    test::write_text(control / "video0.still", "");
    moved_to = wall_ms();
    std::this_thread::sleep_for(5s);
    app.signal(SIGTERM);
    const auto status = app.wait(20s);
    ASSERT_TRUE(status.has_value()) << "still running 20 s after SIGTERM";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << test::read_text(log);
  }
  for (int i = 0; i < 2; ++i)
    for (const fs::path& file : recordings_of(recordings(), i))
      EXPECT_TRUE(fs::exists(activity_file_name(file.string()))) << file << " has no scores";

  const auto in_zone = [&](const char* zone, const std::string& args, int* status) {
    return run("cd " + shell_quote(dir_.path().string()) + " && TZ=" + shell_quote(zone) +
                   " DISPLAY= WAYLAND_DISPLAY= " + shell_quote(ORVANTA_EXECUTABLE) + " " + args +
                   " 2>&1",
               status);
  };
  const auto activity = [&](const std::string& args, int* status) {
    return in_zone(test::CENTRAL_EUROPE, "--activity " + args, status);
  };
  int status = -1;
  const std::string printed = activity("", &status);
  EXPECT_EQ(status, 0) << printed;
  std::istringstream lines(printed);
  std::string cam, start, end, peak;
  ASSERT_TRUE(std::getline(lines, cam, '\t') && std::getline(lines, start, '\t') &&
              std::getline(lines, end, '\t') && std::getline(lines, peak))
      << printed;
  EXPECT_EQ(cam, "cam0") << printed;
  const std::optional<std::int64_t> start_ms = parse_local_moment(start);
  const std::optional<std::int64_t> end_ms = parse_local_moment(end);
  ASSERT_TRUE(start_ms && end_ms) << printed;
  // The scene moves within a frame or two of the file's going; the background takes the
  // last moves in within about a second and a half after it stops.
  EXPECT_GE(*start_ms, moved_from - 300) << printed;
  EXPECT_LE(*start_ms, moved_from + 1000) << printed;
  EXPECT_GE(*end_ms, moved_to - 300) << printed;
  EXPECT_LE(*end_ms, moved_to + 3500) << printed;
  EXPECT_GT(std::stod(peak), ACTIVE_SCORE);
  std::string more;
  EXPECT_FALSE(std::getline(lines, more)) << "more than the one stretch:\n" << printed;

  // The same from a range around it; and a range that is not one.
  const std::string around = activity(
      format_local_moment(moved_from - 2000) + " " + format_local_moment(moved_to + 6000), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(around, printed);
  const std::string backwards =
      activity(format_local_moment(moved_to) + " " + format_local_moment(moved_from), &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(backwards.find("empty range"), std::string::npos) << backwards;

  // From elsewhere: the range in local time there, the same stretch at the same moments,
  // printed as local time there; the stretch as printed exports from there.
  for (const char* zone : {test::US_EAST, test::INDIA}) {
    SCOPED_TRACE(zone);
    std::string from, to;
    {
      const test::ScopedTimeZone there(zone);
      from = format_local_moment(moved_from - 2000);
      to = format_local_moment(moved_to + 6000);
    }
    const std::string elsewhere = in_zone(zone, "--activity " + from + " " + to, &status);
    EXPECT_EQ(status, 0) << elsewhere;
    std::istringstream line(elsewhere);
    std::string cam_there, start_there, end_there, peak_there;
    ASSERT_TRUE(std::getline(line, cam_there, '\t') && std::getline(line, start_there, '\t') &&
                std::getline(line, end_there, '\t') && std::getline(line, peak_there))
        << elsewhere;
    EXPECT_EQ(cam_there + peak_there, cam + peak) << elsewhere;
    EXPECT_EQ(parse_local_moment(start_there), start_ms) << elsewhere;
    EXPECT_EQ(parse_local_moment(end_there), end_ms) << elsewhere;
    EXPECT_FALSE(std::getline(line, more)) << "more than the one stretch:\n" << elsewhere;

    const fs::path out = dir_.path() / "exports" / (zone == test::US_EAST ? "ny" : "delhi");
    const std::string exported = in_zone(zone,
                                         "--export " + start_there + " " + end_there + " " +
                                             shell_quote(out.string()) + " --cameras 0",
                                         &status);
    ASSERT_EQ(status, 0) << exported;
    std::string made;  // the line that names it, among what Qt may say on standard error
    std::istringstream said(exported);
    for (std::string l; std::getline(said, l);)
      if (l.rfind(out.string(), 0) == 0) made = l;
    ASSERT_NE(made, "") << exported;
    const auto probe = test::ffprobe(made);
    ASSERT_TRUE(probe) << exported;
    // From the keyframe at or before the start, a second at most early.
    EXPECT_GE(probe->duration * 1000, static_cast<double>(*end_ms - *start_ms) - 100) << made;
    EXPECT_LE(probe->duration * 1000, static_cast<double>(*end_ms - *start_ms) + 1100) << made;
  }
}

// Recording continuously onto a small disk with a margin to keep: the oldest chunks go as
// the disk fills, free space never drops below the margin, nothing else on the disk is
// touched, and both cameras still record at the end.
TEST_F(OrvantaEndToEnd, HeadlessKeepsTheMarginOnASmallDiskWhileRecordingForMinutes) {
  test::SmallDisk disk(24'000'000);
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  const fs::path folder = disk.path() / "rec";
  fs::create_directories(folder / "cam0_20261201_080000.mp4");
  test::write_text((folder / "notes.txt").string(), "not a recording");
  test::write_text((folder / "cam0_20261201_080000.mp4" / "cam0_20261201_080000.mp4").string(),
                   "inside a folder");
  test::write_text((dir_.path() / "cam1_20261201_080000.mp4").string(), "outside");
  fs::create_symlink(dir_.path() / "cam1_20261201_080000.mp4", folder / "cam1_20261201_080000.mp4");
  test::write_text((dir_.path() / "settings.json").string(),
                   R"({"save_path": ")" + folder.string() +
                       R"(", "record_chunk_minutes": 1, "max_record_minutes": 1,
                       "record_continuously": true, "keep_free_mb": 8})");
  constexpr std::uintmax_t margin = 8'000'000;
  // The camera's recordings, without the folder and the link that only bear such names.
  const auto recorded = [&](int cam) {
    std::vector<fs::path> files = recordings_of(folder, cam);
    files.erase(std::remove_if(
                    files.begin(), files.end(),
                    [](const fs::path& f) { return !fs::is_regular_file(fs::symlink_status(f)); }),
                files.end());
    return files;
  };

  const fs::path log = dir_.path() / "headless.log";
  Child app({ORVANTA_EXECUTABLE, "--headless", "--record"},
            {{"LD_PRELOAD", VCAM_LIBRARY},
             {"ORVANTA_VCAM", "0,1"},
             {"ORVANTA_VCAM_CONTROL", (dir_.path() / "vcam-control").string()}},
            dir_.path(), log);
  // Two VGA cameras write about 7 MB a minute: the 24 MB disk holds about two minutes of
  // them beside its margin.
  std::uintmax_t lowest = fs::space(disk.path()).available;
  const auto end = std::chrono::steady_clock::now() + 150s;
  while (std::chrono::steady_clock::now() < end) {
    lowest = std::min(lowest, fs::space(disk.path()).available);
    std::this_thread::sleep_for(100ms);
  }
  const std::vector<fs::path> at_end[] = {recorded(0), recorded(1)};
  app.signal(SIGTERM);
  const auto status = app.wait(20s);
  ASSERT_TRUE(status.has_value()) << "still running 20 s after SIGTERM";
  const std::string said = test::read_text(log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << said;

  EXPECT_GE(lowest, margin) << said;
  EXPECT_NE(said.find("Orvanta: deleted cam0_"), std::string::npos) << said;
  EXPECT_NE(said.find("Orvanta: deleted cam1_"), std::string::npos) << said;
  EXPECT_NE(said.find(" to keep 8 MB free"), std::string::npos) << said;
  EXPECT_EQ(said.find("Recording failed"), std::string::npos) << said;
  EXPECT_EQ(test::read_text((folder / "notes.txt").string()), "not a recording");
  EXPECT_EQ(
      test::read_text((folder / "cam0_20261201_080000.mp4" / "cam0_20261201_080000.mp4").string()),
      "inside a folder");
  EXPECT_TRUE(fs::is_symlink(folder / "cam1_20261201_080000.mp4"));
  EXPECT_EQ(test::read_text((dir_.path() / "cam1_20261201_080000.mp4").string()), "outside");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("camera " + std::to_string(i));
    // Still recording at the end: its newest file is of the last minute, and whole.
    ASSERT_FALSE(at_end[i].empty());
    const auto files = recorded(i);
    ASSERT_FALSE(files.empty());
    EXPECT_LT(files.size(), 3u) << "the oldest were deleted";
    EXPECT_EQ(files.back(), at_end[i].back());
    const std::vector<long> numbers = read_recording(files.back(), i, kVga);
    EXPECT_GE(numbers.size(), 20u);
    expect_in_capture_order(numbers, files.back().filename().string());
  }
}

// A crash or a power cut: the files are fragmented MP4, so each one plays up to its last
// second without anything written at the end.
TEST_F(OrvantaEndToEnd, KilledProgramLeavesPlayableFilesShortOfAtMostASecond) {
  ASSERT_NO_FATAL_FAILURE(start("0,1,2,3", 4));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 1, 2, 3}));
  std::this_thread::sleep_for(3s);
  // The newest frame each tile shows is at most one pump late on what it recorded.
  refresh_shot();
  ASSERT_EQ(pictures_.size(), 4u);
  std::vector<long> shown;
  for (const cv::Rect& r : pictures_) shown.push_back(marks(r).frame);
  app_->process().signal(SIGKILL);
  const auto status = app_->process().wait(10s);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSIGNALED(*status));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("camera " + std::to_string(i));
    const auto files = recordings_of(recordings(), i);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<long> numbers = read_recording(files[0], i, kVga);
    ASSERT_FALSE(numbers.empty());
    expect_in_capture_order(numbers, files[0].filename().string());
    expect_real_time(numbers, files[0].filename().string());
    // At most a second lost: the fragment in memory (20 slots), and the slot being filled.
    EXPECT_GE(numbers.back(), shown[i] - 33)
        << "the file ends at device frame " << numbers.back() << ", the tile showed " << shown[i];
  }
}

// Waits until every file of `devices` has been rewritten as a plain MP4; true when it has.
bool wait_until_plain(const fs::path& folder, const std::vector<int>& devices) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    bool all = true;
    for (int d : devices) {
      const auto files = recordings_of(folder, d);
      all = all && !files.empty();
      for (const fs::path& f : files) {
        const Mp4Layout layout = read_mp4_layout(f.string());
        all = all && layout.readable && !layout.fragmented && layout.moov_before_mdat;
      }
    }
    if (all) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
}

TEST_F(OrvantaEndToEnd, StoppedRecordingEndsAsPlainFilesEveryPlayerSeeks) {
  ASSERT_NO_FATAL_FAILURE(start("0,1", 2));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 1}));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_TRUE(wait_until_plain(recordings(), {0, 1})) << app_->log();
  for (int i = 0; i < 2; ++i) {
    const auto files = recordings_of(recordings(), i);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<long> numbers = read_recording(files[0], i, kVga);
    ASSERT_GE(numbers.size(), 20u);
    expect_in_capture_order(numbers, files[0].filename().string());
    // The plain file plays as long as the camera filmed (slots the loaded machine dropped
    // included: the frame before them is shown for their time).
    const auto probe = test::ffprobe(files[0].string());
    ASSERT_TRUE(probe);
    const double filmed = (numbers.back() - numbers.front()) / 30.0;
    EXPECT_NEAR(probe->duration, filmed, 0.25 + 0.05 * filmed) << files[0];
    // Its timing has a line for each slot, with the number the device gave the frame shown
    // there and a timestamp that keeps the device's pace (30 fps) from frame to frame.
    const TimingTable timing = read_timing(files[0].string());
    ASSERT_EQ(timing.lines.size(), numbers.size()) << files[0];
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      const TimingSlot& line = timing.lines[k];
      EXPECT_EQ(line.sequence % (1 << 20), numbers[k]) << "slot " << k;
      EXPECT_EQ(line.repeat, k > 0 && numbers[k] == numbers[k - 1]) << "slot " << k;
      const TimingSlot& first = timing.lines.front();
      const double periods = static_cast<double>(line.monotonic_us - first.monotonic_us) / 33333.3;
      EXPECT_NEAR(periods, static_cast<double>(line.sequence - first.sequence), 0.1)
          << "slot " << k;
      EXPECT_NEAR(static_cast<double>(line.wall_us - line.monotonic_us),
                  static_cast<double>(first.wall_us - first.monotonic_us), 2000.0);
    }
    EXPECT_TRUE(timing.dropped) << "the file's last line counts its drops";
  }
  EXPECT_TRUE(fs::directory_iterator(recordings()) != fs::directory_iterator());
  // The recordings with their activity scores and timing, nothing else.
  for (const auto& entry : fs::directory_iterator(recordings())) {
    const std::string name = entry.path().filename().string();
    const std::string scored = chunk_of_side_name(name);
    EXPECT_TRUE(is_chunk_file_name(name) || (!scored.empty() && fs::exists(recordings() / scored)))
        << "left behind: " << entry.path();
  }
}

// What SIGKILL left is mended when the program starts again: the same frames, as plain files.
TEST_F(OrvantaEndToEnd, KilledRecordingIsRepairedAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(start("0,1", 2));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 1}));
  std::this_thread::sleep_for(3s);
  app_->process().signal(SIGKILL);
  ASSERT_TRUE(app_->process().wait(10s).has_value());
  std::vector<std::vector<long>> before;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("before, camera " + std::to_string(i));
    ASSERT_EQ(recordings_of(recordings(), i).size(), 1u);
    ASSERT_TRUE(read_mp4_layout(recordings_of(recordings(), i)[0].string()).fragmented);
    before.push_back(read_recording(recordings_of(recordings(), i)[0], i, kVga));
  }
  SCOPED_TRACE("after the restart");
  ASSERT_NO_FATAL_FAILURE(start("0,1", 2));
  ASSERT_TRUE(wait_until_plain(recordings(), {0, 1})) << app_->log();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(read_recording(recordings_of(recordings(), i)[0], i, kVga), before[i])
        << "camera " << i;
  }
}

// The pictures of the Review window: the colourful areas (the virtual cameras' gradient) of
// the left and the right half of the window's first row, each brought back to the cameras' size.
std::vector<vcam::Marks> review_marks(const cv::Mat& shot, const cv::Rect& window, cv::Size size) {
  std::vector<vcam::Marks> found;
  const cv::Rect area = window & cv::Rect(0, 0, shot.cols, shot.rows);
  for (int half = 0; half < 2; ++half) {
    // Less the timeline (its orange part would count as picture) and the control row.
    const cv::Rect part(area.x + half * area.width / 2, area.y, area.width / 2, area.height - 100);
    cv::Mat hsv;
    cv::cvtColor(shot(part), hsv, cv::COLOR_BGR2HSV);
    cv::Mat colourful;
    cv::inRange(hsv, cv::Scalar(0, 60, 40), cv::Scalar(180, 255, 255), colourful);
    const cv::Rect picture = cv::boundingRect(colourful);
    if (picture.area() < 100 * 75) {
      found.push_back({});
      continue;
    }
    cv::Mat frame;
    cv::resize(shot(part)(picture), frame, size, 0, 0, cv::INTER_LINEAR);
    found.push_back(vcam::read_marks(frame));
  }
  return found;
}

cv::Rect window_named(const XServer& x, const std::string& title) {
  const std::string id =
      run("DISPLAY=" + x.display() + " " + shell_quote(Tools::xdotool()) +
          " search --sync --onlyvisible --name " + shell_quote(title) + " 2>/dev/null | head -n 1");
  return window_geometry(x, id);
}

// Two virtual cameras recorded together, then reviewed in the real window with the keyboard:
// at every reviewed moment both pictures were captured together (the same distance between
// their devices' frame numbers as in the live view), and a step is one recorded frame.
TEST_F(OrvantaEndToEnd, ReviewShowsBothCamerasInStepWhileStepping) {
  const cv::Size size = kVga;
  ASSERT_NO_FATAL_FAILURE(start("0,1", 2));
  const long live_gap = marks(pictures_[1]).frame - marks(pictures_[0]).frame;
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 1}));
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_TRUE(wait_until_plain(recordings(), {0, 1}));
  ASSERT_TRUE(app_->click_recordings_button());
  const cv::Rect review = window_named(*x_, "Orvanta - Recordings");
  ASSERT_GT(review.area(), 0) << "no Review window\n" << app_->log();
  std::this_thread::sleep_for(1500ms);  // the folder is read
  // A click on the first session gives the window the keyboard (there is no window manager).
  app_->click({review.x + 100, review.y + 80});
  app_->keys("Return");
  std::this_thread::sleep_for(1500ms);
  app_->keys("Right Right Right Right Right Right Right Right Right Right");  // half a second
  std::vector<long> previous;
  for (int round = 0; round < 4; ++round) {
    std::this_thread::sleep_for(800ms);
    const std::vector<vcam::Marks> m = review_marks(app_->screenshot(), review, size);
    ASSERT_EQ(m.size(), 2u);
    if (!(m[0].ok && m[1].ok))
      cv::imwrite((dir_.path() / "review.png").string(), app_->screenshot());
    ASSERT_TRUE(m[0].ok && m[1].ok) << "round " << round << ": no readable marks";
    EXPECT_EQ(m[0].index, 0);
    EXPECT_EQ(m[1].index, 1);
    // One 50 ms slot is 1.5 frames of a 30 fps camera; the live view's two tiles were read
    // up to a pump tick apart.
    EXPECT_NEAR(m[1].frame - m[0].frame, live_gap, 3) << "round " << round;
    if (!previous.empty()) {
      // Five steps forward: 250 ms, 7.5 camera frames.
      EXPECT_NEAR(m[0].frame - previous[0], 7.5, 2.5) << "round " << round;
      EXPECT_NEAR(m[1].frame - previous[1], 7.5, 2.5) << "round " << round;
    }
    previous = {m[0].frame, m[1].frame};
    app_->keys("Right Right Right Right Right");
  }
  EXPECT_FALSE(app_->process().wait(0ms).has_value()) << "the program ended\n" << app_->log();
}

TEST_F(OrvantaEndToEnd, VanishedCameraShowsItsTroubleWhileOthersRecord) {
  ASSERT_NO_FATAL_FAILURE(start("0,1,2", 3));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 1, 2}));
  std::this_thread::sleep_for(1500ms);
  app_->control(1, "vanish");
  ASSERT_NO_FATAL_FAILURE(wait_for_veil(1));
  std::vector<std::uintmax_t> sizes;
  for (int d : {0, 2}) sizes.push_back(fs::file_size(recordings_of(recordings(), d)[0]));
  refresh_shot();
  const cv::Mat before = shot_.clone();
  const std::vector<cv::Rect> before_pictures = pictures_;
  std::this_thread::sleep_for(1500ms);
  refresh_shot();
  ASSERT_EQ(pictures_.size(), 3u);
  ASSERT_EQ(before_pictures.size(), 3u);

  EXPECT_TRUE(status_line_has_text(shot_, pictures_[1])) << "no status text under the lost camera";
  // The lost camera's tile keeps its last picture, veiled; the others go on.
  const vcam::Marks frozen_now = veiled_marks(pictures_[1]);
  shot_ = before;
  const vcam::Marks frozen_then = veiled_marks(before_pictures[1]);
  refresh_shot();
  ASSERT_EQ(pictures_.size(), 3u);
  ASSERT_TRUE(frozen_then.ok && frozen_now.ok);
  EXPECT_EQ(frozen_now.frame, frozen_then.frame);
  for (int tile : {0, 2}) {
    EXPECT_FALSE(status_line_has_text(shot_, pictures_[tile])) << "tile " << tile;
    const vcam::Marks then = vcam::read_marks(camera_frame(before, before_pictures[tile], kVga));
    EXPECT_GT(marks(pictures_[tile]).frame, then.frame) << "tile " << tile << " stopped too";
  }
  // The healthy cameras' files kept growing after the loss.
  for (size_t k = 0; k < 2; ++k) {
    const int d = k == 0 ? 0 : 2;
    EXPECT_GT(fs::file_size(recordings_of(recordings(), d)[0]), sizes[k]) << "camera " << d;
  }

  ASSERT_TRUE(app_->click_record_button());
  wait_until_finished({0, 1, 2});
  const auto lost_files = recordings_of(recordings(), 1);
  ASSERT_EQ(lost_files.size(), 1u);
  const std::vector<long> lost = read_recording(lost_files[0], 1, kVga);
  ASSERT_FALSE(lost.empty());
  expect_in_capture_order(lost, "camera 1");
  for (int d : {0, 2}) {
    SCOPED_TRACE("camera " + std::to_string(d));
    const auto files = recordings_of(recordings(), d);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<long> numbers = read_recording(files[0], d, kVga);
    ASSERT_FALSE(numbers.empty());
    expect_in_capture_order(numbers, files[0].filename().string());
    // The devices started within a second of each other; the healthy ones recorded on for
    // seconds past the loss, so their last frames lie beyond the lost one's.
    EXPECT_GT(numbers.back(), lost.back() + 10);
  }
}

long longest_jump(const std::vector<long>& numbers) {
  long jump = 0;
  for (size_t i = 1; i < numbers.size(); ++i) jump = std::max(jump, numbers[i] - numbers[i - 1]);
  return jump;
}

// Elapsed time of a process's end after a signal, or nullopt if it is still running after
// `limit`.
std::optional<std::chrono::milliseconds> time_to_end(Child& process, int sig,
                                                     std::chrono::seconds limit, int* status) {
  const auto sent = std::chrono::steady_clock::now();
  process.signal(sig);
  const auto ended = process.wait(limit);
  if (!ended) return std::nullopt;
  *status = *ended;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               sent);
}

TEST_F(OrvantaEndToEnd, StalledCameraDelaysNeitherTheWindowNorTheOtherCameras) {
  ASSERT_NO_FATAL_FAILURE(start("0,1,2,3", 4));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 1, 2, 3}));
  std::this_thread::sleep_for(1s);
  app_->control(1, "stall");
  // While camera 1 stalls, the window must keep answering. A program that waits for the
  // camera does not answer for the whole stall (4 s here); the bound leaves room for a
  // loaded machine.
  const std::optional<double> ping = app_->longest_ping_ms(4s);
  app_->clear_control(1, "stall");
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(app_->click_record_button());
  wait_until_finished({0, 1, 2, 3});
  if (ping) {
    EXPECT_LT(*ping, 1000.0) << "the window did not answer for " << *ping << " ms";
  }

  size_t healthy_frames = 0;
  for (int d : {0, 2, 3}) {
    SCOPED_TRACE("healthy camera " + std::to_string(d));
    const auto files = recordings_of(recordings(), d);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<long> numbers = read_recording(files[0], d, kVga);
    ASSERT_GE(numbers.size(), 30u);
    const size_t distinct = std::set<long>(numbers.begin(), numbers.end()).size();
    healthy_frames = healthy_frames ? std::min(healthy_frames, distinct) : distinct;
    expect_in_capture_order(numbers, files[0].filename().string());
    // The file takes 20 of the camera's 30 frames a second: a jump of two at most, and a
    // late tick may skip a few more, but never the seconds of the stall. (End-to-end tests
    // run alone, so no other test's load stretches this.)
    EXPECT_LE(longest_jump(numbers), 10) << "the healthy camera lost frames to the stall";
  }
  // The stalled camera resumed in the same file once it delivered again; its sensor clock
  // stood still during the stall, so the stall shows as seconds of distinct frames it lacks
  // (the file holds its last frame through the stall).
  const auto stalled = recordings_of(recordings(), 1);
  ASSERT_EQ(stalled.size(), 1u);
  const std::vector<long> numbers = read_recording(stalled[0], 1, kVga);
  expect_in_capture_order(numbers, "camera 1");
  const size_t distinct = std::set<long>(numbers.begin(), numbers.end()).size();
  EXPECT_LT(distinct + 60, healthy_frames) << "no stall seen in the stalled camera's file";
  EXPECT_GT(distinct, 30u) << "the stalled camera did not record before and after";
}

TEST_F(OrvantaEndToEnd, TerminationDuringAStallEndsPromptlyAndFinishesEveryFile) {
  ASSERT_NO_FATAL_FAILURE(start("0,1", 2));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 1}));
  std::this_thread::sleep_for(1s);
  app_->control(1, "stall");
  std::this_thread::sleep_for(1500ms);  // camera 1's read now waits in the driver
  int status = 0;
  const auto took = time_to_end(app_->process(), SIGTERM, 20s, &status);
  ASSERT_TRUE(took.has_value()) << "still running 20 s after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << app_->log();
  EXPECT_EQ(WEXITSTATUS(status), 0) << app_->log();
  // A read that is waited for holds the program for the driver's 10 s timeout.
  EXPECT_LT(took->count(), 2000) << "SIGTERM took " << took->count() << " ms to end the program";
  for (int d : {0, 1}) {
    SCOPED_TRACE("camera " + std::to_string(d));
    const auto files = recordings_of(recordings(), d);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<long> numbers = read_recording(files[0], d, kVga);
    EXPECT_GE(numbers.size(), 10u);
    expect_in_capture_order(numbers, files[0].filename().string());
  }
}

// Five webcams as Linux numbers them (a metadata node after each) on one USB bus with room
// for two uncompressed 640x480 streams: the others stream MJPEG, and every camera shows and
// records.
TEST_F(OrvantaEndToEnd, FiveWebcamsOnABusForTwoAllShowAndRecord) {
  x_ = std::make_unique<XServer>("1920x1600x24");  // three rows of tiles, whole
  ASSERT_TRUE(x_->ok());
  app_env_ = {{"ORVANTA_VCAM_BUS", "46000000"}};
  ASSERT_NO_FATAL_FAILURE(
      start("0:uvc,1:meta,2:uvc,3:meta,4:uvc,5:meta,6:uvc,7:meta,8:uvc,9:meta", 5));
  const std::vector<int> devices = {0, 2, 4, 6, 8};
  for (size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(marks(pictures_[i]).index, devices[i]) << "tile " << i;
  }
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files(devices));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(app_->click_record_button());
  wait_until_finished(devices);
  for (int d : devices) {
    SCOPED_TRACE("camera " + std::to_string(d));
    const auto files = recordings_of(recordings(), d);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<long> numbers = read_recording(files[0], d, kVga);
    EXPECT_GE(numbers.size(), 5u);
    expect_in_capture_order(numbers, files[0].filename().string());
  }
}

// The mode chosen for a camera (kept in the settings) is the size of its files.
TEST_F(OrvantaEndToEnd, CameraInItsFullHdMjpegModeRecordsFullHdFiles) {
  test::write_text(dir_.path() / "settings.json",
                   R"({"camera_modes": [null, "1920x1080@30 MJPG"]})");
  ASSERT_NO_FATAL_FAILURE(start("0,1:uvc", 2, {kVga, cv::Size(1920, 1080)}));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 1}));
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(app_->click_record_button());
  // The encoder works off a backlog of Full HD frames at a low priority: on a loaded machine
  // finishing the file takes a while, and a file being finished already reads as whole.
  wait_until_finished({0, 1}, 60s);
  const auto files = recordings_of(recordings(), 1);
  ASSERT_EQ(files.size(), 1u);
  const auto settle_end = std::chrono::steady_clock::now() + 60s;
  for (auto size = fs::file_size(files[0]);;) {
    std::this_thread::sleep_for(2s);
    const auto now = fs::file_size(files[0]);
    if (now == size || std::chrono::steady_clock::now() > settle_end) break;
    size = now;
  }
  const std::vector<long> numbers = read_recording(files[0], 1, cv::Size(1920, 1080));
  EXPECT_GE(numbers.size(), 5u);
  ASSERT_EQ(recordings_of(recordings(), 0).size(), 1u);
  read_recording(recordings_of(recordings(), 0)[0], 0, kVga);
}

// Refresh while a camera stalls: the search asks the devices what they are and reads no
// frame, so the window keeps answering and the stalled camera keeps its tile.
TEST_F(OrvantaEndToEnd, RefreshWithAStalledCameraKeepsTheWindowAnsweringAndTheTile) {
  ASSERT_NO_FATAL_FAILURE(start("0,1", 2));
  app_->control(1, "stall");
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(app_->click_control_button(1)) << "no Refresh Cameras button found";
  const std::optional<double> ping = app_->longest_ping_ms(3s);
  if (ping) {
    EXPECT_LT(*ping, 1000.0) << "the window did not answer for " << *ping << " ms";
  }
  app_->clear_control(1, "stall");
  // Both tiles are there and live again: the stalled camera was not dropped from the grid.
  const auto end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    refresh_shot();
    if (pictures_.size() == 2 && marks(pictures_[0]).ok && marks(pictures_[1]).ok) break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << pictures_.size() << " pictures\n"
                                                     << app_->log();
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(marks(pictures_[1]).index, 1);
}

// A camera stalled when recording starts: its first file is named after its first frame,
// seconds after its neighbour's, and the name tells the same second as the file's start tag.
TEST_F(OrvantaEndToEnd, CameraStalledAtTheStartNamesItsFileAfterItsFirstFrame) {
  ASSERT_NO_FATAL_FAILURE(start("0,1", 2));
  app_->control(1, "stall");
  std::this_thread::sleep_for(1s);  // camera 1's read now waits in the driver
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0}));
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(recordings_of(recordings(), 1).empty()) << "a file before the first frame";
  app_->clear_control(1, "stall");
  ASSERT_NO_FATAL_FAILURE(wait_for_files({1}));
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(app_->click_record_button());
  wait_until_finished({0, 1});

  const auto on_time = recordings_of(recordings(), 0);
  const auto late = recordings_of(recordings(), 1);
  ASSERT_EQ(on_time.size(), 1u);
  ASSERT_EQ(late.size(), 1u);
  const auto named = [](const fs::path& f) {
    const std::optional<ChunkName> name = parse_chunk_name(f.filename().string());
    EXPECT_TRUE(name) << f;
    return name ? name->start_ms : 0;
  };
  const RecordingFile a = probe_recording(on_time[0].string());
  const RecordingFile b = probe_recording(late[0].string());
  ASSERT_TRUE(a.exact_start && b.exact_start);
  EXPECT_GE(b.start_ms - a.start_ms, 3500) << "the stall did not delay the first frame";
  EXPECT_GE(named(late[0]) - named(on_time[0]), 3000)
      << late[0].filename() << " is named after the session's start";
  EXPECT_EQ(named(late[0]) / 1000, b.start_ms / 1000)
      << late[0].filename() << " begins at " << b.start_ms % 60000 << " ms into its minute";
  EXPECT_GT(read_recording(late[0], 1, kVga).size(), 10u);
}

TEST_F(OrvantaEndToEnd, UnpluggedCameraThatComesBackResumesItsPictureAndRecording) {
  ASSERT_NO_FATAL_FAILURE(start("0,1", 2));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 1}));
  std::this_thread::sleep_for(1s);
  app_->control(1, "vanish");
  ASSERT_NO_FATAL_FAILURE(wait_for_veil(1));
  ASSERT_EQ(pictures_.size(), 2u);
  EXPECT_TRUE(status_line_has_text(shot_, pictures_[1])) << "no status text under the lost camera";
  const vcam::Marks lost = veiled_marks(pictures_[1]);
  ASSERT_TRUE(lost.ok);

  app_->clear_control(1, "vanish");  // plugged in again, same index
  const auto end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    refresh_shot();
    if (pictures_.size() == 2 && marks(pictures_[1]).ok && marks(pictures_[1]).frame > lost.frame)
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the camera's picture did not come back\n"
                                                     << app_->log();
    std::this_thread::sleep_for(300ms);
  }
  // That the camera's failure text goes with the picture's return is pinned by the tile's
  // tests: here the line may rightly show frames the encoder dropped on a loaded machine.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(app_->click_record_button());
  wait_until_finished({0, 1});

  const auto files = recordings_of(recordings(), 1);
  ASSERT_EQ(files.size(), 1u) << "the session's chunk goes on in the same file";
  const std::vector<long> numbers = read_recording(files[0], 1, kVga);
  ASSERT_FALSE(numbers.empty());
  expect_in_capture_order(numbers, "camera 1");
  EXPECT_GT(numbers.back(), lost.frame + 15) << "nothing was recorded after the camera came back";
}

// A camera unplugged between the search and the opening of its tile keeps its place in the
// grid, says why it shows nothing, and shows its picture once plugged in again, without a
// Refresh; the cameras after it keep their places.
TEST_F(OrvantaEndToEnd, CameraGoneBeforeItsTileOpensKeepsItsPlaceAndComesBack) {
  fs::create_directories(dir_.path() / "vcam-control");
  // The device goes as the search lets go of it, just before its tile opens it.
  std::ofstream(dir_.path() / "vcam-control" / "video1.vanish_at_close") << "";
  app_ = std::make_unique<Orvanta>(*x_, dir_.path(), "0,1,2");
  ASSERT_TRUE(app_->wait_for_window()) << "no window titled Orvanta\n" << app_->log();
  ASSERT_TRUE(fs::exists(dir_.path() / "vcam-control" / "video1.vanish"))
      << "the search did not look at the camera before it went";
  const auto shows = [&](size_t place, int device) {
    const vcam::Marks m = marks(pictures_[place]);
    return m.ok && m.index == device;
  };
  auto end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    refresh_shot();
    if (pictures_.size() == 3 && shows(0, 0) && shows(2, 2) && !marks(pictures_[1]).ok &&
        status_line_has_text(shot_, pictures_[1]))
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), end)
        << "expected cameras 0 and 2 live in the first and third places, the second place "
           "holding the camera that is gone with its status text; found "
        << pictures_.size() << " picture areas\n"
        << app_->log();
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(pictures_[0].y, pictures_[1].y) << "the gone camera's place is beside the first";
  EXPECT_GT(pictures_[2].y, pictures_[0].y) << "the third camera starts the second row";
  cv::imwrite((dir_.path() / "gone.png").string(), shot_);

  app_->clear_control(1, "vanish");  // plugged in again
  end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    refresh_shot();
    if (pictures_.size() == 3 && shows(0, 0) && shows(1, 1) && shows(2, 2)) break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the camera's picture did not come back\n"
                                                     << app_->log();
    std::this_thread::sleep_for(300ms);
  }
}

struct SettingsCase {
  const char* name;
  const char* content;
  const char* label0;  // the caption expected on each tile
  const char* label1;
};
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsAtStart : public OrvantaEndToEnd,
                        public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsAtStart, CaptionsComeFromTheFileOrTheDefaults) {
  const SettingsCase& c = GetParam();
  const fs::path file = dir_.path() / "settings.json";
  test::write_text(file, c.content);
  ASSERT_NO_FATAL_FAILURE(start("0,1", 2));
  const char* expected[] = {c.label0, c.label1};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("tile " + std::to_string(i));
    EXPECT_EQ(marks(pictures_[i]).index, i);
    const double own = caption_score(shot_, pictures_[i], kVga, caption(expected[i], kVga));
    EXPECT_GE(own, 0.9) << "caption " << expected[i] << " not seen";
    // Told apart from the caption that the other source of labels would give.
    for (const std::string& other : {"Cam " + std::to_string(i), std::string("Door")}) {
      if (other == expected[i]) continue;
      EXPECT_GE(caption_agreement(shot_, pictures_[i], kVga, caption(expected[i], kVga),
                                  caption(other, kVga)),
                0.9)
          << "the caption reads as well as " << other;
    }
  }
  EXPECT_EQ(test::read_text(file), c.content) << "loading must leave the file as it was";
  app_->process().signal(SIGTERM);
  const auto status = app_->process().wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app_->log();
  // The window keeps its place as it closes: that save replaces even a broken file, whole.
  EXPECT_TRUE(window_geometry_from_settings(load_settings(file)).has_value())
      << test::read_text(file);
}

const SettingsCase kSettingsCases[] = {
    {"BrokenJson", "{ \"camera_labels\": [\"Door\", ", "Cam 0", "Cam 1"},
    {"TopLevelList", "[\"Door\", \"Yard\"]", "Cam 0", "Cam 1"},
    {"LabelsSet", "{\"camera_labels\": [\"Door\", \"\"]}", "Door", "Cam 1"},
};

INSTANTIATE_TEST_SUITE_P(Files, SettingsAtStart, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvanta::e2e

namespace orvanta::e2e {
namespace {

// Linux may number the cameras differently after a reboot or a replug: each camera keeps its
// caption, burned into its picture and its files, by the port it is plugged into.
TEST_F(OrvantaEndToEnd, CaptionsFollowTheirPortsAfterTheNumbersSwap) {
  const std::string settings = R"({"camera_labels": ["Front door", "Garden"],
  "camera_ids": ["usb-0000:00:14.0-1", "usb-0000:00:14.0-2"]})";
  std::ofstream(dir_.path() / "settings.json") << settings;
  fs::create_directories(dir_.path() / "vcam-control");
  std::ofstream(dir_.path() / "vcam-control" / "video0.bus_info") << "usb-0000:00:14.0-2\n";
  std::ofstream(dir_.path() / "vcam-control" / "video2.bus_info") << "usb-0000:00:14.0-1\n";
  ASSERT_NO_FATAL_FAILURE(start("0,2", 2));
  EXPECT_EQ(marks(pictures_[0]).index, 2) << "the first place is the first port's camera";
  EXPECT_EQ(marks(pictures_[1]).index, 0);
  EXPECT_GE(caption_agreement(shot_, pictures_[0], kVga, caption("Front door", kVga),
                              caption("Garden", kVga)),
            0.9);
  EXPECT_GE(caption_agreement(shot_, pictures_[1], kVga, caption("Garden", kVga),
                              caption("Front door", kVga)),
            0.9);

  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 2}));
  ASSERT_TRUE(app_->click_record_button());
  wait_until_finished({0, 2});
  const RecordingFile front = probe_recording(recordings_of(recordings(), 2).at(0).string());
  EXPECT_EQ(front.camera_id, "usb-0000:00:14.0-1");
  EXPECT_EQ(front.camera_name, "Orvanta Virtual Camera 2");
  std::stringstream kept;
  kept << std::ifstream(dir_.path() / "settings.json").rdbuf();
  EXPECT_EQ(kept.str(), settings) << "loading alone never rewrites the settings";
}

// Cameras plugged in while recording appear and record within 2 s, without a Refresh; one
// unplugged keeps its tile and comes back on it, recording, at whatever number it gets.
TEST_F(OrvantaEndToEnd, PluggedInCamerasRecordAndAReturningOneTakesItsOwnTile) {
  std::ofstream(dir_.path() / "settings.json") << R"({"camera_labels": ["Front door", "Garden"]})";
  const fs::path control = dir_.path() / "vcam-control";
  fs::create_directories(control);
  for (const auto& [device, bus] :
       {std::pair{0, "usb-1"}, {2, "usb-2"}, {4, "usb-1"}, {6, "usb-3"}})
    std::ofstream(control / ("video" + std::to_string(device) + ".bus_info")) << bus;
  // Numbers 4 and 6 are not plugged in yet.
  for (int device : {4, 6}) std::ofstream(control / ("video" + std::to_string(device) + ".vanish"));
  ASSERT_NO_FATAL_FAILURE(start("0,1:meta,2,4,6", 2));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 2}));

  // A new camera: its own tile, recording.
  app_->clear_control(6, "vanish");
  auto plugged = std::chrono::steady_clock::now();
  for (;;) {
    refresh_shot();
    if (pictures_.size() == 3 && marks(pictures_[2]).ok && marks(pictures_[2]).index == 6) break;
    ASSERT_LT(std::chrono::steady_clock::now(), plugged + 5s)
        << "the camera plugged in did not appear\n"
        << app_->log();
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_NO_FATAL_FAILURE(wait_for_files({6}));

  // The first camera goes and comes back at number 4: on its own tile, with its caption.
  app_->control(0, "vanish");
  std::this_thread::sleep_for(2s);
  app_->clear_control(4, "vanish");
  plugged = std::chrono::steady_clock::now();
  for (;;) {
    refresh_shot();
    if (pictures_.size() == 3 && marks(pictures_[0]).ok && marks(pictures_[0]).index == 4) break;
    ASSERT_LT(std::chrono::steady_clock::now(), plugged + 5s)
        << "the camera did not come back on its tile\n"
        << app_->log();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GE(caption_agreement(shot_, pictures_[0], kVga, caption("Front door", kVga),
                              caption("Cam 4", kVga)),
            0.9);
  ASSERT_NO_FATAL_FAILURE(wait_for_files({4}));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(app_->click_record_button());
  wait_until_finished({0, 2, 4, 6});
  for (int device : {4, 6}) {
    const auto files = recordings_of(recordings(), device);
    ASSERT_FALSE(files.empty()) << device;
    EXPECT_FALSE(read_recording(files.back(), device, kVga).empty()) << device;
  }
  EXPECT_EQ(probe_recording(recordings_of(recordings(), 4).at(0).string()).camera_id, "usb-1");
}

// Refresh while recording finishes the files at the click and goes on recording every
// camera it finds, each in new files.
TEST_F(OrvantaEndToEnd, RefreshWhileRecordingGoesOnRecordingInNewFiles) {
  ASSERT_NO_FATAL_FAILURE(start("0,2", 2));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0, 2}));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(app_->click_control_button(1));  // Refresh Cameras
  const auto end = std::chrono::steady_clock::now() + 15s;
  for (;;) {
    if (recordings_of(recordings(), 0).size() == 2 && recordings_of(recordings(), 2).size() == 2)
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "no new files after the refresh\n"
                                                     << app_->log();
    std::this_thread::sleep_for(200ms);
  }
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(app_->click_record_button());
  wait_until_finished({0, 2});
  for (int device : {0, 2}) {
    SCOPED_TRACE("camera " + std::to_string(device));
    const auto files = recordings_of(recordings(), device);
    ASSERT_EQ(files.size(), 2u);
    const std::vector<long> before = read_recording(files[0], device, kVga);
    const std::vector<long> after = read_recording(files[1], device, kVga);
    ASSERT_FALSE(before.empty());
    ASSERT_GT(after.size(), 10u);
    expect_in_capture_order(after, files[1].filename().string());
    EXPECT_GT(after.front(), before.back()) << "the new file goes on after the old one ended";
  }
}

// The kernel gives a camera plugged back a new number while its old node is still open, so
// the camera shows up at the new number within a moment of going. Moved back and forth so,
// it stays one camera: one tile with its caption, and files that name it alike.
TEST_F(OrvantaEndToEnd, CameraRepluggedAtAnotherNumberWithinATenthOfASecondStaysOneCamera) {
  std::ofstream(dir_.path() / "settings.json") << R"({"camera_labels": ["Front door"]})";
  const fs::path control = dir_.path() / "vcam-control";
  fs::create_directories(control);
  for (int device : {0, 4})
    std::ofstream(control / ("video" + std::to_string(device) + ".bus_info")) << "usb-C";
  std::ofstream(control / "video4.vanish");
  ASSERT_NO_FATAL_FAILURE(start("0,4", 1));
  ASSERT_TRUE(app_->click_record_button());
  ASSERT_NO_FATAL_FAILURE(wait_for_files({0}));
  int at = 0;
  // The window looks for cameras every 2 s; the moves begin at seven points of that period,
  // so that some come while its tile still holds the old node.
  for (int move = 0; move < 7; ++move) {
    const int to = at == 0 ? 4 : 0;
    std::this_thread::sleep_for(300ms * move);
    app_->control(at, "vanish");
    std::this_thread::sleep_for(100ms);
    app_->clear_control(to, "vanish");
    const auto moved = std::chrono::steady_clock::now();
    for (;;) {
      refresh_shot();
      ASSERT_LE(pictures_.size(), 1u) << "move " << move << ": a second tile\n" << app_->log();
      if (pictures_.size() == 1 && marks(pictures_[0]).ok && marks(pictures_[0]).index == to) break;
      ASSERT_LT(std::chrono::steady_clock::now(), moved + 8s)
          << "move " << move << ": the camera did not come back on its tile\n"
          << app_->log();
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_GE(caption_agreement(shot_, pictures_[0], kVga, caption("Front door", kVga),
                                caption("Cam " + std::to_string(to), kVga)),
              0.9)
        << "move " << move;
    at = to;
  }
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(app_->click_record_button());
  wait_until_finished({0, 4});
  for (int device : {0, 4}) {
    const auto files = recordings_of(recordings(), device);
    EXPECT_EQ(files.size(), 4u) << "camera " << device;
    for (const fs::path& file : files)
      EXPECT_EQ(probe_recording(file.string()).camera_id, "usb-C") << file;
  }
}

// In dim light a webcam with auto exposure priority halves its frame rate; the program turns
// that off unless the user turned it on, so a 20 fps file holds 20 pictures a second.
TEST_F(OrvantaEndToEnd, DimLightKeepsTheRecordingsPicturesUnlessTheUserAllowsTheDrop) {
  const fs::path control = dir_.path() / "vcam-control";
  fs::create_directories(control);
  std::ofstream(control / "video0.dim") << "";
  const auto pictures_a_second = [&](const std::string& settings) {
    std::ofstream(dir_.path() / "settings.json") << settings;
    fs::remove_all(recordings());
    start("0", 1);
    if (HasFatalFailure()) return 0.0;
    EXPECT_TRUE(app_->click_record_button());
    wait_for_files({0});
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(app_->click_record_button());
    wait_until_finished({0});
    const auto files = recordings_of(recordings(), 0);
    EXPECT_EQ(files.size(), 1u);
    const std::vector<long> numbers =
        files.empty() ? std::vector<long>{} : read_recording(files[0], 0, kVga);
    app_->process().signal(SIGTERM);
    app_->process().wait(20s);
    app_.reset();
    const std::set<long> distinct(numbers.begin(), numbers.end());
    return numbers.empty() ? 0.0 : distinct.size() * 20.0 / numbers.size();
  };
  EXPECT_GE(pictures_a_second("{}"), 17.0);
  EXPECT_LE(pictures_a_second(R"({"camera_controls": {"platform:orvanta-vcam-0":
                                   {"exposure_dynamic_framerate": 1}}})"),
            16.0);
}

// Start-up that fails inside the toolkit (no usable display platform) is reported like any
// other start-up failure.
TEST(StartupFailure, PlatformThatCannotStartIsReportedThenPromptsAndExitsWithOne) {
  TempDir dir;
  const std::string in_dir = "cd " + shell_quote(dir.str()) + " && ";
  const std::string orvanta = "env QT_QPA_PLATFORM=nosuchplatform " +
                              shell_quote(ORVANTA_EXECUTABLE) + " >out.txt 2>err.txt";
  run(in_dir + "{ printf '\\n' | " + orvanta + "; echo $? >rc.txt; }");
  EXPECT_EQ(test::read_text(dir.path() / "rc.txt"), "1\n");
  EXPECT_EQ(test::read_text(dir.path() / "out.txt"), "Press Enter to exit");
  const std::string err = test::read_text(dir.path() / "err.txt");
  EXPECT_NE(err.find("could not start"), std::string::npos) << err;
  EXPECT_NE(err.find("creating the application"), std::string::npos) << err;
}

}  // namespace
}  // namespace orvanta::e2e
