#pragma once
// Putting camera frames on screen.

#include <QString>

#include <opencv2/core/mat.hpp>

class QLabel;

namespace orvanta {

// Shows a BGR frame in the label, scaled to the label's size with its aspect kept (fast,
// unsmoothed scaling). The frame itself is left as it is.
void show_frame(QLabel* target, const cv::Mat& bgr);

// The family the program writes in: LABEL_FONT where it is installed, else the toolkit's
// default sans-serif family.
QString label_font_family();

}  // namespace orvanta
