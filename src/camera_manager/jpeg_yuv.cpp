#include "camera_manager/jpeg_yuv.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "media/pixels.h"

#ifdef ORVANTA_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace orvanta {

namespace {

struct RangeTables {
  std::array<std::uint8_t, 256> luma{};
  std::array<std::uint8_t, 256> chroma{};
  RangeTables() {
    for (int v = 0; v < 256; ++v) {
      luma[v] = static_cast<std::uint8_t>(std::lround(16 + v * 219.0 / 255));
      chroma[v] = static_cast<std::uint8_t>(std::lround(128 + (v - 128) * 224.0 / 255));
    }
  }
};

const RangeTables& ranges() {
  static const RangeTables tables;
  return tables;
}

// What a JPEG's decoder makes of `length` pixels at 1/`denominator`: rounded up.
int scaled_length(int length, int denominator) { return (length + denominator - 1) / denominator; }

}  // namespace

cv::Size scaled_size(cv::Size full, int denominator) {
  return {scaled_length(full.width, denominator) & ~1,
          scaled_length(full.height, denominator) & ~1};
}

int decode_denominator(cv::Size full, cv::Size need) {
  for (int denominator : {8, 4, 2}) {
    const cv::Size scaled = scaled_size(full, denominator);
    if (scaled.width >= need.width && scaled.height >= need.height) return denominator;
  }
  return 1;
}

void to_i420(const YuvPlanes& planes, cv::Mat& i420) {
  const RangeTables& to = ranges();
  const cv::Size size = picture_size(i420);
  const I420Planes<std::uint8_t> out = i420_planes(i420);
  for (int row = 0; row < size.height; ++row) {
    const std::uint8_t* y = planes.y + static_cast<std::ptrdiff_t>(row) * planes.y_stride;
    std::uint8_t* dst = out.y + static_cast<std::ptrdiff_t>(row) * size.width;
    for (int x = 0; x < size.width; ++x) dst[x] = to.luma[y[x]];
  }
  const int width = size.width / 2, height = size.height / 2;
  if (!planes.cb) {
    std::fill(out.u, out.u + width * height, to.chroma[128]);
    std::fill(out.v, out.v + width * height, to.chroma[128]);
    return;
  }
  const auto halve = [&](const std::uint8_t* source, std::uint8_t* dst) {
    for (int row = 0; row < height; ++row, dst += width) {
      // The source's lines for the two picture lines this one covers: the same line twice
      // when the JPEG's chroma is at half height already.
      const std::uint8_t* a =
          source +
          static_cast<std::ptrdiff_t>((2 * row) >> planes.c_height_shift) * planes.c_stride;
      const std::uint8_t* b =
          source +
          static_cast<std::ptrdiff_t>((2 * row + 1) >> planes.c_height_shift) * planes.c_stride;
      if (planes.c_width_shift == 0) {
        for (int x = 0; x < width; ++x)
          dst[x] = to.chroma[(a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2];
      } else if (a == b) {
        for (int x = 0; x < width; ++x) dst[x] = to.chroma[a[x]];
      } else {
        for (int x = 0; x < width; ++x) dst[x] = to.chroma[(a[x] + b[x] + 1) >> 1];
      }
    }
  };
  halve(planes.cb, out.u);
  halve(planes.cr, out.v);
}

#ifdef ORVANTA_HAVE_TURBOJPEG

JpegToYuv::JpegToYuv() : handle_(tjInitDecompress()) {}

JpegToYuv::~JpegToYuv() {
  if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

bool JpegToYuv::available() { return true; }

bool JpegToYuv::decode(const std::uint8_t* jpeg, std::size_t size, cv::Mat& i420, int denominator) {
  const auto handle = static_cast<tjhandle>(handle_);
  if (!handle || size == 0 || pixel_format(i420) != PixelFormat::I420) return false;
  if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8) return false;
  int full_width = 0, full_height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &full_width, &full_height,
                          &subsampling, &colorspace) != 0 ||
      scaled_size({full_width, full_height}, denominator) != picture_size(i420))
    return false;
  const int width = scaled_length(full_width, denominator);
  const int height = scaled_length(full_height, denominator);
  YuvPlanes planes;
  switch (subsampling) {
    case TJSAMP_422: break;
    case TJSAMP_420: planes.c_height_shift = 1; break;
    case TJSAMP_444: planes.c_width_shift = 0; break;
    case TJSAMP_GRAY: break;
    default: return false;
  }
  if (subsampling == TJSAMP_GRAY ? colorspace != TJCS_GRAY : colorspace != TJCS_YCbCr) return false;

  const int components = subsampling == TJSAMP_GRAY ? 1 : 3;
  int strides[3] = {};
  std::size_t offsets[3] = {};
  std::size_t total = 0;
  for (int c = 0; c < components; ++c) {
    strides[c] = tjPlaneWidth(c, width, subsampling);
    offsets[c] = total;
    total += static_cast<std::size_t>(strides[c]) *
             static_cast<std::size_t>(tjPlaneHeight(c, height, subsampling));
  }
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
  to_i420(planes, i420);
  return true;
}

#else

JpegToYuv::JpegToYuv() = default;
JpegToYuv::~JpegToYuv() = default;
bool JpegToYuv::available() { return false; }
bool JpegToYuv::decode(const std::uint8_t*, std::size_t, cv::Mat&, int) { return false; }

#endif

}  // namespace orvanta
