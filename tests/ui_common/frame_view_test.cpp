// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ui_common/frame_view.h"

namespace orvanta {
namespace {

struct Fit {
  int width, height;  // the frame
  QSize area;         // the picture's label
};

class ShownImage : public ::testing::TestWithParam<Fit> {};

// The picture is made from the shown pixels only, yet must be exactly the one the toolkit's
// fast scaling of the whole frame made: same size, same pixel in every place, same colours.
TEST_P(ShownImage, IsTheToolkitsFastScalingOfTheWholeFrame) {
  const Fit fit = GetParam();
  cv::Mat frame(fit.height, fit.width, CV_8UC3);
  cv::randu(frame, 0, 256);
  const QImage expected = QImage(frame.data, frame.cols, frame.rows, static_cast<int>(frame.step),
                                 QImage::Format_BGR888)
                              .scaled(fit.area, Qt::KeepAspectRatio, Qt::FastTransformation)
                              .convertToFormat(QImage::Format_RGB32);
  const QImage shown = shown_image(frame, fit.area);
  ASSERT_EQ(shown.format(), QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), expected.size());
  EXPECT_TRUE(shown == expected);
}

const Fit kFits[] = {
    {640, 480, {480, 360}},  {1280, 720, {480, 360}},  {1920, 1080, {480, 360}},
    {642, 300, {480, 360}},  {480, 360, {480, 360}},   {320, 240, {480, 360}},
    {1280, 720, {780, 545}}, {640, 480, {1900, 1000}}, {4096, 2160, {101, 100}},
};
INSTANTIATE_TEST_SUITE_P(Sizes, ShownImage, ::testing::ValuesIn(kFits));

class ShownYuyvImage : public ::testing::TestWithParam<Fit> {};

// A YUYV frame is shown as its BGR conversion is: the same pixels sampled, each converted
// with OpenCV's own arithmetic, out-of-range colours clamped alike. Random bytes reach every
// corner of that arithmetic.
TEST_P(ShownYuyvImage, IsThePictureOfItsBgrConversion) {
  const Fit fit = GetParam();
  cv::Mat yuyv(fit.height, fit.width, CV_8UC2);
  cv::randu(yuyv, 0, 256);
  cv::Mat bgr;
  cv::cvtColor(yuyv, bgr, cv::COLOR_YUV2BGR_YUYV);
  const QImage expected = shown_image(bgr, fit.area);
  const QImage shown = shown_image(yuyv, fit.area);
  ASSERT_EQ(shown.format(), QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), expected.size());
  EXPECT_TRUE(shown == expected);
}

const Fit kYuyvFits[] = {
    {640, 480, {480, 360}},   {1280, 720, {480, 360}}, {1920, 1080, {480, 360}},
    {642, 300, {480, 360}},   {320, 240, {480, 360}},  {1280, 720, {781, 545}},
    {640, 480, {1900, 1000}}, {2, 2, {480, 360}},
};
INSTANTIATE_TEST_SUITE_P(Sizes, ShownYuyvImage, ::testing::ValuesIn(kYuyvFits));

class ShownI420Image : public ::testing::TestWithParam<Fit> {};

// An I420 frame (a decoded MJPEG camera's) likewise: each shown pixel with its 2 x 2 block's
// chroma, as OpenCV converts it.
TEST_P(ShownI420Image, IsThePictureOfItsBgrConversion) {
  const Fit fit = GetParam();
  cv::Mat i420(fit.height / 2 * 3, fit.width, CV_8UC1);
  cv::randu(i420, 0, 256);
  cv::Mat bgr;
  cv::cvtColor(i420, bgr, cv::COLOR_YUV2BGR_I420);
  const QImage expected = shown_image(bgr, fit.area);
  const QImage shown = shown_image(i420, fit.area);
  ASSERT_EQ(shown.format(), QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), expected.size());
  EXPECT_TRUE(shown == expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShownI420Image, ::testing::ValuesIn(kYuyvFits));

TEST(ShownImageEdges, EmptyFrameOrAreaGivesNoPicture) {
  EXPECT_TRUE(shown_image(cv::Mat(), QSize(480, 360)).isNull());
  EXPECT_TRUE(shown_image(cv::Mat(480, 640, CV_8UC3), QSize(0, 360)).isNull());
  // Neither BGR, YUYV nor I420 (YUYV needs whole pixel pairs, I420 an even picture height).
  EXPECT_TRUE(shown_image(cv::Mat(481, 640, CV_8UC1), QSize(480, 360)).isNull());
  EXPECT_TRUE(shown_image(cv::Mat(480, 641, CV_8UC2), QSize(480, 360)).isNull());
}

}  // namespace
}  // namespace orvanta
