// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "camera_manager/camera_mode.h"

namespace orvanta {
namespace {

// Checks the text form of a camera mode and the rules that choose among the modes a camera offers.
// The text tests go through parse_mode and mode_text, which must undo each other exactly, while
// mode_label gives a separate form for display. The rest feed short lists of offered modes to
// largest_first, find_mode and default_mode, which rank size, rate and format differently. Two
// tables drive parameterized tests, so a new case needs only a new row.
struct ModeCase {
  const char* text;
  std::optional<CameraMode> mode;  // nullopt: the text is not a mode
};

// A text is accepted only in the exact spelling mode_text would give. That is why "30.0", "+30"
// and "3e1" fail although each is a valid way to write 30, and why a single extra space is enough
// to reject a text.
const ModeCase kModeTexts[] = {
    {"1280x720@30 MJPG", CameraMode{1280, 720, 30, "MJPG"}},
    {"640x480@30 YUYV", CameraMode{640, 480, 30, "YUYV"}},
    {"320x240@7.5 YUYV", CameraMode{320, 240, 7.5, "YUYV"}},
    {"1920x1080@29.97 MJPG", CameraMode{1920, 1080, 29.97, "MJPG"}},
    {"160x120@5 BGR3", CameraMode{160, 120, 5, "BGR3"}},
    {"", std::nullopt},
    {"1280x720@30", std::nullopt},        // no format
    {"1280x720 MJPG", std::nullopt},      // no rate
    {"1280x720@30 MJPEG", std::nullopt},  // not a four-character code
    {"1280x720@30 MJP", std::nullopt},
    {"0x720@30 MJPG", std::nullopt},
    {"1280x-720@30 MJPG", std::nullopt},
    {"1280x720@0 MJPG", std::nullopt},
    {"1280x720@-30 MJPG", std::nullopt},
    {"1280x720@+30 MJPG", std::nullopt},  // not as the program writes it
    {"1280x720@3e1 MJPG", std::nullopt},
    {"1280x720@30.0 MJPG", std::nullopt},
    {" 1280x720@30 MJPG", std::nullopt},
    {"1280x720@30 MJPG ", std::nullopt},
    {"1280x720@30  MJPG", std::nullopt},
    {"1280x720@30 MJPG x", std::nullopt},
};

class ModeText : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeText, ParsesWhatItWritesAndNothingElse) {
  const ModeCase& c = GetParam();
  const std::optional<CameraMode> parsed = parse_mode(c.text);
  ASSERT_EQ(parsed.has_value(), c.mode.has_value()) << c.text;
  // Both sides agree by now, so leaving here for a rejected text also makes it sound to
  // dereference c.mode below.
  if (!parsed) return;
  EXPECT_EQ(*parsed, *c.mode);
  // The way back must give the same characters, which also pins how rates are written: 7.5 and
  // 29.97 keep their decimals, 30 has none.
  EXPECT_EQ(mode_text(*parsed), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, ModeText, ::testing::ValuesIn(kModeTexts));

TEST(ModeLabel, SaysSizeRateAndFormatAsTheTileShowsThem) {
  EXPECT_EQ(mode_label({640, 480, 30, "YUYV"}), "640\u00D7480 \u00B7 30 fps \u00B7 YUYV");
  EXPECT_EQ(mode_label({1920, 1080, 29.97, "MJPG"}),
            "1920\u00D71080 \u00B7 29.97 fps \u00B7 MJPEG");
  // A rate of 0 drops the whole fps part with its separator, rather than showing "0 fps".
  EXPECT_EQ(mode_label({640, 480, 0, "BGR3"}), "640\u00D7480 \u00B7 BGR");
}

TEST(ModeOrder, LargestFirstThenFasterThenUncompressed) {
  const std::vector<CameraMode> offered = {
      {640, 480, 30, "YUYV"},  {1280, 720, 10, "YUYV"},  {640, 480, 30, "MJPG"},
      {1280, 720, 30, "MJPG"}, {1920, 1080, 30, "MJPG"}, {640, 480, 15, "YUYV"},
  };
  // Each rule only breaks ties of the one before: at 1280x720 MJPG at 30 beats YUYV at 10 on rate,
  // and only the two 640x480 modes at 30 are ordered by format.
  EXPECT_EQ(largest_first(offered), (std::vector<CameraMode>{
                                        {1920, 1080, 30, "MJPG"},
                                        {1280, 720, 30, "MJPG"},
                                        {1280, 720, 10, "YUYV"},
                                        {640, 480, 30, "YUYV"},
                                        {640, 480, 30, "MJPG"},
                                        {640, 480, 15, "YUYV"},
                                    }));
}

TEST(ModeLookup, SameFormatAndSizeAtTheNearestRate) {
  const std::vector<CameraMode> offered = {
      {1280, 720, 10, "YUYV"}, {1280, 720, 30, "MJPG"}, {1280, 720, 15, "MJPG"}};
  EXPECT_EQ(find_mode(offered, {1280, 720, 25, "MJPG"}), (CameraMode{1280, 720, 30, "MJPG"}));
  // Nearest counts only within the format: 15 is 3 away from 12, and the YUYV mode at 10, though
  // closer, is passed over.
  EXPECT_EQ(find_mode(offered, {1280, 720, 12, "MJPG"}), (CameraMode{1280, 720, 15, "MJPG"}));
  EXPECT_EQ(find_mode(offered, {1280, 720, 30, "YUYV"}), (CameraMode{1280, 720, 10, "YUYV"}));
  // Another size is no substitute, even with the same format and rate.
  EXPECT_EQ(find_mode(offered, {640, 480, 30, "MJPG"}), std::nullopt);
  EXPECT_EQ(find_mode({}, {1280, 720, 30, "MJPG"}), std::nullopt);
}

struct DefaultCase {
  const char* what;
  std::vector<CameraMode> offered;
  std::optional<CameraMode> expected;
};

// Size decides first, then format, then the rate nearest 30. VGA in MJPG wins over uncompressed
// modes of other sizes, and without VGA 800x600 wins in MJPG over YUYV at sizes further off. At
// VGA the order is BGR3, YUYV, MJPG. Among 15, 25 and 60 the choice is 25, only 5 away.
const DefaultCase kDefaults[] = {
    {"VgaOverATinyBgrMode",
     {{640, 480, 30, "YUYV"}, {64, 48, 30, "BGR3"}},
     CameraMode{640, 480, 30, "YUYV"}},
    {"UncompressedOverMjpegAtVga",
     {{1920, 1080, 30, "MJPG"}, {640, 480, 30, "MJPG"}, {640, 480, 30, "YUYV"}},
     CameraMode{640, 480, 30, "YUYV"}},
    {"BgrOverYuyvAtVga",
     {{640, 480, 30, "YUYV"}, {640, 480, 30, "BGR3"}},
     CameraMode{640, 480, 30, "BGR3"}},
    {"VgaMjpegOverAnotherSizeUncompressed",
     {{320, 240, 30, "YUYV"}, {1280, 720, 10, "YUYV"}, {640, 480, 30, "MJPG"}},
     CameraMode{640, 480, 30, "MJPG"}},
    {"RateNearestThirty",
     {{640, 480, 15, "YUYV"}, {640, 480, 25, "YUYV"}, {640, 480, 60, "YUYV"}},
     CameraMode{640, 480, 25, "YUYV"}},
    {"NoVgaNearestSize",
     {{1920, 1080, 30, "YUYV"}, {320, 240, 30, "YUYV"}, {800, 600, 30, "MJPG"}},
     CameraMode{800, 600, 30, "MJPG"}},
    {"NothingOffered", {}, std::nullopt},
};

class DefaultMode : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultMode, IsVgaUncompressedWhenOffered) {
  const DefaultCase& c = GetParam();
  EXPECT_EQ(default_mode(c.offered), c.expected);
}

// Names each test after its row, so what must be unique and hold only letters, digits or
// underscores, as GoogleTest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Table, DefaultMode, ::testing::ValuesIn(kDefaults),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace orvanta
