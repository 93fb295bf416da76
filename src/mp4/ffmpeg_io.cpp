// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/ffmpeg_io.h"

#include <cerrno>
#include <string>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace orvanta {

namespace {

class FfmpegCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ffmpeg"; }
  std::string message(int code) const override {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror writes a generic text even for a code it does not know.
    av_strerror(code, text, sizeof text);
    return text;
  }
};

}  // namespace

const std::error_category& ffmpeg_category() {
  // std::error_code compares categories by address, so every caller must get this one instance.
  static const FfmpegCategory category;
  return category;
}

std::error_code av_error(int code) {
  // Errno values are small, while FFmpeg's tags pack four characters and lie far outside this
  // range: -28 becomes {28, generic}. 0 takes the other return and still tests as no error.
  if (code < 0 && code > -4096) return {-code, std::generic_category()};
  return {code, ffmpeg_category()};
}

int to_av_error(std::error_code ec) {
  return ec.category() == std::generic_category() ? AVERROR(ec.value()) : AVERROR(EIO);
}

int write_for_ffmpeg(os::FileHandle file, IoData data, int length, std::error_code& error) {
  if (const std::error_code ec = os::write_all(file, data, static_cast<std::size_t>(length))) {
    // The returned code keeps only an errno, so the full reason goes out here.
    error = ec;
    return to_av_error(ec);
  }
  return length;
}

std::int64_t seek_for_ffmpeg(os::FileHandle file, std::int64_t offset, int whence) {
  std::error_code ec;
  // AVSEEK_FORCE is a hint bit on top of whence; os::seek gets the value without it.
  const std::int64_t at = (whence & AVSEEK_SIZE)
                              ? os::file_size(file, ec)
                              : os::seek(file, offset, whence & ~AVSEEK_FORCE, ec);
  return ec ? to_av_error(ec) : at;
}

std::int64_t seek_within(std::int64_t offset, int whence, std::uint64_t* at, std::uint64_t size) {
  std::int64_t to = offset;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return static_cast<std::int64_t>(size);
    case SEEK_SET: break;
    case SEEK_CUR: to += static_cast<std::int64_t>(*at); break;
    case SEEK_END: to += static_cast<std::int64_t>(size); break;
    default: return AVERROR(EINVAL);
  }
  // Only a place before the start is refused, leaving *at alone; past the end is accepted:
  // SEEK_END with offset 5 and size 100 gives 105.
  if (to < 0) return AVERROR(EINVAL);
  *at = static_cast<std::uint64_t>(to);
  return to;
}

}  // namespace orvanta
