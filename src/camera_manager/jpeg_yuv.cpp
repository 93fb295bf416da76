// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_manager/jpeg_yuv.h"

#include <cmath>
#include <utility>

#include <opencv2/core.hpp>

#include "media/pixels.h"

#ifdef ORVANTA_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace orvanta {

namespace {

// What a JPEG's decoder makes of `length` pixels at 1/`denominator`: rounded up.
int scaled_length(int length, int denominator) { return (length + denominator - 1) / denominator; }

}  // namespace

// Rounds up as the decoder does and only then cuts to even: a width of 1284 at 1/8 is 161, then
// 160.
cv::Size scaled_size(cv::Size full, int denominator) {
  return {scaled_length(full.width, denominator) & ~1,
          scaled_length(full.height, denominator) & ~1};
}

// Tries the smallest decode first: for 1280x720 and a need of 480x270, 160x90 and 320x180 fall
// short and 640x360 fits, giving 2. The cut sizes are compared, so the result really covers the
// need, unless the need exceeds the full picture, where 1 is returned.
int decode_denominator(cv::Size full, cv::Size need) {
  for (int denominator : {8, 4, 2}) {
    const cv::Size scaled = scaled_size(full, denominator);
    if (scaled.width >= need.width && scaled.height >= need.height) return denominator;
  }
  return 1;
}

void to_i420(const YuvPlanes& planes, cv::Mat& i420) {
  // Video range in one multiply and add per value, as OpenCV's vectorised convertTo makes
  // it: Y' = Y * 219 / 255 + 16 and C' = C * 224 / 255 + 128 * 31 / 255, rounded. Neither
  // falls on a half (their fractions are in 255ths), so this rounds as the formulas do.
  constexpr double kLuma = 219.0 / 255;
  constexpr double kChroma = 224.0 / 255;
  // Keeps neutral chroma at 128 while the range shrinks around it: 0 becomes 16 and 255 becomes
  // 240.
  constexpr double kChromaOffset = 128 - 128 * kChroma;
  const cv::Size size = picture_size(i420);
  const I420Planes<std::uint8_t> out = i420_planes(i420);
  const auto plane = [](const std::uint8_t* data, cv::Size plane_size, int stride) {
    return cv::Mat(plane_size, CV_8UC1, const_cast<std::uint8_t*>(data),
                   static_cast<std::size_t>(stride));
  };
  // A header over the frame's own memory. convertTo keeps a destination whose size and type
  // already match, so the values land in i420; with a mismatch it would allocate a new buffer and
  // leave the frame unwritten.
  cv::Mat y_out(size, CV_8UC1, out.y);
  plane(planes.y, size, planes.y_stride).convertTo(y_out, CV_8U, kLuma, 16);

  const cv::Size half(size.width / 2, size.height / 2);
  cv::Mat u_out(half, CV_8UC1, out.u), v_out(half, CV_8UC1, out.v);
  if (!planes.cb) {
    // Grey has no chroma planes, and 128 is the value for no colour.
    u_out.setTo(128);
    v_out.setTo(128);
    return;
  }
  for (const auto& [source, dst] : {std::pair{planes.cb, &u_out}, std::pair{planes.cr, &v_out}}) {
    if (planes.c_height_shift == 1 && planes.c_width_shift == 1) {
      // 4:2:0: the JPEG's chroma is I420's already, but for its range.
      plane(source, half, planes.c_stride).convertTo(*dst, CV_8U, kChroma, kChromaOffset);
    } else if (planes.c_width_shift == 1) {
      // 4:2:2: two lines' chroma summed, then halved with the range.
      static thread_local cv::Mat sum;
      // Doubling the stride makes each header skip every other line: the first sees the even
      // lines, the second the odd ones. Sums reach 510, hence 16 bits.
      cv::add(plane(source, half, 2 * planes.c_stride),
              plane(source + planes.c_stride, half, 2 * planes.c_stride), sum, cv::noArray(),
              CV_16U);
      sum.convertTo(*dst, CV_8U, kChroma / 2, kChromaOffset);
    } else {
      // 4:4:4 (rare in webcams): each 2 x 2 block's mean.
      for (int row = 0; row < half.height; ++row) {
        const std::uint8_t* a = source + static_cast<std::ptrdiff_t>(2 * row) * planes.c_stride;
        const std::uint8_t* b = a + planes.c_stride;
        std::uint8_t* to = dst->ptr<std::uint8_t>(row);
        for (int x = 0; x < half.width; ++x) {
          // Averages and changes the range in one rounding: 100, 101, 102 and 103 sum to 406,
          // which gives 104.72 and is stored as 105.
          const int sum = a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
          to[x] = static_cast<std::uint8_t>(std::lround(sum * kChroma / 4 + kChromaOffset));
        }
      }
    }
  }
}

