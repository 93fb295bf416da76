#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "camera_manager/caption.h"

namespace orvanta {
namespace {

struct CaptionCase {
  const char* label;
  int width, height;
  double fps;
  const char* expected;
};

TEST(Caption, TextTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CaptionCase cases[] = {
      {"Cam 0", 640, 480, 30.0, "Cam 0 | 640x480 | 30FPS"},
      {"Cam 0", 640, 480, 29.97, "Cam 0 | 640x480 | 29FPS"},
      {"Cam 0", 640, 480, 0.0, "Cam 0 | 640x480 | 30FPS"},
      {"Door", 1280, 720, 59.999, "Door | 1280x720 | 59FPS"},
      {"", 1, 1, 0.5, " | 1x1 | 0FPS"},
      // Readings that say nothing usable count as "not reported".
      {"X", 2, 2, -1.0, "X | 2x2 | 30FPS"},
      {"X", 2, 2, nan, "X | 2x2 | 30FPS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caption_text(c.label, c.width, c.height, c.fps), c.expected) << c.expected;
  }
}

TEST(Caption, LabelChoiceTable) {
  const std::vector<std::string> labels{"Door", "", "Yard"};
  struct {
    int slot, cam;
    const char* expected;
  } cases[] = {
      {0, 0, "Door"}, {1, 1, "Cam 1"}, {2, 5, "Yard"}, {3, 6, "Cam 6"}, {-1, 2, "Cam 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_label(labels, c.slot, c.cam), c.expected);
  EXPECT_EQ(choose_label({}, 0, 4), "Cam 4");
}

TEST(Caption, OverlayDrawsWhiteTextInPlaceNearItsBaseline) {
  cv::Mat frame(60, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  const uchar* before = frame.data;
  overlay_text(frame, "Cam 0 | 200x60", 8, 18);
  EXPECT_EQ(frame.data, before);
  // Ink lies above the baseline, in the caption's rows, and is white (equal channels).
  cv::Mat gray;
  cv::extractChannel(frame, gray, 0);
  EXPECT_GT(cv::countNonZero(gray.rowRange(4, 19)), 50);
  EXPECT_EQ(cv::countNonZero(gray.rowRange(25, 60)), 0);
  double max_blue = 0;
  cv::Point at;
  cv::minMaxLoc(gray, nullptr, &max_blue, nullptr, &at);
  const cv::Vec3b brightest = frame.at<cv::Vec3b>(at);
  EXPECT_GT(brightest[0], 240);
  EXPECT_EQ(brightest[0], brightest[1]);
  EXPECT_EQ(brightest[1], brightest[2]);
}

}  // namespace
}  // namespace orvanta
