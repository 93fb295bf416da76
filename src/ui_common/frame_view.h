// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Putting camera frames on screen.

#include <QImage>
#include <QSize>
#include <QString>

#include <opencv2/core/mat.hpp>

class QLabel;

namespace orvanta {

// The picture of a BGR or YUYV frame (pixels.h) for an area: scaled to fit with its aspect
// kept (nearest pixel, unsmoothed), as 32-bit RGB. shown_image(<1280x720>, 480x360) => a
// 480x270 image. Null for an empty frame or area, or a frame in neither layout.
QImage shown_image(const cv::Mat& frame, const QSize& area);

// Shows a BGR or YUYV frame in the label, scaled to the label's size with its aspect kept
// (fast, unsmoothed scaling). The frame itself is left as it is.
void show_frame(QLabel* target, const cv::Mat& frame);

// The family the program writes in: LABEL_FONT where it is installed, else the toolkit's
// default sans-serif family.
QString label_font_family();

}  // namespace orvanta
