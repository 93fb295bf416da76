// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_review/session_player.h"

#include <algorithm>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QTextCharFormat>
#include <QTimer>
#include <QVBoxLayout>

#include "chunk_files/chunk_names.h"
#include "chunk_files/timing_file.h"
#include "review/moment_text.h"
#include "review/recorded_timeline.h"
#include "theme/theme.h"
#include "ui_common/picture_grid.h"
#include "ui_review/review_tile.h"
#include "ui_review/timeline_view.h"

namespace orvanta {

namespace {
constexpr std::int64_t kPageMs = 10000;  // PageUp / PageDown
constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
// What a whole timeline shows of the session it opens at: the session, but at least this.
constexpr std::int64_t kOpeningSpanMs = 10 * kMinuteMs;
constexpr double kZoomStep = 2.0;  // + and -
const double kSpeeds[] = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0};

template <class T>
T* named(T* widget, const char* name) {
  widget->setObjectName(name);
  // Keys belong to the player (space plays, arrows step), not to whichever control was
  // clicked last.
  widget->setFocusPolicy(Qt::NoFocus);
  return widget;
}
}  // namespace

// The time label: the whole text where the row has room for it, else a shorter one (without
// the date, then the time alone), so that the row fits a small window.
class TimeLabel : public QLabel {
 public:
  explicit TimeLabel(QWidget* parent) : QLabel(parent) {}
  // Longest first.
  void set_texts(QStringList texts) {
    texts_ = std::move(texts);
    _fit();
  }
  QSize sizeHint() const override { return _size_of(texts_.isEmpty() ? text() : texts_.first()); }
  QSize minimumSizeHint() const override {
    return _size_of(texts_.isEmpty() ? text() : texts_.last());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    _fit();
  }

 private:
  QSize _size_of(const QString& text) const {
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() + 2,
                 QLabel::sizeHint().height());
  }
  void _fit() {
    for (const QString& text : texts_) {
      if (_size_of(text).width() <= width() || text == texts_.last()) {
        if (this->text() != text) setText(text);
        return;
      }
    }
  }
  QStringList texts_;
};

