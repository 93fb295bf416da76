#include "ui_review/session_player.h"

#include <algorithm>

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "theme/theme.h"
#include "ui_common/picture_grid.h"
#include "ui_review/review_tile.h"

namespace orvanta {

namespace {
constexpr std::int64_t kFrameMs = Playhead::FRAME_MS;
constexpr std::int64_t kPageMs = 10000;  // PageUp / PageDown
const double kSpeeds[] = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0};

template <class T>
T* named(T* widget, const char* name) {
  widget->setObjectName(name);
  // Keys belong to the player (space plays, arrows step), not to whichever control was
  // clicked last.
  widget->setFocusPolicy(Qt::NoFocus);
  return widget;
}
// A time slider that goes where it is clicked (a plain one moves a page towards the click),
// with a groove and a handle that show on the dark window.
class TimeSlider : public QSlider {
 public:
  explicit TimeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setStyleSheet(QString("QSlider::groove:horizontal { height: 6px; background: #4A4A4A;"
                          " border-radius: 3px; }"
                          "QSlider::sub-page:horizontal { background: %1; border-radius: 3px; }"
                          "QSlider::handle:horizontal { background: %2; width: 14px;"
                          " margin: -5px 0; border-radius: 7px; }")
                      .arg(ACCENT, FOREGROUND));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      QStyleOptionSlider option;
      initStyleOption(&option);
      const QRect handle =
          style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
      if (!handle.contains(event->pos())) {
        const int span = std::max(1, width() - handle.width());
        setValue(QStyle::sliderValueFromPosition(minimum(), maximum(),
                                                 event->pos().x() - handle.width() / 2, span));
      }
    }
    // On the handle now: a drag from here moves it on.
    QSlider::mousePressEvent(event);
  }
};

}  // namespace

SessionPlayer::SessionPlayer(Session session, const std::map<int, QString>& captions,
                             QWidget* parent, std::shared_ptr<const Clock> clock)
    : QWidget(parent),
      session_(std::move(session)),
      grid_(new QGridLayout),
      btn_back_(named(new QPushButton("Sessions", this), "btn_back")),
      btn_play_(named(new QPushButton("Play", this), "btn_play")),
      btn_step_back_(named(new QPushButton(QString::fromUtf8("\u25C0|"), this), "btn_step_back")),
      btn_step_forward_(
          named(new QPushButton(QString::fromUtf8("|\u25B6"), this), "btn_step_forward")),
      slider_time_(named(new TimeSlider(this), "slider_time")),
      label_time_(new QLabel(this)),
      combo_speed_(named(new QComboBox(this), "combo_speed")),
      timer_(new QTimer(this)),
      playhead_(session_.start_ms, session_.end_ms, std::move(clock)),
      grid_area_(new QWidget(this)) {
  grid_area_->setLayout(grid_);
  grid_->setContentsMargins(0, 0, 0, 0);
  // The window's size decides the layout, not the layout the window's: the columns are
  // chosen to fit whatever room there is (_arrange), so the grid asks for none.
  grid_->setSizeConstraint(QLayout::SetNoConstraint);
  grid_area_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  for (int cam : session_.cams) {
    // The caption the files keep, else the one the camera has now, else its device number.
    const auto kept = session_.captions.find(cam);
    const auto now = captions.find(cam);
    const QString caption = kept != session_.captions.end() ? QString::fromStdString(kept->second)
                            : now != captions.end()         ? now->second
                                                            : QString("Cam %1").arg(cam);
    auto* tile = new ReviewTile(cam, caption, grid_area_);
    tile->setObjectName(QString("review_cam%1").arg(cam));
    tiles_.push_back(tile);
    decoders_.push_back(std::make_unique<CameraDecoder>(session_, cam));
    connect(tile, &ReviewTile::double_clicked, this, &SessionPlayer::toggle_enlarged);
  }

  label_time_->setObjectName("label_time");
  slider_time_->setRange(0, static_cast<int>(session_.length_ms() / kFrameMs));
  for (double s : kSpeeds) combo_speed_->addItem(QString::fromUtf8("%1\u00D7").arg(s), s);
  combo_speed_->setCurrentIndex(2);

  // The timeline on a row of its own, as wide as the window: a click lands where it points
  // even in a narrow window.
  auto* timeline = new QHBoxLayout;
  timeline->addWidget(slider_time_, 1);
  timeline->addWidget(label_time_);
  auto* controls = new QHBoxLayout;
  controls->addWidget(btn_back_);
  controls->addWidget(btn_play_);
  controls->addWidget(btn_step_back_);
  controls->addWidget(btn_step_forward_);
  controls->addStretch();
  controls->addWidget(combo_speed_);
  auto* rows = new QVBoxLayout(this);
  rows->addWidget(grid_area_, 1);
  rows->addLayout(timeline);
  rows->addLayout(controls);
  _arrange();

  connect(btn_back_, &QPushButton::clicked, this, &SessionPlayer::back_requested);
  connect(btn_play_, &QPushButton::clicked, this, &SessionPlayer::toggle_play);
  connect(btn_step_back_, &QPushButton::clicked, this, [this] { step(-1); });
  connect(btn_step_forward_, &QPushButton::clicked, this, [this] { step(1); });
  // Dragging moves the pictures with it: each position asked for at once, the newest wins.
  connect(slider_time_, &QSlider::valueChanged, this,
          [this](int frame) { seek(session_.start_ms + frame * kFrameMs); });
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
  key(Qt::Key_Escape, [this] {
    if (enlarged_ >= 0) toggle_enlarged(enlarged_);
  });
  setFocusPolicy(Qt::StrongFocus);

  connect(timer_, &QTimer::timeout, this, &SessionPlayer::_tick);
  timer_->start(TICK_MS);
  _show_position();
  _request();
}

SessionPlayer::~SessionPlayer() = default;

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
  playhead_.step(frames);
  _show_position();
  _request();
}

void SessionPlayer::seek(std::int64_t t_ms) {
  playhead_.seek(t_ms);
  _show_position();
  _request();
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
                         slider_time_->sizeHint().height() + btn_play_->sizeHint().height());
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
  const QSignalBlocker quiet(slider_time_);
  slider_time_->setValue(static_cast<int>((position - session_.start_ms) / kFrameMs));
  label_time_->setText(time_label_text(position, session_.start_ms, session_.end_ms));
  return true;
}

}  // namespace orvanta
