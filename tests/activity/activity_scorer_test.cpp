// SPDX-License-Identifier: GPL-2.0-or-later
// The scorer over scenes a camera sees: what must score nothing (noise, a small flicker, the
// time burned in, the lights) and what must score (something moving), in both layouts a frame
// travels in.

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "activity/activity_scorer.h"
#include "camera_manager/caption.h"
#include "support/yuyv.h"

namespace orvanta {
namespace {

const cv::Size kVga(640, 480);

// A still room: a gradient with some furniture, so that edges are there to shimmer.
cv::Mat room_at(cv::Size size) {
  cv::Mat frame(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(60 + x * 100 / size.width),
                                            static_cast<uchar>(80 + y * 80 / size.height), 90);
  cv::rectangle(frame, cv::Rect(size.width / 8, size.height / 2, size.width / 5, size.height / 3),
                cv::Scalar(30, 40, 50), cv::FILLED);
  cv::rectangle(frame,
                cv::Rect(size.width * 5 / 8, size.height / 3, size.width / 6, size.height / 2),
                cv::Scalar(170, 160, 150), cv::FILLED);
  return frame;
}

cv::Mat room(cv::Size size, int brightness = 0) {
  static const cv::Mat vga = room_at(kVga);
  cv::Mat frame = size == kVga ? vga.clone() : room_at(size);
  frame += cv::Scalar::all(brightness);
  return frame;
}

// Fresh sensor noise of standard deviation `sigma` on every pixel.
void add_noise(cv::Mat& frame, cv::RNG& rng, double sigma) {
  cv::Mat noise(frame.size(), CV_16SC3);
  rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
  cv::Mat wide;
  frame.convertTo(wide, CV_16SC3);
  wide += noise;
  wide.convertTo(frame, CV_8UC3);
}

// The caption and the time `i` seconds on, burned in as the capture thread does.
cv::Mat with_time(cv::Mat f, int i) {
  const std::string time = "2026-12-15 1" + std::to_string(i % 10) + ":" +
                           std::to_string(10 + i % 50) + ":" + std::to_string(10 + (i * 7) % 50);
  const double scale = caption_scale(f.rows);
  const cv::Point at = timestamp_origin(f.size(), time);
  overlay_text(f, time, at.x, at.y, scale);
  const cv::Point caption = caption_origin(f.rows);
  overlay_text(f, "Door | 640x480 | 30FPS", caption.x, caption.y, scale);
  return f;
}

// The frame in a light `brightness` times as strong.
cv::Mat dimmed(cv::Mat frame, double brightness) {
  frame.convertTo(frame, -1, brightness, 0);
  return frame;
}

// A dark floor over the lowest quarter of the picture: a light that dims to 45 % changes
// its grey levels by less than the sensor's noise, and the rest of the picture, just under
// three quarters of it, by more.
cv::Mat with_dark_floor(cv::Mat frame) {
  const int top = frame.rows * 3 / 4;
  frame(cv::Rect(0, top, frame.cols, frame.rows - top)).setTo(cv::Scalar::all(36));
  return frame;
}

// Someone in a light shirt, 120 x 160 pixels, walking 12 pixels a frame.
cv::Mat walking(cv::Mat frame, int i) {
  cv::rectangle(frame, cv::Rect(40 + 12 * i, 200, 120, 160), cv::Scalar(220, 225, 230), cv::FILLED);
  return frame;
}

struct Scene {
  const char* name;
  // Frame `i` of the scene, BGR, before noise.
  std::function<cv::Mat(int i)> frame;
  double noise_sigma;
  // The highest score over frames 5 to 60 (the first frames learn the background) lies in
  // [low, high].
  float low;
  float high;
};

// The layouts frames come in: BGR, YUYV, I420 (pixels.h).
const char* const kLayouts[] = {"Bgr", "Yuyv", "I420"};

cv::Mat in_layout(const cv::Mat& bgr, const std::string& layout) {
  if (layout == "Yuyv") return test::to_yuyv(bgr);
  if (layout == "I420") return test::to_i420(bgr);
  return bgr;
}

std::string scene_name(const ::testing::TestParamInfo<std::tuple<Scene, const char*>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

const Scene kScenes[] = {
    {"StillWithNoise", [](int) { return room(kVga); }, 8, 0, 0},
    {"StillWithHeavyNoise", [](int) { return room(kVga); }, 12, 0, 0},
    // 120 x 160 pixels walking 12 pixels a frame: 6 % of the picture, its trail included.
    {"PersonWalking",
     [](int i) {
       cv::Mat f = room(kVga);
       cv::rectangle(f, cv::Rect(40 + 12 * i, 200, 120, 160), cv::Scalar(20, 20, 200), cv::FILLED);
       return f;
     },
     8, 0.03f, 0.2f},
    // A strip of half a percent of the picture flickering dark and light every frame.
    {"SmallFlickeringStrip",
     [](int i) {
       cv::Mat f = room(kVga);
       cv::rectangle(f, cv::Rect(300, 100, 160, 9), cv::Scalar::all(i % 2 ? 250 : 10), cv::FILLED);
       return f;
     },
     8, 0, 0},
    // The lights go on at frame 20: the whole picture 70 levels brighter, and stays so.
    {"LightsSwitchedOn", [](int i) { return room(kVga, i < 20 ? 0 : 70); }, 8, 0, 0},
    // A light that dims to 45 % over the still room (a lamp switched off) and stays so: the
    // share it changes is just under the 75 % taken as a new background.
    {"LightDimsTo45Percent",
     [](int i) { return dimmed(with_dark_floor(room(kVga)), i < 20 ? 1.0 : 0.45); }, 8, 0, 0},
    // The same over two seconds, at 20 frames a second: too fast for the background to follow.
    {"LightFadesTo45Percent",
     [](int i) { return dimmed(room(kVga), 1.0 - 0.55 * std::clamp((i - 10) / 40.0, 0.0, 1.0)); },
     8, 0, 0},
    // Someone in a light shirt walking through the room dimmed to 45 %, and while its light
    // dims: activity, the share the person covers.
    {"PersonWalkingInADimRoom", [](int i) { return dimmed(walking(room(kVga), i), 0.45); }, 8,
     0.03f, 0.2f},
    {"PersonWalkingAsTheLightDims",
     [](int i) { return dimmed(walking(room(kVga), i), i < 20 ? 1.0 : 0.45); }, 8, 0.03f, 0.2f},
    // The camera's exposure jumps down and back up every 15 frames.
    {"ExposureJumps", [](int i) { return room(kVga, (i / 15) % 2 ? 0 : 50); }, 8, 0, 0},
    // The time burned in at the top right, a new one every frame (every digit changing), and
    // the caption at the top left. At 640 x 480 the changing digits alone stay under 1 %.
    {"TimeBurnedIn", [](int i) { return with_time(room(kVga), i); }, 8, 0, 0},
    // At 320 x 240 the letters take four times the share of the picture.
    {"TimeBurnedInSmallPicture", [](int i) { return with_time(room(cv::Size(320, 240)), i); }, 8, 0,
     0},
    // Whatever happens in the time's box: a flash that fills it, every other frame.
    {"TimeBoxFlashing",
     [](int i) {
       cv::Mat f = room(kVga);
       f(timestamp_box(kVga)).setTo(cv::Scalar::all(i % 2 ? 255 : 0));
       return f;
     },
     8, 0, 0},
};  // namespace orvanta

class ScorerScenes : public ::testing::TestWithParam<std::tuple<Scene, const char*>> {};

TEST_P(ScorerScenes, ScoreOnlyWhatMoves) {
  const Scene& scene = std::get<0>(GetParam());
  const std::string layout = std::get<1>(GetParam());
  ActivityScorer scorer;
  cv::RNG rng(26);
  float highest = 0;
  for (int i = 0; i < 60; ++i) {
    cv::Mat frame = scene.frame(i);
    if (scene.noise_sigma > 0) add_noise(frame, rng, scene.noise_sigma);
    const float score = scorer.score(in_layout(frame, layout));
    ASSERT_GE(score, 0.0f);
    ASSERT_LE(score, 1.0f);
    if (i >= 5) highest = std::max(highest, score);
  }
  EXPECT_GE(highest, scene.low) << scene.name;
  EXPECT_LE(highest, scene.high) << scene.name;
}

INSTANTIATE_TEST_SUITE_P(Scenes, ScorerScenes,
                         ::testing::Combine(::testing::ValuesIn(kScenes),
                                            ::testing::ValuesIn(kLayouts)),
                         scene_name);

// A thing that moves in, then stays: activity while it moves, none once the background has
// taken it in, and activity again when it leaves.
TEST(Scorer, AThingThatStaysBecomesBackground) {
  ActivityScorer scorer;
  cv::Mat empty = room(kVga);
  cv::Mat box = empty.clone();
  cv::rectangle(box, cv::Rect(200, 150, 200, 150), cv::Scalar::all(0), cv::FILLED);
  for (int i = 0; i < 10; ++i) scorer.score(empty);
  EXPECT_GT(scorer.score(box), 0.08f) << "a box of 10 % appears";
  for (int i = 0; i < 150; ++i) scorer.score(box);
  EXPECT_EQ(scorer.score(box), 0.0f) << "still counted after 150 frames";
  EXPECT_GT(scorer.score(empty), 0.08f) << "the box leaves";
}

// A new frame size starts over rather than compare pictures of two sizes; frames in no
// layout of ours score nothing.
TEST(Scorer, NewSizeStartsOverAndOtherLayoutsScoreNothing) {
  ActivityScorer scorer;
  for (int i = 0; i < 3; ++i) scorer.score(room(kVga));
  EXPECT_EQ(scorer.score(room(cv::Size(1280, 720), 40)), 0.0f);
  cv::Mat moved = room(cv::Size(1280, 720), 40);
  cv::rectangle(moved, cv::Rect(0, 0, 640, 200), cv::Scalar::all(0), cv::FILLED);
  EXPECT_GT(scorer.score(moved), 0.1f);
  EXPECT_EQ(scorer.score(cv::Mat(480, 640, CV_8UC1, cv::Scalar(9))), 0.0f);
  EXPECT_EQ(scorer.score(cv::Mat()), 0.0f);
}

// The box left out holds the time at every size the caption grows to, and is a small part
// of the picture.
TEST(Scorer, TimeBoxHoldsTheTimeAtEverySize) {
  for (const cv::Size size :
       {cv::Size(320, 240), kVga, cv::Size(1280, 720), cv::Size(1920, 1080)}) {
    SCOPED_TRACE(std::to_string(size.width));
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(0));
    const std::string time = "2026-12-15 18:48:08";
    const cv::Point at = timestamp_origin(size, time);
    overlay_text(frame, time, at.x, at.y, caption_scale(size.height));
    cv::Mat drawn;
    cv::cvtColor(frame, drawn, cv::COLOR_BGR2GRAY);
    const cv::Rect box = timestamp_box(size);
    const int inside = cv::countNonZero(drawn(box));
    EXPECT_GT(inside, 0);
    EXPECT_EQ(cv::countNonZero(drawn), inside) << "the time reaches out of its box";
    EXPECT_LT(box.area(), size.area() / 10);
  }
}

}  // namespace
}  // namespace orvanta
