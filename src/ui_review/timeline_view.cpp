// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_review/timeline_view.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <QDateTime>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include "theme/theme.h"

namespace orvanta {

namespace {
// Colours on the window's dark background: the strips a step lighter than it, the activity
// in the accent, the marked range in a blue that neither hides.
const QColor kRulerBackground("#1C1C1C");
const QColor kTickColour("#8C8C8C");
const QColor kLabelColour("#C8C8C8");
const QColor kRecorded("#2A2A2A");
const QColor kNoFile("#171717");
const QColor kNoFileHatch("#3A3A3A");
const QColor kUnreadable("#2A1414");
const QColor kUnreadableHatch("#8A3232");
// Amber: something is recorded there, but not what happened then.
const QColor kNoSignal("#2A2214");
const QColor kNoSignalHatch("#A07A2A");
const QColor kNoSignalLabel("#D8B060");
const QColor kMarkColour("#4DA3FF");
const QColor kOverviewTrack("#2C2C2C");
const QColor kOverviewThumb("#9A9A9A");

constexpr int kLaneGap = 3;
constexpr int kOverviewHeight = 3;
constexpr int kCaptionPad = 8;
constexpr int kMaxCaptionWidth = 110;
constexpr int kLabelGap = 14;  // between one tick's label and the next tick
constexpr int kPlayheadHead = 5;
// Room beside the time area, so that the playhead and a bracket at either end show whole.
constexpr int kEdge = 6;

// The share of the picture that moved, as a height: the square root, so that someone walking
// through a corner (a few per cent) shows plainly, and a quarter of the picture or more fills
// the strip.
double activity_level(float score) {
  return std::min(1.0, std::sqrt(std::max(0.0f, score) / 0.25));
}

// Strips shrink with more cameras, so that eight leave the pictures their room.
int lane_height_for(size_t lanes) { return lanes <= 4 ? 18 : lanes <= 6 ? 14 : 11; }
}  // namespace

TimelineView::TimelineView(std::int64_t start_ms, std::int64_t end_ms, std::vector<Lane> lanes,
                           QWidget* parent)
    : QWidget(parent), scale_(start_ms, end_ms), lanes_(std::move(lanes)), position_(start_ms) {
  setObjectName("timeline");
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (const Lane& lane : lanes_) coarse_.push_back(coarse_peaks(lane.samples));
  _lay_out();
  scale_.set_width(_time_width());
}

void TimelineView::set_activity(int cam, std::vector<ActivitySample> samples,
                                std::vector<ActivityInterval> intervals) {
  for (Lane& lane : lanes_) {
    if (lane.cam != cam) continue;
    lane.samples = std::move(samples);
    lane.fine_from = std::numeric_limits<std::int64_t>::min();
    lane.fine_to = std::numeric_limits<std::int64_t>::max();
    coarse_[static_cast<size_t>(&lane - lanes_.data())] = coarse_peaks(lane.samples);
    lane.intervals = std::move(intervals);
    _changed();
    return;
  }
}

void TimelineView::set_summary(int cam, std::vector<ActivitySample> coarse,
                               std::vector<ActivityInterval> intervals) {
  for (Lane& lane : lanes_) {
    if (lane.cam != cam) continue;
    coarse_[static_cast<size_t>(&lane - lanes_.data())] = std::move(coarse);
    lane.intervals = std::move(intervals);
    _changed();
    return;
  }
}

void TimelineView::add_summary(int cam, const std::vector<ActivitySample>& coarse,
                               const std::vector<ActivityInterval>& intervals) {
  for (Lane& lane : lanes_) {
    if (lane.cam != cam) continue;
    lane.intervals.insert(lane.intervals.end(), intervals.begin(), intervals.end());
    std::vector<ActivitySample>& summary = coarse_[static_cast<size_t>(&lane - lanes_.data())];
    // Later scores sum up onto the end of what was summed up; earlier ones (a clock put back)
    // are sorted in.
    summary.insert(summary.end(), coarse.begin(), coarse.end());
    summary = join_coarse_peaks(std::move(summary));
    _changed();
    return;
  }
}

void TimelineView::set_fine(int cam, std::int64_t from_ms, std::int64_t to_ms,
                            std::vector<ActivitySample> samples) {
  for (Lane& lane : lanes_) {
    if (lane.cam != cam) continue;
    lane.samples = std::move(samples);
    lane.fine_from = from_ms;
    lane.fine_to = to_ms;
    _changed();
    return;
  }
}

void TimelineView::set_no_signal(int cam, const std::vector<NoSignal>& stretches) {
  for (Lane& lane : lanes_) {
    if (lane.cam != cam) continue;
    lane.footage = with_no_signal(lane.footage, stretches);
    _changed();
    return;
  }
}

void TimelineView::set_dropped(int cam, std::uint64_t dropped) {
  for (Lane& lane : lanes_)
    if (lane.cam == cam) lane.dropped = dropped;
}

void TimelineView::set_gaps(std::vector<std::pair<std::int64_t, std::int64_t>> gaps) {
  gaps_ = std::move(gaps);
  _changed();
}

void TimelineView::set_range(std::int64_t start_ms, std::int64_t end_ms) {
  scale_.set_range(start_ms, end_ms);
  _changed();
}

void TimelineView::set_footage(int cam, std::vector<FootageStretch> footage) {
  for (Lane& lane : lanes_) {
    if (lane.cam != cam) continue;
    lane.footage = std::move(footage);
    _changed();
    return;
  }
}

void TimelineView::show_span(std::int64_t from_ms, std::int64_t to_ms) {
  scale_.show(from_ms, to_ms);
  _changed();
}

void TimelineView::set_position(std::int64_t t_ms) {
  if (t_ms == position_) return;
  position_ = t_ms;
  const std::int64_t before = scale_.view_start();
  scale_.follow(t_ms);
  if (scale_.view_start() != before) {
    dirty_ = true;
    _check_view();
  }
  update();
}

void TimelineView::set_marks(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  mark_start_ = start;
  mark_end_ = end;
  update();
}

void TimelineView::zoom(double factor) {
  scale_.zoom(factor, position_);
  scale_.follow(position_);
  _changed();
}

int TimelineView::x_of(std::int64_t t_ms) const {
  return caption_width_ + kEdge + static_cast<int>(std::lround(scale_.x_of(t_ms)));
}

QRect TimelineView::ruler_rect() const {
  return QRect(caption_width_ + kEdge, 0, _time_width(), ruler_height_);
}

QRect TimelineView::lane_rect(int lane) const {
  return QRect(caption_width_ + kEdge, ruler_height_ + kLaneGap + lane * (lane_height_ + kLaneGap),
               _time_width(), lane_height_);
}

int TimelineView::_time_width() const { return std::max(1, width() - caption_width_ - 2 * kEdge); }

QSize TimelineView::sizeHint() const {
  const int lanes = static_cast<int>(lanes_.size());
  return QSize(400, ruler_height_ + kLaneGap + lanes * (lane_height_ + kLaneGap));
}

QSize TimelineView::minimumSizeHint() const {
  return QSize(caption_width_ + 120, sizeHint().height());
}

void TimelineView::_lay_out() {
  lane_height_ = lane_height_for(lanes_.size());
  QFont caption_font = font();
  caption_font.setPixelSize(std::min(lane_height_ - 1, 12));
  const QFontMetrics captions(caption_font);
  int widest = 0;
  for (const Lane& lane : lanes_)
    widest = std::max(widest, captions.horizontalAdvance(lane.caption));
  caption_width_ = std::min(widest, kMaxCaptionWidth) + kCaptionPad;
  ruler_height_ = QFontMetrics(font()).height() + kOverviewHeight + 9;
}

void TimelineView::_changed() {
  dirty_ = true;
  update();
  _check_view();
}

void TimelineView::_check_view() {
  const std::tuple<std::int64_t, std::int64_t, int> view{scale_.view_start(), scale_.view_end(),
                                                         _time_width()};
  if (view == said_view_) return;
  said_view_ = view;
  emit view_moved();
}

std::int64_t TimelineView::_t_at(int x) const { return scale_.t_at(x - caption_width_ - kEdge); }

QString TimelineView::_tick_label(std::int64_t t_ms, std::int64_t step_ms) const {
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(t_ms);
  // Midnight says which day it begins.
  if (step_ms >= 3600000 && (when.time() == QTime(0, 0) || step_ms >= 86400000))
    return QLocale::c().toString(when, "d MMM");
  if (step_ms >= 60000) return when.toString("HH:mm");
  if (step_ms >= 1000) return when.toString("HH:mm:ss");
  return when.toString("HH:mm:ss") + QString(".%1").arg(when.time().msec() / 100);
}

void TimelineView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  scale_.set_width(_time_width());
  dirty_ = true;
  _check_view();
}

