// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// MJPEG frames straight to I420 (pixels.h): a JPEG already holds Y, Cb and Cr, so its planes
// are decoded without any colour conversion, brought from the JPEG's full range to video
// range and their chroma to half height. An MJPEG camera's frames then travel in the layout
// the encoder takes as it is: captions blended in YUV, the display reading the planes, no
// BGR frame made and no conversion before encoding. Decoding needs libjpeg-turbo's TurboJPEG
// library; a build without it has none, and its captures decode MJPEG to BGR as before.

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

// Writes full-range planes into `i420` (an I420 frame, its picture size the picture's) in
// video range: Y' = 16 + Y * 219 / 255, C' = 128 + (C - 128) * 224 / 255, rounded. Chroma
// of two lines (4:2:2, 4:4:4) and of two pixels too (4:4:4) is averaged in the same step.
void to_i420(const YuvPlanes& planes, cv::Mat& i420);

// The size a picture of `full` size decodes to at 1/`denominator`, cut to an even width and
// height: scaled_size({1280, 720}, 2) => {640, 360}; scaled_size({1278, 718}, 4) => {320, 180};
// scaled_size({1920, 1080}, 8) => {240, 134}.
cv::Size scaled_size(cv::Size full, int denominator);

// The smallest of the JPEG's decode sizes (1/8, 1/4, 1/2, whole) that is at least `need`
// each way: decode_denominator({1280, 720}, {480, 270}) => 2; ({1920, 1080}, {480, 270}) => 4.
// An empty `need` takes the smallest.
int decode_denominator(cv::Size full, cv::Size need);

class JpegToYuv {
 public:
  JpegToYuv();
  ~JpegToYuv();
  JpegToYuv(const JpegToYuv&) = delete;
  JpegToYuv& operator=(const JpegToYuv&) = delete;

  // Whether this build decodes JPEG to I420 at all.
  static bool available();
  // Decodes `jpeg` into `i420` (an I420 frame, made by the caller for a picture of
  // scaled_size of the JPEG's size), 1/`denominator` of its size each way (1, 2, 4 or 8: the
  // JPEG's own smaller decodes, which skip part of the work); false when the data is no JPEG
  // of that size, or one of a layout this does not read (4:4:0, 4:1:1, RGB, CMYK), for the
  // caller to decode another way.
  bool decode(const std::uint8_t* jpeg, std::size_t size, cv::Mat& i420, int denominator = 1);

 private:
  void* handle_ = nullptr;            // the TurboJPEG decompressor
  std::vector<std::uint8_t> planes_;  // the decoded planes, kept from frame to frame
};

}  // namespace orvanta