#ifdef ORVANTA_HAVE_TURBOJPEG

JpegToYuv::JpegToYuv() : handle_(tjInitDecompress()) {}

JpegToYuv::~JpegToYuv() {
  if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

bool JpegToYuv::available() { return true; }

bool JpegToYuv::decode(const std::uint8_t* jpeg, std::size_t size, cv::Mat& i420, int denominator) {
  const auto handle = static_cast<tjhandle>(handle_);
  // The caller's frame must already be I420, because its size is what the JPEG is checked against;
  // it is not allocated here.
  if (!handle || size == 0 || pixel_format(i420) != PixelFormat::I420) return false;
  if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8) return false;
  int full_width = 0, full_height = 0, subsampling = 0, colorspace = 0;
  // The header is read for every frame, so a JPEG of another size is refused before its planes are
  // decoded.
  if (tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &full_width, &full_height,
                          &subsampling, &colorspace) != 0 ||
      scaled_size({full_width, full_height}, denominator) != picture_size(i420))
    return false;
  // The decoder needs the size before the cut to even: 1080 lines at 1/8 are 135, and 134 would be
  // too few for that scale. The planes hold all 135 and to_i420 reads the first 134.
  const int width = scaled_length(full_width, denominator);
  const int height = scaled_length(full_height, denominator);
  YuvPlanes planes;
  switch (subsampling) {
    // The defaults of YuvPlanes already describe 4:2:2, so nothing is set here.
    case TJSAMP_422: break;
    case TJSAMP_420: planes.c_height_shift = 1; break;
    case TJSAMP_444: planes.c_width_shift = 0; break;
    case TJSAMP_GRAY: break;
    default: return false;
  }
  // Subsampling alone does not tell the colours: an RGB JPEG can also be 4:4:4, and its planes
  // would be taken for Y, Cb and Cr.
  if (subsampling == TJSAMP_GRAY ? colorspace != TJCS_GRAY : colorspace != TJCS_YCbCr) return false;

  const int components = subsampling == TJSAMP_GRAY ? 1 : 3;
  int strides[3] = {};
  std::size_t offsets[3] = {};
  std::size_t total = 0;
  for (int c = 0; c < components; ++c) {
    // Planes lie back to back without line padding. For 640x360 in 4:2:2 the strides are 640, 320
    // and 320, the offsets 0, 230400 and 345600, and the total 460800.
    strides[c] = tjPlaneWidth(c, width, subsampling);
    offsets[c] = total;
    total += static_cast<std::size_t>(strides[c]) *
             static_cast<std::size_t>(tjPlaneHeight(c, height, subsampling));
  }
  // Only grows, so frames of a steady size allocate once. It must come before the pointers are
  // taken, as resizing may move the buffer.
  if (planes_.size() < total) planes_.resize(total);
  unsigned char* destinations[3] = {};
  for (int c = 0; c < components; ++c) destinations[c] = planes_.data() + offsets[c];
  // A warning (a few bytes missing at the end, as a camera may send) still gives a picture.
  if (tjDecompressToYUVPlanes(handle, jpeg, static_cast<unsigned long>(size), destinations, width,
                              strides, height, 0) != 0 &&
      tjGetErrorCode(handle) != TJERR_WARNING)
    return false;

  planes.y = destinations[0];
  planes.y_stride = strides[0];
  if (components == 3) {
    planes.cb = destinations[1];
    planes.cr = destinations[2];
    planes.c_stride = strides[1];
  }
  // The frame is first written here, so each failure above leaves i420 as it was.
  to_i420(planes, i420);
  return true;
}

#else

JpegToYuv::JpegToYuv() = default;
JpegToYuv::~JpegToYuv() = default;
bool JpegToYuv::available() { return false; }
// Without TurboJPEG every decode fails, which sends the caller to its other way of decoding.
bool JpegToYuv::decode(const std::uint8_t*, std::size_t, cv::Mat&, int) { return false; }

#endif

}  // namespace orvanta