QString TimelineView::tip_at(QPoint at) const {
  const std::int64_t t = _t_at(at.x());
  const QString time = QDateTime::fromMSecsSinceEpoch(t).toString(
      scale_.span() < 60000 ? "HH:mm:ss.zzz" : "HH:mm:ss");
  QString where = time;
  for (size_t i = 0; i < lanes_.size(); ++i) {
    const QRect strip = lane_rect(static_cast<int>(i));
    if (at.y() < strip.top() - kLaneGap / 2 || at.y() > strip.bottom() + kLaneGap / 2) continue;
    const Lane& lane = lanes_[i];
    QString has = "Recorded";
    for (const FootageStretch& stretch : lane.footage) {
      if (t < stretch.start_ms || t >= stretch.end_ms) continue;
      if (stretch.footage == Footage::none) has = "No recording";
      if (stretch.footage == Footage::unreadable) has = "Cannot read";
      if (stretch.footage == Footage::no_signal) has = NO_SIGNAL_TEXT;
    }
    for (const ActivityInterval& interval : lane.intervals) {
      if (t >= interval.start_ms && t < interval.end_ms) has += ", moving";
    }
    where = QString::fromUtf8("%1 \u00B7 %2 \u00B7 %3").arg(lane.caption, time, has);
    if (lane.dropped) {
      where += QString("\nDropped by the camera: %1 %2 in these recordings")
                   .arg(*lane.dropped)
                   .arg(*lane.dropped == 1 ? "frame" : "frames");
    }
  }
  return where +
         "\n\nClick or drag: go there\nShift+drag: mark a start and an end\nWheel, + and -: "
         "zoom in and out\nShift+wheel: move along";
}

