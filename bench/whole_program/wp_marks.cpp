// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the virtual cameras' marks back from recorded files: for each file, how many frames
// decode, how many carry readable marks, and the longest jump between consecutive device
// frame numbers (1 = no frame lost; 30 = a second lost at 30 fps), and how many distinct
// camera frames the file holds (a recorder that repeats a frame to keep time counts it once).
//
//   wp_marks FILE...
//
// Prints one line per file: FILE frames N readable R first F last L longest_jump J distinct D
#include <cstdio>

#include <opencv2/videoio.hpp>

#include "vcam_marks.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    cv::VideoCapture cap(argv[i], cv::CAP_FFMPEG);
    cv::Mat frame;
    long frames = 0, readable = 0, first = -1, last = -1, jump = 0, distinct = 0;
    while (cap.isOpened() && cap.read(frame)) {
      ++frames;
      const vcam::Marks m = vcam::read_marks(frame);
      if (!m.ok) continue;
      ++readable;
      if (last >= 0 && m.frame - last > jump) jump = m.frame - last;
      if (m.frame != last) ++distinct;
      if (first < 0) first = m.frame;
      last = m.frame;
    }
    std::printf("%s frames %ld readable %ld first %ld last %ld longest_jump %ld distinct %ld\n",
                argv[i], frames, readable, first, last, jump, distinct);
  }
  return 0;
}
