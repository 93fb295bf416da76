// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The frame number a Review tile shows, read back from its picture as the fake cameras
// stamp it (scaled back to the recorded size first).

#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <opencv2/imgproc.hpp>

#include "support/fake_capture.h"
#include "ui_review/review_tile.h"

namespace orvanta::test {

inline int number_on(ReviewTile& tile, cv::Size recorded = kSmall) {
  const QPixmap shown = tile.findChild<QLabel*>("picture")->pixmap(Qt::ReturnByValue);
  QImage image = shown.toImage().convertToFormat(QImage::Format_BGR888);
  const cv::Mat view(image.height(), image.width(), CV_8UC3, image.bits(),
                     static_cast<size_t>(image.bytesPerLine()));
  cv::Mat frame;
  cv::resize(view, frame, recorded, 0, 0, cv::INTER_AREA);
  return read_number(frame);
}

}  // namespace orvanta::test