bool TimelineView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), tip_at(help->pos()), this);
    return true;
  }
  return QWidget::event(event);
}

void TimelineView::_draw_background() {
  const qreal ratio = devicePixelRatioF();
  background_ = QPixmap(size() * ratio);
  background_.setDevicePixelRatio(ratio);
  background_.fill(Qt::transparent);
  QPainter painter(&background_);
  _draw_ruler(painter);
  for (size_t i = 0; i < lanes_.size(); ++i)
    _draw_lane(painter, lanes_[i], coarse_[i], lane_rect(static_cast<int>(i)));
  dirty_ = false;
}

void TimelineView::_draw_ruler(QPainter& painter) {
  const QRect ruler = ruler_rect();
  painter.fillRect(ruler, kRulerBackground);
  // Where the window stands in the whole session, when it shows only part of it.
  if (scale_.zoomed()) {
    const QRect track(ruler.left(), ruler.top(), ruler.width(), kOverviewHeight);
    painter.fillRect(track, kOverviewTrack);
    const double length = static_cast<double>(scale_.session_end() - scale_.session_start());
    const double from = static_cast<double>(scale_.view_start() - scale_.session_start()) / length;
    const double share = static_cast<double>(scale_.span()) / length;
    const int left = track.left() + static_cast<int>(std::lround(from * track.width()));
    const int thumb = std::max(6, static_cast<int>(std::lround(share * track.width())));
    painter.fillRect(QRect(left, track.top(), thumb, kOverviewHeight), kOverviewThumb);
  }

  const QFontMetrics metrics(font());
  // A label needs its own width and a gap before the next tick.
  const auto gap_for = [&](std::int64_t step) {
    // Hours may meet a midnight, which says its day.
    const QString widest = step >= 3600000 ? "30 May"
                           : step >= 60000 ? "00:00"
                           : step >= 1000  ? "00:00:00"
                                           : "00:00:00.0";
    return static_cast<double>(metrics.horizontalAdvance(widest) + kLabelGap);
  };
  const std::int64_t step = scale_.tick_step(gap_for);
  const std::int64_t minor = TimelineScale::minor_step(step);
  const std::int64_t offset =
      static_cast<std::int64_t>(
          QDateTime::fromMSecsSinceEpoch(scale_.view_start()).offsetFromUtc()) *
      1000;
  const int bottom = ruler.bottom();

  // Minor ticks only where they stand a few pixels apart.
  painter.setPen(kTickColour);
  if (static_cast<double>(minor) / scale_.ms_per_px() >= 5) {
    for (std::int64_t t : scale_.ticks(minor, offset)) {
      const int x = x_of(t);
      painter.drawLine(x, bottom - 3, x, bottom);
    }
  }
  painter.setFont(font());
  for (std::int64_t t : scale_.ticks(step, offset)) {
    const int x = x_of(t);
    painter.setPen(kTickColour);
    painter.drawLine(x, ruler.top() + kOverviewHeight + 2, x, bottom);
    const QString label = _tick_label(t, step);
    // Beside its tick; a label that would run off the right end is left out.
    if (x + 4 + metrics.horizontalAdvance(label) > ruler.right()) continue;
    painter.setPen(kLabelColour);
    painter.drawText(QPoint(x + 4, ruler.top() + kOverviewHeight + 2 + metrics.ascent()), label);
  }
}

