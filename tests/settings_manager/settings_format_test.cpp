// SPDX-License-Identifier: GPL-2.0-or-later
// The text layout of the settings file: indentation, escapes and numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "settings_manager/settings_layout.h"

namespace orvanta {
namespace {

// --- reals: shortest digits that read back the same, in the familiar repr layout -------------

struct RealCase {
  double value;
  const char* text;
};

class RealLayout : public ::testing::TestWithParam<RealCase> {};

// Checks both the exact text and that parsing it gives back the same double, so a row fails for a
// wrong layout and also for digits cut too short.
TEST_P(RealLayout, IsShortestAndReadsBackExactly) {
  const RealCase& c = GetParam();
  const std::string text = format_settings(Settings(c.value));
  EXPECT_EQ(text, c.text);

  const Settings reread = Settings::parse(text);
  // Whole values carry ".0" for this reason: 5.0 written as "5" would come back as an integer.
  // Stopping here keeps get from quietly converting it.
  ASSERT_TRUE(reread.is_number_float()) << text;
  const double back = reread.get<double>();
  EXPECT_EQ(back, c.value) << text;
  // -0.0 == 0.0 holds, so the comparison above cannot see a lost minus sign; the "-0.0" case needs
  // this one.
  EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << text;
}

// 2^53 + 1 has no double of its own, so 9007199254740993.0 is already 9007199254740992.0 before it
// is formatted. 9999999999999998.0 stays plain, while 1e16 takes an exponent. The smallest
// denormal prints as 5e-324 because one digit is enough to read it back.
INSTANTIATE_TEST_SUITE_P(
    Format, RealLayout,
    ::testing::Values(
        RealCase{5.0, "5.0"}, RealCase{0.0, "0.0"}, RealCase{-0.0, "-0.0"}, RealCase{-2.5, "-2.5"},
        RealCase{0.1, "0.1"}, RealCase{0.30000000000000004, "0.30000000000000004"},
        RealCase{1.0 / 3.0, "0.3333333333333333"}, RealCase{123.456, "123.456"},
        // Plain notation up to 10^15 and down to 10^-4, exponent form beyond.
        RealCase{1e15, "1000000000000000.0"}, RealCase{1.5e15, "1500000000000000.0"},
        RealCase{999999999999999.9, "999999999999999.9"},
        RealCase{9007199254740993.0, "9007199254740992.0"},
        RealCase{9999999999999998.0, "9999999999999998.0"}, RealCase{1e16, "1e+16"},
        RealCase{123456789012345680.0, "1.2345678901234568e+17"}, RealCase{1e22, "1e+22"},
        RealCase{0.0001, "0.0001"}, RealCase{0.00012345, "0.00012345"}, RealCase{1e-05, "1e-05"},
        RealCase{2.5e-07, "2.5e-07"}, RealCase{-1e-07, "-1e-07"}, RealCase{1.5e300, "1.5e+300"},
        RealCase{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        RealCase{std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        RealCase{std::numeric_limits<double>::denorm_min(), "5e-324"}));

// JSON has no spelling for these values, and a bare NaN in the file makes load_settings give up
// the whole record. Writing null keeps the other keys loadable.
TEST(RealLayout, ValuesWithoutAJsonSpellingAreWrittenAsNull) {
  EXPECT_EQ(format_settings(Settings(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(format_settings(Settings(std::numeric_limits<double>::infinity())), "null");
}

// --- strings ---------------------------------------------------------------------------------

struct StringCase {
  const char* name;
  // A std::string and not a char pointer, because the OtherControls value starts with a NUL byte
  // and needs its explicit length of 4.
  std::string value;
  const char* text;
};
// gtest finds this by argument-dependent lookup, so it stays in the namespace of the type;
// failures then show the case name.
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class StringLayout : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringLayout, IsEscapedToPlainAscii) {
  EXPECT_EQ(format_settings(Settings(GetParam().value)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Format, StringLayout,
    ::testing::Values(StringCase{"Plain", "Front door ~/{}", R"("Front door ~/{}")"},
                      StringCase{"QuoteAndBackslash", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
                      StringCase{"ShortEscapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
                      StringCase{"OtherControls", std::string("\0\x01\x1f\x7f", 4),
                                 R"("\u0000\u0001\u001f\u007f")"},
                      StringCase{"Latin",
                                 "K\xc3\xbc"
                                 "che",
                                 R"("K\u00fcche")"},
                      StringCase{"ThreeBytes", "\xe2\x82\xac", R"("\u20ac")"},
                      StringCase{"BeyondBmp", "\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
                      StringCase{"LastCodePoint", "\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
                      // Bytes that are not UTF-8 cannot be escaped faithfully; they become U+FFFD
                      // rather than stopping the save.
                      StringCase{"StrayByte",
                                 "a\xff"
                                 "b",
                                 R"("a\ufffdb")"},
                      StringCase{"TruncatedSequence", "a\xe2\x82", R"("a\ufffd\ufffd")"},
                      StringCase{"Overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
                      StringCase{"EncodedSurrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(StringLayout, KeysAreEscapedLikeValues) {
  // The nested braces hold one pair that starts with a string, which builds an object with one key
  // and not a list.
  EXPECT_EQ(format_settings(Settings{{"caf\xc3\xa9 \"x\"", 1}}),
            "{\n  \"caf\\u00e9 \\\"x\\\"\": 1\n}");
}

// --- structure -------------------------------------------------------------------------------

TEST(StructureLayout, NestedValuesFollowTheIndentRules) {
  const Settings record = Settings::parse(R"({
    "camera_labels": ["Front", "K\u00fcche"],
    "nested": {"empty_list": [], "empty_object": {}, "deep": [[1, []], {"k\"ey": null}],
               "flags": [true, false]},
    "n": -12, "big": 18446744073709551615, "r": 2.5})");
  // Each level adds two spaces, and an empty list or object stays closed on its line, even as a
  // list element. Keys keep the order of the source, and no newline follows the last brace.
  EXPECT_EQ(format_settings(record),
            "{\n"
            "  \"camera_labels\": [\n"
            "    \"Front\",\n"
            "    \"K\\u00fcche\"\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"empty_list\": [],\n"
            "    \"empty_object\": {},\n"
            "    \"deep\": [\n"
            "      [\n"
            "        1,\n"
            "        []\n"
            "      ],\n"
            "      {\n"
            "        \"k\\\"ey\": null\n"
            "      }\n"
            "    ],\n"
            "    \"flags\": [\n"
            "      true,\n"
            "      false\n"
            "    ]\n"
            "  },\n"
            "  \"n\": -12,\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"r\": 2.5\n"
            "}");
}

TEST(StructureLayout, EmptyRecordIsTwoCharacters) {
  EXPECT_EQ(format_settings(Settings::object()), "{}");
}

TEST(StructureLayout, IntegersAtTheirLimitsAreWrittenInDecimal) {
  EXPECT_EQ(format_settings(Settings(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  // 2^64 - 1 does not fit a signed 64-bit integer, and passing it through a double would round it
  // up to 2^64.
  EXPECT_EQ(format_settings(Settings(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  EXPECT_EQ(format_settings(Settings(0)), "0");
}

}  // namespace
}  // namespace orvanta
