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
  // Only the pixels shown are touched: the frame is first sampled down (or up) to the
  // picture's size, nearest pixel as the toolkit's fast scaling does, and those pixels are
  // then converted once, straight into the 32-bit format the screen's pixmaps use, so the
  // pixmap takes the image as it is. The sampling buffer is reused from frame to frame (the
  // GUI thread is the only caller).
  const QSize size = QSize(bgr.cols, bgr.rows).scaled(target->size(), Qt::KeepAspectRatio);
  if (bgr.empty() || size.isEmpty()) return;
  static thread_local cv::Mat sampled;
  const cv::Size shown_size(size.width(), size.height());
  const cv::Mat* source = &bgr;
  if (shown_size != bgr.size()) {
    cv::resize(bgr, sampled, shown_size, 0, 0, cv::INTER_NEAREST);
    source = &sampled;
  }
  QImage image(size, QImage::Format_RGB32);
  cv::Mat pixels(size.height(), size.width(), CV_8UC4, image.bits(),
                 static_cast<size_t>(image.bytesPerLine()));
  cv::cvtColor(*source, pixels, cv::COLOR_BGR2BGRA);
  target->setPixmap(QPixmap::fromImage(std::move(image)));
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