void TimelineView::_draw_lane(QPainter& painter, const Lane& lane,
                              const std::vector<ActivitySample>& coarse, const QRect& rect) {
  // The caption at the left, in the strip's height.
  QFont caption_font = font();
  caption_font.setPixelSize(std::min(lane_height_ - 1, 12));
  painter.setFont(caption_font);
  painter.setPen(kLabelColour);
  const QFontMetrics captions(caption_font);
  painter.drawText(QRect(0, rect.top(), caption_width_ - kCaptionPad / 2, rect.height()),
                   Qt::AlignRight | Qt::AlignVCenter,
                   captions.elidedText(lane.caption, Qt::ElideRight, kMaxCaptionWidth));

  painter.save();
  painter.setClipRect(rect);
  painter.fillRect(rect, kNoFile);
  const auto span_rect = [&](std::int64_t from, std::int64_t to) {
    const int left = std::max(rect.left(), x_of(from));
    const int right = std::min(rect.right() + 1, x_of(to));
    return QRect(left, rect.top(), std::max(0, right - left), rect.height());
  };
  for (const FootageStretch& stretch : lane.footage) {
    if (stretch.end_ms < scale_.view_start() || stretch.start_ms > scale_.view_end()) continue;
    const QRect where = span_rect(stretch.start_ms, stretch.end_ms);
    switch (stretch.footage) {
      case Footage::recorded: painter.fillRect(where, kRecorded); break;
      case Footage::none: painter.fillRect(where, QBrush(kNoFileHatch, Qt::BDiagPattern)); break;
      case Footage::unreadable:
        painter.fillRect(where, kUnreadable);
        painter.fillRect(where, QBrush(kUnreadableHatch, Qt::BDiagPattern));
        break;
      case Footage::no_signal: {
        painter.fillRect(where, kNoSignal);
        painter.fillRect(where, QBrush(kNoSignalHatch, Qt::FDiagPattern));
        // Named where it has the room, so that nobody takes it for a gap in the files.
        const QString text = NO_SIGNAL_TEXT;
        if (where.width() > painter.fontMetrics().horizontalAdvance(text) + 8) {
          painter.setPen(kNoSignalLabel);
          painter.drawText(where, Qt::AlignCenter, text);
        }
        break;
      }
    }
  }
  // Between sessions nothing was recorded by anyone: empty, not a camera's missing file.
  for (const auto& [from, to] : gaps_) {
    if (to < scale_.view_start() || from > scale_.view_end()) continue;
    painter.fillRect(span_rect(from, to), kRulerBackground);
  }
  // The stretches of activity, lightly; the scores over them.
  QColor interval_colour(ACCENT);
  interval_colour.setAlpha(55);
  for (const ActivityInterval& interval : lane.intervals) {
    if (interval.end_ms < scale_.view_start() || interval.start_ms > scale_.view_end()) continue;
    QRect where = span_rect(interval.start_ms, interval.end_ms);
    where.setWidth(std::max(2, where.width()));
    painter.fillRect(where, interval_colour);
  }
  if (!lane.samples.empty() || !coarse.empty()) {
    // Days across: every column at least a bucket wide, the summed-up scores say the same.
    // Narrower, the scores themselves where they are at hand, else the summary until they are.
    const bool wide = scale_.ms_per_px() >= static_cast<double>(COARSE_BUCKET_MS) ||
                      lane.fine_from > scale_.view_start() || lane.fine_to < scale_.view_end();
    const std::vector<float> peaks =
        wide ? column_peaks(coarse, scale_.view_start(), scale_.ms_per_px(), rect.width(),
                            COARSE_BUCKET_MS)
             : column_peaks(lane.samples, scale_.view_start(), scale_.ms_per_px(), rect.width());
    // One filled outline: rises where the picture moved, from the strip's floor.
    QPainterPath graph;
    const double floor = rect.bottom() + 1;
    graph.moveTo(rect.left(), floor);
    for (size_t c = 0; c < peaks.size(); ++c) {
      const double top = floor - activity_level(peaks[c]) * rect.height();
      graph.lineTo(rect.left() + static_cast<double>(c), top);
      graph.lineTo(rect.left() + static_cast<double>(c) + 1, top);
    }
    graph.lineTo(rect.left() + static_cast<double>(peaks.size()), floor);
    graph.closeSubpath();
    painter.fillPath(graph, QColor(ACCENT));
  }
  painter.restore();
}

