// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_common/shown_pixels.h"

#include <algorithm>

#include <opencv2/core/hal/intrin.hpp>

#include "media/pixels.h"

// x86 builds with GCC or Clang pick a wider conversion at run time where the processor has it.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ORVANTA_X86_DISPATCH 1
#include <immintrin.h>
#else
#define ORVANTA_X86_DISPATCH 0
#endif

namespace orvanta {

namespace {

// The BT.601 arithmetic of pixels.h for one shown pixel: its pixel pair (Y0 U Y1 V, read as
// one little-endian word) and whether it is the pair's second pixel, to RGB32.
std::uint32_t yuyv_pixel_to_rgb32(std::uint32_t pair, bool second) {
  using namespace bt601;
  const int y = static_cast<int>((second ? pair >> 16 : pair) & 0xFF);
  const int du = static_cast<int>((pair >> 8) & 0xFF) - 128;
  const int dv = static_cast<int>(pair >> 24) - 128;
  const int luma = std::max(0, y - 16) * kLuma + kHalf;
  return 0xFF000000u | (std::uint32_t{to_byte(luma + kVtoR * dv)} << 16) |
         (std::uint32_t{to_byte(luma + kVtoG * dv + kUtoG * du)} << 8) | to_byte(luma + kUtoB * du);
}

#if ORVANTA_X86_DISPATCH
// to_byte() on eight lanes at once.
__attribute__((target("avx2"))) inline __m256i to_bytes(__m256i fixed) {
  return _mm256_min_epi32(
      _mm256_max_epi32(_mm256_srai_epi32(fixed, bt601::kShift), _mm256_setzero_si256()),
      _mm256_set1_epi32(0xFF));
}

// yuyv_to_rgb32() for as many whole groups of eight pixels as n holds, with AVX2; returns how
// many pixels it converted. Besides being twice as wide, VEX-coded instructions do not slow
// down when other code on the thread has left the upper halves of the vector registers in
// use. Something on the GUI thread does, and the 128-bit code below then ran at half the
// speed it had in a benchmark.
__attribute__((target("avx2"))) int yuyv_to_rgb32_avx2(const std::uint32_t* pairs,
                                                       const std::int32_t* second,
                                                       std::uint32_t* dst, int n) {
  using namespace bt601;
  const __m256i low_byte = _mm256_set1_epi32(0xFF), black = _mm256_set1_epi32(16);
  const __m256i grey = _mm256_set1_epi32(128), zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi32(kHalf), opaque = _mm256_set1_epi32(-0x1000000);
  const __m256i luma_k = _mm256_set1_epi32(kLuma), u_to_b = _mm256_set1_epi32(kUtoB),
                u_to_g = _mm256_set1_epi32(kUtoG), v_to_g = _mm256_set1_epi32(kVtoG),
                v_to_r = _mm256_set1_epi32(kVtoR);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i pair = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + x));
    const __m256i is_second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + x));
    const __m256i y = _mm256_and_si256(
        _mm256_blendv_epi8(pair, _mm256_srli_epi32(pair, 16), is_second), low_byte);
    const __m256i du =
        _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(pair, 8), low_byte), grey);
    const __m256i dv = _mm256_sub_epi32(_mm256_srli_epi32(pair, 24), grey);
    const __m256i luma = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_max_epi32(_mm256_sub_epi32(y, black), zero), luma_k), half);
    const __m256i b = to_bytes(_mm256_add_epi32(luma, _mm256_mullo_epi32(du, u_to_b)));
    const __m256i g = to_bytes(_mm256_add_epi32(
        luma, _mm256_add_epi32(_mm256_mullo_epi32(dv, v_to_g), _mm256_mullo_epi32(du, u_to_g))));
    const __m256i r = to_bytes(_mm256_add_epi32(luma, _mm256_mullo_epi32(dv, v_to_r)));
    const __m256i rgb32 =
        _mm256_or_si256(_mm256_or_si256(opaque, b),
                        _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(r, 16)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), rgb32);
  }
  return x;
}
#endif

}  // namespace

// With AVX2 where the processor has it, else sixteen pixels at a time in whatever vector
// registers the build targets (SSE2, NEON). The arithmetic is the same 32-bit fixed point in
// all of them, and packing with saturation clamps as to_byte() does.
void yuyv_to_rgb32(const std::uint32_t* pairs, const std::int32_t* second, std::uint32_t* dst,
                   int n, VectorUnit unit) {
  using namespace bt601;
  int x = 0;
#if ORVANTA_X86_DISPATCH
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && unit == VectorUnit::Widest) x = yuyv_to_rgb32_avx2(pairs, second, dst, n);
#else
  (void)unit;
#endif
#if CV_SIMD128
  const cv::v_int32x4 black = cv::v_setall_s32(16), grey = cv::v_setall_s32(128);
  const cv::v_int32x4 zero = cv::v_setzero_s32(), half = cv::v_setall_s32(kHalf);
  const cv::v_int32x4 luma_k = cv::v_setall_s32(kLuma), u_to_b = cv::v_setall_s32(kUtoB),
                      u_to_g = cv::v_setall_s32(kUtoG), v_to_g = cv::v_setall_s32(kVtoG),
                      v_to_r = cv::v_setall_s32(kVtoR);
  const cv::v_uint32x4 low_byte = cv::v_setall_u32(0xFF);
  const cv::v_uint8x16 opaque = cv::v_setall_u8(255);
  for (; x + 16 <= n; x += 16) {
    cv::v_int16x8 b16[2], g16[2], r16[2];
    for (int eight = 0; eight < 2; ++eight) {
      cv::v_int32x4 b[2], g[2], r[2];
      for (int four = 0; four < 2; ++four) {
        const int at = x + 8 * eight + 4 * four;
        const cv::v_uint32x4 pair = cv::v_load(pairs + at);
        const cv::v_uint32x4 is_second = cv::v_reinterpret_as_u32(cv::v_load(second + at));
        const cv::v_int32x4 y =
            cv::v_reinterpret_as_s32(cv::v_select(is_second, pair >> 16, pair) & low_byte);
        const cv::v_int32x4 du = cv::v_reinterpret_as_s32((pair >> 8) & low_byte) - grey;
        const cv::v_int32x4 dv = cv::v_reinterpret_as_s32(pair >> 24) - grey;
        const cv::v_int32x4 luma = cv::v_max(y - black, zero) * luma_k + half;
        b[four] = (luma + du * u_to_b) >> kShift;
        g[four] = (luma + dv * v_to_g + du * u_to_g) >> kShift;
        r[four] = (luma + dv * v_to_r) >> kShift;
      }
      b16[eight] = cv::v_pack(b[0], b[1]);
      g16[eight] = cv::v_pack(g[0], g[1]);
      r16[eight] = cv::v_pack(r[0], r[1]);
    }
    cv::v_store_interleave(reinterpret_cast<uchar*>(dst + x), cv::v_pack_u(b16[0], b16[1]),
                           cv::v_pack_u(g16[0], g16[1]), cv::v_pack_u(r16[0], r16[1]), opaque);
  }
#endif
  for (; x < n; ++x) dst[x] = yuyv_pixel_to_rgb32(pairs[x], second[x] != 0);
}

}  // namespace orvanta
