// SPDX-License-Identifier: GPL-2.0-or-later
// `orvanta --timing --flashes`: the sudden brightenings of a picture as a table over luma
// series, their offsets against camera 0's, and two cameras recorded through the real
// recorder on the fake clock whose pictures go bright at a known frame, a known time apart.

#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "chunk_files/chunk_names.h"
#include "chunk_files/local_moment.h"
#include "chunk_files/timing_file.h"
#include "headless/timing_flashes.h"
#include "recorder/recorder.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// A series of `frames` pictures of four cells at `level`, with `changes` applied.
struct Change {
  std::size_t frame;
  std::vector<float> cells;  // from this frame on
};
std::vector<LumaCells> series_of(std::size_t frames, float level,
                                 const std::vector<Change>& changes) {
  std::vector<LumaCells> series(frames, LumaCells(4, level));
  for (const Change& change : changes)
    for (std::size_t i = change.frame; i < frames; ++i) series[i] = change.cells;
  return series;
}

TEST(FindFlashes, FindsWhereMostOfThePictureJumps) {
  const std::vector<float> dark(4, 30), bright(4, 200);
  const struct {
    const char* name;
    std::vector<LumaCells> series;
    std::vector<std::size_t> flashes;
  } cases[] = {
      {"steady", series_of(20, 30, {}), {}},
      {"a flash of one frame", series_of(20, 30, {{5, bright}, {6, dark}}), {5}},
      {"a light left on counts once", series_of(20, 30, {{5, bright}}), {5}},
      {"two flashes",
       series_of(30, 30, {{5, bright}, {7, dark}, {15, bright}, {16, dark}}),
       {5, 15}},
      // Three of four cells: more than most of the picture.
      {"three quarters", series_of(20, 30, {{5, {200, 200, 200, 30}}}), {5}},
      {"half the picture", series_of(20, 30, {{5, {200, 200, 30, 30}}}), {}},
      {"a jump under the threshold", series_of(20, 30, {{5, std::vector<float>(4, 65)}}), {}},
      // Dawn: each frame a little brighter than those before.
      {"a slow brightening",
       [] {
         std::vector<LumaCells> s;
         for (int i = 0; i < 40; ++i) s.emplace_back(4, 20.0F + 5.0F * static_cast<float>(i));
         return s;
       }(),
       {}},
      // A rolling shutter: half the picture in one frame, the rest in the next.
      {"over two frames", series_of(20, 30, {{5, {200, 200, 30, 30}}, {6, bright}}), {6}},
      {"darkening", series_of(20, 200, {{5, dark}}), {}},
      {"in the first frame there is nothing before", series_of(10, 200, {}), {}},
      {"in the second", series_of(10, 30, {{1, bright}}), {1}},
      // A break (a new recording): the bright frame after it has no frame before.
      {"after a break", series_of(10, 30, {{4, {}}, {5, bright}}), {}},
      {"a break then a flash", series_of(12, 30, {{4, {}}, {5, dark}, {8, bright}}), {8}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_flashes(c.series), c.flashes) << c.name;
}

TEST(MatchFlashes, OffsetsFromTheLowestCamerasNearestFlash) {
  const auto flash = [](int camera, std::int64_t ms, std::int64_t mono_shift_us = 0) {
    Flash f;
    f.camera = camera;
    f.wall_us = 1'797'326'100'000'000 + ms * 1000;
    f.monotonic_us = 4'000'000'000 + ms * 1000 + mono_shift_us;
    return f;
  };
  const struct {
    const char* name;
    std::vector<Flash> flashes;
    std::vector<std::optional<double>> offsets;  // in the order of time
  } cases[] = {
      {"one event", {flash(1, 1012), flash(0, 1000)}, {0.0, 12.0}},
      // The offset comes from the monotonic stamps, the nearest from the wall clock.
      {"monotonic", {flash(0, 1000), flash(1, 1012, 250)}, {0.0, 12.25}},
      {"the nearest of two", {flash(0, 1000), flash(0, 3000), flash(2, 2900)}, {0.0, -100.0, 0.0}},
      {"none near", {flash(0, 1000), flash(1, 2500)}, {0.0, std::nullopt}},
      {"camera 0 saw none", {flash(2, 1004), flash(1, 1000)}, {0.0, 4.0}},
  };
  for (const auto& c : cases) {
    std::vector<Flash> flashes = c.flashes;
    match_flashes(flashes);
    ASSERT_EQ(flashes.size(), c.offsets.size()) << c.name;
    for (std::size_t i = 0; i < flashes.size(); ++i) {
      EXPECT_EQ(flashes[i].offset_ms.has_value(), c.offsets[i].has_value()) << c.name << " " << i;
      if (flashes[i].offset_ms && c.offsets[i]) {
        EXPECT_NEAR(*flashes[i].offset_ms, *c.offsets[i], 1e-9) << c.name << " " << i;
      }
    }
  }
}

// A room at 20 fps seen by two cameras, camera 1's frames taken 25 ms after camera 0's; an LED
// lights the room from frame 40 to 42 for both; at frame 120 a flash only camera 0 sees.
class FlashesCommand : public ::testing::Test {
 protected:
  test::ScopedTimeZone zone_{test::CENTRAL_EUROPE};

  static cv::Mat room(int frame, bool lit) {
    cv::Mat picture(test::kSmall, CV_8UC3,
                    lit ? cv::Scalar(215, 220, 225) : cv::Scalar(40, 45, 50));
    // Something moving, so the frames differ as a camera's do.
    cv::circle(picture, {20 + frame % 120, 60}, 8, cv::Scalar(120, 120, 120), -1);
    return picture;
  }

  void SetUp() override {
    auto clock = std::make_shared<test::FakeClock>();
    const SteadyTime s0 = clock->steady();
    const auto steady_at = [&](double seconds) {
      return s0 + std::chrono::microseconds(std::llround(seconds * 1e6));
    };
    std::vector<std::unique_ptr<CameraRecorder>> cams;
    for (int cam = 0; cam < 2; ++cam)
      cams.push_back(std::make_unique<CameraRecorder>(folder(), cam, 1, 60, "mp4v", 20.0, clock,
                                                      nullptr, nullptr, false,
                                                      cam == 0 ? "Door" : ""));
    for (auto& cam : cams) cam->start();
    for (int k = 0; k < 160; ++k) {
      for (int cam = 0; cam < 2; ++cam) {
        const double t = 0.010 + 0.025 * cam + 0.05 * k;
        clock->advance(steady_at(t) - clock->steady());
        FrameTiming timing{k, clock->steady(), clock->wall_time_of(clock->steady()), 0};
        taken_[cam].push_back(timing);
        const bool lit = (k >= 40 && k <= 42) || (cam == 0 && k == 120);
        EXPECT_TRUE(cams[static_cast<std::size_t>(cam)]->write_frame(room(k, lit), clock->steady(),
                                                                     timing));
        cams[static_cast<std::size_t>(cam)]->flush();
      }
    }
    for (auto& cam : cams) cam->end_session();
    for (auto& cam : cams) cam->stop();
  }

  std::string folder() const { return (dir_.path() / "rec").string(); }

  static std::int64_t us(SteadyTime t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  }
  static std::int64_t us(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  }

  test::TempDir dir_;
  std::vector<FrameTiming> taken_[2];
};

TEST_F(FlashesCommand, ListsEachCamerasFlashWithItsOffsetFromCameraZero) {
  const std::vector<Flash> flashes = folder_flashes(folder());
  ASSERT_EQ(flashes.size(), 3u);
  const struct {
    int camera, frame;
    std::optional<double> offset_ms;
  } expected[] = {{0, 40, 0.0}, {1, 40, 25.0}, {0, 120, 0.0}};
  for (std::size_t i = 0; i < flashes.size(); ++i) {
    SCOPED_TRACE(i);
    const Flash& flash = flashes[i];
    const FrameTiming& frame =
        taken_[expected[i].camera][static_cast<std::size_t>(expected[i].frame)];
    EXPECT_EQ(flash.camera, expected[i].camera);
    EXPECT_EQ(flash.monotonic_us, us(frame.taken_at));
    EXPECT_EQ(flash.wall_us, us(frame.taken_wall));
    ASSERT_EQ(flash.offset_ms.has_value(), expected[i].offset_ms.has_value());
    if (flash.offset_ms) {
      EXPECT_NEAR(*flash.offset_ms, *expected[i].offset_ms, 1e-9);
    }
    // The slot named is the one that shows the lit frame.
    const TimingTable table = read_timing((fs::path(folder()) / flash.file).string());
    ASSERT_LT(flash.slot, static_cast<std::int64_t>(table.lines.size()));
    EXPECT_EQ(table.lines[static_cast<std::size_t>(flash.slot)].sequence, expected[i].frame);
    EXPECT_EQ(parse_chunk_name(flash.file)->cam, expected[i].camera);
  }
  EXPECT_EQ(flashes[0].caption, "Door");

  std::ostringstream out, err;
  ASSERT_EQ(print_flashes(folder(), {}, false, out, err), 0) << err.str();
  const std::string text = out.str();
  EXPECT_EQ(text.substr(0, text.find('\n')), "camera\tcaption\tfile\tslot\ttaken\toffset_ms");
  EXPECT_NE(text.find("\ncam1\t\t" + flashes[1].file + "\t" + std::to_string(flashes[1].slot) +
                      "\t" + format_moment(flashes[1].wall_us / 1000) + "\t25.000\n"),
            std::string::npos)
      << text;
}

TEST_F(FlashesCommand, KeepsToTheRangeAndSaysNoneAsJson) {
  const std::int64_t lit_ms = us(taken_[0][120].taken_wall) / 1000;
  std::ostringstream out, err;
  ASSERT_EQ(print_flashes(folder(), {format_moment(lit_ms - 1000), format_moment(lit_ms + 1000)},
                          true, out, err),
            0)
      << err.str();
  const Flash flash = folder_flashes(folder()).back();
  EXPECT_EQ(out.str(), "{\"flashes\": [{\"camera\": 0, \"caption\": \"Door\", \"file\": \"" +
                           flash.file + "\", \"slot\": " + std::to_string(flash.slot) +
                           ", \"taken\": \"" + format_moment(lit_ms) +
                           "\", \"wall_us\": " + std::to_string(flash.wall_us) +
                           ", \"monotonic_us\": " + std::to_string(flash.monotonic_us) +
                           ", \"offset_ms\": 0.000}]}\n");
  std::ostringstream none, none_err;
  ASSERT_EQ(print_flashes(folder(), {format_moment(lit_ms + 1000)}, true, none, none_err), 0);
  EXPECT_EQ(none.str(), "{\"flashes\": []}\n");
  std::ostringstream bad, bad_err;
  EXPECT_EQ(print_flashes(folder(), {"yesterday"}, false, bad, bad_err), 2);
  EXPECT_NE(bad_err.str().find("orvanta --timing --flashes: not a time"), std::string::npos);
}

}  // namespace
}  // namespace orvanta