void TimelineView::paintEvent(QPaintEvent* /*event*/) {
  if (dirty_ || background_.size() != size() * devicePixelRatioF()) _draw_background();
  QPainter painter(this);
  painter.drawPixmap(0, 0, background_);
  const QRect area(caption_width_, 0, width() - caption_width_, height());
  painter.setClipRect(area);

  // The marked range: a band with a bracket at each end; a lone start or end as its bracket.
  QColor band(kMarkColour);
  band.setAlpha(60);
  if (mark_start_ && mark_end_) {
    const int left = std::max(ruler_rect().left(), x_of(*mark_start_));
    const int right = std::min(ruler_rect().right() + 1, x_of(*mark_end_));
    painter.fillRect(QRect(left, area.top(), std::max(1, right - left), area.height()), band);
  }
  painter.setPen(QPen(kMarkColour, 2));
  const auto bracket = [&](std::int64_t t, int inward) {
    const int x = x_of(t);
    painter.drawLine(x, area.top() + 1, x, area.bottom());
    painter.drawLine(x, area.top() + 1, x + 5 * inward, area.top() + 1);
    painter.drawLine(x, area.bottom(), x + 5 * inward, area.bottom());
  };
  if (mark_start_) bracket(*mark_start_, 1);
  if (mark_end_) bracket(*mark_end_, -1);

  // The playhead: a line through every strip, headed by a triangle in the ruler.
  const int x = x_of(position_);
  const QColor head(FOREGROUND);
  painter.setPen(QPen(head, 2));
  painter.drawLine(x, ruler_height_ - kPlayheadHead, x, height());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(head);
  const QPointF triangle[] = {QPointF(x - kPlayheadHead, ruler_height_ - 2 * kPlayheadHead),
                              QPointF(x + kPlayheadHead, ruler_height_ - 2 * kPlayheadHead),
                              QPointF(x, ruler_height_ - kPlayheadHead + 1)};
  painter.drawPolygon(triangle, 3);
}

void TimelineView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const std::int64_t t = _t_at(event->pos().x());
  if (event->modifiers() & Qt::ShiftModifier) {
    drag_ = Drag::mark;
    drag_from_ = t;
    emit range_dragged(t, t);
  } else {
    drag_ = Drag::seek;
    emit seek_requested(t);
  }
}

void TimelineView::mouseMoveEvent(QMouseEvent* event) {
  // A drag past either end of a zoomed window goes on into the session, and the window
  // follows the playhead there.
  if (drag_ == Drag::seek)
    emit seek_requested(scale_.t_beyond(event->pos().x() - caption_width_ - kEdge));
  if (drag_ == Drag::mark) emit range_dragged(drag_from_, _t_at(event->pos().x()));
}

void TimelineView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_ = Drag::none;
}

void TimelineView::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  const bool along = (event->modifiers() & Qt::ShiftModifier) || delta.x() != 0;
  const int notches = along ? (delta.x() != 0 ? delta.x() : delta.y()) : delta.y();
  if (notches == 0) return;
  if (along) {
    // A notch moves the window a tenth of its width; turning it towards you goes later.
    scale_.pan(-static_cast<std::int64_t>(std::llround(notches / 120.0 * scale_.span() / 10.0)));
  } else {
    // A notch zooms by the square root of two, around the moment under the pointer.
    const std::int64_t anchor = _t_at(static_cast<int>(event->position().x()));
    scale_.zoom(std::pow(2.0, notches / 240.0), anchor);
  }
  _changed();
  event->accept();
}

}  // namespace orvanta