SessionPlayer::SessionPlayer(Session session, const std::map<int, QString>& captions,
                             QWidget* parent, std::shared_ptr<const Clock> clock,
                             ActivityReader read)
    : QWidget(parent),
      session_(std::move(session)),
      grid_(new QGridLayout),
      btn_back_(named(new QPushButton("Sessions", this), "btn_back")),
      btn_play_(named(new QPushButton("Play", this), "btn_play")),
      btn_step_back_(named(new QPushButton(QString::fromUtf8("\u25C0|"), this), "btn_step_back")),
      btn_step_forward_(
          named(new QPushButton(QString::fromUtf8("|\u25B6"), this), "btn_step_forward")),
      btn_previous_activity_(named(new QPushButton(QString::fromUtf8("\u2190 Activity"), this),
                                   "btn_previous_activity")),
      btn_next_activity_(
          named(new QPushButton(QString::fromUtf8("Activity \u2192"), this), "btn_next_activity")),
      btn_export_(named(new QPushButton(QString::fromUtf8("Export\u2026"), this), "btn_export")),
      timeline_(nullptr),
      label_time_(new TimeLabel(this)),
      combo_speed_(named(new QComboBox(this), "combo_speed")),
      edit_moment_(new QDateTimeEdit(this)),
      edit_goto_(new QLineEdit(this)),
      label_goto_(new QLabel(this)),
      check_activity_only_(named(new QCheckBox("Activity only", this), "check_activity_only")),
      timer_(new QTimer(this)),
      playhead_(session_.start_ms, session_.end_ms, std::move(clock)),
      grid_area_(new QWidget(this)),
      read_(std::move(read)) {
  grid_area_->setLayout(grid_);
  grid_->setContentsMargins(0, 0, 0, 0);
  // The window's size decides the layout, not the layout the window's: the columns are
  // chosen to fit whatever room there is (_arrange), so the grid asks for none.
  grid_->setSizeConstraint(QLayout::SetNoConstraint);
  grid_area_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  std::vector<TimelineView::Lane> lanes;  // one strip per camera, in the tiles' order
  for (int cam : session_.cams) {
    // The caption the files keep, else the one the camera has now, else its device number.
    const auto kept = session_.captions.find(cam);
    const auto now = captions.find(cam);
    const QString caption = kept != session_.captions.end() ? QString::fromStdString(kept->second)
                            : now != captions.end()         ? now->second
                                                    : QString::fromStdString(fallback_caption(cam));
    captions_[cam] = caption;
    // No scores one by one until the view asks for them (_want_fine).
    lanes.push_back({cam, caption, footage_stretches(session_, cam), {}, {}, 0, 0});
    auto* tile = new ReviewTile(cam, caption, grid_area_);
    tile->setObjectName(QString("review_cam%1").arg(cam));
    tiles_.push_back(tile);
    decoders_.push_back(std::make_unique<CameraDecoder>(session_, cam));
    connect(tile, &ReviewTile::double_clicked, this, &SessionPlayer::toggle_enlarged);
  }

  timeline_ = new TimelineView(session_.start_ms, session_.end_ms, std::move(lanes), this);
  timeline_->set_gaps(timeline_gaps(session_));
  // Go to a moment: typed, or a day picked in the calendar (the days with footage in bold).
  edit_moment_->setObjectName("edit_moment");
  edit_moment_->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
  edit_moment_->setCalendarPopup(true);
  edit_moment_->setKeyboardTracking(false);
  edit_moment_->setToolTip(QString::fromUtf8(
      "Go to a moment; Home, End: first and last footage; Shift+\u2190/\u2192: a minute, "
      "Ctrl+\u2190/\u2192: an hour, Ctrl+Shift+\u2190/\u2192: a day"));
  edit_moment_->setDateTimeRange(
      QDateTime::fromMSecsSinceEpoch(local_day_start(session_.start_ms)),
      QDateTime::fromMSecsSinceEpoch(add_local_days(local_day_start(session_.end_ms), 1) - 1));
  _mark_calendar_days();
  edit_goto_->setObjectName("edit_goto");
  edit_goto_->setPlaceholderText(QString::fromUtf8("Go to\u2026"));
  edit_goto_->setToolTip(
      "Go to a moment: 14:00 (today), Yesterday 14:00, today 9:30, 2026-12-15 14:00:30");
  edit_goto_->setClearButtonEnabled(true);
  edit_goto_->setMaximumWidth(edit_goto_->fontMetrics().horizontalAdvance("Yesterday 14:00:00") +
                              40);
  label_goto_->setObjectName("label_goto");
  label_goto_->setStyleSheet("color: #FF6B6B;");  // a fault, as the main window shows one
  label_goto_->setWordWrap(true);
  label_goto_->hide();
  check_activity_only_->setToolTip(
      "Play only where the cameras shown have activity, a second before and after each (A)");
  // Buttons as wide as their text: with the time and the speed, the row fits a small window.
  for (QPushButton* button : {btn_back_, btn_play_, btn_step_back_, btn_step_forward_,
                              btn_previous_activity_, btn_next_activity_, btn_export_})
    button->setStyleSheet("padding: 3px 7px;");
  btn_play_->setMinimumWidth(btn_play_->fontMetrics().horizontalAdvance("Pause") + 24);
  btn_previous_activity_->setToolTip("Previous activity (P)");
  btn_next_activity_->setToolTip("Next activity (N)");
  btn_export_->setToolTip("Export the marked stretch (I, O), or the session at the playhead");
  label_time_->setObjectName("label_time");
  for (double s : kSpeeds) combo_speed_->addItem(QString::fromUtf8("%1\u00D7").arg(s), s);
  combo_speed_->setCurrentIndex(2);

  // The timeline on a row of its own, as wide as the window: a click lands where it points
  // even in a narrow window, and a second is as wide as it can be.
  controls_ = new QHBoxLayout;
  auto* controls = controls_;
  controls->addWidget(btn_back_);
  controls->addWidget(btn_play_);
  controls->addWidget(btn_step_back_);
  controls->addWidget(btn_step_forward_);
  controls->addWidget(btn_previous_activity_);
  controls->addWidget(btn_next_activity_);
  controls->addWidget(check_activity_only_);
  controls->addWidget(btn_export_);
  controls->addStretch();
  controls->addWidget(label_time_);
  controls->addWidget(edit_moment_);
  controls->addWidget(edit_goto_);
  controls->addWidget(combo_speed_);
  auto* rows = new QVBoxLayout(this);
  rows->addWidget(grid_area_, 1);
  rows->addWidget(timeline_);
  rows->addLayout(controls);
  rows->addWidget(label_goto_);
  _arrange();

  connect(btn_back_, &QPushButton::clicked, this, &SessionPlayer::back_requested);
  connect(btn_play_, &QPushButton::clicked, this, &SessionPlayer::toggle_play);
  connect(btn_step_back_, &QPushButton::clicked, this, [this] { step(-1); });
  connect(btn_step_forward_, &QPushButton::clicked, this, [this] { step(1); });
  connect(btn_previous_activity_, &QPushButton::clicked, this, [this] { previous_activity(); });
  connect(btn_next_activity_, &QPushButton::clicked, this, [this] { next_activity(); });
  connect(btn_export_, &QPushButton::clicked, this, [this] {
    pause();
    emit export_requested();
  });
  // Dragging moves the pictures with it: each position asked for at once, the newest wins.
  connect(timeline_, &TimelineView::seek_requested, this, [this](qint64 t) { seek(t); });
  connect(timeline_, &TimelineView::range_dragged, this, [this](qint64 from, qint64 to) {
    marks_.set(from, to);
    _show_marks();
  });
  connect(combo_speed_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int i) { set_speed(combo_speed_->itemData(i).toDouble()); });
  const auto key = [this](QKeySequence sequence, auto act) {
    auto* shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, act);
  };
  key(Qt::Key_Space, [this] { toggle_play(); });
  key(Qt::Key_Left, [this] { step(-1); });
  key(Qt::Key_Right, [this] { step(1); });
  key(Qt::Key_Home, [this] { seek(session_.start_ms); });
  key(Qt::Key_End, [this] { seek(session_.end_ms); });
  key(Qt::Key_PageUp, [this] { seek(position() + kPageMs); });
  key(Qt::Key_PageDown, [this] { seek(position() - kPageMs); });
  key(Qt::SHIFT | Qt::Key_Right, [this] { seek(position() + kMinuteMs); });
  key(Qt::SHIFT | Qt::Key_Left, [this] { seek(position() - kMinuteMs); });
  key(Qt::CTRL | Qt::Key_Right, [this] { seek(position() + kHourMs); });
  key(Qt::CTRL | Qt::Key_Left, [this] { seek(position() - kHourMs); });
  key(Qt::CTRL | Qt::SHIFT | Qt::Key_Right, [this] { move_days(1); });
  key(Qt::CTRL | Qt::SHIFT | Qt::Key_Left, [this] { move_days(-1); });
  // A moment typed or picked is gone to once it is complete (Enter, leaving the field, a day
  // of the calendar); the player's own updates of the field say nothing (_show_position).
  connect(edit_moment_, &QDateTimeEdit::dateTimeChanged, this,
          [this](const QDateTime& when) { seek(when.toMSecsSinceEpoch()); });
  connect(edit_goto_, &QLineEdit::returnPressed, this, [this] {
    if (go_to(edit_goto_->text())) setFocus();
  });
  connect(edit_goto_, &QLineEdit::textEdited, label_goto_, &QLabel::hide);
  // The scores one by one only around what the timeline shows.
  connect(timeline_, &TimelineView::view_moved, this, &SessionPlayer::_want_fine);
  _want_fine();
  // Enter gives the keys back to the player.
  connect(edit_moment_, &QDateTimeEdit::editingFinished, this, [this] {
    if (edit_moment_->hasFocus()) setFocus();
  });
  key(Qt::Key_A, [this] { set_activity_only(!activity_only()); });
  key(Qt::Key_N, [this] { next_activity(); });
  key(Qt::Key_P, [this] { previous_activity(); });
  key(Qt::Key_I, [this] { mark_start(); });
  key(Qt::Key_O, [this] { mark_end(); });
  for (const auto zoom_in : {Qt::Key_Plus, Qt::Key_Equal})
    key(zoom_in, [this] { timeline_->zoom(kZoomStep); });
  key(Qt::Key_Minus, [this] { timeline_->zoom(1 / kZoomStep); });
  // One camera alone goes back to all first; then the marks go.
  key(Qt::Key_Escape, [this] { enlarged_ >= 0 ? toggle_enlarged(enlarged_) : clear_marks(); });
  setFocusPolicy(Qt::StrongFocus);

  connect(timer_, &QTimer::timeout, this, &SessionPlayer::_tick);
  timer_->start(TICK_MS);
  // Not on the first frame of any camera, but where the cameras that began with it show
  // theirs too; on a whole timeline, in its latest session.
  if (!session_.parts.empty()) {
    open_part(static_cast<int>(session_.parts.size()) - 1);
  } else {
    playhead_.seek(opening_moment(session_));
    _show_position();
    _request();
  }

  _read_activity(session_.files, false);
}

