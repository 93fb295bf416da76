// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reads back the device index and frame number that a virtual camera draws into every frame
// (layout in vcam_layout.h), from a captured or decoded BGR frame of the camera's own size.

#include <opencv2/core.hpp>

extern "C" {
#include "vcam_layout.h"
}

namespace vcam {

struct Marks {
  int index = -1;
  long frame = -1;  // modulo 2^20
  bool ok = false;
};

// Mean grey level of the middle half of a cell, so that compression ringing at its edges,
// and the caption or any other drawing outside it, do not matter.
inline double cell_level(const cv::Mat& bgr, int x, int y, int s) {
  const int m = s / 4;
  cv::Scalar mean = cv::mean(bgr(cv::Rect(x + m, y + m, s - 2 * m, s - 2 * m)));
  return (mean[0] + mean[1] + mean[2]) / 3.0;
}

inline Marks read_marks(const cv::Mat& bgr) {
  Marks marks;
  if (bgr.empty() || bgr.type() != CV_8UC3) return marks;
  const int s = vcam_mark_cell(bgr.cols, bgr.rows);
  if (s == 0) return marks;
  int x0 = 0, y0 = 0;
  vcam_mark_origin(bgr.cols, bgr.rows, &x0, &y0);

  unsigned long word = 0;
  for (int r = 0; r < VCAM_MARK_ROWS; ++r) {
    for (int c = 0; c < VCAM_MARK_COLS; ++c) {
      const double level = cell_level(bgr, x0 + c * s, y0 + r * s, s);
      // A cell must be clearly black or clearly white; anything between is not a mark.
      if (level > 70 && level < 185) return marks;
      const bool white = level >= 185;
      if (c == 0 || c == VCAM_MARK_COLS - 1) {
        if (white != (c == 0)) return marks;
        continue;
      }
      if (white) word |= 1ul << (r * VCAM_MARK_DATA_COLS + c - 1);
    }
  }
  const unsigned index = word & 0xFu;
  const unsigned long frame = (word >> 4) & VCAM_MARK_FRAME_MASK;
  if (((word >> 24) & 0xFu) != vcam_mark_check(index, frame)) return marks;
  marks.index = static_cast<int>(index);
  marks.frame = static_cast<long>(frame);
  marks.ok = true;
  return marks;
}

}  // namespace vcam
