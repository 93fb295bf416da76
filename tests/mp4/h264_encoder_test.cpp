// SPDX-License-Identifier: GPL-2.0-or-later
// Which H.264 encoder records: the first candidate that is there and passes its test encode.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4/h264_encoder.h"

namespace orvanta::test {
namespace {

const H264Encoder kVaapi{"h264_vaapi", "/dev/dri/renderD128"};
const H264Encoder kX264{"libx264", ""};

struct ChoiceCase {
  const char* name;
  bool device_there;
  std::string vaapi_test;  // what VAAPI's test encode says: "" works
  std::string x264_test;
  std::optional<std::string> chosen;
  std::vector<std::string> passed_over;  // "name: why"
};

class EncoderChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(EncoderChoiceTable, FirstWorkingCandidateWinsAndTheOthersSayWhy) {
  const ChoiceCase& c = GetParam();
  std::vector<std::string> tried;
  const EncoderChoice choice = choose_encoder(
      {kVaapi, kX264},
      [&](const std::string& device) {
        EXPECT_EQ(device, kVaapi.device);
        return c.device_there;
      },
      [&](const H264Encoder& encoder) {
        tried.push_back(encoder.name);
        return encoder == kVaapi ? c.vaapi_test : c.x264_test;
      });
  ASSERT_EQ(choice.chosen.has_value(), c.chosen.has_value());
  if (c.chosen) {
    EXPECT_EQ(choice.chosen->name, *c.chosen);
    // Nothing after the one chosen is tried.
    EXPECT_EQ(tried.back(), *c.chosen);
  }
  std::vector<std::string> passed;
  for (const PassedOver& p : choice.passed_over) passed.push_back(p.name + ": " + p.why);
  EXPECT_EQ(passed, c.passed_over);
  // A device that is not there is never opened for a test.
  if (!c.device_there) {
    EXPECT_EQ(std::count(tried.begin(), tried.end(), "h264_vaapi"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderChoiceTable,
    ::testing::Values(ChoiceCase{"HardwareThereAndWorking", true, "", "", "h264_vaapi", {}},
                      ChoiceCase{"HardwareThereButItsTestFails",
                                 true,
                                 "Function not implemented",
                                 "",
                                 "libx264",
                                 {"h264_vaapi: its test encode failed: Function not implemented"}},
                      ChoiceCase{"HardwareAbsent",
                                 false,
                                 "",
                                 "",
                                 "libx264",
                                 {"h264_vaapi: /dev/dri/renderD128 is not there"}},
                      ChoiceCase{"NothingWorks",
                                 false,
                                 "",
                                 "Encoder not found",
                                 std::nullopt,
                                 {"h264_vaapi: /dev/dri/renderD128 is not there",
                                  "libx264: its test encode failed: Encoder not found"}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The real candidates on this machine: the test encode tells a working encoder from one that
// is missing, and the program's choice is one that works.
TEST(H264Encoder, TestEncodeTellsAWorkingEncoderFromAMissingOne) {
  EXPECT_EQ(test_encode(kX264), "");
  EXPECT_NE(test_encode({"no_such_h264_encoder", ""}), "");
  const EncoderChoice& choice = h264_encoder_choice();
  ASSERT_TRUE(choice.chosen);
  EXPECT_EQ(test_encode(*choice.chosen), "");
  EXPECT_EQ(&choice, &h264_encoder_choice()) << "chosen once";
  EXPECT_EQ(h264_candidates().back(), kX264);
  const std::vector<std::string> lines = choice_lines(choice);
  EXPECT_EQ(lines.front(), "Recording with " + choice.chosen->name);
  EXPECT_EQ(lines.size(), 1 + choice.passed_over.size());
}

}  // namespace
}  // namespace orvanta::test