void SessionPlayer::_read_activity(std::vector<RecordingFile> files, bool more) {
  files.erase(std::remove_if(files.begin(), files.end(),
                             [this](const RecordingFile& file) {
                               return !activity_paths_.insert(file.path).second;
                             }),
              files.end());
  if (files.empty()) return;
  activity_read_ = false;
  // Each camera's scores summed up and its stretches of activity, file by file, so that
  // what is held grows with the summary, not with the scores; handed over camera by camera:
  // the strips fill in as the disk answers.
  activity_reader_ = std::make_unique<BackgroundTask<bool>>(
      "review-activity",
      [this, files = std::move(files), cams = session_.cams, read = read_,
       more](const std::atomic<bool>& abort) {
        for (int cam : cams) {
          CameraActivity found{cam, {}, {}, {}, std::nullopt, more};
          for (const RecordingFile& file : files) {
            if (abort) return false;
            if (file.cam != cam) continue;
            StoredActivity stored = read(file.path);
            std::stable_sort(
                stored.samples.begin(), stored.samples.end(),
                [](const ActivitySample& a, const ActivitySample& b) { return a.t_ms < b.t_ms; });
            const std::vector<ActivitySample> coarse = coarse_peaks(stored.samples);
            found.coarse.insert(found.coarse.end(), coarse.begin(), coarse.end());
            const std::vector<ActivityInterval> intervals = activity_intervals(cam, stored.samples);
            found.intervals.insert(found.intervals.end(), intervals.begin(), intervals.end());
            found.no_signal.insert(found.no_signal.end(), stored.no_signal.begin(),
                                   stored.no_signal.end());
            if (const TimingTable timing = read_timing(file.path); timing.valid)
              found.dropped = found.dropped.value_or(0) + timing.dropped_frames();
          }
          if (found.coarse.empty() && found.no_signal.empty() && !found.dropped) continue;
          std::sort(found.no_signal.begin(), found.no_signal.end(),
                    [](const NoSignal& a, const NoSignal& b) { return a.start_ms < b.start_ms; });
          found.coarse = join_coarse_peaks(std::move(found.coarse));
          found.intervals = join_activity_intervals(std::move(found.intervals));
          activity_inbox_.post(std::move(found));
        }
        // Camera -1: every camera's is in.
        activity_inbox_.post(CameraActivity{-1, {}, {}, {}, std::nullopt, more});
        return true;
      },
      nullptr, 5);
}

