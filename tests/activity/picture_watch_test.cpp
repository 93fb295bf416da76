// SPDX-License-Identifier: GPL-2.0-or-later
#include "activity/picture_watch.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/yuyv.h"

namespace orvanta {
namespace {

using std::chrono::milliseconds;

// A live picture of a still room (detail, and noise's change), one where something moves,
// a covered lens, a black one.
const PictureReading kStill{30, 0.0005f, 110};
// The fields are detail, change and brightness, in that order. Change is what tells this reading
// from kStill, since the other two are equal.
const PictureReading kMoving{30, 0.05f, 110};
// Covered and black both lack detail and differ in brightness, 90 against 18, with BLACK_LEVEL
// between them. Their change of 0 would also pass for a still picture, so the cases can show that
// a dark one is not called frozen.
const PictureReading kCovered{3, 0, 90};
const PictureReading kBlack{2, 0, 18};
const PictureReading kFaint{10, 0, 90};  // between LOW_DETAIL and END_DETAIL
// Enough detail to end dark, and enough change to keep the frozen minute from running.
const PictureReading kLit{25, 0.05f, 110};

// Readings every 500 ms from `from_ms` to `to_ms`, both included.
struct Stretch {
  int from_ms;
  int to_ms;
  PictureReading reading;
};

struct WatchCase {
  const char* what;
  // Fed one after another to the same watch. Time between two stretches is time in which no
  // reading arrives.
  std::vector<Stretch> stretches;
  std::vector<std::string> changes;  // "frozen@ms", "frozen_end@ms", "dark@ms", "dark_end@ms"
};

TEST(PictureWatch, FrozenAndDarkBeginAndEnd) {
  // The times show where each count starts. After a moving reading the minute runs from that
  // reading, not from the next still one: 50500 + 60000 = 110500. After a gap it runs from the
  // first reading that follows: 50000 + 60000 = 110000. A dark picture that lights up counts from
  // its last dark reading: 30000 + 60000 = 90000. The covered lens seen again from 21000 to 50000
  // has had only 29 s, so nothing is reported.
  const std::vector<WatchCase> cases = {
      {"noise on a still picture is frozen after 60 s", {{0, 70000, kStill}}, {"frozen@60000"}},
      {"frames that stop for 10 s start the minute again",
       {{0, 40000, kStill}, {50000, 115000, kStill}},
       {"frozen@110000"}},
      {"one reading that moved starts it again",
       {{0, 50000, kStill}, {50500, 50500, kMoving}, {51000, 115000, kStill}},
       {"frozen@110500"}},
      {"frozen ends at the first picture that moves",
       {{0, 60000, kStill}, {60500, 61000, kMoving}},
       {"frozen@60000", "frozen_end@60500"}},
      {"a covered lens is dark after 30 s, never frozen", {{0, 100000, kCovered}}, {"dark@30000"}},
      {"detail for one reading starts the 30 s again",
       {{0, 20000, kCovered}, {20500, 20500, kLit}, {21000, 50000, kCovered}},
       {}},
      {"dark ends only with clearly more detail",
       {{0, 30000, kCovered}, {30500, 40000, kFaint}, {40500, 41000, kLit}},
       {"dark@30000", "dark_end@40500"}},
      {"a faint picture that never was dark is not", {{0, 40000, kFaint}}, {}},
      {"a dark picture that lights up still",
       {{0, 30000, kBlack}, {30500, 91000, kStill}},
       {"dark@30000", "dark_end@30500", "frozen@90000"}},
  };
  for (const WatchCase& c : cases) {
    // A new watch for each case, because its counts and states carry over from one reading to the
    // next.
    PictureWatch watch;
    std::vector<std::string> changes;
    for (const Stretch& s : c.stretches) {
      for (int ms = s.from_ms; ms <= s.to_ms; ms += 500) {
        // The states are taken before the reading goes in, so that the change can be named
        // afterwards. Only readings for which add() returns true are looked at: a change it failed
        // to report would be absent from the list, and the case would fail.
        const bool frozen = watch.frozen(), dark = watch.dark();
        if (!watch.add(SteadyTime(milliseconds(ms)), s.reading)) continue;
        const std::string at = "@" + std::to_string(ms);
        if (watch.frozen() != frozen)
          changes.push_back(watch.frozen() ? "frozen" + at : "frozen_end" + at);
        if (watch.dark() != dark) changes.push_back(watch.dark() ? "dark" + at : "dark_end" + at);
      }
    }
    EXPECT_EQ(changes, c.changes) << c.what;
  }
}

TEST(PictureWatch, BlackIsToldFromCovered) {
  PictureWatch black, covered;
  // The loop includes 30000, the first reading at which dark is reached; stopping one step earlier
  // would leave both watches not yet dark.
  for (int ms = 0; ms <= 30000; ms += 500) {
    black.add(SteadyTime(milliseconds(ms)), kBlack);
    covered.add(SteadyTime(milliseconds(ms)), kCovered);
  }
  ASSERT_TRUE(black.dark() && covered.dark());
  EXPECT_TRUE(black.black());
  EXPECT_FALSE(covered.black());
}

// A room: a wall's gradient, a window, a cupboard and a dark doorway.
cv::Mat room(cv::Size size) {
  cv::Mat picture(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(60 + x * 80 / size.width),
                                              static_cast<uchar>(70 + y * 60 / size.height), 110);
  const auto box = [&](double x, double y, double w, double h, cv::Scalar colour) {
    cv::rectangle(picture,
                  cv::Rect(static_cast<int>(x * size.width), static_cast<int>(y * size.height),
                           static_cast<int>(w * size.width), static_cast<int>(h * size.height)),
                  colour, cv::FILLED);
  };
  box(0.1, 0.1, 0.25, 0.3, {230, 230, 220});
  box(0.6, 0.3, 0.2, 0.6, {40, 60, 90});
  box(0.4, 0.5, 0.1, 0.5, {15, 15, 20});
  return picture;
}

// Fresh sensor noise on every pixel, `sigma` levels of it.
cv::Mat noisy(const cv::Mat& picture, double sigma, int seed) {
  // Noise goes below zero as well as above, hence the signed type.
  cv::Mat noise(picture.size(), CV_16SC3);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
  cv::Mat out;
  // The sum is saturated to 8 bits: a level of 8 with noise of -12 becomes 0 and does not wrap
  // round to a bright pixel.
  cv::add(picture, noise, out, cv::noArray(), CV_8UC3);
  return out;
}

enum class Layout { Bgr, Yuyv, I420 };

cv::Mat in(Layout layout, const cv::Mat& bgr) {
  if (layout == Layout::Yuyv) return test::to_yuyv(bgr);
  if (layout == Layout::I420) {
    cv::Mat i420;
    // I420 is one channel with half as many rows again, 640 x 540 for a 640 x 360 picture, and the
    // conversion needs an even width and height.
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    return i420;
  }
  return bgr;
}

// The thresholds against pictures as cameras make them: a still room under a dim room's
// noise is still, a person crossing it is not; a covered lens and a black picture under
// their noise have no detail, the room plenty.
TEST(PictureSampler, ReadsStillMovingCoveredAndBlack) {
  const cv::Size size(640, 360);
  const cv::Mat scene = room(size);
  cv::Mat crossed = scene.clone();
  // 90 x 280 of 640 x 360 pixels is about 11 % of the picture.
  cv::rectangle(crossed, cv::Rect(200, 80, 90, 280), cv::Scalar(70, 50, 180), cv::FILLED);
  const cv::Mat lens(size, CV_8UC3, cv::Scalar(70, 80, 90));
  const cv::Mat black(size, CV_8UC3, cv::Scalar(8, 8, 8));
  for (const Layout layout : {Layout::Bgr, Layout::Yuyv, Layout::I420}) {
    // Each pair gets its own sampler, so the first picture has no predecessor and its change is
    // negative. The reading returned is the second one, the first with a real comparison.
    const auto read = [&](const cv::Mat& first, const cv::Mat& second) {
      PictureSampler sampler;
      PictureReading reading;
      EXPECT_TRUE(sampler.read(in(layout, first), reading));
      EXPECT_LT(reading.change, 0) << "nothing to compare the first with";
      EXPECT_TRUE(sampler.read(in(layout, second), reading));
      return reading;
    };
    const int l = static_cast<int>(layout);
    // The seeds differ so that the noise differs between the two frames; with one seed they would
    // be identical and the change would say nothing about noise.
    const PictureReading still = read(noisy(scene, 8, 1), noisy(scene, 8, 2));
    EXPECT_LT(still.change, PictureWatch::STILL_SHARE) << l;
    EXPECT_GT(still.detail, PictureWatch::END_DETAIL) << l;
    const PictureReading moving = read(noisy(scene, 8, 1), noisy(crossed, 8, 2));
    EXPECT_GT(moving.change, 10 * PictureWatch::STILL_SHARE) << l;
    const PictureReading covered = read(noisy(lens, 8, 1), noisy(lens, 8, 2));
    EXPECT_LT(covered.detail, PictureWatch::LOW_DETAIL) << l;
    EXPECT_GE(covered.brightness, PictureWatch::BLACK_LEVEL) << l;
    const PictureReading dark = read(noisy(black, 4, 1), noisy(black, 4, 2));
    EXPECT_LT(dark.detail, PictureWatch::LOW_DETAIL) << l;
    EXPECT_LT(dark.brightness, PictureWatch::BLACK_LEVEL) << l;
  }
}

// A picture of another size is not compared with the one before.
TEST(PictureSampler, NewSizeComparesWithNothing) {
  PictureSampler sampler;
  PictureReading reading;
  ASSERT_TRUE(sampler.read(room({640, 360}), reading));
  ASSERT_TRUE(sampler.read(room({320, 180}), reading));
  EXPECT_LT(reading.change, 0);
  // The second picture of the new size has one to be compared with, and without noise the two are
  // equal, so the change is exactly 0.
  ASSERT_TRUE(sampler.read(room({320, 180}), reading));
  EXPECT_EQ(reading.change, 0);
  EXPECT_FALSE(sampler.read(cv::Mat(), reading));
}

}  // namespace
}  // namespace orvanta
