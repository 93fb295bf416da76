// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_manager/caption.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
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

#include "chunk_files/chunk_names.h"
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
// The frame height at which captions have the size they always had.
constexpr int BASE_LINES = 480;
const cv::Point BASE_ORIGIN(8, 18);

bool is_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Read by every capture thread for each caption it renders, set by the settings' owner.
std::atomic<bool> hershey_wanted{false};

int hershey_thickness(double scale) { return std::max(1, static_cast<int>(std::lround(scale))); }

// Whether overlay_text draws `text` into a frame of this type with Hershey: when the user
// asks for it and the text is ASCII, the only letters it has, or without a toolkit to draw.
bool hershey_draws(const std::string& text, int frame_type) {
  return (hershey_wanted.load(std::memory_order_relaxed) && is_ascii(text)) ||
         frame_type != CV_8UC3 || !qGuiApp;
}

QFont scaled_caption_font(double scale) {
  QFont font = caption_font();
  if (scale != 1.0)
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
  return font;
}

// The dark box behind `text` drawn with its baseline at (x, y), clipped to the frame; as
// high as the font's letters reach above and below the baseline, a little wider all round.
cv::Rect text_box(cv::Size frame, int frame_type, const std::string& text, int x, int y,
                  double scale) {
  int width = 0, above = 0, below = 0;
  if (hershey_draws(text, frame_type)) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, HERSHEY_FACE, HERSHEY_SCALE * scale,
                                          hershey_thickness(scale), &baseline);
    width = size.width;
    above = size.height;
    below = baseline;
  } else {
    const QFontMetrics metrics(scaled_caption_font(scale));
    width =
        metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    above = metrics.ascent();
    below = metrics.descent();
  }
  const int pad = std::max(2, static_cast<int>(std::lround(4 * scale)));
  // Whole pixel pairs, so that a YUYV frame's box is the same as a BGR frame's.
  const int left = (x - pad) & ~1;
  const int right = (x + width + pad + 1) & ~1;
  const cv::Rect box(left, y - above - pad, right - left, above + below + 2 * pad);
  return box & cv::Rect(cv::Point(0, 0), frame);
}

void draw_hershey(cv::Mat& frame, const std::string& text, int x, int y, double scale) {
  cv::putText(frame, text, cv::Point(x, y), HERSHEY_FACE, HERSHEY_SCALE * scale,
              cv::Scalar(255, 255, 255), hershey_thickness(scale), cv::LINE_AA);
}