void SessionPlayer::_want_fine() {
  const TimelineScale& scale = timeline_->scale();
  const auto want = fine_window(scale.view_start(), scale.view_end(), scale.ms_per_px());
  if (!want) {
    // Zoomed out, the summary draws the same: the scores go.
    if (!fine_window_) return;
    fine_window_.reset();
    if (fine_stale_) *fine_stale_ = true;
    fine_pending_ = false;
    for (int cam : session_.cams) {
      if (!given_.count(cam)) timeline_->set_fine(cam, 0, 0, {});
    }
    return;
  }
  if (fine_window_ && fine_window_->first <= scale.view_start() &&
      fine_window_->second >= scale.view_end())
    return;
  fine_window_ = want;
  if (fine_busy_) {
    *fine_stale_ = true;
    fine_pending_ = true;
    return;
  }
  _read_fine();
}

void SessionPlayer::_read_fine() {
  if (!fine_window_) return;
  const std::pair<std::int64_t, std::int64_t> window = *fine_window_;
  std::vector<RecordingFile> files;
  for (const RecordingFile& file : session_.files) {
    if (file.start_ms < window.second && file.end_ms() > window.first) files.push_back(file);
  }
  fine_busy_ = true;
  fine_stale_ = std::make_shared<std::atomic<bool>>(false);
  fine_reader_ = std::make_unique<BackgroundTask<bool>>(
      "review-scores",
      [this, files = std::move(files), cams = session_.cams, read = read_, window,
       stale = fine_stale_](const std::atomic<bool>& abort) {
        for (int cam : cams) {
          FineScores found{cam, window, {}};
          for (const RecordingFile& file : files) {
            if (abort || *stale) break;
            if (file.cam != cam) continue;
            const StoredActivity stored = read(file.path);
            // Only the window's, and the one score before it that reaches into it.
            for (const ActivitySample& sample : stored.samples) {
              if (sample.t_ms >= window.first - ACTIVITY_HOLD_MS && sample.t_ms < window.second)
                found.samples.push_back(sample);
            }
          }
          if (abort || *stale) break;
          std::stable_sort(
              found.samples.begin(), found.samples.end(),
              [](const ActivitySample& a, const ActivitySample& b) { return a.t_ms < b.t_ms; });
          fine_inbox_.post(std::move(found));
        }
        // Camera -1: this reader is done, whether its window is still wanted or not.
        fine_inbox_.post(FineScores{-1, window, {}});
        return true;
      },
      nullptr, 5);
}

