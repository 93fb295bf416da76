// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_common/frame_view.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/pixels.h"
#include "theme/theme.h"
#include "ui_common/shown_pixels.h"

namespace orvanta {

namespace {

// For each of `shown` pixels, the one of `source` pixels that the toolkit's fast scaling puts
// there. Asked of the toolkit itself, on one row of numbered pixels, so that the picture is
// the very one it made when it scaled whole frames.
std::vector<int> fast_scaling_map(int source, int shown) {
  QImage line(source, 1, QImage::Format_RGB888);
  for (int i = 0; i < source; ++i) {
    uchar* p = line.scanLine(0) + 3 * i;
    p[0] = static_cast<uchar>(i & 0xFF);
    p[1] = static_cast<uchar>(i >> 8);
    p[2] = 0;
  }
  const QImage scaled = line.scaled(shown, 1, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                            .convertToFormat(QImage::Format_RGB888);
  std::vector<int> map(static_cast<size_t>(shown));
  for (int i = 0; i < shown; ++i) {
    const uchar* p = scaled.constScanLine(0) + 3 * i;
    map[static_cast<size_t>(i)] = std::min(p[0] | (p[1] << 8), source - 1);
  }
  return map;
}

// The map for the last sizes asked, kept: a camera's size and its picture's rarely change.
struct ScalingMap {
  int source = 0;
  int shown = 0;
  std::vector<int> map;
  const std::vector<int>& of(int source_size, int shown_size) {
    if (source_size != source || shown_size != shown) {
      map = fast_scaling_map(source_size, shown_size);
      source = source_size;
      shown = shown_size;
    }
    return map;
  }
};

// Where the shown pixels of a YUYV row come from: the byte offset of each one's pixel pair
// (Y0 U Y1 V), and whether it is the pair's second pixel (all bits set) or its first (0).
// Kept for the last sizes asked, as the column map is.
struct PairColumns {
  int source = 0;
  int shown = 0;
  std::vector<std::int32_t> at, second;
  void of(int source_size, const std::vector<int>& columns) {
    const int shown_size = static_cast<int>(columns.size());
    if (source_size == source && shown_size == shown) return;
    at.resize(columns.size());
    second.resize(columns.size());
    for (size_t x = 0; x < columns.size(); ++x) {
      at[x] = 4 * (columns[x] / 2);
      second[x] = columns[x] % 2 ? -1 : 0;
    }
    source = source_size;
    shown = shown_size;
  }
};

// Asks for memory ahead of its use, one cache line at a time: a hint, and nothing where the
// compiler offers no way to give it.
void prefetch(const uchar* bytes, size_t count) {
#if defined(__GNUC__) || defined(__clang__)
  for (size_t at = 0; at < count; at += 64) __builtin_prefetch(bytes + at);
#else
  (void)bytes;
  (void)count;
#endif
}

}  // namespace

QImage shown_image(const cv::Mat& frame, const QSize& area) {
  // Only the pixels shown are touched, once: each is fetched from where the toolkit's fast
  // scaling would take it and written straight in the 32-bit format the screen's pixmaps
  // use, so a pixmap takes the image as it is. The whole frame is never converted: a YUYV
  // pixel becomes RGB only where it is shown.
  const PixelFormat format = pixel_format(frame);
  const cv::Size picture = picture_size(frame);
  const QSize size = QSize(picture.width, picture.height).scaled(area, Qt::KeepAspectRatio);
  if (format == PixelFormat::None || size.isEmpty()) return QImage();
  static thread_local ScalingMap columns, rows;
  const std::vector<int>& xs = columns.of(picture.width, size.width());
  const std::vector<int>& ys = rows.of(picture.height, size.height());
  QImage image(size, QImage::Format_RGB32);
  static thread_local PairColumns pair_columns;
  static thread_local std::vector<std::uint32_t> row_pairs;
  static thread_local std::vector<std::int32_t> firsts;  // every I420 pixel as a pair's first
  if (format == PixelFormat::Yuyv) {
    pair_columns.of(frame.cols, xs);
    row_pairs.resize(xs.size());
  }
  if (format == PixelFormat::I420) {
    row_pairs.resize(xs.size());
    firsts.assign(xs.size(), 0);
    const I420Planes<const std::uint8_t> planes = i420_planes(frame);
    const int half = picture.width / 2;
    for (int y = 0; y < size.height(); ++y) {
      const int row = ys[static_cast<size_t>(y)];
      const uchar* luma = planes.y + static_cast<std::ptrdiff_t>(row) * picture.width;
      const std::ptrdiff_t chroma_row = static_cast<std::ptrdiff_t>(row / 2) * half;
      const uchar* u = planes.u + chroma_row;
      const uchar* v = planes.v + chroma_row;
      // Each shown pixel as the first of a YUYV pair of its own luma and its block's chroma.
      std::uint32_t* const gathered = row_pairs.data();
      for (int x = 0; x < size.width(); ++x) {
        const int column = xs[static_cast<size_t>(x)];
        gathered[x] = std::uint32_t{luma[column]} | (std::uint32_t{u[column / 2]} << 8) |
                      (std::uint32_t{v[column / 2]} << 24);
      }
      yuyv_to_rgb32(gathered, firsts.data(), reinterpret_cast<std::uint32_t*>(image.scanLine(y)),
                    size.width());
    }
    return image;
  }
  const auto rgb32 = [](const uchar* bgr) {
    return 0xFF000000u | (std::uint32_t{bgr[2]} << 16) | (std::uint32_t{bgr[1]} << 8) | bgr[0];
  };
  const size_t row_bytes = static_cast<size_t>(frame.cols) * frame.elemSize();
  for (int y = 0; y < size.height(); ++y) {
    const uchar* src = frame.ptr<uchar>(ys[static_cast<size_t>(y)]);
    // The frame was just written on the capture thread and is rarely in this core's cache:
    // the next shown row is asked for while this one is made, which halves the time.
    if (y + 1 < size.height())
      prefetch(frame.ptr<uchar>(ys[static_cast<size_t>(y) + 1]), row_bytes);
    auto* dst = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    if (format == PixelFormat::Bgr) {
      for (int x = 0; x < size.width(); ++x) dst[x] = rgb32(src + 3 * xs[static_cast<size_t>(x)]);
      continue;
    }
    // Each shown pixel's pair, gathered as one word, then the row converted together.
    std::uint32_t* const gathered = row_pairs.data();
    const std::int32_t* const at = pair_columns.at.data();
    for (int x = 0; x < size.width(); ++x) gathered[x] = qFromLittleEndian<quint32>(src + at[x]);
    yuyv_to_rgb32(gathered, pair_columns.second.data(), dst, size.width());
  }
  return image;
}

void show_frame(QLabel* target, const cv::Mat& frame) {
  QImage image = shown_image(frame, target->size());
  if (!image.isNull()) target->setPixmap(QPixmap::fromImage(std::move(image)));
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
