// SPDX-License-Identifier: GPL-2.0-or-later
// MJPEG straight to I420: the picture is the one the BGR decoder gives, within what the
// JPEG's own precision and the two ways of spreading chroma allow, for every layout a webcam
// sends; anything else is left to the BGR decoder.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_manager/jpeg_yuv.h"
#include "media/pixels.h"

#ifdef ORVANTA_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace orvanta {
namespace {

// One 2 x 2 picture in each of the JPEG's layouts, its planes as the decoder leaves them.
TEST(ToI420, BringsFullRangeToVideoRangeAndChromaToHalfHeight) {
  const std::uint8_t y[] = {0, 255, 255, 0};
  const struct {
    const char* name;
    std::vector<std::uint8_t> cb, cr;
    int c_stride, c_width_shift, c_height_shift;
    int u, v;  // the I420 picture's one chroma pair
  } cases[] = {
      {"4:2:2", {0, 0}, {255, 255}, 1, 1, 0, 16, 240},
      {"4:2:2, two lines averaged", {100, 103}, {128, 128}, 1, 1, 0, 105, 128},
      {"4:2:0", {0}, {255}, 1, 1, 1, 16, 240},
      {"4:4:4, four pixels averaged",
       {100, 103, 100, 103},
       {128, 128, 128, 128},
       2,
       0,
       0,
       105,
       128},
      {"grey", {}, {}, 0, 1, 0, 128, 128},
  };
  for (const auto& c : cases) {
    cv::Mat out = make_i420({2, 2});
    YuvPlanes planes{y,
                     c.cb.empty() ? nullptr : c.cb.data(),
                     c.cr.empty() ? nullptr : c.cr.data(),
                     2,
                     c.c_stride,
                     c.c_width_shift,
                     c.c_height_shift};
    to_i420(planes, out);
    const std::uint8_t* p = out.ptr<std::uint8_t>();
    EXPECT_EQ(std::vector<int>(p, p + 6), (std::vector<int>{16, 235, 235, 16, c.u, c.v})) << c.name;
  }
}

// Every value, in 4:2:0 and in 4:2:2 (two lines' chroma): rounded as the formulas say.
TEST(ToI420, EveryValueIsRoundedAsTheFormulasSay) {
  constexpr int kWidth = 512;
  std::vector<std::uint8_t> y(2 * kWidth), cb(2 * 256), cr(2 * 256);
  for (int x = 0; x < kWidth; ++x) y[x] = y[kWidth + x] = static_cast<std::uint8_t>(x % 256);
  for (int x = 0; x < 256; ++x) {
    cb[x] = cr[x] = static_cast<std::uint8_t>(x);
    cb[256 + x] = cr[256 + x] = static_cast<std::uint8_t>(x ^ 0x35);  // another line
  }
  const auto luma = [](double v) { return std::lround(16 + v * 219 / 255); };
  const auto chroma = [](double c) { return std::lround(128 + (c - 128) * 224 / 255); };
  for (int shift : {1, 0}) {
    cv::Mat out = make_i420({kWidth, 2});
    to_i420({y.data(), cb.data(), cr.data(), kWidth, 256, 1, shift}, out);
    const I420Planes<std::uint8_t> planes = i420_planes(out);
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(planes.y[x], luma(x % 256)) << x;
    for (int x = 0; x < 256; ++x) {
      const double mean = shift == 1 ? x : (x + (x ^ 0x35)) / 2.0;
      ASSERT_EQ(planes.u[x], chroma(mean)) << x << (shift == 1 ? " in 4:2:0" : " in 4:2:2");
      ASSERT_EQ(planes.v[x], chroma(mean)) << x;
    }
  }
}

TEST(JpegToYuv, DecodesAtTheSmallestScaleThatFillsWhatIsShown) {
  const struct {
    cv::Size full, need;
    int denominator;
  } cases[] = {
      {{1280, 720}, {480, 270}, 2},  // a default tile
      {{1920, 1080}, {480, 270}, 4}, {{1920, 1080}, {481, 270}, 2},  {{640, 480}, {480, 360}, 1},
      {{640, 480}, {80, 60}, 8},     {{640, 480}, {0, 0}, 8},         // nothing shown yet
      {{1280, 720}, {1280, 720}, 1}, {{1280, 720}, {2560, 1440}, 1},  // a picture is never decoded
                                                                      // larger than it is
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_denominator(c.full, c.need), c.denominator) << c.full << " for " << c.need;
  EXPECT_EQ(scaled_size({1278, 718}, 4), cv::Size(320, 180)) << "rounded up, then to even";
  EXPECT_EQ(scaled_size({1000, 750}, 8), cv::Size(124, 94));
  EXPECT_EQ(scaled_size({1920, 1080}, 8), cv::Size(240, 134));
}

#ifdef ORVANTA_HAVE_TURBOJPEG

// A camera-like picture: gradients, hard edges and colour.
cv::Mat scene(cv::Size size) {
  cv::Mat bgr(size, CV_8UC3);
  for (int r = 0; r < size.height; ++r)
    for (int c = 0; c < size.width; ++c)
      bgr.at<cv::Vec3b>(r, c) =
          cv::Vec3b(static_cast<uchar>(c * 255 / size.width),
                    static_cast<uchar>(r * 255 / size.height), static_cast<uchar>((r + c) % 256));
  cv::rectangle(bgr, {size.width / 4, size.height / 4, size.width / 3, size.height / 3},
                cv::Scalar(20, 200, 240), cv::FILLED);
  cv::putText(bgr, "Cam 0 | 20 fps", {8, size.height - 10}, cv::FONT_HERSHEY_SIMPLEX, 0.6,
              cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
  return bgr;
}

std::vector<std::uint8_t> compress(const cv::Mat& bgr, int subsampling) {
  tjhandle handle = tjInitCompress();
  unsigned char* data = nullptr;
  unsigned long size = 0;
  cv::Mat source = bgr;
  int format = TJPF_BGR;
  if (subsampling == TJSAMP_GRAY) {
    cv::cvtColor(bgr, source, cv::COLOR_BGR2GRAY);
    format = TJPF_GRAY;
  }
  const int failed = tjCompress2(handle, source.data, source.cols, static_cast<int>(source.step),
                                 source.rows, format, &data, &size, subsampling, 90, 0);
  std::vector<std::uint8_t> jpeg;
  if (!failed) jpeg.assign(data, data + size);
  tjFree(data);
  tjDestroy(handle);
  return jpeg;
}

struct Layout {
  const char* name;
  int subsampling;
  cv::Size size;
};

class JpegToYuvLayouts : public testing::TestWithParam<Layout> {};

TEST_P(JpegToYuvLayouts, ShowsThePictureTheBgrDecoderShows) {
  const Layout& layout = GetParam();
  const std::vector<std::uint8_t> jpeg = compress(scene(layout.size), layout.subsampling);
  ASSERT_FALSE(jpeg.empty());
  JpegToYuv decoder;
  // A picture of odd height loses its last line.
  const cv::Size size = scaled_size(layout.size, 1);
  cv::Mat i420 = make_i420(size);
  ASSERT_TRUE(decoder.decode(jpeg.data(), jpeg.size(), i420)) << layout.name;
  cv::Mat ours;
  cv::cvtColor(i420, ours, cv::COLOR_YUV2BGR_I420);
  const cv::Mat theirs = cv::imdecode(jpeg, cv::IMREAD_COLOR)(cv::Rect({0, 0}, size));
  ASSERT_EQ(theirs.size(), ours.size());
  cv::Mat diff;
  cv::absdiff(ours, theirs, diff);
  // Video range keeps 219 of 256 luma steps: a step of rounding either way; chroma is
  // spread by neighbours there and by copies here, which differ at colour edges only.
  EXPECT_LT(cv::mean(diff.reshape(1))[0], 2.0) << layout.name;
  cv::Mat wrong;
  cv::threshold(diff.reshape(1), wrong, 24, 1, cv::THRESH_BINARY);
  EXPECT_LT(cv::countNonZero(wrong), static_cast<int>(wrong.total()) / 100)
      << layout.name << ": more than 1 % of the values far off";
  // The same decoder again, for a second frame into the same buffers.
  cv::Mat again = make_i420(size);
  ASSERT_TRUE(decoder.decode(jpeg.data(), jpeg.size(), again));
  EXPECT_EQ(cv::norm(again, i420, cv::NORM_INF), 0.0);
  // Smaller decodes, for a tile: the whole picture shrunk, to within the smoothing of the
  // two ways of shrinking.
  for (int denominator : {2, 4, 8}) {
    cv::Mat small = make_i420(scaled_size(layout.size, denominator));
    ASSERT_TRUE(decoder.decode(jpeg.data(), jpeg.size(), small, denominator))
        << layout.name << " at 1/" << denominator;
    // Compared where each small pixel stands for whole pixels of the picture: a last row or
    // column of an odd size stands for fewer.
    const cv::Size whole(small.cols,
                         std::min(picture_size(small).height, layout.size.height / denominator));
    cv::Mat shrunk, small_bgr, small_diff;
    cv::resize(theirs(cv::Rect({0, 0}, whole * denominator)), shrunk, whole, 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, small_bgr, cv::COLOR_YUV2BGR_I420);
    cv::absdiff(small_bgr(cv::Rect({0, 0}, whole)), shrunk, small_diff);
    // Chroma edges weigh more the fewer pixels there are: about 1 at 1/2, 4 at 1/8 here.
    EXPECT_LT(cv::mean(small_diff.reshape(1))[0], 6.0) << layout.name << " at 1/" << denominator;
  }
}

INSTANTIATE_TEST_SUITE_P(Webcams, JpegToYuvLayouts,
                         testing::Values(Layout{"4:2:2, as most webcams", TJSAMP_422, {640, 480}},
                                         Layout{"4:2:0", TJSAMP_420, {1280, 720}},
                                         Layout{"4:2:0 of odd height", TJSAMP_420, {322, 241}},
                                         Layout{"4:4:4", TJSAMP_444, {320, 240}},
                                         Layout{"grey", TJSAMP_GRAY, {320, 240}}));

TEST(JpegToYuv, LeavesWhatItCannotPackToTheBgrDecoder) {
  JpegToYuv decoder;
  cv::Mat i420 = make_i420({320, 240});
  const std::vector<std::uint8_t> other = compress(scene({320, 240}), TJSAMP_440);
  EXPECT_FALSE(decoder.decode(other.data(), other.size(), i420)) << "4:4:0";
  const std::vector<std::uint8_t> larger = compress(scene({640, 480}), TJSAMP_422);
  EXPECT_FALSE(decoder.decode(larger.data(), larger.size(), i420)) << "another size";
  const std::vector<std::uint8_t> junk(5000, 0x55);
  EXPECT_FALSE(decoder.decode(junk.data(), junk.size(), i420)) << "no JPEG";
  EXPECT_FALSE(decoder.decode(junk.data(), 0, i420)) << "nothing";
  // Cut short, as a camera's frame may be: what is there is still a picture.
  const std::vector<std::uint8_t> good = compress(scene({320, 240}), TJSAMP_422);
  EXPECT_TRUE(decoder.decode(good.data(), good.size() * 3 / 4, i420));
}

#endif

}  // namespace
}  // namespace orvanta