void SessionPlayer::_fine_read() {
  for (FineScores& read : fine_inbox_.take()) {
    if (read.cam < 0) {
      fine_busy_ = false;
      if (fine_pending_) {
        fine_pending_ = false;
        _read_fine();
      }
      continue;
    }
    if (!fine_window_ || read.window != *fine_window_ || given_.count(read.cam)) continue;
    timeline_->set_fine(read.cam, read.window.first, read.window.second, std::move(read.samples));
  }
}

bool SessionPlayer::set_timeline(Session timeline) {
  if (timeline.cams != session_.cams) return false;
  const std::vector<RecordingFile> files = timeline.files;
  session_ = std::move(timeline);
  // The decoders read the files of the timeline they were given: new ones for the new files.
  // Each old one stops within the frame it may be decoding.
  for (auto& decoder : decoders_)
    decoder = std::make_unique<CameraDecoder>(session_, decoder->cam());
  playhead_.set_range(session_.start_ms, session_.end_ms);
  timeline_->set_range(session_.start_ms, session_.end_ms);
  timeline_->set_gaps(timeline_gaps(session_));
  for (int cam : session_.cams)
    timeline_->set_footage(cam, with_no_signal(footage_stretches(session_, cam), no_signal_[cam]));
  const QSignalBlocker quiet(edit_moment_);  // a range that moves the value is no seek
  edit_moment_->setDateTimeRange(
      QDateTime::fromMSecsSinceEpoch(local_day_start(session_.start_ms)),
      QDateTime::fromMSecsSinceEpoch(add_local_days(local_day_start(session_.end_ms), 1) - 1));
  _mark_calendar_days();
  // The scores around the view again, with those of the new files.
  fine_window_.reset();
  _want_fine();
  // The new files' activity, once what was asked before is in.
  if (activity_read_)
    _read_activity(files, true);
  else
    activity_wanted_ = true;
  shown_ms_ = -1;
  _show_position();
  _request();
  return true;
}

SessionPlayer::~SessionPlayer() {
  // The children go after this body, and the focus leaves the fields as they do: what they
  // then say must not reach a player that is no longer one.
  edit_moment_->disconnect(this);
  edit_goto_->disconnect(this);
  timeline_->disconnect(this);
  // The readers' threads must be gone before the inboxes they report to.
  activity_reader_.reset();
  fine_reader_.reset();
}

void SessionPlayer::play() {
  playhead_.play();
  // At the end it starts over: the pictures follow at once.
  if (_show_position()) _request();
}

void SessionPlayer::pause() {
  playhead_.pause();
  _show_position();
}

void SessionPlayer::toggle_play() { playing() ? pause() : play(); }

void SessionPlayer::step(int frames) {
  // Frames are counted from the start of the session they are in.
  if (const int part = part_at(session_, position()); part >= 0)
    playhead_.set_frame_origin(session_.parts[static_cast<size_t>(part)].start_ms);
  playhead_.step(frames);
  _show_position();
  _request();
}

void SessionPlayer::seek(std::int64_t t_ms) {
  playhead_.seek(t_ms);
  _show_position();
  _request();
}

