// SPDX-License-Identifier: GPL-2.0-or-later
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_manager/caption.h"
#include "media/pixels.h"
#include "support/yuyv.h"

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
      {"Cam 0", 640, 480, 0.0, "Cam 0 | 640x480 | 30FPS"},
      // Rates round to the nearest whole number; one decimal where that is more than 0.05
      // away, as the mode button shows them.
      {"Cam 0", 640, 480, 29.97, "Cam 0 | 640x480 | 30FPS"},
      {"Cam 0", 640, 480, 14.98, "Cam 0 | 640x480 | 15FPS"},
      {"Door", 1280, 720, 59.999, "Door | 1280x720 | 60FPS"},
      {"Cam 1", 320, 240, 7.5, "Cam 1 | 320x240 | 7.5FPS"},
      {"Cam 1", 320, 240, 7.04, "Cam 1 | 320x240 | 7FPS"},
      {"Cam 1", 320, 240, 7.94, "Cam 1 | 320x240 | 7.9FPS"},
      {"Cam 1", 320, 240, 7.96, "Cam 1 | 320x240 | 8FPS"},
      {"Cam 1", 320, 240, 29.94, "Cam 1 | 320x240 | 29.9FPS"},
      {"", 1, 1, 0.5, " | 1x1 | 0.5FPS"},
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

// --- captions in any language ----------------------------------------------------------------

constexpr int X = 8;
constexpr int Y = 18;  // where the tile draws its caption

cv::Mat black_frame(int w = 320, int h = 60) { return cv::Mat(h, w, CV_8UC3, cv::Scalar::all(0)); }

cv::Mat captioned(const std::string& text, int w = 320, int h = 60) {
  cv::Mat frame = black_frame(w, h);
  overlay_text(frame, text, X, Y);
  return frame;
}

