// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Converting the shown pixels of a YUYV frame for the screen, many at a time.

#include <cstdint>

namespace orvanta {

// Which vector instructions to convert with: the widest this processor has, or the ones
// every processor of the build's architecture has (for tests of both on one machine).
enum class VectorUnit { Widest, Portable };

// Converts n shown pixels of a YUYV frame (pixels.h) to 32-bit RGB (0xffRRGGBB). Each pixel
// is given as its pixel pair, Y0 U Y1 V read as one little-endian word, and whether it is
// the pair's second pixel (second[i] all bits set) or its first (0). The colours are those
// of cv::cvtColor(COLOR_YUV2BGR_YUYV), exactly.
//   yuyv_to_rgb32({0x80eb80eb}, {0}, dst, 1) => dst[0] == 0xffffffff (white)
void yuyv_to_rgb32(const std::uint32_t* pairs, const std::int32_t* second, std::uint32_t* dst,
                   int n, VectorUnit unit = VectorUnit::Widest);

}  // namespace orvanta
