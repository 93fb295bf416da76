#pragma once
// MJPEG frames straight to YUYV: a JPEG already holds Y, Cb and Cr, so its planes are decoded
// without any colour conversion, packed two pixels to four bytes and brought from the JPEG's
// full range to video range. An MJPEG camera's frames then take a YUYV camera's road:
// captions blended in YUV, the encoder and the display reading YUYV, no BGR frame made.
// Decoding needs libjpeg-turbo's TurboJPEG library; a build without it has none, and its
// captures decode MJPEG to BGR as before.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace orvanta {

// The JPEG's planes, as the decoder leaves them: Y at full size, Cb and Cr at full size
// (4:4:4), half width (4:2:2) or half width and half height (4:2:0); none for grey.
struct YuvPlanes {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* cb = nullptr;  // null for a grey picture
  const std::uint8_t* cr = nullptr;
  int y_stride = 0;
  int c_stride = 0;
  int c_width_shift = 1;   // 0: full width, 1: half
  int c_height_shift = 0;  // 0: full height, 1: half
};

// Packs full-range planes into `yuyv` (CV_8UC2 of even width, its size the picture's) in
// video range: Y' = 16 + Y * 219 / 255, C' = 128 + (C - 128) * 224 / 255, rounded. A full-width
// chroma pair is averaged, a half-height chroma row serves two lines.
void pack_yuyv(const YuvPlanes& planes, cv::Mat& yuyv);

// The size a picture of `full` size decodes to at 1/`denominator`, its width cut to an even
// one: scaled_size({1280, 720}, 2) => {640, 360}; scaled_size({1278, 718}, 4) => {320, 180}.
cv::Size scaled_size(cv::Size full, int denominator);

// The smallest of the JPEG's decode sizes (1/8, 1/4, 1/2, whole) that is at least `need`
// each way: decode_denominator({1280, 720}, {480, 270}) => 2; ({1920, 1080}, {480, 270}) => 4.
// An empty `need` takes the smallest.
int decode_denominator(cv::Size full, cv::Size need);

class JpegToYuyv {
 public:
  JpegToYuyv();
  ~JpegToYuyv();
  JpegToYuyv(const JpegToYuyv&) = delete;
  JpegToYuyv& operator=(const JpegToYuyv&) = delete;

  // Whether this build decodes JPEG to YUYV at all.
  static bool available();
  // Decodes `jpeg` into `yuyv` (CV_8UC2, made by the caller at scaled_size of the picture's
  // size), 1/`denominator` of its size each way (1, 2, 4 or 8: the JPEG's own smaller
  // decodes, which skip most of the work); false when the data is no JPEG of that size, or
  // one of a layout this does not pack (4:4:0, 4:1:1, RGB, CMYK), for the caller to decode
  // another way.
  bool decode(const std::uint8_t* jpeg, std::size_t size, cv::Mat& yuyv, int denominator = 1);

 private:
  void* handle_ = nullptr;            // the TurboJPEG decompressor
  std::vector<std::uint8_t> planes_;  // the decoded planes, kept from frame to frame
};

}  // namespace orvanta
