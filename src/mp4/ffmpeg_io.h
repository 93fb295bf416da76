// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Between FFmpeg's libraries and ours: their error codes as std::error_code and back, and the
// I/O through which their muxer writes our own file descriptors (which hold the files' locks).

#include <cstdint>
#include <system_error>

extern "C" {
#include <libavformat/version.h>
}

#include "platform/os.h"

namespace orvanta {

// Errors of FFmpeg's libraries that are no system errors ("Encoder not found", ...).
const std::error_category& ffmpeg_category();

// FFmpeg's codes are negated errno values where a system call failed, tags otherwise.
// av_error(AVERROR(ENOSPC)) => {ENOSPC, generic}; av_error(AVERROR_EXIT) => {.., ffmpeg}
std::error_code av_error(int code);

// What FFmpeg's I/O callbacks return for a failure of ours: the errno where there is one.
// to_av_error({ENOSPC, generic}) => AVERROR(ENOSPC); anything else => AVERROR(EIO)
int to_av_error(std::error_code ec);

// The muxer's write callback takes const data from libavformat 61 on.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using IoData = const std::uint8_t*;
#else
using IoData = std::uint8_t*;
#endif

// The work of the muxer's write and seek callbacks (avio_alloc_context) on `file`.
// write_for_ffmpeg returns `length`, or the failure's code with `error` set to its reason.
int write_for_ffmpeg(os::FileHandle file, IoData data, int length, std::error_code& error);
// seek_for_ffmpeg moves as lseek(2) does, or answers the file's size for AVSEEK_SIZE.
std::int64_t seek_for_ffmpeg(os::FileHandle file, std::int64_t offset, int whence);

// The seek callback's work on a source of `size` bytes read up to `*at` (bytes in memory, or a
// file read by position): moves `*at` as lseek(2) would and returns it, or answers `size` for
// AVSEEK_SIZE (leaving `*at`), or AVERROR(EINVAL) for a place before the start.
// seek_within(10, SEEK_CUR, &at = 5, 100) => 15; seek_within(0, AVSEEK_SIZE, ..., 100) => 100
std::int64_t seek_within(std::int64_t offset, int whence, std::uint64_t* at, std::uint64_t size);

}  // namespace orvanta
