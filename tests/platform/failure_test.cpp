// SPDX-License-Identifier: GPL-2.0-or-later
// The words a user reads for each failure, as the tiles, the headless log, Review and the
// export command have always shown them.

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "platform/failure.h"
#include "support/failure_words.h"

namespace orvanta {
namespace {

// Checks failure_text against a table pairing each Failure with the exact text expected for it.
// The suite instantiation feeds the rows one at a time to a single parameterised test, and each
// row's name labels its test. A separate test passes a bare std::error_code instead of a Failure,
// on platforms that define EDQUOT.
std::error_code generic(std::errc e) { return std::make_error_code(e); }

struct WordsCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // Rows brace this as kind, reason, then a text whose role depends on the kind: a path, a codec
  // or a whole sentence.
  Failure failure;
  const char* said;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WordsCase.
void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class FailureWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(FailureWords, AreTheOnesTheUserReads) {
  EXPECT_EQ(failure_text(GetParam().failure), GetParam().said);
}

// The same not_a_directory reason is spelled out for MakeFolder but left out for RecordFolder. An
// empty reason gives "unknown failure" for System and "rewrite failed" for Write.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FailureWords,
    ::testing::Values(
        WordsCase{"DiskFull", DISK_FULL, "disk full"},
        WordsCase{"SystemSentenceLosesItsCapital",
                  {FailureKind::System, generic(std::errc::permission_denied), {}},
                  "permission denied"},
        WordsCase{"ReasonWithoutWords", {FailureKind::System, wordless_error(5), {}}, "error 5"},
        WordsCase{"NoReasonAtAll", {FailureKind::System, {}, {}}, "unknown failure"},
        WordsCase{"DiskAlmostFull", {FailureKind::DiskAlmostFull, {}, {}}, "disk almost full"},
        WordsCase{"Codec", {FailureKind::Codec, {}, "ZZZZ"}, "codec ZZZZ not supported"},
        WordsCase{"RecordFolder",
                  {FailureKind::RecordFolder, generic(std::errc::not_a_directory), "/data/rec"},
                  "Cannot record: folder \"/data/rec\" could not be created"},
        WordsCase{"MakeFolder",
                  {FailureKind::MakeFolder, generic(std::errc::not_a_directory), "/out"},
                  "cannot make /out: not a directory"},
        WordsCase{"Write",
                  {FailureKind::Write, DISK_FULL.reason, "/out/a.mp4"},
                  "cannot write /out/a.mp4: disk full"},
        WordsCase{"WriteWithAWordlessReason",
                  {FailureKind::Write, wordless_error(7), "/out/a.mp4"},
                  "cannot write /out/a.mp4: error 7"},
        WordsCase{"RewriteWithoutReason",
                  {FailureKind::Write, {}, "/out/a.mp4"},
                  "cannot write /out/a.mp4: rewrite failed"},
        WordsCase{"Unreadable",
                  {FailureKind::Unreadable, {}, "cam0_20261215_101500.mp4"},
                  "cannot read cam0_20261215_101500.mp4"},
        WordsCase{"Refused",
                  {FailureKind::Refused, {}, "Choose at least one camera"},
                  "Choose at least one camera"},
        WordsCase{"RefusedWithoutWords", {FailureKind::Refused, {}, {}}, "refused"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

#ifdef EDQUOT
// The parameterised tests run under Kinds/FailureWords, so this plain test can share the suite
// name.
TEST(FailureWords, QuotaIsNamed) {
  EXPECT_EQ(failure_text(std::error_code(EDQUOT, std::generic_category())), "disk quota exceeded");
}
#endif

}  // namespace
}  // namespace orvanta