cv::Mat hershey(const std::string& text, int w = 320, int h = 60) {
  cv::Mat frame = black_frame(w, h);
  cv::putText(frame, text, cv::Point(X, Y), cv::FONT_HERSHEY_SIMPLEX, 0.6,
              cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
  return frame;
}

// The same text drawn by the toolkit on its own image, as a reference.
cv::Mat toolkit(const std::string& text, int w = 320, int h = 60) {
  QImage image(w, h, QImage::Format_RGB888);
  image.fill(Qt::black);
  {
    QPainter painter(&image);
    painter.setFont(caption_font());
    painter.setPen(Qt::white);
    painter.drawText(QPointF(X, Y), QString::fromStdString(text));
  }
  cv::Mat rgb(h, w, CV_8UC3, image.bits(), static_cast<size_t>(image.bytesPerLine()));
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

// Pixels that differ by more than a trace of anti-aliasing.
int differing(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff, gray;
  cv::absdiff(a, b, diff);
  cv::cvtColor(diff, gray, cv::COLOR_BGR2GRAY);
  return cv::countNonZero(gray > 40);
}

// Rows and columns that hold ink.
cv::Rect ink_box(const cv::Mat& frame) {
  cv::Mat gray;
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
  return cv::boundingRect(gray > 60);
}

// One font for every caption: ASCII is drawn by the toolkit in the caption font, as any other
// script is; "caption_font": "hershey" brings back the classic look, pixel for pixel.
TEST(CaptionDrawing, AsciiCaptionsInTheCaptionFontOrHersheyWhenAskedFor) {
  const char* const texts[] = {"Cam 0 | 640x480 | 30FPS", "Door | 1280x720 | 59FPS",
                               " | 1x1 | 0FPS", "~`!@#$%^&*()_+{}|:<>?"};
  ASSERT_FALSE(hershey_captions()) << "the caption font is the default";
  for (const char* text : texts) {
    EXPECT_LE(differing(captioned(text), toolkit(text)), 2) << text;
    EXPECT_GT(differing(captioned(text), hershey(text)), 60) << text;
  }
  set_hershey_captions(true);
  for (const char* text : texts) {
    cv::Mat diff;
    cv::absdiff(captioned(text), hershey(text), diff);
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << text;
  }
  // Hershey has no other letters: the rest stays in the caption font.
  const std::string kuche =
      "K\xc3\xbc"
      "che | 640x480 | 30FPS";
  EXPECT_LE(differing(captioned(kuche), toolkit(kuche)), 2);
  set_hershey_captions(false);
}

class NonAsciiCaption : public ::testing::TestWithParam<const char*> {};

// Drawn as the toolkit draws the letters, not as the "?" that Hershey has for each byte
// outside ASCII, at the size and place of an ASCII caption.
TEST_P(NonAsciiCaption, IsDrawnLegiblyInPlaceOfQuestionMarks) {
  const std::string text = std::string(GetParam()) + " | 640x480 | 30FPS";
  const cv::Mat frame = captioned(text);

  EXPECT_LE(differing(frame, toolkit(text)), 2) << "not the toolkit's rendering";
  EXPECT_GT(differing(frame, hershey(text)), 60) << "looks like Hershey's question marks";

  const cv::Rect ink = ink_box(frame);
  const cv::Rect ascii_ink = ink_box(hershey("Omega | 640x480 | 30FPS"));
  EXPECT_NEAR(ink.y, ascii_ink.y, 4) << "top of the letters";
  EXPECT_NEAR(ink.y + ink.height, ascii_ink.y + ascii_ink.height, 5) << "bottom of the letters";
  EXPECT_NEAR(ink.x, X, 3);
  EXPECT_GT(ink.width, ascii_ink.width / 2);
  EXPECT_LT(ink.width, ascii_ink.width * 3 / 2);

  // White ink: equal channels at the brightest point.
  double brightest = 0;
  cv::Point at;
  cv::Mat gray;
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
  cv::minMaxLoc(gray, nullptr, &brightest, nullptr, &at);
  const cv::Vec3b pixel = frame.at<cv::Vec3b>(at);
  EXPECT_GT(pixel[0], 200);
  EXPECT_EQ(pixel[0], pixel[1]);
  EXPECT_EQ(pixel[1], pixel[2]);
}

std::string script_name(const ::testing::TestParamInfo<const char*>& test) {
  static const char* const names[] = {"Latin", "Han", "Greek"};
  return names[test.index];
}

INSTANTIATE_TEST_SUITE_P(Scripts, NonAsciiCaption,
                         ::testing::Values("K\xc3\xbc"
                                           "che",
                                           "\xe6\x9d\xb1\xe4\xba\xac", "\xce\xa9mega"),
                         script_name);

// The letters themselves, not the "missing letter" box: the toolkit finds a face that has
// them (U+FFFF is in no face, so it draws as that box).
TEST(CaptionDrawing, FontCoversTheLettersOfTheseScripts) {
  const cv::Mat missing = toolkit("\xef\xbf\xbf");
  for (const char* letter : {"\xc3\xbc", "\xce\xa9", "\xe6\x9d\xb1", "\xe4\xba\xac"}) {
    EXPECT_GT(differing(toolkit(letter), missing), 10) << letter;
  }
}

TEST(CaptionDrawing, LongCaptionIsClippedToTheFrameAndNeverWritesOutsideIt) {
  // A view into a larger frame: the caption must stay inside the view's own pixels.
  cv::Mat whole(100, 200, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat view = whole(cv::Rect(50, 30, 64, 40));
  std::string caption;
  for (int i = 0; i < 500; ++i) caption += "\xc3\xbc";
  const uchar* data = view.data;
  overlay_text(view, caption, X, Y);

  EXPECT_EQ(view.data, data);
  EXPECT_EQ(view.size(), cv::Size(64, 40));
  EXPECT_GT(cv::countNonZero(view.reshape(1) > 200), 20) << "drawn inside";
  view.setTo(cv::Scalar(10, 20, 30));  // wipe the view: the rest must be as it was
  cv::Mat untouched(100, 200, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat diff;
  cv::absdiff(whole, untouched, diff);
  EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "ink outside the view";
}

TEST(CaptionDrawing, DrawsTheSameOnAWorkerThread) {
  const std::string text =
      "\xe6\x9d\xb1\xe4\xba\xac | K\xc3\xbc"
      "che";
  const cv::Mat here = captioned(text);
  cv::Mat there;
  std::thread worker([&] { there = captioned(text); });
  worker.join();
  cv::Mat diff;
  cv::absdiff(here, there, diff);
  EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
  EXPECT_GT(cv::countNonZero(there.reshape(1) > 200), 20);
}

// --- captions drawn into YUYV frames ---------------------------------------------------------

struct YuyvCaptionCase {
  const char* name;
  const char* text;
  cv::Size size;
  cv::Point at;
  cv::Scalar low, high;  // Y, U, V of the background: each byte drawn between the two
};

class YuyvCaption : public ::testing::TestWithParam<YuyvCaptionCase> {};

// The largest difference in brightness between two BGR pictures of one size.
double worst_brightness_difference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat gray_a, gray_b, diff;
  cv::cvtColor(a, gray_a, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, gray_b, cv::COLOR_BGR2GRAY);
  cv::absdiff(gray_a, gray_b, diff);
  double worst = 0;
  cv::minMaxLoc(diff, nullptr, &worst);
  return worst;
}

cv::Mat to_bgr(const cv::Mat& yuyv) {
  cv::Mat bgr;
  cv::cvtColor(yuyv, bgr, cv::COLOR_YUV2BGR_YUYV);
  return bgr;
}

// A captioned YUYV frame, converted for the screen, is the caption overlay_text draws on the
// BGR conversion of the same frame: the same brightness in every pixel, the same colour
// wherever both pixels of a pair are covered alike, and not a pixel changed outside the ink.
TEST_P(YuyvCaption, LooksAsTheCaptionDrawnOnTheConvertedFrame) {
  const YuyvCaptionCase c = GetParam();
  cv::Mat yuyv(c.size, CV_8UC2);
  cv::RNG random(7);
  for (int row = 0; row < yuyv.rows; ++row) {
    uchar* p = yuyv.ptr<uchar>(row);
    for (int i = 0; i < 2 * yuyv.cols; ++i) {
      const int channel = (i & 1) == 0 ? 0 : (i & 2) == 0 ? 1 : 2;  // Y U Y V
      p[i] = static_cast<uchar>(
          random.uniform(static_cast<int>(c.low[channel]), static_cast<int>(c.high[channel]) + 1));
    }
  }
  const cv::Mat before = to_bgr(yuyv);
  cv::Mat expected = before.clone();
  overlay_text(expected, c.text, c.at.x, c.at.y);
  cv::Mat ink(c.size, CV_8UC3, cv::Scalar::all(0));
  overlay_text(ink, c.text, c.at.x, c.at.y);
  cv::extractChannel(ink, ink, 0);

  CaptionStamp stamp;
  const uchar* pixels = yuyv.data;
  stamp.draw(yuyv, c.text, c.at.x, c.at.y);
  EXPECT_EQ(yuyv.data, pixels) << "drawn in place";
  const cv::Mat shown = to_bgr(yuyv);

  EXPECT_LE(worst_brightness_difference(shown, expected), 3) << "brightness";

  int compared = 0, covered = 0;
  for (int y = 0; y < c.size.height; ++y) {
    for (int x = 0; x < c.size.width; x += 2) {
      const uchar a = ink.at<uchar>(y, x), b = ink.at<uchar>(y, x + 1);
      covered += (a > 0) + (b > 0);
      if (a != b) continue;
      ++compared;
      for (int k = 0; k < 2; ++k) {
        const cv::Vec3b got = shown.at<cv::Vec3b>(y, x + k);
        const cv::Vec3b want = expected.at<cv::Vec3b>(y, x + k);
        // The dark box behind the letters is halved in YUYV and in BGR, each rounding its
        // own way; elsewhere not a pixel may change.
        const bool in_box = expected.at<cv::Vec3b>(y, x + k) != before.at<cv::Vec3b>(y, x + k);
        const int tolerance = a == 0 && !in_box ? 0 : 3;
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_LE(std::abs(got[ch] - want[ch]), tolerance)
              << "pixel " << x + k << "," << y << " channel " << ch << " ink " << int{a};
        }
      }
    }
  }
  EXPECT_GT(covered, 50) << "the caption was drawn";
  EXPECT_GT(compared, c.size.area() / 4);

  // The second frame reuses the rendered caption: the same result.
  cv::Mat again = yuyv.clone();
  stamp.draw(again, c.text, c.at.x, c.at.y);
  cv::Mat fresh = yuyv.clone();
  CaptionStamp().draw(fresh, c.text, c.at.x, c.at.y);
  cv::Mat diff;
  cv::absdiff(again, fresh, diff);
  EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
}

// Backgrounds inside what BGR can show: where a conversion clips, the two ways of blending
// differ by what was clipped, not by the caption.
const YuyvCaptionCase kYuyvCaptions[] = {
    {"grey", "Cam 0 | 640x480 | 30FPS", {640, 480}, {X, Y}, {100, 128, 128}, {100, 128, 128}},
    {"colour", "Cam 0 | 1280x720 | 30FPS", {1280, 720}, {X, Y}, {120, 100, 150}, {120, 100, 150}},
    {"noise", "Door | 640x480 | 30FPS", {640, 480}, {X, Y}, {70, 100, 130}, {180, 130, 160}},
    {"odd_place",
     "Cam 7 | 640x480 | 30FPS",
     {640, 480},
     {X + 1, Y + 3},
     {70, 100, 130},
     {180, 130, 160}},
    {"bright", "Cam 0 | 640x480 | 30FPS", {640, 480}, {X, Y}, {200, 124, 124}, {225, 132, 132}},
    {"clipped",
     "Cam 0 | 160x120 | 30FPS | a caption longer than the frame",
     {160, 120},
     {X, Y},
     {70, 100, 130},
     {180, 130, 160}},
    {"toolkit_latin",
     "K\xc3\xbc"
     "che | 640x480 | 30FPS",
     {640, 480},
     {X, Y},
     {70, 100, 130},
     {180, 130, 160}},
    {"toolkit_han",
     "\xe6\x9d\xb1\xe4\xba\xac | 640x480 | 30FPS",
     {640, 480},
     {X, Y},
     {120, 100, 150},
     {120, 100, 150}},
};

INSTANTIATE_TEST_SUITE_P(Frames, YuyvCaption, ::testing::ValuesIn(kYuyvCaptions),
                         [](const ::testing::TestParamInfo<YuyvCaptionCase>& test) {
                           return std::string(test.param.name);
                         });

// An MJPEG camera's I420 frame likewise: the same brightness everywhere, the same colour in
// every 2 x 2 block whose four pixels are covered alike, nothing changed outside the ink.
class I420Caption : public ::testing::TestWithParam<YuyvCaptionCase> {};

TEST_P(I420Caption, LooksAsTheCaptionDrawnOnTheConvertedFrame) {
  const YuyvCaptionCase c = GetParam();
  cv::Mat i420 = make_i420(c.size);
  cv::RNG random(7);
  const I420Planes<std::uint8_t> planes = i420_planes(i420);
  const int luma = c.size.area(), chroma = luma / 4;
  const auto fill = [&](uchar* plane, int count, int channel) {
    for (int i = 0; i < count; ++i)
      plane[i] = static_cast<uchar>(
          random.uniform(static_cast<int>(c.low[channel]), static_cast<int>(c.high[channel]) + 1));
  };
  fill(planes.y, luma, 0);
  fill(planes.u, chroma, 1);
  fill(planes.v, chroma, 2);
  const auto to_bgr = [](const cv::Mat& frame) {
    cv::Mat bgr;
    cv::cvtColor(frame, bgr, cv::COLOR_YUV2BGR_I420);
    return bgr;
  };
  const cv::Mat before = to_bgr(i420);
  cv::Mat expected = before.clone();
  overlay_text(expected, c.text, c.at.x, c.at.y);
  cv::Mat ink(c.size, CV_8UC3, cv::Scalar::all(0));
  overlay_text(ink, c.text, c.at.x, c.at.y);
  cv::extractChannel(ink, ink, 0);

  CaptionStamp stamp;
  stamp.draw(i420, c.text, c.at.x, c.at.y);
  const cv::Mat shown = to_bgr(i420);

  EXPECT_LE(worst_brightness_difference(shown, expected), 3) << "brightness";

  int compared = 0, covered = 0;
  for (int y = 0; y < c.size.height; y += 2) {
    for (int x = 0; x < c.size.width; x += 2) {
      // The block's chroma is blended once for its four pixels: compared are the blocks
      // whose pixels are all covered alike and all in the dark box or all outside it.
      const uchar a = ink.at<uchar>(y, x);
      const bool boxed = expected.at<cv::Vec3b>(y, x) != before.at<cv::Vec3b>(y, x);
      bool alike = true;
      for (int k = 0; k < 4; ++k) {
        const cv::Point at(x + k % 2, y + k / 2);
        const uchar b = ink.at<uchar>(at);
        covered += b > 0;
        alike =
            alike && b == a && (expected.at<cv::Vec3b>(at) != before.at<cv::Vec3b>(at)) == boxed;
      }
      if (!alike) continue;
      ++compared;
      for (int k = 0; k < 4; ++k) {
        const cv::Point at(x + k % 2, y + k / 2);
        const cv::Vec3b got = shown.at<cv::Vec3b>(at);
        const cv::Vec3b want = expected.at<cv::Vec3b>(at);
        const bool in_box = want != before.at<cv::Vec3b>(at);
        const int tolerance = a == 0 && !in_box ? 0 : 3;
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_LE(std::abs(got[ch] - want[ch]), tolerance)
              << "pixel " << at << " channel " << ch << " ink " << int{a};
      }
    }
  }
  EXPECT_GT(covered, 50) << "the caption was drawn";
  EXPECT_GT(compared, c.size.area() / 16);
}

INSTANTIATE_TEST_SUITE_P(Frames, I420Caption, ::testing::ValuesIn(kYuyvCaptions),
                         [](const ::testing::TestParamInfo<YuyvCaptionCase>& test) {
                           return std::string(test.param.name);
                         });

// --- caption size and box ---------------------------------------------------------------

struct ScaledCaption {
  int width, height;
  bool yuyv;
};

// A caption burned the way the capture thread burns it into a bright, flat frame, seen as BGR.
cv::Mat burned_on_bright(const ScaledCaption& c, const std::string& text) {
  cv::Mat bgr(c.height, c.width, CV_8UC3, cv::Scalar::all(200));
  const cv::Point at = caption_origin(c.height);
  const double scale = caption_scale(c.height);
  if (!c.yuyv) {
    CaptionStamp().draw(bgr, text, at.x, at.y, scale);
    return bgr;
  }
  cv::Mat yuyv(c.height, c.width, CV_8UC2);
  for (int row = 0; row < yuyv.rows; ++row) {
    uchar* p = yuyv.ptr<uchar>(row);
    for (int i = 0; i < 2 * yuyv.cols; ++i) p[i] = (i & 1) ? 128 : 187;  // grey 200
  }
  CaptionStamp().draw(yuyv, text, at.x, at.y, scale);
  return to_bgr(yuyv);
}

class CaptionSize : public ::testing::TestWithParam<ScaledCaption> {};

// The caption takes the same share of the picture's height at 480, 720 and 1080 lines (640x480
// as it always was), and sits on a darker box that keeps it readable on a bright scene.
TEST_P(CaptionSize, FollowsThePicturesHeightOnADarkBox) {
  const ScaledCaption c = GetParam();
  const std::string text = "Cam 0 | 640x480 | 30FPS";
  const cv::Mat frame = burned_on_bright(c, text);
  cv::Mat gray;
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
  const cv::Rect letters = cv::boundingRect(gray > 220);
  const cv::Rect reference = cv::boundingRect([&] {
    cv::Mat g;
    cv::cvtColor(burned_on_bright({640, 480, c.yuyv}, text), g, cv::COLOR_BGR2GRAY);
    return cv::Mat(g > 220);
  }());
  const double scale = c.height / 480.0;
  EXPECT_NEAR(letters.height, reference.height * scale, 0.15 * reference.height * scale + 1);
  EXPECT_NEAR(letters.width, reference.width * scale, 0.1 * reference.width * scale + 2);
  EXPECT_NEAR(letters.x, reference.x * scale, 3 * scale);
  // Letters are a small share of the box: most of it is darker than the scene.
  const cv::Mat box = gray(letters);
  EXPECT_GT(cv::countNonZero(box < 130), box.total() / 2) << "no dark box";
  // Nothing changes beyond the box.
  const cv::Rect below(0, letters.y + letters.height + static_cast<int>(10 * scale), c.width / 2,
                       c.height / 2);
  EXPECT_EQ(cv::countNonZero(cv::abs(gray(below) - 200) > 2), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Heights, CaptionSize,
    ::testing::Values(ScaledCaption{640, 480, false}, ScaledCaption{1280, 720, false},
                      ScaledCaption{1920, 1080, false}, ScaledCaption{640, 480, true},
                      ScaledCaption{1280, 720, true}, ScaledCaption{1920, 1080, true}),
    [](const ::testing::TestParamInfo<ScaledCaption>& test) {
      return std::to_string(test.param.height) + (test.param.yuyv ? "_yuyv" : "_bgr");
    });

TEST(CaptionSize, SmallerFramesKeepTodaysSizeAndPlace) {
  EXPECT_EQ(caption_scale(120), 1.0);
  EXPECT_EQ(caption_scale(480), 1.0);
  EXPECT_EQ(caption_scale(1080), 2.25);
  EXPECT_EQ(caption_origin(480), cv::Point(8, 18));
  EXPECT_EQ(caption_origin(240), cv::Point(8, 18));
  EXPECT_EQ(caption_origin(1080), cv::Point(18, 41));
}

// The time goes to the top right, as far in from the edge as the caption, and ends inside
// the frame whatever its width.
TEST(Timestamp, TopRightInsideTheFrame) {
  const std::string time = "2026-12-15 10:17:40";
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(1920, 1080), cv::Size(160, 120)}) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(0));
    const cv::Point at = timestamp_origin(size, time);
    overlay_text(frame, time, at.x, at.y, caption_scale(size.height));
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    const cv::Rect ink = cv::boundingRect(gray > 100);
    ASSERT_FALSE(ink.empty()) << size;
    EXPECT_EQ(at.y, caption_origin(size.height).y) << size;
    if (size.width >= 640) {
      EXPECT_NEAR(size.width - (ink.x + ink.width), caption_origin(size.height).x,
                  3 * caption_scale(size.height))
          << size;
    }
  }
}

