// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/camera_widget.h"

#include <algorithm>
#include <cmath>

#include <QContextMenuEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "camera_manager/camera_identity.h"
#include "camera_manager/caption.h"
#include "camera_manager/capture_thread.h"
#include "media/pixels.h"
#include "theme/theme.h"
#include "ui_common/frame_view.h"
#include "ui_common/picture_grid.h"
#include "ui_common/snapshot_button.h"
#include "ui_main/controls_window.h"
#include "ui_main/resizable_fullscreen_dialog.h"

namespace orvanta {

namespace {
constexpr int kPumpMs = 30;
// How long the tile says that it switched to MJPEG for lack of bandwidth.
constexpr std::chrono::seconds kSwitchNoticeFor{5};
constexpr int kRecordCheckMs = 250;

template <class T>
T* named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}
}  // namespace

CameraWidget::CameraWidget(int cam_index, const QString& label_text, CaptureFactory factory,
                           std::shared_ptr<const Clock> clock, QWidget* parent)
    : CameraWidget(std::make_shared<CameraChannel>(cam_index, std::move(factory), std::move(clock)),
                   label_text, parent) {}

CameraWidget::CameraWidget(std::shared_ptr<CameraChannel> channel, const QString& label_text,
                           QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      label_text_(label_text),
      clock_(channel_->clock()),
      timer_(named(new QTimer(this), "timer")),
      record_timer_(named(new QTimer(this), "record_timer")),
      label_(named(new ElidedLabel(label_text, this), "label")),
      video_(named(new QLabel(this), "video")),
      bar_(named(new QFrame(video_), "controls_bar")),
      select_mark_(named(new QLabel(video_), "select_mark")),
      tile_menu_(named(new QMenu(this), "tile_menu")),
      rec_mark_(named(new QLabel(video_), "rec_mark")),
      gone_mark_(named(new QLabel(video_), "gone_mark")),
      btn_full_(named(new QPushButton(QString::fromUtf8("\u26F6"), this), "btn_full")),
      btn_edit_(named(new QPushButton("Edit", this), "btn_edit")),
      btn_toggle_(named(new QPushButton("Disable", this), "btn_toggle")),
      debug_(named(new ElidedLabel(QString(), this), "debug")),
      btn_mode_(named(new QPushButton(this), "btn_mode")),
      mode_menu_(named(new QMenu(this), "mode_menu")),
      note_timer_(named(new QTimer(this), "note_timer")) {
  channel_->route().set_label(label_text_.toStdString());
  // Captions outside ASCII are drawn on the capture thread; their font is set up here, once,
  // on the GUI thread.
  if (qGuiApp) caption_font();
  label_->setStyleSheet(QString("color: %1; font-family: %2; font-size: %3px;")
                            .arg(FOREGROUND, label_font_family())
                            .arg(BASE_FONT_SIZE + 2));
  video_->setFixedSize(preferred_pictures({DEFAULT_ASPECT}).front());
  video_->setStyleSheet("background: black;");
  // Over the picture, on the plate of the window's background: readable on any scene.
  label_->setParent(video_);
  label_->setContentsMargins(4, 1, 4, 1);
  rec_mark_->setStyleSheet(
      "background: rgba(0, 0, 0, 160); color: white; font-weight: bold; padding: 2px 6px;");
  rec_mark_->setTextFormat(Qt::RichText);
  rec_mark_->hide();
  // Dark enough that the frozen picture cannot pass for a live one, light enough to see which
  // scene it was.
  gone_mark_->setStyleSheet(QString("background: rgba(0, 0, 0, 170); color: white; "
                                    "font-size: %1pt; font-weight: bold;")
                                .arg(BASE_FONT_SIZE + 4));
  gone_mark_->setAlignment(Qt::AlignCenter);
  gone_mark_->setWordWrap(true);
  gone_mark_->hide();
  select_mark_->setStyleSheet(
      QString("background: transparent; border: 2px solid %1;").arg(ACCENT));
  select_mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
  select_mark_->hide();
  btn_full_->setFixedWidth(34);
  btn_full_->setToolTip("Enlarge in a window of its own (Enter)");
  btn_edit_->setFixedWidth(44);
  btn_edit_->setToolTip("Edit the caption");
  btn_toggle_->setFixedWidth(70);
  btn_toggle_->setCheckable(true);
  debug_->setStyleSheet(QString("color:%1; font-size:8pt;").arg(FOREGROUND));
  debug_->setParent(video_);
  debug_->setContentsMargins(4, 1, 4, 1);
  btn_mode_->setMenu(mode_menu_);
  // The bar gives it what the other buttons leave; its text shortens to that.
  btn_mode_->setMinimumWidth(1);
  btn_mode_->setStyleSheet(QString("color:%1; font-size:8pt; padding:2px 4px;").arg(FOREGROUND));
  btn_snapshot_ = make_snapshot_button(btn_edit_->sizeHint().height() - 6, this);
  btn_snapshot_->setToolTip("Save a snapshot (S)");
  // The buttons in one compact bar over the picture's top edge, where the caption burned into
  // the frames sits: the picture itself keeps the whole tile.
  bar_->setStyleSheet("QFrame#controls_bar { background: rgba(0, 0, 0, 150); }");
  auto* buttons = new QHBoxLayout(bar_);
  buttons->setContentsMargins(2, 2, 2, 2);
  buttons->setSpacing(2);
  buttons->addWidget(btn_mode_);
  buttons->addStretch();
  buttons->addWidget(btn_snapshot_);
  buttons->addWidget(btn_edit_);
  buttons->addWidget(btn_full_);
  buttons->addWidget(btn_toggle_);
  bar_->hide();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(video_);
  _place_overlays();
  _show_mode();
  connect(mode_menu_, &QMenu::aboutToShow, this, &CameraWidget::_fill_mode_menu);

  connect(timer_, &QTimer::timeout, this, &CameraWidget::grab_frame);
  connect(record_timer_, &QTimer::timeout, this, &CameraWidget::_check_recorder);
  connect(btn_toggle_, &QPushButton::clicked, this, &CameraWidget::toggle_camera);
  connect(btn_edit_, &QPushButton::clicked, this, &CameraWidget::edit_label);
  connect(btn_full_, &QPushButton::clicked, this, &CameraWidget::toggle_fullscreen);
  connect(btn_snapshot_, &QToolButton::clicked, this, &CameraWidget::save_snapshot);
  note_timer_->setSingleShot(true);
  connect(note_timer_, &QTimer::timeout, this, [this] {
    snapshot_note_.clear();
    _show_state();
  });
}

CameraWidget::~CameraWidget() {
  // A snapshot clicked last is still saved; its thread is gone before the inbox it posts to.
  snapshots_.reset();
  // The enlarged window reads through this tile: it goes first, while the tile is whole.
  _close_full_window();
  close();
  // The capture thread is gone; the channel, once nobody else holds it, finishes the
  // recorder's file as it goes.
}

bool CameraWidget::open() { return show_open(channel_->open(wanted_mode_)); }

bool CameraWidget::show_open(bool opened) {
  _stream_opened(opened);
  if (!opened) {
    _set_camera_status(CameraStatus::OpenFailed);
    return false;
  }
  // What the camera said at once (its mode is gone, say) outranks waiting for it.
  if (shown_info_.notice == CaptureNotice::None) _set_camera_status(CameraStatus::Waiting);
  return true;
}

bool CameraWidget::_open_stream() {
  const bool opened = channel_->open(wanted_mode_);
  _stream_opened(opened);
  return opened;
}

void CameraWidget::_stream_opened(bool opened) {
  shown_info_serial_ = 0;
  shown_info_ = CameraInfo{};
  // A device that does not open now is tried again on the capture thread, as one lost while
  // running is: the pump runs all the same and shows its first frame when it comes back.
  timer_->start(kPumpMs);
  if (opened) _check_camera_info();
}

void CameraWidget::close() {
  timer_->stop();
  // Stops the thread (even in the middle of a read that waits for the device) and joins it.
  channel_->close();
}

bool CameraWidget::is_open() const { return channel_->is_open(); }

bool CameraWidget::frame_waiting() const {
  return channel_->capture() && channel_->capture()->frame_waiting();
}

void CameraWidget::grab_frame() {
  CaptureThread* stream = channel_->capture();
  if (!stream) {
    _set_camera_status(CameraStatus::NoFeed);
    return;
  }
  Grab grab = stream->take();
  _check_camera_info();
  if (stream->unplugged() && camera_status_ != CameraStatus::Unplugged) {
    unplugged_at_ = QTime::currentTime().toString("HH:mm:ss");
    _set_camera_status(CameraStatus::Unplugged);
  }
  if (grab.outcome == Grab::Failed && camera_status_ != CameraStatus::Unplugged) {
    const bool no_bandwidth = shown_info_.notice == CaptureNotice::NoBandwidth;
    _set_camera_status(no_bandwidth ? CameraStatus::NoBandwidth : CameraStatus::GrabFailed);
  }
  const bool in_view = _picture_in_view();
  _tell_shown_size(in_view);
  if (grab.outcome == Grab::NewFrame) {
    _frames_flow();
    if (!grab.frame.image.empty()) {
      shown_image_ = grab.frame.image;
      shown_at_ = grab.frame.captured_at;
      if (in_view) show_frame(video_, grab.frame.image);
      if (snapshot_pending_ && _whole(shown_image_)) {
        snapshot_pending_ = false;
        _save_shown();
      }
    }
    // The enlarged picture goes without the caption (the window's title names the camera).
    // A frame read before the view opened has no such copy; the next one will.
    if (full_label_ && !grab.frame.plain.empty()) {
      full_frame_ = grab.frame.plain;
      _show_full(full_frame_);
    }
  }
  if (snapshot_pending_ && clock_->steady() > snapshot_due_) {
    snapshot_pending_ = false;
    snapshot_inbox_.post(SnapshotResult{"", Failure{FailureKind::NoPictureYet, {}, {}}, -1});
  }
  _check_recorder();
}

bool CameraWidget::_whole(const cv::Mat& image) const {
  const CameraMode& mode = shown_info_.mode;
  return !mode.valid() || orvanta::picture_size(image).height >= mode.height;
}

void CameraWidget::_tell_shown_size(bool in_view) {
  // The camera need not make pictures larger than the tile shows, or any while none shows;
  // the recorder and the enlarged window get theirs whole all the same.
  PictureNeed need{PictureNeed::Nothing, {}};
  if (snapshot_pending_) {
    need = PictureNeed{};  // a snapshot is saved whole
  } else if (in_view) {
    const qreal ratio = video_->devicePixelRatioF();
    need = {PictureNeed::AtLeast,
            {static_cast<int>(std::ceil(video_->width() * ratio)),
             static_cast<int>(std::ceil(video_->height() * ratio))}};
  }
  if (need == shown_need_) return;
  shown_need_ = need;
  channel_->route().set_shown(need);
}

bool CameraWidget::_picture_in_view() const {
  // A tile that is not in a shown window (a test's, say) shows everything; in a shown window
  // only what the scroll area lets through.
  const QWidget* top = window();
  if (!top->isVisible()) return true;
  return !top->isMinimized() && !video_->visibleRegion().isEmpty();
}

void CameraWidget::toggle_camera(bool checked) {
  disabled_ = checked;
  if (checked) {
    close();
    video_->clear();
    shown_image_.release();
    camera_status_ = CameraStatus::Disabled;
  } else {
    camera_status_ = _open_stream() ? CameraStatus::Enabled : CameraStatus::OpenFailed;
  }
  _show_state();
}

void CameraWidget::save_snapshot() {
  if (shown_image_.empty()) {
    snapshot_inbox_.post(SnapshotResult{"", Failure{FailureKind::NoPictureYet, {}, {}}, -1});
    return;
  }
  if (_whole(shown_image_)) {
    _save_shown();
    return;
  }
  // The tile shows a picture decoded smaller than the camera sends it: the next frame comes
  // whole, and is the one saved.
  if (snapshot_pending_) return;
  snapshot_pending_ = true;
  snapshot_due_ = clock_->steady() + std::chrono::milliseconds(SNAPSHOT_WAIT_MS);
  _tell_shown_size(true);
}

void CameraWidget::_save_shown() {
  // Named by the moment the camera took the frame, not the moment of the click.
  const std::string name =
      snapshot_name(snapshot_camera(cam_index()), clock_->wall_time_of(shown_at_));
  if (!snapshots_) {
    snapshots_ =
        std::make_unique<SnapshotWriter>([this](SnapshotResult r) { snapshot_inbox_.post(r); });
  }
  const bool queued = snapshots_->save([folder = snapshot_folder_, name, image = shown_image_] {
    return orvanta::save_snapshot(folder, name, image);
  });
  if (!queued) snapshot_inbox_.post(SnapshotResult{"", Failure{FailureKind::TooMany, {}, {}}, -1});
}

void CameraWidget::_snapshot_saved() {
  const std::vector<SnapshotResult> results = snapshot_inbox_.take();
  if (results.empty()) return;
  for (const SnapshotResult& result : results) {
    snapshot_note_ = QString::fromStdString(snapshot_text(result));
    emit snapshot_finished(snapshot_note_);
  }
  note_timer_->start(SNAPSHOT_NOTE_MS);
  _show_state();
}

void CameraWidget::edit_label() {
  bool ok = false;
  const QString text = QInputDialog::getText(this, "Edit Camera Label", "Label:", QLineEdit::Normal,
                                             label_text_, &ok);
  if (!ok || text.isEmpty()) return;
  set_label(text);
  emit label_edited(text);
}

void CameraWidget::set_label(const QString& text) {
  label_text_ = text;
  label_->setText(text);
  _place_overlays();
  channel_->route().set_label(text.toStdString());
}

void CameraWidget::set_device_name(const QString& name) {
  device_name_ = name;
  _show_mode();
}

void CameraWidget::choose_mode(std::optional<CameraMode> mode) {
  wanted_mode_ = mode;
  if (channel_->capture()) {
    channel_->request_mode(mode);
    // Whatever the camera said about the last mode, it is the new one's turn now.
    _set_camera_status(CameraStatus::Waiting);
  }
  emit mode_chosen(mode ? QString::fromStdString(mode_text(*mode)) : QString());
}

void CameraWidget::_check_camera_info() {
  const CaptureThread* stream = channel_->capture();
  if (!stream || stream->info_serial() == shown_info_serial_) return;
  shown_info_serial_ = stream->info_serial();
  const CaptureNotice before = shown_info_.notice;
  const double aspect_before = picture_aspect();
  shown_info_ = stream->info();
  if (picture_aspect() != aspect_before) emit aspect_changed();
  if (!shown_info_.name.empty()) device_name_ = QString::fromStdString(shown_info_.name);
  _show_mode();
  if (controls_win_) controls_win_->show_controls(shown_info_.controls, shown_info_.refused);
  if (shown_info_.notice == before) return;
  switch (shown_info_.notice) {
    case CaptureNotice::None: break;
    case CaptureNotice::ModeNotOffered: _set_camera_status(CameraStatus::ModeNotOffered); break;
    case CaptureNotice::SwitchedToMjpeg:
      switched_at_ = clock_->steady();
      _set_camera_status(CameraStatus::SwitchedToMjpeg);
      break;
    case CaptureNotice::NoBandwidth: _set_camera_status(CameraStatus::NoBandwidth); break;
  }
}

void CameraWidget::set_picture_size(const QSize& size) {
  if (size == video_->size()) return;
  video_->setFixedSize(size);
  _show_gone_mark();
  _show_rec_mark();
  _place_overlays();
  // The grid asks for the tile's new size at once, not once the tile's layout has caught up.
  updateGeometry();
  // The last picture, at its old size, would sit in a corner until the next frame.
  if (const QPixmap shown = video_->pixmap(Qt::ReturnByValue); !shown.isNull())
    video_->setPixmap(shown.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation));
}

