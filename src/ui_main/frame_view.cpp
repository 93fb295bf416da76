#include "ui_main/frame_view.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <opencv2/imgproc.hpp>

#include "theme/theme.h"

namespace orvanta {

void show_frame(QLabel* target, const cv::Mat& bgr) {
  // Scaling first (nearest neighbour, as the toolkit's fast scaling does) leaves the colour
  // conversion a 480 x 360 picture's work whatever the camera's size.
  const QSize shown = QSize(bgr.cols, bgr.rows).scaled(target->size(), Qt::KeepAspectRatio);
  if (shown.isEmpty()) return;
  cv::Mat scaled;
  if (shown.width() == bgr.cols && shown.height() == bgr.rows) {
    scaled = bgr;
  } else {
    cv::resize(bgr, scaled, cv::Size(shown.width(), shown.height()), 0, 0, cv::INTER_NEAREST);
  }
  // cvtColor writes a continuous buffer, so each row is exactly 3 * width bytes whatever
  // the width; the pixmap takes its own copy of the pixels.
  cv::Mat rgb;
  cv::cvtColor(scaled, rgb, cv::COLOR_BGR2RGB);
  const QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step),
                     QImage::Format_RGB888);
  target->setPixmap(QPixmap::fromImage(image));
}

QString label_font_family() {
  static const QString family = [] {
    const QString wanted = QString::fromUtf8(LABEL_FONT);
    if (QFontDatabase().families().contains(wanted, Qt::CaseInsensitive)) return wanted;
    // "Sans Serif" is the generic family that the platform's font matching resolves to its
    // default sans-serif face (a style hint alone can land on a maths or serif face).
    return QFontInfo(QFont(QStringLiteral("Sans Serif"))).family();
  }();
  return family;
}

}  // namespace orvanta
