#pragma once
// Between FFmpeg's libraries and ours: their error codes as std::error_code and back.

#include <system_error>

namespace orvanta {

// Errors of FFmpeg's libraries that are no system errors ("Encoder not found", ...).
const std::error_category& ffmpeg_category();

// FFmpeg's codes are negated errno values where a system call failed, tags otherwise.
// av_error(AVERROR(ENOSPC)) => {ENOSPC, generic}; av_error(AVERROR_EXIT) => {.., ffmpeg}
std::error_code av_error(int code);

// What FFmpeg's I/O callbacks return for a failure of ours: the errno where there is one.
// to_av_error({ENOSPC, generic}) => AVERROR(ENOSPC); anything else => AVERROR(EIO)
int to_av_error(std::error_code ec);

}  // namespace orvanta