// A caption too long for the frame, burned with the time as the capture thread burns them:
// it stops before the time's box, which holds the time alone, in every layout.
struct CaptionBesideTime {
  const char* name;
  cv::Size size;
  PixelFormat format;
  const char* caption;
};

class LongCaption : public ::testing::TestWithParam<CaptionBesideTime> {};

TEST_P(LongCaption, StopsBeforeTheTime) {
  const CaptionBesideTime c = GetParam();
  const std::string time = "2026-12-15 10:17:40";
  const double scale = caption_scale(c.size.height);
  const cv::Point at = caption_origin(c.size.height);
  const cv::Point time_at = timestamp_origin(c.size, time);
  const int end = caption_end(c.size);
  // Flat grey, in the frame's own layout; seen as BGR.
  const cv::Mat grey(c.size, CV_8UC3, cv::Scalar::all(120));
  const auto burn = [&](bool with_caption, bool with_time) {
    cv::Mat frame = c.format == PixelFormat::Yuyv   ? test::to_yuyv(grey)
                    : c.format == PixelFormat::I420 ? test::to_i420(grey)
                                                    : grey.clone();
    if (with_caption) CaptionStamp().draw(frame, c.caption, at.x, at.y, scale, end);
    if (with_time) CaptionStamp().draw(frame, time, time_at.x, time_at.y, scale);
    cv::Mat bgr;
    if (c.format == PixelFormat::Yuyv) cv::cvtColor(frame, bgr, cv::COLOR_YUV2BGR_YUYV);
    if (c.format == PixelFormat::I420) cv::cvtColor(frame, bgr, cv::COLOR_YUV2BGR_I420);
    return c.format == PixelFormat::Bgr ? frame : bgr;
  };
  const cv::Mat plain = burn(false, false);
  const cv::Mat both = burn(true, true);
  const cv::Mat time_alone = burn(false, true);
  const cv::Mat caption_alone = burn(true, false);

  ASSERT_GT(end, at.x) << "room for a caption";
  ASSERT_LT(end, time_at.x) << "the time's letters lie past the end";
  // Nothing of the caption at or past its end: the time's side is the time alone.
  const cv::Rect right(end, 0, c.size.width - end, c.size.height);
  EXPECT_EQ(cv::norm(both(right), time_alone(right), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(caption_alone(right), plain(right), cv::NORM_INF), 0.0);
  // Clipped there, not left out: its letters and its box reach right up to the end.
  cv::Mat gray;
  cv::cvtColor(caption_alone, gray, cv::COLOR_BGR2GRAY);
  const cv::Rect letters = cv::boundingRect(gray > 200);
  EXPECT_GT(letters.x + letters.width, end - 16 * scale) << "letters up to the end";
  const cv::Rect shaded = cv::boundingRect(gray < 100);
  EXPECT_GE(shaded.x + shaded.width, end - 2) << "the box up to the end";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LongCaption,
    ::testing::Values(
        CaptionBesideTime{"bgr_640",
                          {640, 480},
                          PixelFormat::Bgr,
                          "Front door by the garden gate | 640x480 | 30FPS"},
        CaptionBesideTime{
            "yuyv_1280",
            {1280, 720},
            PixelFormat::Yuyv,
            "Front door by the garden gate, looking down the drive | 1280x720 | 30FPS"},
        CaptionBesideTime{
            "i420_1920",
            {1920, 1080},
            PixelFormat::I420,
            "Front door by the garden gate, looking down the drive | 1920x1080 | 30FPS"},
        CaptionBesideTime{"toolkit_320",
                          {320, 240},
                          PixelFormat::Bgr,
                          "K\xc3\xbc"
                          "che am Garten | 320x240 | 30FPS"}),
    [](const ::testing::TestParamInfo<CaptionBesideTime>& test) {
      return std::string(test.param.name);
    });

TEST(YuyvCaptionEdges, FrameOfNoLayoutIsLeftAlone) {
  cv::Mat odd(60, 201, CV_8UC2, cv::Scalar::all(50));
  CaptionStamp().draw(odd, "Cam 0", X, Y);
  EXPECT_EQ(cv::countNonZero(odd.reshape(1) != 50), 0);
}

}  // namespace
}  // namespace orvanta
