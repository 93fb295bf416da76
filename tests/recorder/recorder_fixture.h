// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the recorder tests share: a recorder on a fake clock in a throw-away folder, numbered
// frames, and reading the written files back as a player would.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "recorder/recorder.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/video_probe.h"

namespace orvanta::test {

// The numbers of every frame in a recorded file, kNoSignal for a picture marked "No signal";
// the file must decode cleanly in frames of `size`, in OpenCV and, where installed, in
// ffprobe, which must find it in `codec`.
inline std::vector<int> recorded_numbers(const std::filesystem::path& file, cv::Size size,
                                         const std::string& codec = "mpeg4") {
  SCOPED_TRACE(file.filename().string());
  std::vector<int> numbers;
  const std::vector<cv::Mat> frames = decode_frames(file.string());
  EXPECT_FALSE(frames.empty()) << "no frame decodes";
  if (!frames.empty()) {
    EXPECT_EQ(frames.front().size(), size);
  }
  for (const cv::Mat& frame : frames)
    numbers.push_back(shows_no_signal(frame) ? kNoSignal : read_number(frame));
  if (const auto probe = ffprobe(file.string())) {
    EXPECT_EQ(probe->codec, codec);
    EXPECT_NE(probe->format.find("mp4"), std::string::npos) << probe->format;
    EXPECT_EQ(probe->width, size.width);
    EXPECT_EQ(probe->height, size.height);
    EXPECT_EQ(probe->frames, static_cast<int>(frames.size()));
    EXPECT_TRUE(probe->clean);
  }
  return numbers;
}

// Hands a frame over and waits until the encoder has done with everything before it, so that
// tests see files as they are and never outrun the encoder's queue.
inline bool put(CameraRecorder& rec, const cv::Mat& frame) {
  const bool taken = rec.write_frame(frame);
  rec.flush();
  return taken;
}
inline bool put(CameraRecorder& rec, const cv::Mat& frame, SteadyTime captured_at) {
  const bool taken = rec.write_frame(frame, captured_at);
  rec.flush();
  return taken;
}

// The numbers with repeats folded: {1, 1, 2, 2, 2, 5} => {1, 2, 5}.
inline std::vector<int> distinct(const std::vector<int>& numbers) {
  std::vector<int> out;
  for (int n : numbers)
    if (out.empty() || out.back() != n) out.push_back(n);
  return out;
}

// The pictures a file shows while its camera sends them, each once, in order: distinct with
// the "No signal" marks of the silences between them left out.
inline std::vector<int> live_pictures(const std::vector<int>& numbers) {
  std::vector<int> live;
  for (int n : numbers)
    if (n != kNoSignal) live.push_back(n);
  return distinct(live);
}

// The file plays for `seconds` (within one slot), as ffprobe reads it where installed.
inline void expect_plays(const std::filesystem::path& file, double seconds) {
  if (const auto probe = ffprobe(file.string())) {
    EXPECT_NEAR(probe->duration, seconds, 0.051) << file.filename();
  }
}

inline std::vector<int> range(int first, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

class RecorderTest : public ::testing::Test {
 protected:
  std::string dir() const { return (tmp.path() / "rec").string(); }

  std::unique_ptr<CameraRecorder> make(int chunk_minutes, int max_minutes,
                                       const std::string& fourcc = "mp4v", int cam = 0,
                                       std::shared_ptr<Storage> storage = nullptr) {
    return std::make_unique<CameraRecorder>(dir(), cam, chunk_minutes, max_minutes, fourcc, 20.0,
                                            clock, std::move(storage));
  }

  // The steady reading `seconds` after the moment the test began.
  SteadyTime steady_at(double seconds) const {
    return s0 +
           std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(seconds));
  }

  // Moves the fake clock to `seconds` after the moment the test began.
  void at(double seconds) {
    const auto target = t0 + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 std::chrono::duration<double>(seconds));
    clock->advance(target - clock->now());
  }

  // The plain name of a chunk of camera `cam` begun `seconds` after the test began.
  std::string chunk_at(double seconds, int cam = 0) const {
    const auto t = t0 + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::duration<double>(seconds));
    return std::filesystem::path(chunk_file_name(dir(), cam, local_time(t))).filename().string();
  }

  std::vector<std::string> file_names() const {
    std::vector<std::string> names;
    for (const auto& f : tmp.files_but_timing("rec")) names.push_back(f.filename().string());
    return names;
  }

  std::filesystem::path file(const std::string& name) const { return tmp.path() / "rec" / name; }

  TempDir tmp;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  const TimePoint t0 = clock->now();
  const SteadyTime s0 = clock->steady();
};

}  // namespace orvanta::test