QSize CameraWidget::picture_size() const { return video_->size(); }

double CameraWidget::picture_aspect() const {
  const CameraMode& mode = shown_info_.mode;
  if (!mode.valid() || mode.height <= 0) return DEFAULT_ASPECT;
  return static_cast<double>(mode.width) / mode.height;
}

QSize CameraWidget::chrome() const {
  const QMargins margins = layout()->contentsMargins();
  return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int CameraWidget::narrowest_picture() const {
  // The mode's text may shorten to a few letters; the other buttons keep their widths.
  return _bar_without_mode() + btn_mode_->fontMetrics().horizontalAdvance("640\u2026") +
         _mode_button_padding();
}

int CameraWidget::_bar_without_mode() const {
  const QHBoxLayout* row = static_cast<const QHBoxLayout*>(bar_->layout());
  const QMargins margins = row->contentsMargins();
  int width = margins.left() + margins.right() + 4 * row->spacing();
  for (const QWidget* button :
       {static_cast<const QWidget*>(btn_snapshot_), static_cast<const QWidget*>(btn_edit_),
        static_cast<const QWidget*>(btn_full_), static_cast<const QWidget*>(btn_toggle_)})
    width += std::min(button->sizeHint().width(), button->maximumWidth());
  return width;
}

int CameraWidget::_mode_button_padding() const {
  // Its padding, frame and the menu's arrow.
  return 2 * 4 + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
         style()->pixelMetric(QStyle::PM_MenuButtonIndicator) + 8;
}

void CameraWidget::_fit_mode_text() {
  // The whole mode while the bar has room for it; shortened on a narrow picture, whole in the
  // tooltip and the menu.
  const int room = video_->width() - _bar_without_mode() - _mode_button_padding();
  const QString text = btn_mode_->fontMetrics().elidedText(mode_text_, Qt::ElideRight, room);
  if (btn_mode_->text() != text) btn_mode_->setText(text);
}

void CameraWidget::set_selected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  select_mark_->setVisible(selected);
  _show_bar();
}

