// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Review's timeline: times along the top, then one strip per camera showing how much its
// picture moved, where it has no file and where it has no signal, the marked range and the
// playhead. It shows what the player tells it and says where the user clicked, dragged and zoomed:
// a click or a drag asks for that moment, Shift+drag marks a range, the wheel zooms around the
// pointer (Shift+wheel moves the window along). The window it shows follows the playhead.

#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <QPixmap>
#include <QString>
#include <QWidget>

#include "activity/activity.h"
#include "review/timeline.h"
#include "review/timeline_scale.h"

namespace orvanta {

class TimelineView : public QWidget {
  Q_OBJECT

 public:
  // One camera's strip.
  struct Lane {
    int cam = 0;
    QString caption;
    std::vector<FootageStretch> footage;
    // Its scores one by one, from fine_from to fine_to: all of them unless told otherwise
    // (set_fine); elsewhere, and wherever a pixel is a summary's bucket or wider, the strip is
    // drawn from the summary.
    std::vector<ActivitySample> samples;
    std::vector<ActivityInterval> intervals;
    std::int64_t fine_from = std::numeric_limits<std::int64_t>::min();
    std::int64_t fine_to = std::numeric_limits<std::int64_t>::max();
    // Frames the camera dropped in the session (its files' timing); none when not known.
    std::optional<std::uint64_t> dropped = std::nullopt;
  };

  // A session from `start_ms` to `end_ms`, shown whole, its playhead at the start.
  TimelineView(std::int64_t start_ms, std::int64_t end_ms, std::vector<Lane> lanes,
               QWidget* parent = nullptr);

  // Camera `cam`'s scores and its stretches of activity; a camera without a strip is ignored.
  void set_activity(int cam, std::vector<ActivitySample> samples,
                    std::vector<ActivityInterval> intervals);
  // Camera `cam`'s scores summed up (coarse_peaks) and its stretches of activity, the scores
  // themselves being kept only for a stretch around the view (set_fine).
  void set_summary(int cam, std::vector<ActivitySample> coarse,
                   std::vector<ActivityInterval> intervals);
  // More of the same, later than what it has (files recorded since).
  void add_summary(int cam, const std::vector<ActivitySample>& coarse,
                   const std::vector<ActivityInterval>& intervals);
  // Camera `cam`'s scores from `from_ms` to `to_ms`, in place of those it had; drawn wherever
  // they cover the view and a pixel is narrower than a summary's bucket.
  void set_fine(int cam, std::int64_t from_ms, std::int64_t to_ms,
                std::vector<ActivitySample> samples);
  // Camera `cam`'s stretches without signal (sorted), hatched "No signal" over what its strip
  // shows as recorded; a camera without a strip is ignored.
  void set_no_signal(int cam, const std::vector<NoSignal>& stretches);
  // The frames camera `cam` dropped in the session, which its tooltip tells.
  void set_dropped(int cam, std::uint64_t dropped);
  // The stretches between recorded sessions: nothing was recorded there by any camera, and
  // they show as empty, not as a camera without a file.
  void set_gaps(std::vector<std::pair<std::int64_t, std::int64_t>> gaps);
  // The timeline now runs from `start_ms` to `end_ms` (recording went on): the window keeps
  // its place and width.
  void set_range(std::int64_t start_ms, std::int64_t end_ms);
  // Camera `cam`'s stretches of footage, in place of what its strip had.
  void set_footage(int cam, std::vector<FootageStretch> footage);
  // Shows `from_ms` to `to_ms` across the width (as far as the zoom allows).
  void show_span(std::int64_t from_ms, std::int64_t to_ms);
  // The playhead; the window moves to show it when it is outside.
  void set_position(std::int64_t t_ms);
  void set_marks(std::optional<std::int64_t> start, std::optional<std::int64_t> end);
  // Narrows the window `factor` times (widens below 1) around the playhead.
  void zoom(double factor);

  const TimelineScale& scale() const { return scale_; }
  const std::vector<Lane>& lanes() const { return lanes_; }
  // The scores of strip `lane` summed up, as drawn when zoomed out.
  const std::vector<ActivitySample>& summary(int lane) const {
    return coarse_[static_cast<size_t>(lane)];
  }
  std::int64_t position() const { return position_; }
  // The x of moment `t_ms` in this widget's coordinates (for a click there).
  int x_of(std::int64_t t_ms) const;
  // The strip of camera number `lane` (in the order given), in this widget's coordinates.
  QRect lane_rect(int lane) const;
  // The band of times and their labels across the top.
  QRect ruler_rect() const;

  // What the tooltip says at `at`: the time there and, over a strip, its camera and what it
  // has then ("Door · 10:15:03 · No recording"), then what the mouse does.
  QString tip_at(QPoint at) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The user clicked or dragged to this moment.
  void seek_requested(qint64 t_ms);
  // The window shown moved, or its span or width changed.
  void view_moved();
  // The user Shift+dragged from `from_ms` to `to_ms` (either order; equal for a click).
  void range_dragged(qint64 from_ms, qint64 to_ms);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // What stays put while the playhead moves: ruler, strips and their activity, drawn again
  // only when the window, the size or the data change.
  void _draw_background();
  void _draw_ruler(QPainter& painter);
  void _draw_lane(QPainter& painter, const Lane& lane, const std::vector<ActivitySample>& coarse,
                  const QRect& rect);
  // Width of the captions' column, height of the ruler and of one strip.
  void _lay_out();
  void _changed();
  // Says view_moved when the window is not the one it last said.
  void _check_view();
  std::int64_t _t_at(int x) const;
  // The width of the time area, between the captions and a little room at either end.
  int _time_width() const;
  QString _tick_label(std::int64_t t_ms, std::int64_t step_ms) const;

  TimelineScale scale_;
  std::vector<Lane> lanes_;
  // Each lane's scores summed up by COARSE_BUCKET_MS (coarse_peaks), for views of days: a
  // redraw then looks at a few per pixel, not at every score of the week.
  std::vector<std::vector<ActivitySample>> coarse_;
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps_;
  std::int64_t position_;
  std::optional<std::int64_t> mark_start_;
  std::optional<std::int64_t> mark_end_;

  enum class Drag { none, seek, mark };
  Drag drag_ = Drag::none;
  std::int64_t drag_from_ = 0;

  int caption_width_ = 0;
  int ruler_height_ = 0;
  int lane_height_ = 0;
  QPixmap background_;
  bool dirty_ = true;
  std::tuple<std::int64_t, std::int64_t, int> said_view_{0, 0, 0};  // what view_moved last said
};

}  // namespace orvanta