void SessionPlayer::open_part(int part) {
  if (part < 0 || part >= static_cast<int>(session_.parts.size())) return;
  const SessionPart& p = session_.parts[static_cast<size_t>(part)];
  const std::int64_t span = std::max(kOpeningSpanMs, p.end_ms - p.start_ms);
  timeline_->show_span(p.start_ms - (span - (p.end_ms - p.start_ms)) / 2, p.start_ms + span);
  seek(opening_moment(part_session(session_, part)));
}

void SessionPlayer::move_days(int days) { seek(add_local_days(position(), days)); }

std::pair<std::int64_t, std::int64_t> SessionPlayer::export_range() const {
  if (const auto marked = marked_range()) return *marked;
  const int part = part_at_or_after(session_, position());
  if (part < 0) return {session_.start_ms, session_.end_ms};
  const SessionPart& p = session_.parts[static_cast<size_t>(part)];
  return {p.start_ms, p.end_ms};
}

void SessionPlayer::set_speed(double speed) {
  playhead_.set_speed(speed);
  for (int i = 0; i < combo_speed_->count(); ++i) {
    if (combo_speed_->itemData(i).toDouble() == playhead_.speed() &&
        combo_speed_->currentIndex() != i)
      combo_speed_->setCurrentIndex(i);
  }
}

void SessionPlayer::toggle_enlarged(int cam) {
  enlarged_ = enlarged_ == cam ? -1 : cam;
  for (ReviewTile* tile : tiles_) tile->setVisible(enlarged_ < 0 || tile->cam() == enlarged_);
  // Pictures of the new size follow at the next tick, once the layout has settled.
}

namespace {
// Camera `cam`'s activity alone; all of it for -1.
std::vector<ActivityInterval> of_camera(const std::vector<ActivityInterval>& all, int cam) {
  if (cam < 0) return all;
  std::vector<ActivityInterval> out;
  for (const ActivityInterval& interval : all) {
    if (interval.cam == cam) out.push_back(interval);
  }
  return out;
}
}  // namespace

bool SessionPlayer::next_activity() {
  const auto start = next_activity_start(of_camera(activity_, enlarged_), position());
  if (!start || *start > session_.end_ms) return false;
  seek(*start);
  return true;
}

bool SessionPlayer::previous_activity() {
  const auto start = previous_activity_start(of_camera(activity_, enlarged_), position());
  if (!start) return false;
  seek(*start);
  return true;
}

void SessionPlayer::mark_start() {
  marks_.set_start(position());
  _show_marks();
}

void SessionPlayer::mark_end() {
  marks_.set_end(position());
  _show_marks();
}

void SessionPlayer::clear_marks() {
  if (!marks_.start() && !marks_.end()) return;
  marks_.clear();
  _show_marks();
}

void SessionPlayer::set_activity(int cam, std::vector<ActivitySample> samples,
                                 std::vector<ActivityInterval> intervals) {
  // What the camera had before goes: this is all of it.
  activity_.erase(std::remove_if(activity_.begin(), activity_.end(),
                                 [cam](const ActivityInterval& i) { return i.cam == cam; }),
                  activity_.end());
  activity_.insert(activity_.end(), intervals.begin(), intervals.end());
  given_.insert(cam);
  timeline_->set_activity(cam, std::move(samples), std::move(intervals));
  _mark_calendar_days();
  emit activity_changed();
}

void SessionPlayer::_mark_calendar_days() {
  QCalendarWidget* calendar = edit_moment_->calendarWidget();
  calendar->setDateTextFormat(QDate(), QTextCharFormat());  // all days plain again
  const std::vector<std::int64_t> stops = activity_stops(activity_);
  for (const FootageDay& day : footage_days(session_)) {
    const auto first = std::lower_bound(stops.begin(), stops.end(), day.start_ms);
    const auto count = std::lower_bound(first, stops.end(), day.end_ms) - first;
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    // The more activity, the stronger the accent behind the day.
    QColor shade(ACCENT);
    shade.setAlpha(count == 0 ? 30 : static_cast<int>(std::min<long>(200, 60 + 10 * count)));
    format.setBackground(shade);
    format.setToolTip(QString("%1 h %2 min recorded, %3 activities")
                          .arg(day.footage_ms / kHourMs)
                          .arg(day.footage_ms % kHourMs / kMinuteMs)
                          .arg(count));
    calendar->setDateTextFormat(QDate(day.year, day.month, day.day), format);
  }
}

