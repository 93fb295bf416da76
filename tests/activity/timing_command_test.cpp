// SPDX-License-Identifier: GPL-2.0-or-later
// `orvanta --timing`: the report of recordings made through the real recorder on the fake
// clock, against what the cameras were made to do: one on time, one whose driver drops three
// frames and whose timestamps drift, one that starts late and stalls for two seconds.

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_files/local_moment.h"
#include "headless/timing_command.h"
#include "recorder/recorder.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

struct Printed {
  int status;
  std::string out, err;
};

class TimingCommand : public ::testing::Test {
 protected:
  test::ScopedTimeZone zone_{test::CENTRAL_EUROPE};

  void SetUp() override {
    auto clock = std::make_shared<test::FakeClock>();
    const SteadyTime s0 = clock->steady();
    t0_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch())
                 .count();
    // Whole µs, as the files keep them.
    const auto steady_at = [&](double seconds) {
      return s0 + std::chrono::microseconds(std::llround(seconds * 1e6));
    };
    std::vector<std::unique_ptr<CameraRecorder>> cams;
    for (int cam = 0; cam < 3; ++cam)
      cams.push_back(std::make_unique<CameraRecorder>(folder(), cam, 1, 60, "mp4v", 20.0, clock,
                                                      nullptr, nullptr, false,
                                                      cam == 0 ? "Door" : ""));
    for (auto& cam : cams) cam->start();

    struct Shot {
      double t;  // when it reaches the recorder
      int cam;
      FrameTiming timing;
    };
    std::vector<Shot> shots;
    for (int k = 0; k < 1400; ++k) {
      // On time, its timestamp at its arrival.
      shots.push_back({0.010 + 0.05 * k, 0, {k, steady_at(0.010 + 0.05 * k), {}, 0}});
      // Frames 300 to 302 lost by the driver; stamped 4 ms before they arrive, and 10 µs
      // earlier with each frame.
      if (k < 300 || k > 302) {
        const double t = 0.030 + 0.05 * k;
        shots.push_back({t, 1, {k, steady_at(t - 0.004 - 0.00001 * k), {}, k > 302 ? 3u : 0u}});
      }
      // From 5 s on, the two seconds from 40 s lost.
      const double t = 5.025 + 0.05 * k;
      if (t < 70 && (t < 40 || t >= 42))
        shots.push_back({t, 2, {k, steady_at(t), {}, t > 42 ? 40u : 0u}});
    }
    std::stable_sort(shots.begin(), shots.end(),
                     [](const Shot& a, const Shot& b) { return a.t < b.t; });
    for (Shot& shot : shots) {
      clock->advance(steady_at(shot.t) - clock->steady());
      shot.timing.taken_wall = clock->wall_time_of(shot.timing.taken_at);
      CameraRecorder& rec = *cams[static_cast<std::size_t>(shot.cam)];
      EXPECT_TRUE(rec.write_frame(test::numbered_frame(shot.timing.sequence), clock->steady(),
                                  shot.timing));
      rec.flush();
    }
    clock->advance(steady_at(70.0) - clock->steady());
    for (auto& cam : cams) cam->end_session();
    for (auto& cam : cams) cam->stop();
  }

  std::string folder() const { return (dir_.path() / "rec").string(); }

  Printed print(const std::vector<std::string>& range, bool json) {
    std::ostringstream out, err;
    const int status = print_timing(folder(), range, json, out, err);
    return {status, out.str(), err.str()};
  }

  test::TempDir dir_;
  std::int64_t t0_ms_ = 0;
};

// The whole recording: every slot counted, new or repeated, the driver's drops, the worst
// gap, and each camera's frames against camera 0's in the same slots, at the start and at
// the end, in the form the issue gives.
TEST_F(TimingCommand, ReportsEachCamerasFramesAndItsOffsetFromCameraZero) {
  const Printed json = print({}, true);
  EXPECT_EQ(json.status, 0) << json.err;
  // cam1: 1395 intervals within the files, of 49.99 ms each but the gap's four; cam2: 1258,
  // over 54.95 s in its first file and 9.95 s in its second.
  EXPECT_EQ(json.out,
            "{\"cameras\": ["
            "{\"camera\": 0, \"caption\": \"Door\", \"expected\": 1400, \"recorded\": 1400, "
            "\"dropped\": 0, \"repeated\": 0, \"mean_interval_ms\": 50.000, "
            "\"worst_interval_ms\": 50.000, \"offset_start_ms\": 0.000, \"offset_end_ms\": 0.000}, "
            "{\"camera\": 1, \"caption\": \"\", \"expected\": 1400, \"recorded\": 1397, "
            "\"dropped\": 3, \"repeated\": 3, \"mean_interval_ms\": 50.098, "
            "\"worst_interval_ms\": 199.960, \"offset_start_ms\": 16.000, "
            "\"offset_end_ms\": 2.010}, "
            "{\"camera\": 2, \"caption\": \"\", \"expected\": 1300, \"recorded\": 1260, "
            "\"dropped\": 40, \"repeated\": 40, \"mean_interval_ms\": 51.590, "
            "\"worst_interval_ms\": 2050.000, \"offset_start_ms\": 15.000, "
            "\"offset_end_ms\": 15.000}]}\n");

  const Printed text = print({}, false);
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
            "camera\tcaption\texpected\trecorded\tdropped\trepeated\tmean_interval_ms\t"
            "worst_interval_ms\toffset_start_ms\toffset_end_ms");
  EXPECT_NE(text.out.find("\ncam1\t\t1400\t1397\t3\t3\t50.098\t199.960\t16.000\t2.010\n"),
            std::string::npos)
      << text.out;
}

// Only frames taken in the range count; the stall lies outside this one.
TEST_F(TimingCommand, CountsOnlyTheFramesOfTheRange) {
  const Printed json = print({format_moment(t0_ms_ + 10000), format_moment(t0_ms_ + 20000)}, true);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("{\"camera\": 0, \"caption\": \"Door\", \"expected\": 200, "
                          "\"recorded\": 200, \"dropped\": 0, \"repeated\": 0"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"camera\": 2, \"caption\": \"\", \"expected\": 200, "
                          "\"recorded\": 200, \"dropped\": 0, \"repeated\": 0"),
            std::string::npos)
      << json.out;
}

TEST_F(TimingCommand, SaysWhyItCannotAnswer) {
  const Printed bad = print({"yesterday"}, false);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("orvanta --timing: not a time: \"yesterday\""), std::string::npos);
  std::ostringstream out, err;
  EXPECT_EQ(print_timing((dir_.path() / "none").string(), {}, false, out, err), 1);
  EXPECT_NE(err.str().find("orvanta --timing: no recordings in"), std::string::npos);
}

}  // namespace
}  // namespace orvanta