void draw_with_toolkit(cv::Mat& frame, const std::string& text, int x, int y, double scale) {
  // The image borrows the frame's pixels, row stride included, so nothing is copied and a
  // view into a larger frame stays inside its bounds. Its channel order is the frame's
  // reversed, which white text does not mind.
  QImage canvas(frame.data, frame.cols, frame.rows, static_cast<int>(frame.step),
                QImage::Format_RGB888);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(scaled_caption_font(scale));
  painter.setPen(Qt::white);
  painter.drawText(QPointF(x, y), QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

}  // namespace

void set_hershey_captions(bool hershey) { hershey_wanted.store(hershey); }

bool hershey_captions() { return hershey_wanted.load(); }

double caption_scale(int frame_height) {
  return std::max(1.0, static_cast<double>(frame_height) / BASE_LINES);
}

cv::Point caption_origin(int frame_height) {
  const double scale = caption_scale(frame_height);
  return cv::Point(static_cast<int>(std::lround(BASE_ORIGIN.x * scale)),
                   static_cast<int>(std::lround(BASE_ORIGIN.y * scale)));
}

int caption_width(const std::string& text, double scale) {
  if (hershey_draws(text, CV_8UC3)) {
    int baseline = 0;
    return cv::getTextSize(text, HERSHEY_FACE, HERSHEY_SCALE * scale, hershey_thickness(scale),
                           &baseline)
        .width;
  }
  return QFontMetrics(scaled_caption_font(scale))
      .horizontalAdvance(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

std::string timestamp_text(TimePoint wall) {
  const std::tm local = local_time(wall);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

cv::Point timestamp_origin(cv::Size frame, const std::string& text) {
  const cv::Point caption = caption_origin(frame.height);
  const int width = caption_width(text, caption_scale(frame.height));
  return cv::Point(std::max(0, frame.width - caption.x - width), caption.y);
}

void BurnIn::draw(cv::Mat& picture, cv::Size full, const std::string& caption,
                  std::optional<TimePoint> time) {
  if (full.height <= 0 || picture.empty()) return;
  if (full != full_) {
    full_ = full;
    caption_end_ = caption_end(full);
  }
  // Sized with the camera's whole picture, so that it reads alike on every camera; a smaller
  // picture carries it as the whole picture shrunk would.
  const cv::Size size = picture_size(picture);
  const double shrink = static_cast<double>(size.height) / full.height;
  const double scale = caption_scale(full.height) * shrink;
  const cv::Point at = caption_origin(full.height) * shrink;
  // A long caption stops before the time rather than run under it.
  const int end =
      time ? static_cast<int>(std::lround(caption_end_ * shrink)) : std::numeric_limits<int>::max();
  caption_.draw(picture, caption, at.x, at.y, scale, end);
  if (time) {
    const std::string text = timestamp_text(*time);
    const cv::Point time_at = timestamp_origin(full, text) * shrink;
    time_.draw(picture, text, time_at.x, time_at.y, scale);
  }
}

int caption_end(cv::Size frame) {
  const cv::Point caption = caption_origin(frame.height);
  // The time at its widest, every digit as wide as the widest one: the end holds still while
  // the seconds go by.
  int widest = 0;
  for (char digit = '0'; digit <= '9'; ++digit) {
    std::string time = "0000-00-00 00:00:00";
    std::replace(time.begin(), time.end(), '0', digit);
    widest = std::max(widest, caption_width(time, caption_scale(frame.height)));
  }
  const int time_starts = std::max(0, frame.width - caption.x - widest);
  return std::max(0, time_starts - caption.x) & ~1;
}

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

void overlay_text(cv::Mat& frame, const std::string& text, int x, int y, double scale, int end) {
  if (frame.empty() || end <= 0) return;
  if (end < frame.cols) {
    // A view of the columns before the end: both ways of drawing clip to the frame they get.
    cv::Mat before = frame.colRange(0, end);
    overlay_text(before, text, x, y, scale);
    return;
  }
  if (frame.type() == CV_8UC3) {
    // Half the brightness behind the letters: white on it reads on any scene.
    cv::Mat shade = frame(text_box(frame.size(), frame.type(), text, x, y, scale));
    shade.convertTo(shade, -1, 0.5);
  }
  if (hershey_draws(text, frame.type())) {
    draw_hershey(frame, text, x, y, scale);
  } else {
    draw_with_toolkit(frame, text, x, y, scale);
  }
}

void CaptionStamp::draw(cv::Mat& frame, const std::string& text, int x, int y, double scale,
                        int end) {
  // Whole pixel pairs, as the boxes are.
  end = std::max(0, end) & ~1;
  const PixelFormat format = pixel_format(frame);
  switch (format) {
    case PixelFormat::Bgr: overlay_text(frame, text, x, y, scale, end); return;
    case PixelFormat::None: return;
    case PixelFormat::Yuyv:
    case PixelFormat::I420: break;
  }
  const cv::Size size = picture_size(frame);
  if (!rendered_ || text != text_ || size != size_ || cv::Point(x, y) != at_ || scale != scale_ ||
      end != end_)
    _render(text, size, cv::Point(x, y), scale, end);
  if (format == PixelFormat::I420) return _draw_i420(frame);
  // The box at half brightness, as overlay_text makes it: in the studio range that YUYV
  // cameras send, half the colour is half the distance from black (luma 16) and from grey
  // (chroma 128).
  for (int row = 0; row < shade_.height; ++row) {
    uchar* pixels = frame.ptr<uchar>(shade_.y + row) + 2 * shade_.x;
    for (int i = 0; i < 2 * shade_.width; ++i) {
      const int zero = (i & 1) ? kYuyvNeutralChroma : kYuyvBlackLuma;
      pixels[i] = static_cast<uchar>(zero + (pixels[i] - zero) / 2);
    }
  }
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

void CaptionStamp::_draw_i420(cv::Mat& frame) const {
  const I420Planes<std::uint8_t> planes = i420_planes(frame);
  const int width = size_.width, half = size_.width / 2;
  const auto blend = [](uchar& value, int weight, int target) {
    value = static_cast<uchar>((value * (255 - weight) + target * weight + 127) / 255);
  };
  // The box at half brightness, as for YUYV; chroma over every 2 x 2 block it touches.
  for (int row = shade_.y; row < shade_.y + shade_.height; ++row) {
    uchar* luma = planes.y + static_cast<std::ptrdiff_t>(row) * width;
    for (int x = shade_.x; x < shade_.x + shade_.width; ++x)
      luma[x] = static_cast<uchar>(kYuyvBlackLuma + (luma[x] - kYuyvBlackLuma) / 2);
  }
  const cv::Rect shade_blocks(shade_.x / 2, shade_.y / 2,
                              (shade_.x + shade_.width + 1) / 2 - shade_.x / 2,
                              (shade_.y + shade_.height + 1) / 2 - shade_.y / 2);
  for (uchar* plane : {planes.u, planes.v}) {
    for (int row = shade_blocks.y; row < shade_blocks.y + shade_blocks.height; ++row) {
      uchar* chroma = plane + static_cast<std::ptrdiff_t>(row) * half;
      for (int x = shade_blocks.x; x < shade_blocks.x + shade_blocks.width; ++x)
        chroma[x] = static_cast<uchar>(kYuyvNeutralChroma + (chroma[x] - kYuyvNeutralChroma) / 2);
    }
  }
  for (int row = 0; row < box_.height; ++row) {
    uchar* luma = planes.y + static_cast<std::ptrdiff_t>(box_.y + row) * width + box_.x;
    const uchar* weights = luma_cover_.ptr<uchar>(row);
    for (int x = 0; x < box_.width; ++x)
      if (weights[x]) blend(luma[x], weights[x], kYuyvWhiteLuma);
  }
  for (uchar* plane : {planes.u, planes.v}) {
    for (int row = 0; row < chroma_cover_.rows; ++row) {
      uchar* chroma = plane + static_cast<std::ptrdiff_t>(box_.y / 2 + row) * half + box_.x / 2;
      const uchar* weights = chroma_cover_.ptr<uchar>(row);
      for (int x = 0; x < chroma_cover_.cols; ++x)
        if (weights[x]) blend(chroma[x], weights[x], kYuyvNeutralChroma);
    }
  }
}

void CaptionStamp::_render(const std::string& text, cv::Size size, cv::Point at, double scale,
                           int end) {
  text_ = text;
  size_ = size;
  at_ = at;
  scale_ = scale;
  end_ = end;
  rendered_ = true;
  // A YUYV frame's width is even, so the box's whole pairs stay inside it; so does an even end.
  shade_ = text_box(size, CV_8UC3, text, at.x, at.y, scale) &
           cv::Rect(0, 0, std::min(end, size.width), size.height);
  // Drawn on a black frame of the same size, so that clipping at the frame's edges is the
  // same as on a real frame; the text is white, so one channel holds the coverage.
  cv::Mat canvas(size, CV_8UC3, cv::Scalar::all(0));
  overlay_text(canvas, text, at.x, at.y, scale, end);
  cv::Mat coverage;
  cv::extractChannel(canvas, coverage, 1);
  cv::Rect box = cv::boundingRect(coverage);
  if (box.empty()) {
    box_ = cv::Rect();
    cover_.release();
    luma_cover_.release();
    chroma_cover_.release();
    return;
  }
  // Whole pairs and whole pairs of lines: the frame's width and an I420 frame's height are
  // even, so the widened box stays inside it.
  const int left = box.x & ~1;
  const int right = (box.x + box.width + 1) & ~1;
  const int top = box.y & ~1;
  const int bottom = std::min(size.height, (box.y + box.height + 1) & ~1);
  box_ = cv::Rect(left, top, right - left, bottom - top);
  luma_cover_ = coverage(box_).clone();
  // I420: each 2 x 2 block's chroma takes the largest coverage of its four pixels.
  chroma_cover_.create(box_.height / 2, box_.width / 2, CV_8UC1);
  for (int row = 0; row < chroma_cover_.rows; ++row) {
    const uchar* upper = luma_cover_.ptr<uchar>(2 * row);
    const uchar* lower =
        2 * row + 1 < luma_cover_.rows ? luma_cover_.ptr<uchar>(2 * row + 1) : upper;
    uchar* weights = chroma_cover_.ptr<uchar>(row);
    for (int x = 0; x < chroma_cover_.cols; ++x)
      weights[x] = std::max({upper[2 * x], upper[2 * x + 1], lower[2 * x], lower[2 * x + 1]});
  }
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
  return fallback_caption(cam_index);
}

}  // namespace orvanta