bool CameraWidget::controls_shown() const { return !bar_->isHidden(); }

void CameraWidget::_show_bar() {
  bar_->setVisible(hovered_ || selected_);
  bar_->raise();
}

void CameraWidget::enterEvent(QEvent* event) {
  hovered_ = true;
  _show_bar();
  QWidget::enterEvent(event);
}

void CameraWidget::leaveEvent(QEvent* event) {
  hovered_ = false;
  _show_bar();
  QWidget::leaveEvent(event);
}

void CameraWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) emit clicked();
  QWidget::mousePressEvent(event);
}

void CameraWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit double_clicked();
  QWidget::mouseDoubleClickEvent(event);
}

void CameraWidget::contextMenuEvent(QContextMenuEvent* event) {
  context_menu()->popup(event->globalPos());
}

QMenu* CameraWidget::context_menu() {
  tile_menu_->clear();
  // The tab puts the key in the menu's column for keys; the window's shortcut does the work.
  mode_menu_->setTitle(mode_text_);
  tile_menu_->addMenu(mode_menu_);
  connect(tile_menu_->addAction("Edit"), &QAction::triggered, this, &CameraWidget::edit_label);
  connect(tile_menu_->addAction(in_fullscreen_ ? QString("Close the enlarged view\tEnter")
                                               : QString("Enlarge\tEnter")),
          &QAction::triggered, this, &CameraWidget::toggle_fullscreen);
  connect(tile_menu_->addAction(btn_toggle_->text()), &QAction::triggered, this,
          [this] { btn_toggle_->click(); });
  connect(tile_menu_->addAction("Save a snapshot\tS"), &QAction::triggered, this,
          &CameraWidget::save_snapshot);
  connect(tile_menu_->addAction(QString::fromUtf8("Controls\u2026")), &QAction::triggered, this,
          &CameraWidget::open_controls);
  return tile_menu_;
}