void SessionPlayer::_activity_read() {
  for (CameraActivity& read : activity_inbox_.take()) {
    if (read.cam < 0) {
      activity_read_ = true;
      emit activity_changed();
      if (activity_wanted_) {
        activity_wanted_ = false;
        _read_activity(session_.files, true);
      }
      continue;
    }
    std::vector<NoSignal>& silent = no_signal_[read.cam];
    silent.insert(silent.end(), read.no_signal.begin(), read.no_signal.end());
    std::sort(silent.begin(), silent.end(),
              [](const NoSignal& a, const NoSignal& b) { return a.start_ms < b.start_ms; });
    timeline_->set_no_signal(read.cam, read.no_signal);
    if (!read.more) {
      // This is all of it: what the camera had before goes.
      activity_.erase(
          std::remove_if(activity_.begin(), activity_.end(),
                         [cam = read.cam](const ActivityInterval& i) { return i.cam == cam; }),
          activity_.end());
      dropped_.erase(read.cam);
    }
    if (read.dropped) {
      // Files added later count on from those read before.
      std::uint64_t& dropped = dropped_[read.cam];
      dropped += *read.dropped;
      timeline_->set_dropped(read.cam, dropped);
    }
    activity_.insert(activity_.end(), read.intervals.begin(), read.intervals.end());
    if (read.more)
      timeline_->add_summary(read.cam, read.coarse, read.intervals);
    else
      timeline_->set_summary(read.cam, std::move(read.coarse), std::move(read.intervals));
    _mark_calendar_days();
    emit activity_changed();
  }
}

bool SessionPlayer::go_to(const QString& text) {
  const TypedMoment moment = read_moment(text.toStdString(), QDateTime::currentMSecsSinceEpoch());
  if (!moment.t_ms) {
    label_goto_->setText(QString::fromStdString(moment.error));
    label_goto_->show();
    return false;
  }
  label_goto_->hide();
  seek(*moment.t_ms);
  return true;
}

void SessionPlayer::set_activity_only(bool on) { check_activity_only_->setChecked(on); }

bool SessionPlayer::activity_only() const { return check_activity_only_->isChecked(); }

void SessionPlayer::_show_marks() {
  timeline_->set_marks(marks_.start(), marks_.end());
  emit marked_range_changed();
}

QString SessionPlayer::position_text() const {
  return QDateTime::fromMSecsSinceEpoch(position()).toString("HH:mm:ss.zzz");
}

QString SessionPlayer::time_label_text(std::int64_t position_ms, std::int64_t start_ms,
                                       std::int64_t end_ms) {
  const auto minutes_seconds = [](std::int64_t ms) {
    const std::int64_t s = std::max<std::int64_t>(0, ms) / 1000;
    return QString("%1:%2").arg(s / 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
  };
  // English month names whatever the system's language, as the rest of the window.
  const QString when =
      QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(position_ms), "d MMM HH:mm:ss.zzz");
  // The length rounds to the nearest second, as the session list shows it.
  return QString::fromUtf8("%1 \u00B7 %2 / %3")
      .arg(when, minutes_seconds(position_ms - start_ms), minutes_seconds(end_ms - start_ms + 500));
}

void SessionPlayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _arrange();
}

