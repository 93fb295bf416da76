// SPDX-License-Identifier: GPL-2.0-or-later
// The seek callback over bytes read by position, as FFmpeg's demuxer asks it.
#include <cstdio>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "mp4/ffmpeg_io.h"

namespace orvanta {
namespace {

TEST(SeekWithin, MovesAsLseekDoesAndAnswersTheSize) {
  const struct {
    std::int64_t offset;
    int whence;
    std::int64_t answer;
    std::uint64_t at_after;  // from 5, in a source of 100 bytes
  } cases[] = {
      {10, SEEK_SET, 10, 10},
      {10, SEEK_CUR, 15, 15},
      {-5, SEEK_CUR, 0, 0},
      {-10, SEEK_END, 90, 90},
      {20, SEEK_END, 120, 120},  // past the end, as lseek allows; the read then ends
      {3, SEEK_SET | AVSEEK_FORCE, 3, 3},
      {0, AVSEEK_SIZE, 100, 5},  // the size; the place stays
      {-6, SEEK_CUR, AVERROR(EINVAL), 5},
      {-1, SEEK_SET, AVERROR(EINVAL), 5},
      {0, 7, AVERROR(EINVAL), 5},
  };
  for (const auto& c : cases) {
    std::uint64_t at = 5;
    EXPECT_EQ(seek_within(c.offset, c.whence, &at, 100), c.answer) << c.offset << " " << c.whence;
    EXPECT_EQ(at, c.at_after) << c.offset << " " << c.whence;
  }
}

}  // namespace
}  // namespace orvanta