void CameraWidget::_place_overlays() {
  const int width = video_->width();
  const int height = video_->height();
  constexpr int kInset = 4;
  _fit_mode_text();
  bar_->setGeometry(0, 0, width, bar_->sizeHint().height());
  select_mark_->setGeometry(video_->rect());
  // The caption at the bottom left, as wide as its text (the REC mark keeps the right).
  label_->ensurePolished();
  const QMargins margins = label_->contentsMargins();
  const auto text_width = [](const QLabel* label) {
    const QMargins m = label->contentsMargins();
    return label->fontMetrics().horizontalAdvance(label->text()) + m.left() + m.right() + 2;
  };
  const int label_height = label_->fontMetrics().height() + margins.top() + margins.bottom();
  int room = width - 2 * kInset;
  int label_top = height - label_height - kInset;
  if (!rec_mark_->isHidden()) {
    // Beside the REC mark while it fits there; a longer caption goes over it, whole, and is
    // shortened only where the picture itself is narrower than the caption.
    if (text_width(label_) <= room - rec_mark_->width() - kInset)
      room -= rec_mark_->width() + kInset;
    else
      label_top = rec_mark_->y() - label_height - 2;
  }
  label_->setGeometry(kInset, label_top, std::max(0, std::min(text_width(label_), room)),
                      label_height);
  // The status line above it, while there is something to say that the picture does not say
  // already (the unplugged notice over the whole picture).
  debug_->ensurePolished();
  const QMargins debug_margins = debug_->contentsMargins();
  const int debug_height =
      debug_->fontMetrics().height() + debug_margins.top() + debug_margins.bottom();
  debug_->setGeometry(kInset, label_top - debug_height - 2,
                      std::max(0, std::min(text_width(debug_), width - 2 * kInset)), debug_height);
  debug_->setVisible(!debug_->text().isEmpty() && gone_mark_->isHidden());
  select_mark_->raise();
  bar_->raise();
}

