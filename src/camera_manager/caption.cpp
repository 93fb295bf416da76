#include "camera_manager/caption.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "media/pixels.h"
#include "theme/theme.h"

namespace orvanta {

std::string fps_text(double reported_fps) {
  // 0 means the device did not say. Negative or non-finite readings say nothing either,
  // and must not reach the integer conversion.
  double fps = reported_fps;
  if (!std::isfinite(fps) || fps <= 0.0) fps = 30.0;
  fps = std::min(fps, static_cast<double>(std::numeric_limits<int>::max()));
  // 29.97 is a 30 fps camera to anyone reading the caption; 7.5 is not 7 or 8. Tenths are
  // counted whole, so that no rate comes out as "8.0".
  const double whole = std::round(fps);
  if (std::fabs(fps - whole) <= 0.05 + 1e-9) return std::to_string(static_cast<int>(whole)) + "FPS";
  const long long tenths = std::llround(fps * 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "FPS";
}

std::string caption_text(const std::string& label, int width, int height, double reported_fps) {
  return label + " | " + std::to_string(width) + "x" + std::to_string(height) + " | " +
         fps_text(reported_fps);
}

namespace {

constexpr int HERSHEY_FACE = cv::FONT_HERSHEY_SIMPLEX;
constexpr double HERSHEY_SCALE = 0.6;

bool is_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void draw_hershey(cv::Mat& frame, const std::string& text, int x, int y) {
  cv::putText(frame, text, cv::Point(x, y), HERSHEY_FACE, HERSHEY_SCALE, cv::Scalar(255, 255, 255),
              1, cv::LINE_AA);
}

void draw_with_toolkit(cv::Mat& frame, const std::string& text, int x, int y) {
  // The image borrows the frame's pixels, row stride included, so nothing is copied and a
  // view into a larger frame stays inside its bounds. Its channel order is the frame's
  // reversed, which white text does not mind.
  QImage canvas(frame.data, frame.cols, frame.rows, static_cast<int>(frame.step),
                QImage::Format_RGB888);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(caption_font());
  painter.setPen(Qt::white);
  painter.drawText(QPointF(x, y), QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

}  // namespace

const QFont& caption_font() {
  static const QFont font = [] {
    const QString wanted = QString::fromUtf8(LABEL_FONT);
    // "Sans Serif" is the generic family that font matching resolves to the platform's
    // sans-serif face (a style hint alone can land on a maths or serif face).
    QFont face(QFontDatabase().hasFamily(wanted) ? wanted
                                                 : QFontInfo(QFont("Sans Serif")).family());
    // Grey anti-aliasing only: colour fringes would not survive the channel swap.
    face.setStyleStrategy(QFont::NoSubpixelAntialias);
    int baseline = 0;
    const int hershey_cap = cv::getTextSize("H", HERSHEY_FACE, HERSHEY_SCALE, 1, &baseline).height;
    constexpr int probe = 100;
    face.setPixelSize(probe);
    const qreal cap_per_pixel = QFontMetricsF(face).capHeight() / probe;
    face.setPixelSize(
        std::max(1, static_cast<int>(std::lround(hershey_cap / std::max(cap_per_pixel, 0.1)))));
    return face;
  }();
  return font;
}

void overlay_text(cv::Mat& frame, const std::string& text, int x, int y) {
  if (is_ascii(text) || frame.type() != CV_8UC3 || frame.empty() || !qGuiApp) {
    draw_hershey(frame, text, x, y);
  } else {
    draw_with_toolkit(frame, text, x, y);
  }
}

void CaptionStamp::draw(cv::Mat& frame, const std::string& text, int x, int y) {
  switch (pixel_format(frame)) {
    case PixelFormat::Bgr: overlay_text(frame, text, x, y); return;
    case PixelFormat::None: return;
    case PixelFormat::Yuyv: break;
  }
  if (!rendered_ || text != text_ || frame.size() != size_ || cv::Point(x, y) != at_)
    _render(text, frame.size(), cv::Point(x, y));
  for (int row = 0; row < box_.height; ++row) {
    uchar* pixels = frame.ptr<uchar>(box_.y + row) + 2 * box_.x;
    const uchar* weights = cover_.ptr<uchar>(row);
    for (int i = 0; i < 2 * box_.width; ++i) {
      const int weight = weights[i];
      if (weight == 0) continue;
      // Luma at even bytes, chroma at odd ones.
      const int target = (i & 1) ? kYuyvNeutralChroma : kYuyvWhiteLuma;
      pixels[i] = static_cast<uchar>((pixels[i] * (255 - weight) + target * weight + 127) / 255);
    }
  }
}

void CaptionStamp::_render(const std::string& text, cv::Size size, cv::Point at) {
  text_ = text;
  size_ = size;
  at_ = at;
  rendered_ = true;
  // Drawn on a black frame of the same size, so that clipping at the frame's edges is the
  // same as on a real frame; the text is white, so one channel holds the coverage.
  cv::Mat canvas(size, CV_8UC3, cv::Scalar::all(0));
  overlay_text(canvas, text, at.x, at.y);
  cv::Mat coverage;
  cv::extractChannel(canvas, coverage, 1);
  cv::Rect box = cv::boundingRect(coverage);
  if (box.empty()) {
    box_ = cv::Rect();
    cover_.release();
    return;
  }
  // Whole pairs: the frame's width is even, so the widened box stays inside it.
  const int left = box.x & ~1;
  const int right = (box.x + box.width + 1) & ~1;
  box_ = cv::Rect(left, box.y, right - left, box.height);
  cover_.create(box_.height, box_.width, CV_8UC2);
  for (int row = 0; row < box_.height; ++row) {
    const uchar* alpha = coverage.ptr<uchar>(box_.y + row) + box_.x;
    uchar* weights = cover_.ptr<uchar>(row);
    for (int pair = 0; pair < box_.width / 2; ++pair) {
      const uchar first = alpha[2 * pair], second = alpha[2 * pair + 1];
      const uchar shared = std::max(first, second);
      weights[4 * pair] = first;
      weights[4 * pair + 1] = shared;
      weights[4 * pair + 2] = second;
      weights[4 * pair + 3] = shared;
    }
  }
}

std::string choose_label(const std::vector<std::string>& labels, int slot_idx, int cam_index) {
  if (slot_idx >= 0 && static_cast<size_t>(slot_idx) < labels.size() &&
      !labels[static_cast<size_t>(slot_idx)].empty()) {
    return labels[static_cast<size_t>(slot_idx)];
  }
  return "Cam " + std::to_string(cam_index);
}

}  // namespace orvanta
