#include "ui_review/session_player.h"

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "ui_review/review_tile.h"

namespace orvanta {

namespace {
constexpr int kColumns = 2;
constexpr std::int64_t kFrameMs = Playhead::FRAME_MS;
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
      slider_time_(named(new QSlider(Qt::Horizontal, this), "slider_time")),
      label_time_(new QLabel(this)),
      combo_speed_(named(new QComboBox(this), "combo_speed")),
      timer_(new QTimer(this)),
      playhead_(session_.start_ms, session_.end_ms, std::move(clock)) {
  int slot = 0;
  for (int cam : session_.cams) {
    const auto caption = captions.find(cam);
    auto* tile = new ReviewTile(
        cam, caption != captions.end() ? caption->second : QString("Cam %1").arg(cam), this);
    tile->setObjectName(QString("review_cam%1").arg(cam));
    grid_->addWidget(tile, slot / kColumns, slot % kColumns);
    ++slot;
    tiles_.push_back(tile);
    decoders_.push_back(std::make_unique<CameraDecoder>(session_, cam));
    connect(tile, &ReviewTile::double_clicked, this, &SessionPlayer::toggle_enlarged);
  }

  label_time_->setObjectName("label_time");
  slider_time_->setRange(0, static_cast<int>(session_.length_ms() / kFrameMs));
  for (double s : kSpeeds) combo_speed_->addItem(QString::fromUtf8("%1\u00D7").arg(s), s);
  combo_speed_->setCurrentIndex(2);

  auto* controls = new QHBoxLayout;
  controls->addWidget(btn_back_);
  controls->addWidget(btn_play_);
  controls->addWidget(btn_step_back_);
  controls->addWidget(btn_step_forward_);
  controls->addWidget(slider_time_, 1);
  controls->addWidget(label_time_);
  controls->addWidget(combo_speed_);
  auto* rows = new QVBoxLayout(this);
  rows->addLayout(grid_, 1);
  rows->addLayout(controls);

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
  label_time_->setText(QDateTime::fromMSecsSinceEpoch(position).toString("HH:mm:ss.zzz"));
  return true;
}

}  // namespace orvanta