ControlsWindow* CameraWidget::controls_window() const { return controls_win_.data(); }

void CameraWidget::open_controls() {
  if (controls_win_) {
    controls_win_->raise();
    controls_win_->activateWindow();
    return;
  }
  controls_win_ = new ControlsWindow("Controls: " + label_text_, this);
  controls_win_->setAttribute(Qt::WA_DeleteOnClose);
  connect(controls_win_, &ControlsWindow::control_changed, this,
          [this](const QString& name, int value) {
            ControlValues values = channel_->controls();
            values[name.toStdString()] = value;
            channel_->set_controls(std::move(values));
            emit control_set(name, value);
          });
  connect(controls_win_, &ControlsWindow::reset_requested, this, [this] {
    // Every control the camera offers back to its default; names it does not offer stay.
    ControlValues values = channel_->controls();
    QStringList names;
    for (const CameraControl& control : shown_info_.controls) {
      values[control.name] = control.default_value;
      names << QString::fromStdString(control.name);
    }
    channel_->set_controls(std::move(values));
    emit controls_reset(names);
  });
  controls_win_->show_controls(shown_info_.controls, shown_info_.refused);
  controls_win_->show();
}

void CameraWidget::_show_mode() {
  const CameraMode& mode = shown_info_.mode;
  mode_text_ = mode.valid() ? QString::fromStdString(mode_label(mode)) : "Camera mode";
  btn_mode_->setText(mode_text_);
  _fit_mode_text();
  QString tip = device_name_.isEmpty()
                    ? QString("Device %1").arg(cam_index())
                    : QString("%1 (device %2)").arg(device_name_).arg(cam_index());
  // Which port the camera belongs to: its caption, mode and controls follow the port.
  const QString id = QString::fromStdString(channel_->camera_id());
  const QString bus = QString::fromStdString(channel_->bus_info());
  if (shares_port(channel_->camera_id())) {
    tip += QString("\nPort %1, shared with another camera: known as %2 by its order").arg(bus, id);
  } else if (!id.isEmpty()) {
    tip += QString("\nPort %1").arg(id);
  }
  btn_mode_->setToolTip(tip);
  // How the picture answers the mouse and the keys, after which camera it is.
  video_->setToolTip(tip + QString::fromUtf8("\nClick: select it (or its number, 1\u20139; Enter "
                                             "enlarges it, S saves a snapshot)\nDouble-click: "
                                             "it alone in the window (Escape: all again)"));
}

