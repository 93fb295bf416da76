// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ui_common/shown_pixels.h"

namespace orvanta {
namespace {

// What OpenCV makes of one pixel pair, as 0xffRRGGBB for the pair's first or second pixel.
std::uint32_t opencv_rgb32(std::uint32_t pair, bool second) {
  cv::Mat yuyv(1, 2, CV_8UC2);
  std::memcpy(yuyv.data, &pair, 4);  // Y0 U Y1 V, as a little-endian word holds them
  cv::Mat bgr;
  cv::cvtColor(yuyv, bgr, cv::COLOR_YUV2BGR_YUYV);
  const cv::Vec3b p = bgr.at<cv::Vec3b>(0, second ? 1 : 0);
  return 0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

struct Row {
  int length;
  VectorUnit unit;
};

class YuyvToRgb32 : public ::testing::TestWithParam<Row> {};

// Every length around the vector widths (8 and 16 pixels), through the widest and the
// portable vector code alike, gives OpenCV's colours for random pairs, and writes nothing
// past the row.
TEST_P(YuyvToRgb32, GivesOpenCvsColoursForEveryPixel) {
  const Row row = GetParam();
  std::mt19937 random(static_cast<unsigned>(row.length));
  std::vector<std::uint32_t> pairs(static_cast<size_t>(row.length));
  std::vector<std::int32_t> second(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    pairs[i] = static_cast<std::uint32_t>(random());
    second[i] = random() % 2 ? -1 : 0;
  }
  constexpr std::uint32_t kUntouched = 0x12345678;
  std::vector<std::uint32_t> shown(pairs.size() + 1, kUntouched);
  yuyv_to_rgb32(pairs.data(), second.data(), shown.data(), row.length, row.unit);
  for (size_t i = 0; i < pairs.size(); ++i) {
    ASSERT_EQ(shown[i], opencv_rgb32(pairs[i], second[i] != 0))
        << "pixel " << i << ", pair 0x" << std::hex << pairs[i];
  }
  EXPECT_EQ(shown.back(), kUntouched);
}

std::vector<Row> rows() {
  std::vector<Row> all;
  for (VectorUnit unit : {VectorUnit::Widest, VectorUnit::Portable}) {
    for (int length : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 480, 4096}) all.push_back({length, unit});
  }
  return all;
}
INSTANTIATE_TEST_SUITE_P(Lengths, YuyvToRgb32, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& case_info) {
                           return std::string(case_info.param.unit == VectorUnit::Widest
                                                  ? "Widest"
                                                  : "Portable") +
                                  std::to_string(case_info.param.length);
                         });

// The extremes of each byte, where clamping decides: black below 16, white above 235, and
// chroma far enough out to push one channel past either end.
TEST(YuyvToRgb32Edges, ClampsAsOpenCvDoes) {
  std::vector<std::uint32_t> pairs;
  for (std::uint32_t y : {0u, 15u, 16u, 17u, 128u, 235u, 236u, 255u}) {
    for (std::uint32_t u : {0u, 1u, 127u, 128u, 255u}) {
      for (std::uint32_t v : {0u, 128u, 255u})
        pairs.push_back(y | u << 8 | (255 - y) << 16 | v << 24);
    }
  }
  for (VectorUnit unit : {VectorUnit::Widest, VectorUnit::Portable}) {
    for (const bool second : {false, true}) {
      const std::vector<std::int32_t> which(pairs.size(), second ? -1 : 0);
      std::vector<std::uint32_t> shown(pairs.size());
      yuyv_to_rgb32(pairs.data(), which.data(), shown.data(), static_cast<int>(pairs.size()), unit);
      for (size_t i = 0; i < pairs.size(); ++i) {
        ASSERT_EQ(shown[i], opencv_rgb32(pairs[i], second)) << "pair 0x" << std::hex << pairs[i];
      }
    }
  }
}

}  // namespace
}  // namespace orvanta
