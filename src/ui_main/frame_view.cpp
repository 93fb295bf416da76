#include "ui_main/frame_view.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "theme/theme.h"

namespace orvanta {

void show_frame(QLabel* target, const cv::Mat& bgr) {
  // The frame is wrapped as it is, blue-green-red, with its own row length (so any width
  // shows undistorted); the toolkit's fast scaling then brings it down to the picture's
  // size, and only those pixels are converted to the screen's format. No full-size colour
  // conversion is made.
  const QImage image(bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step),
                     QImage::Format_BGR888);
  target->setPixmap(QPixmap::fromImage(
      image.scaled(target->size(), Qt::KeepAspectRatio, Qt::FastTransformation)));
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