void CameraWidget::_fill_mode_menu() {
  mode_menu_->clear();
  if (!device_name_.isEmpty()) {
    // Which camera this is, as its driver names it (a section title would not show in
    // every style).
    mode_menu_->addAction(device_name_)->setEnabled(false);
    mode_menu_->addSeparator();
  }
  QAction* by_default = mode_menu_->addAction("Camera default");
  by_default->setCheckable(true);
  by_default->setChecked(!wanted_mode_);
  connect(by_default, &QAction::triggered, this, [this] { choose_mode(std::nullopt); });
  for (const CameraMode& mode : largest_first(shown_info_.modes)) {
    QAction* action = mode_menu_->addAction(QString::fromStdString(mode_label(mode)));
    action->setCheckable(true);
    action->setChecked(wanted_mode_ && *wanted_mode_ == mode);
    connect(action, &QAction::triggered, this, [this, mode] { choose_mode(mode); });
  }
  // The camera's controls live with its modes: a button of their own in the caption row left
  // no room for two pictures side by side on a small screen.
  mode_menu_->addSeparator();
  connect(mode_menu_->addAction(QString::fromUtf8("Controls\u2026")), &QAction::triggered, this,
          &CameraWidget::open_controls);
}

void CameraWidget::toggle_fullscreen() {
  if (in_fullscreen_) {
    _close_full_window();
    return;
  }
  full_win_ = new ResizableFullScreenDialog(
      label_text_, [this] { _update_full(); }, this);
  full_label_ = full_win_->full_label;
  full_frame_.release();
  full_shown_size_ = QSize();
  connect(full_win_, &QDialog::finished, this, [this] { _close_full_window(); });
  in_fullscreen_ = true;
  channel_->route().keep_plain(true);
  full_win_->show();
}

