/*
 * Turns a JPEG into packed video-range YUYV, four bytes (Y, Cb, Y, Cr) for two pixels. decode()
 * checks the header against the caller's frame, decodes into planes_ with TurboJPEG and leaves the
 * interleaving to pack_yuyv, which changes the range through lookup tables. The frame must have
 * the size scaled_size gives for the same denominator. planes_ and the handle are shared by
 * successive calls, so one object does one decode at a time.
 */
#include "camera_manager/jpeg_yuyv.h"

#include <array>
#include <cmath>

#ifdef ORVANTA_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace orvanta {

namespace {

// Full range to video range, worked out once per byte value: luma 0 and 255 become 16 and 235,
// chroma 0, 128 and 255 become 16, 128 and 240.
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
  // Built on the first call; the language makes this initialisation safe when several threads
  // arrive together.
  static const RangeTables tables;
  return tables;
}

// What a JPEG's decoder makes of `length` pixels at 1/`denominator`: rounded up.
int scaled_length(int length, int denominator) { return (length + denominator - 1) / denominator; }

}  // namespace

cv::Size scaled_size(cv::Size full, int denominator) {
  // Only the width is cut to even, because two neighbouring pixels share their chroma while each
  // line stands alone: 1920 x 1080 at 1/8 gives 240 x 135.
  return {scaled_length(full.width, denominator) & ~1, scaled_length(full.height, denominator)};
}

int decode_denominator(cv::Size full, cv::Size need) {
  // From the smallest up: 1920 x 1080 for a need of 480 x 270 gives 240 x 135, too small, then 480
  // x 270, which fits, so 4.
  for (int denominator : {8, 4, 2}) {
    const cv::Size scaled = scaled_size(full, denominator);
    if (scaled.width >= need.width && scaled.height >= need.height) return denominator;
  }
  return 1;
}

void pack_yuyv(const YuvPlanes& planes, cv::Mat& yuyv) {
  const RangeTables& to = ranges();
  const int pairs = yuyv.cols / 2;
  const std::uint8_t grey = to.chroma[128];
  for (int row = 0; row < yuyv.rows; ++row) {
    const std::uint8_t* y = planes.y + static_cast<std::ptrdiff_t>(row) * planes.y_stride;
    std::uint8_t* out = yuyv.ptr<std::uint8_t>(row);
    if (!planes.cb) {
      for (int p = 0; p < pairs; ++p, out += 4, y += 2) {
        out[0] = to.luma[y[0]];
        out[1] = grey;
        out[2] = to.luma[y[1]];
        out[3] = grey;
      }
      continue;
    }
    const std::ptrdiff_t c_row =
        static_cast<std::ptrdiff_t>(row >> planes.c_height_shift) * planes.c_stride;
    const std::uint8_t* cb = planes.cb + c_row;
    const std::uint8_t* cr = planes.cr + c_row;
    if (planes.c_width_shift == 1) {
      for (int p = 0; p < pairs; ++p, out += 4, y += 2) {
        out[0] = to.luma[y[0]];
        out[1] = to.chroma[cb[p]];
        out[2] = to.luma[y[1]];
        out[3] = to.chroma[cr[p]];
      }
    } else {
      // Full-width chroma is averaged over the pair, halves rounded up: 100 and 103 give 102. The
      // mean of two bytes is at most 255, so it stays within the table.
      for (int p = 0; p < pairs; ++p, out += 4, y += 2, cb += 2, cr += 2) {
        out[0] = to.luma[y[0]];
        out[1] = to.chroma[(cb[0] + cb[1] + 1) / 2];
        out[2] = to.luma[y[1]];
        out[3] = to.chroma[(cr[0] + cr[1] + 1) / 2];
      }
    }
  }
}

#ifdef ORVANTA_HAVE_TURBOJPEG

JpegToYuyv::JpegToYuyv() : handle_(tjInitDecompress()) {}

JpegToYuyv::~JpegToYuyv() {
  if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

bool JpegToYuyv::available() { return true; }

bool JpegToYuyv::decode(const std::uint8_t* jpeg, std::size_t size, cv::Mat& yuyv,
                        int denominator) {
  const auto handle = static_cast<tjhandle>(handle_);
  if (!handle || size == 0 || yuyv.type() != CV_8UC2 || yuyv.cols % 2 != 0) return false;
  if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8) return false;
  int full_width = 0, full_height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &full_width, &full_height,
                          &subsampling, &colorspace) != 0 ||
      scaled_size({full_width, full_height}, denominator) != yuyv.size())
    return false;
  // The size before the width is cut: 1272 columns at 1/8 decode to 159, of which pack_yuyv reads
  // 158.
  const int width = scaled_length(full_width, denominator);
  const int height = scaled_length(full_height, denominator);
  YuvPlanes planes;
  // YuvPlanes starts out as 4:2:2, so that case changes nothing, and grey has no chroma for the
  // shifts to apply to.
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
    // Planes lie one after another: 640 x 360 in 4:2:2 puts Y at 0, Cb at 230400 and Cr at 345600,
    // 460800 bytes in all.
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
  // A grey picture leaves cb null, and pack_yuyv then fills in neutral chroma.
  if (components == 3) {
    planes.cb = destinations[1];
    planes.cr = destinations[2];
    planes.c_stride = strides[1];
  }
  pack_yuyv(planes, yuyv);
  return true;
}

#else

JpegToYuyv::JpegToYuyv() = default;
JpegToYuyv::~JpegToYuyv() = default;
bool JpegToYuyv::available() { return false; }
// Refuses every picture, just as the other build refuses a layout it does not read, so a caller
// needs only one fallback.
bool JpegToYuyv::decode(const std::uint8_t*, std::size_t, cv::Mat&, int) { return false; }

#endif

}  // namespace orvanta