void SessionPlayer::_arrange() {
  // "Activity only", then the moment fields, where the control row has room for them (the
  // key A and the time label do the same all the same).
  const QMargins outer = layout()->contentsMargins();
  const std::vector<std::vector<QWidget*>> optional{{check_activity_only_},
                                                    {edit_moment_, edit_goto_}};
  int left = width() - outer.left() - outer.right() - controls_->minimumSize().width();
  for (const auto& group : optional) {
    for (QWidget* widget : group) {
      if (widget->isVisibleTo(this))
        left += widget->minimumSizeHint().width() + controls_->spacing();
    }
  }
  for (const auto& group : optional) {
    int needs = 0;
    for (QWidget* widget : group) needs += widget->sizeHint().width() + controls_->spacing();
    const bool fits = needs <= left;
    if (fits) left -= needs;
    for (QWidget* widget : group) widget->setVisible(fits);
  }
  if (tiles_.empty()) return;
  const QSize picture_min(ReviewTile::MIN_PICTURE);
  const QSize chrome = tiles_.front()->minimumSizeHint() - picture_min;
  const GridChrome grid_chrome{chrome, QSize(grid_->horizontalSpacing(), grid_->verticalSpacing()),
                               QSize()};
  // The room is the player's less its control row, whatever the grid's present layout asks.
  const QMargins margins = layout()->contentsMargins();
  const QSize room =
      size() - QSize(margins.left() + margins.right(),
                     margins.top() + margins.bottom() + 2 * layout()->spacing() +
                         timeline_->sizeHint().height() + btn_play_->sizeHint().height());
  const int columns =
      best_columns(room, std::vector<double>(tiles_.size(), DEFAULT_ASPECT), grid_chrome);
  if (columns == columns_) return;
  columns_ = columns;
  for (ReviewTile* tile : tiles_) grid_->removeWidget(tile);
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const int slot = static_cast<int>(i);
    grid_->addWidget(tiles_[i], slot / columns, slot % columns);
  }
  // Rows and columns left over from a layout with more of them take no room.
  for (int i = 0; i < grid_->rowCount(); ++i)
    grid_->setRowStretch(i, i * columns < static_cast<int>(tiles_.size()) ? 1 : 0);
  for (int i = 0; i < grid_->columnCount(); ++i) grid_->setColumnStretch(i, i < columns ? 1 : 0);
}

void SessionPlayer::_tick() {
  // Activity only: on from a quiet stretch to the next activity of the cameras shown; after
  // the last, it stops.
  if (playhead_.playing() && activity_only()) {
    const std::int64_t at = playhead_.position();
    const auto to = activity_only_position(of_camera(activity_, enlarged_), at);
    if (!to)
      playhead_.pause();
    else if (*to != at)
      playhead_.seek(*to);
  }
  // Playing on through the time between sessions would show nothing for hours: on to the
  // next session's start instead.
  if (!session_.parts.empty() && playhead_.playing() &&
      part_at(session_, playhead_.position()) < 0) {
    const int next = part_at_or_after(session_, playhead_.position());
    if (next >= 0) playhead_.seek(session_.parts[static_cast<size_t>(next)].start_ms);
  }
  // The playhead moved (playing, or it just reached the end and paused there).
  if (_show_position()) {
    _request();
  } else {
    for (size_t i = 0; i < tiles_.size(); ++i) {
      if (tiles_[i]->isVisibleTo(this) && tiles_[i]->picture_size() != asked_sizes_[i]) {
        _request();
        break;
      }
    }
  }
  for (size_t i = 0; i < decoders_.size(); ++i) {
    if (auto picture = decoders_[i]->take()) tiles_[i]->show_picture(*picture);
  }
}

void SessionPlayer::_request() {
  asked_sizes_.resize(tiles_.size());
  for (size_t i = 0; i < decoders_.size(); ++i) {
    if (!tiles_[i]->isVisibleTo(this)) continue;
    const QSize size = tiles_[i]->picture_size();
    asked_sizes_[i] = size;
    decoders_[i]->request(shown_ms_, cv::Size(size.width(), size.height()));
  }
}

bool SessionPlayer::_show_position() {
  btn_play_->setText(playhead_.playing() ? "Pause" : "Play");
  const std::int64_t position = playhead_.position();
  if (position == shown_ms_) return false;
  shown_ms_ = position;
  timeline_->set_position(position);
  // How far into the session at the playhead, on a whole timeline.
  std::int64_t start = session_.start_ms, end = session_.end_ms;
  if (const int part = part_at(session_, position); part >= 0) {
    start = session_.parts[static_cast<size_t>(part)].start_ms;
    end = session_.parts[static_cast<size_t>(part)].end_ms;
  }
  const QString whole = time_label_text(position, start, end);
  if (!edit_moment_->hasFocus() && !edit_moment_->calendarWidget()->isVisible()) {
    const QSignalBlocker quiet(edit_moment_);
    edit_moment_->setDateTime(QDateTime::fromMSecsSinceEpoch(position));
  }
  // "15 Dec 10:17:40.250 · 12:31 / 60:00", "10:17:40.250 · 12:31 / 60:00", "10:17:40.250"
  const QString without_date = whole.section(' ', 2);
  label_time_->set_texts({whole, without_date, without_date.section(' ', 0, 0)});
  return true;
}

}  // namespace orvanta