ResizableFullScreenDialog* CameraWidget::full_window() const { return full_win_; }

void CameraWidget::_close_full_window() {
  channel_->route().keep_plain(false);
  in_fullscreen_ = false;
  full_label_ = nullptr;
  full_frame_.release();
  if (ResizableFullScreenDialog* win = full_win_) {
    full_win_ = nullptr;
    win->disconnect(this);
    win->update_func = nullptr;
    win->close();
    win->deleteLater();
  }
}

void CameraWidget::_update_full() {
  // A resize shows the last frame at the new size at once, not at the next frame.
  if (full_label_ && !full_frame_.empty() && full_label_->size() != full_shown_size_) {
    _show_full(full_frame_);
  }
}

void CameraWidget::_show_full(const cv::Mat& frame) {
  show_frame(full_label_, frame);
  full_shown_size_ = full_label_->size();
}

void CameraWidget::show_recording() {
  channel_->poll();  // a limit of 0 ends the session at once
  _recording_changed();
}

void CameraWidget::_check_recorder() {
  channel_->poll();
  if (channel_->status() != shown_record_) _recording_changed();
}

void CameraWidget::_recording_changed() {
  // Asks the recorder while recording, also while the camera is disabled and its pump stands:
  // a silent camera's session ends at its limit too.
  if (channel_->is_recording() && !record_timer_->isActive()) record_timer_->start(kRecordCheckMs);
  if (!channel_->is_recording()) record_timer_->stop();
  const RecordStatus& status = channel_->status();
  shown_record_ = status;
  std::string failure;
  if (status.folder_error)
    failure = failure_text(*status.folder_error);
  else if (status.recording && status.error)
    failure = "Recording failed: " + failure_text(*status.error);
  const bool newly_failed = !failure.empty() && failure != said_error_;
  said_error_ = failure;
  _show_state();
  if (newly_failed) emit recording_failed(QString::fromStdString(failure));
}

void CameraWidget::_set_camera_status(CameraStatus status) {
  if (status == camera_status_) return;
  camera_status_ = status;
  _show_state();
}

void CameraWidget::_frames_flow() {
  const bool switch_said = camera_status_ == CameraStatus::SwitchedToMjpeg &&
                           clock_->steady() - switched_at_ >= kSwitchNoticeFor;
  // A picture proves the bus has room for it: a lack of bandwidth reported for an earlier
  // mode (a failure still waiting in the slot when the user picked another) is over too.
  if (camera_status_ == CameraStatus::GrabFailed || camera_status_ == CameraStatus::Waiting ||
      camera_status_ == CameraStatus::Unplugged || camera_status_ == CameraStatus::NoBandwidth ||
      camera_status_ == CameraStatus::OpenFailed || switch_said) {
    _set_camera_status(CameraStatus::Quiet);
  }
}

void CameraWidget::_show_state() {
  QString text = status_text(camera_status_, channel_->status());
  if (camera_status_ == CameraStatus::Unplugged) text += " at " + unplugged_at_;
  // A snapshot just taken is what the user looks for now; the line says the rest again after.
  if (!snapshot_note_.isEmpty()) text = snapshot_note_;
  debug_->setText(text);
  btn_toggle_->setChecked(disabled_);
  btn_toggle_->setText(disabled_ ? "Enable" : "Disable");
  _show_gone_mark();
  _show_rec_mark();
  _place_overlays();
  emit state_changed();
}

void CameraWidget::show_elapsed(const QString& elapsed) {
  elapsed_ = elapsed;
  _show_rec_mark();
  _place_overlays();
}

void CameraWidget::_show_gone_mark() {
  if (camera_status_ != CameraStatus::Unplugged) {
    gone_mark_->hide();
    return;
  }
  gone_mark_->setText("Camera unplugged\nat " + unplugged_at_);
  gone_mark_->setGeometry(video_->rect());
  gone_mark_->show();
  // Under the REC mark, which says what becomes of the recording.
  gone_mark_->stackUnder(rec_mark_);
}

void CameraWidget::_show_rec_mark() {
  switch (channel_->record_state()) {
    case RecordState::Recording:
      if (camera_status_ == CameraStatus::Unplugged) {
        // The session goes on, but nothing reaches the file until the camera is back: no red
        // dot, and no time that counts as if it did.
        rec_mark_->setText(QString("<span style=\"color:#A0A0A0;\">\u25CB</span> REC paused"));
        rec_mark_->setToolTip("Camera unplugged: it records again once it is back");
        break;
      }
      rec_mark_->setText(
          QString("<span style=\"color:#FF3B30;\">\u25CF</span> REC %1").arg(elapsed_).trimmed());
      // Which encoder records, once the first file is open, and what the camera dropped.
      rec_mark_->setToolTip(recording_tooltip(channel_->status()));
      break;
    case RecordState::Failed:
      // A folder that failed the last start is no news once the recording is off.
      if (elapsed_.isEmpty()) {
        rec_mark_->hide();
        return;
      }
      rec_mark_->setText(QString("<span style=\"color:#FFB020;\">\u26A0</span> REC"));
      rec_mark_->setToolTip(QString::fromStdString(said_error_));
      break;
    case RecordState::Off:
    case RecordState::Ended: rec_mark_->hide(); return;
  }
  rec_mark_->adjustSize();
  // The bottom right corner: the caption and the time burned into the picture take the top.
  constexpr int kInset = 6;
  rec_mark_->move(video_->width() - rec_mark_->width() - kInset,
                  video_->height() - rec_mark_->height() - kInset);
  rec_mark_->show();
}

}  // namespace orvanta
