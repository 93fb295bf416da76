// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/main_window.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "camera_manager/camera_manager.h"
#include "camera_manager/caption.h"
#include "notify/notice_sinks.h"
#include "settings_manager/autostart.h"
#include "theme/theme.h"
#include "ui_common/frame_view.h"
#include "ui_common/picture_grid.h"
#include "ui_main/about_dialog.h"
#include "ui_main/camera_widget.h"
#include "ui_main/desktop_sink.h"
#include "ui_main/elided_label.h"
#include "ui_main/grid_scroll_area.h"
#include "ui_main/settings_dialog.h"
#include "ui_main/tile_status.h"
#include "ui_main/window_place.h"
#include "ui_review/review_window.h"

namespace orvanta {

namespace {
// Room kept for the window manager's frame until the window is shown and its real frame is
// known: a title bar and thin borders.
const QSize kFrameAllowance(16, 48);
const QMargins kFrameMargins(8, 40, 8, 8);
// Room for pictures below the smallest window's header: a row of them, small.
constexpr int kMinimumGridHeight = 160;
}  // namespace

MainWindow::MainWindow(CaptureFactory factory, std::shared_ptr<const Clock> clock, QWidget* parent,
                       const SettingsPlace& place)
    : QWidget(parent),
      status_label(new QLabel("Ready", this)),
      grid_scroll(new GridScrollArea(this)),
      grid_frame(new QFrame(grid_scroll)),
      grid(new QGridLayout(grid_frame)),
      btn_record(new QPushButton("Start Recording", this)),
      btn_refresh(new QPushButton("Refresh Cameras", this)),
      btn_settings(new QPushButton("Settings", this)),
      btn_recordings(new QPushButton("Recordings", this)),
      btn_view(new QPushButton("View", this)),
      btn_wall(new QPushButton("Wall", this)),
      btn_help(new QPushButton("Help", this)),
      help_menu(new QMenu(btn_help)),
      repair_label(new ElidedLabel(QString(), this)),
      purge_label(new ElidedLabel(QString(), this)),
      events_label(new ElidedLabel(QString(), this)),
      settings_(load_app_settings(place)),
      factory_(std::move(factory)),
      clock_(std::move(clock)),
      watch_timer_(new QTimer(this)) {
  setWindowTitle(APP_NAME);
  setStyleSheet(QString("background:%1; color:%2;").arg(BACKGROUND, FOREGROUND));
  // Every window and dialog of the program opens from this one: the indicators of their check
  // boxes and radio buttons are drawn for its dark background.
  qApp->setStyleSheet(QString::fromStdString(indicator_style()));
  setFont(QFont(label_font_family(), BASE_FONT_SIZE));

  auto* title = new QLabel(APP_NAME, this);
  title->setObjectName("title");
  title->setStyleSheet(QString("font-size:16pt; color:%1;").arg(ACCENT));
  auto* header = new QHBoxLayout;
  // Room between the header's texts, each a sentence of its own.
  header->setSpacing(16);
  header->addWidget(title);
  header->addStretch();
  repair_label->setObjectName("repair_label");
  repair_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  repair_label->hide();
  header->addWidget(repair_label);
  purge_label->setObjectName("purge_label");
  purge_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  purge_label->hide();
  header->addWidget(purge_label);
  events_label->setObjectName("events_label");
  events_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  events_label->hide();
  header->addWidget(events_label);
  header->addWidget(status_label);

  btn_record->setCheckable(true);
  auto* controls = new QHBoxLayout;
  controls->addWidget(btn_record);
  controls->addWidget(btn_refresh);
  controls->addWidget(btn_settings);
  btn_recordings->setObjectName("btn_recordings");
  controls->addWidget(btn_recordings);
  btn_view->setObjectName("btn_view");
  auto* view_menu = new QMenu(btn_view);
  view_menu->setObjectName("view_menu");
  auto* column_choice = new QActionGroup(view_menu);
  for (int columns = AUTO_COLUMNS; columns <= MAX_GRID_COLUMNS; ++columns) {
    QAction* action = view_menu->addAction(columns == AUTO_COLUMNS ? QString("Automatic columns")
                                           : columns == 1          ? QString("1 column")
                                                          : QString("%1 columns").arg(columns));
    action->setCheckable(true);
    action->setActionGroup(column_choice);
    connect(action, &QAction::triggered, this, [this, columns] { set_grid_columns(columns); });
  }
  connect(view_menu, &QMenu::aboutToShow, this, [this, view_menu] {
    const QList<QAction*> actions = view_menu->actions();
    for (int i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == settings_.grid_columns);
  });
  btn_view->setMenu(view_menu);
  controls->addWidget(btn_view);
  btn_wall->setObjectName("btn_wall");
  btn_wall->setToolTip("The pictures alone, full screen (F11; Escape leaves)");
  connect(btn_wall, &QPushButton::clicked, this, [this] { set_wall_mode(true); });
  controls->addWidget(btn_wall);
  btn_help->setObjectName("btn_help");
  help_menu->setObjectName("helpMenu");
  QAction* about = help_menu->addAction(QString("About %1").arg(APP_NAME));
  about->setObjectName("aboutAction");
  connect(about, &QAction::triggered, this, &MainWindow::open_about);
  connect(help_menu->addAction("Keys"), &QAction::triggered, this, [this] { open_keys(); });
  btn_help->setMenu(help_menu);
  controls->addWidget(btn_help);
  btn_record->setToolTip("Start or stop recording every camera (R)");
  btn_settings->setToolTip("Settings (Ctrl+,)");
  header_row_ = header;
  control_row_ = controls;

  grid_scroll->setObjectName("grid_scroll");
  grid_scroll->setWidget(grid_frame);
  grid_frame->installEventFilter(this);
  // Tiles that do not fill the room sit in its middle, not spread apart; the pictures close
  // together, each framed by a thin line of the background.
  grid->setAlignment(Qt::AlignCenter);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(4);
  grid_scroll->viewport()->installEventFilter(this);

  auto* rows = new QVBoxLayout(this);
  // Thin edges: the room goes to the pictures.
  rows->setContentsMargins(6, 4, 6, 4);
  rows->setSpacing(4);
  rows->addLayout(header);
  rows->addWidget(grid_scroll, 1);
  rows->addLayout(controls);
  _set_minimum_size();
  _restore_place();

  clock_timer_ = new QTimer(this);
  clock_timer_->setObjectName("clock_timer");
  connect(clock_timer_, &QTimer::timeout, this, &MainWindow::show_elapsed);

  connect(btn_record, &QPushButton::clicked, this, &MainWindow::on_record_toggle);
  connect(btn_refresh, &QPushButton::clicked, this, &MainWindow::refresh_cameras);
  connect(btn_settings, &QPushButton::clicked, this, &MainWindow::open_settings);
  connect(btn_recordings, &QPushButton::clicked, this, &MainWindow::open_recordings);

  // Cameras plugged in while the program runs appear without a Refresh.
  connect(watch_timer_, &QTimer::timeout, this, [this] { watch_for_cameras(); });
  watch_timer_->start(kWatchMs);

  station_.listen([this](const StationEvent& event) {
    // The cameras' news are told on the window's thread, in _take_camera_news; the
    // recording's are the window's own doing.
    if (const auto* found = std::get_if<CamerasFound>(&event))
      _build_tiles(*found);
    else if (const auto* arrived = std::get_if<CameraArrived>(&event))
      _camera_arrived(*arrived);
    else if (!std::holds_alternative<RecordingStarted>(event) &&
             !std::holds_alternative<RecordingEnded>(event))
      station_inbox_.post(event);
  });
  // Each camera gets its own position back, whatever device number it has now, with that
  // position's caption, mode and controls.
  station_.set_camera_ids(settings_.camera_ids);
  station_.set_camera_setup([this](const FoundCamera& camera, std::size_t at) {
    CameraSetup setup;
    setup.label = get_label(static_cast<int>(at), camera.index).toStdString();
    if (at < settings_.camera_modes.size()) setup.mode = settings_.camera_modes[at];
    setup.controls = settings_.controls_of(camera.id);
    setup.timestamp = settings_.burn_timestamp;
    return setup;
  });
  // The station opens the cameras before their tiles: captions outside ASCII are drawn on
  // the capture threads, in a font set up here, once, on the GUI thread.
  caption_font();
  set_hershey_captions(settings_.hershey_captions);
  // Only the call crosses to the GUI thread; the news wait in the station, under its lock.
  station_.set_wake(
      [this] { QMetaObject::invokeMethod(this, "_take_camera_news", Qt::QueuedConnection); });
  // The events' failures go to the standard error, as the program's other log lines do, and
  // to the header.
  const auto log = [this](const std::string& line) {
    std::cerr << APP_NAME << ": " << line << std::endl;
    events_inbox_.post(line);
  };
  std::vector<std::unique_ptr<NoticeSink>> sinks = make_notice_sinks(settings_, log);
  // The desktop's notifications, for the window alone: --headless has no desktop to show them.
  if (!settings_.events.desktop_events.empty())
    sinks.push_back(std::make_unique<DesktopSink>(settings_.events.desktop_events, log));
  events_ = std::make_unique<EventWatcher>(station_, std::move(sinks), event_setup(settings_), log,
                                           clock_);
  if (events_->sends()) {
    events_timer_ = new QTimer(this);
    events_timer_->setObjectName("events_timer");
    connect(events_timer_, &QTimer::timeout, this, [this] { events_->tick(); });
    events_timer_->start(500);
  }
  _add_keys();
  _repair_folder();
  detect_and_build();
}

MainWindow::~MainWindow() { release_tiles(); }

void MainWindow::_take_events_news() {
  for (const std::string& line : events_inbox_.take()) {
    events_said_.append(QString::fromStdString(line));
    while (events_said_.size() > 10) events_said_.removeFirst();
  }
  if (events_said_.isEmpty()) return;
  events_label->setText(events_said_.last());
  events_label->set_details(events_said_.join('\n'));
  _show_in_header(events_label, true);
}

void MainWindow::release_tiles() {
  // Every camera's file ends at this moment and every channel closes; the recorders finish
  // their files as the tiles, the last to hold the channels, go.
  station_.release_cameras();
  // Deleting a tile takes it out of the grid.
  for (CameraWidget* tile : camera_widgets) delete tile;
  camera_widgets.clear();
  alone_ = nullptr;
  selected_ = nullptr;
  tile_places.clear();
}

void MainWindow::detect_and_build() {
  // Asked while a search runs, the station searches again once it is done.
  if (station_.searching()) {
    station_.search();
    return;
  }
  release_tiles();
  station_.search();
  status_label->setText("Searching for cameras...");
  _fit_to_screen();
}

void MainWindow::_take_camera_news() {
  station_.take_news();
  // The identities of the cameras placed since, for the next save.
  settings_.camera_ids = station_.camera_ids();
}

void MainWindow::_build_tiles(const CamerasFound& found) {
  if (found.first) events_->started();
  const std::string& error = found.error;
  if (!error.empty()) {
    status_label->setText(QString("Camera scan failed: %1").arg(QString::fromStdString(error)));
    if (found.first) emit startup_search_failed(QString::fromStdString(error));
  }
  // A camera that did not open (unplugged since the search, say) keeps its place and says
  // so; a Refresh while recording goes on recording, each camera in new files.
  for (const PlacedCamera& camera : found.cameras) _add_tile(camera);
  if (error.empty()) _show_found();
  _lay_out_grid();
  _fit_to_screen();
  // A maximised window keeps its size: the new tiles fill it all the same.
  _fit_tiles();
  if (btn_record->isChecked()) {
    // The search's text gives way to the recording's.
    shown_summary_.clear();
    show_elapsed();
  }
  emit cameras_built();
  if (record_when_found_) {
    record_when_found_ = false;
    if (!btn_record->isChecked()) {
      btn_record->setChecked(true);
      on_record_toggle(true);
    }
  }
}

CameraWidget* MainWindow::_add_tile(const PlacedCamera& camera) {
  const std::size_t place = camera.place;
  auto* tile = new CameraWidget(camera.channel,
                                QString::fromStdString(camera.channel->route().label()), this);
  tile->set_device_name(QString::fromStdString(camera.channel->camera_name()));
  // For the mode menu and the next open, as the station opened it.
  if (place < settings_.camera_modes.size()) tile->set_wanted_mode(settings_.camera_modes[place]);
  tile->set_snapshot_folder(snapshot_folder(settings_.save_path));
  tile->show_open(camera.opened);
  if (camera.recording) tile->show_recording();
  const auto at = std::upper_bound(tile_places.begin(), tile_places.end(), place);
  camera_widgets.insert(camera_widgets.begin() + (at - tile_places.begin()), tile);
  tile_places.insert(at, place);
  connect(tile, &CameraWidget::state_changed, this, &MainWindow::_update_record_status);
  connect(tile, &CameraWidget::aspect_changed, this, [this] { _fit_tiles(); });
  connect(tile, &CameraWidget::clicked, this, [this, tile] { select_tile(tile); });
  connect(tile, &CameraWidget::double_clicked, this,
          [this, tile] { show_alone(alone_ == tile ? nullptr : tile); });
  // As large as its picture makes it: the room a picture does not take stays around the
  // grid, not between the tiles.
  tile->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(tile, &CameraWidget::mode_chosen, this,
          [this, tile](const QString& mode) { _store_mode(_place_of(tile), mode); });
  connect(tile, &CameraWidget::label_edited, this,
          [this, tile](const QString& text) { _store_label(_place_of(tile), text); });
  // Controls belong to the camera's identity; a camera without one keeps them for this run.
  connect(tile, &CameraWidget::control_set, this, [this, tile](const QString& name, int value) {
    const std::string& id = tile->channel().camera_id();
    if (!id.empty()) settings_.camera_controls[id][name.toStdString()] = value;
    _save_settings();
  });
  connect(tile, &CameraWidget::controls_reset, this, [this, tile](const QStringList& names) {
    const std::string& id = tile->channel().camera_id();
    if (!id.empty()) {
      ControlValues& values = settings_.camera_controls[id];
      for (const QString& name : names) values.erase(name.toStdString());
      if (values.empty()) settings_.camera_controls.erase(id);
    }
    _save_settings();
  });
  return tile;
}

std::size_t MainWindow::_place_of(const CameraWidget* tile) const {
  const auto it = std::find(camera_widgets.begin(), camera_widgets.end(), tile);
  return tile_places.at(static_cast<std::size_t>(it - camera_widgets.begin()));
}

void MainWindow::_lay_out_grid() {
  _place_tiles(settings_.grid_columns == AUTO_COLUMNS ? std::max(1, placed_columns_)
                                                      : settings_.grid_columns);
  // In a window already on screen a new child would only appear on a later event-loop turn,
  // too late for the window to make room for it. A camera shown alone stays alone.
  for (CameraWidget* tile : camera_widgets) tile->setVisible(!alone_ || tile == alone_);
}

void MainWindow::_store_ids() {
  // Where a camera sits, its identity ("" for one without); the other places keep theirs.
  std::vector<std::string>& ids = settings_.camera_ids;
  for (size_t i = 0; i < camera_widgets.size(); ++i) {
    const std::size_t place = tile_places[i];
    if (ids.size() <= place) ids.resize(place + 1);
    ids[place] = camera_widgets[i]->channel().camera_id();
  }
}

void MainWindow::_save_settings() {
  _store_ids();
  save_app_settings(settings_);
}

void MainWindow::_camera_arrived(const CameraArrived& arrived) {
  if (arrived.returns_from) {
    // Its tile moves to the new number: the old channel is let go already.
    const auto it = std::find_if(camera_widgets.begin(), camera_widgets.end(), [&](auto* tile) {
      return &tile->channel() == arrived.returns_from.get();
    });
    if (it != camera_widgets.end()) {
      CameraWidget* old = *it;
      tile_places.erase(tile_places.begin() + (it - camera_widgets.begin()));
      camera_widgets.erase(it);
      old->close();
      delete old;
    }
  }
  _add_tile(arrived.camera);
  _lay_out_grid();
  _fit_to_screen();
  _fit_tiles();
  _show_found();
  _update_record_status();
  emit cameras_built();
}

void MainWindow::_show_found() {
  // While recording the header tells of the recording.
  if (btn_record->isChecked()) return;
  status_label->setText(QString::fromStdString(cameras_found_text(camera_widgets.size())));
}

void MainWindow::_store_mode(std::size_t slot, const QString& mode) {
  const std::optional<CameraMode> chosen =
      mode.isEmpty() ? std::nullopt : parse_mode(mode.toStdString());
  if (settings_.camera_modes.size() <= slot) settings_.camera_modes.resize(slot + 1);
  settings_.camera_modes[slot] = chosen;
  _save_settings();
}

void MainWindow::_store_label(std::size_t slot, const QString& text) {
  if (settings_.camera_labels.size() <= slot) settings_.camera_labels.resize(slot + 1);
  settings_.camera_labels[slot] = text.toStdString();
  _save_settings();
}

QString MainWindow::get_label(int slot_idx, int cam_index) const {
  return QString::fromStdString(choose_label(settings_.camera_labels, slot_idx, cam_index));
}

void MainWindow::refresh_cameras() { detect_and_build(); }

void MainWindow::on_record_toggle(bool checked) {
  if (checked) {
    btn_record->setText("Stop Recording");
    station_.start_recording({settings_.save_path, settings_.chunk_minutes, settings_.max_minutes,
                              settings_.record_continuously || record_until_stopped_,
                              settings_.video_codec, settings_.start_together},
                             keep_rule(settings_.keep));
    record_until_stopped_ = false;
    record_started_ = clock_->steady();
    free_bytes_.reset();  // the folder may be on another disk than last time
    clock_timer_->start(1000);
    _ask_free_space();
    for (CameraWidget* tile : camera_widgets) tile->show_recording();
    shown_summary_.clear();
    show_elapsed();
  } else {
    btn_record->setText("Start Recording");
    status_label->setText("Ready");
    station_.stop_recording();
    clock_timer_->stop();
    for (CameraWidget* tile : camera_widgets) {
      tile->show_elapsed(QString());
      tile->show_recording();
    }
  }
}

void MainWindow::set_screen_area(const QRect& area) {
  screen_area_ = area;
  _fit_to_screen();
}

QRect MainWindow::_screen_area() const {
  if (!screen_area_.isEmpty()) return screen_area_;
  QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::screenAt(geometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

QSize MainWindow::_frame_size() const {
  return isVisible() ? frameGeometry().size() - geometry().size() : kFrameAllowance;
}

void MainWindow::_set_minimum_size() {
  ensurePolished();
  // The record button says "Stop Recording" as well: room for the wider of its texts.
  const QString was = btn_record->text();
  int record_width = btn_record->sizeHint().width();
  btn_record->setText("Stop Recording");
  record_width = std::max(record_width, btn_record->sizeHint().width());
  btn_record->setText(was);
  btn_record->setMinimumWidth(record_width);
  QLayout* rows = layout();
  rows->activate();
  const QMargins margins = rows->contentsMargins();
  int buttons = 0, button_height = 0;
  const QList<QPushButton*> row = {btn_record, btn_refresh, btn_settings, btn_recordings,
                                   btn_view,   btn_wall,    btn_help};
  for (QPushButton* button : row) {
    const QSize hint = button->sizeHint().expandedTo(button->minimumSize());
    buttons += hint.width();
    button_height = std::max(button_height, hint.height());
  }
  buttons += (static_cast<int>(row.size()) - 1) * std::max(0, rows->spacing());
  // The header holds the name and the status text, "Found 4 cameras" and the like; the
  // reports beside them are cut to the room there is.
  QLabel* title = findChild<QLabel*>("title");
  const QString widest_status = QString::fromStdString(cameras_found_text(16));
  const int header = (title ? title->sizeHint().width() : 0) + 16 +
                     status_label->fontMetrics().horizontalAdvance(widest_status);
  const int header_height =
      std::max(title ? title->sizeHint().height() : 0, status_label->sizeHint().height());
  setMinimumSize(std::max(buttons, header) + margins.left() + margins.right(),
                 header_height + kMinimumGridHeight + button_height + 2 * rows->spacing() +
                     margins.top() + margins.bottom());
}

void MainWindow::_restore_place() {
  std::vector<ScreenArea> screens;
  QList<QScreen*> present = QGuiApplication::screens();
  // The primary screen first: a window from nowhere goes there.
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    present.removeAll(primary);
    present.prepend(primary);
  }
  for (QScreen* screen : present)
    screens.push_back({screen->name().toStdString(), screen->availableGeometry()});
  const std::optional<RestoredPlace> place =
      restored_place(settings_.window_geometry, screens, minimumSize(), kFrameMargins);
  if (!place) return;
  placed_as_kept_ = true;
  setGeometry(place->rect);
  if (place->maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::keep_place() {
  // Never shown (the tests' windows, a start that failed): nothing to keep.
  if (!windowHandle()) return;
  const bool maximized = isMaximized() || isFullScreen();
  const QRect rect = maximized ? normalGeometry() : geometry();
  if (rect.isEmpty()) return;
  const QScreen* screen = windowHandle()->screen();
  const WindowGeometry now{rect.x(),     rect.y(),
                           rect.width(), rect.height(),
                           maximized,    screen ? screen->name().toStdString() : std::string()};
  if (settings_.window_geometry == now) return;
  settings_.window_geometry = now;
  _save_settings();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  keep_place();
  QWidget::closeEvent(event);
}

void MainWindow::open_about() {
  AboutDialog about(settings_, this);
  about.exec();
}

void MainWindow::_fit_to_screen() {
  // A window the user maximised or made full screen stays as it is; so does one that opened
  // where it was last time, at the size the user gave it.
  if (isMaximized() || isFullScreen()) return;
  if (placed_as_kept_) {
    if (isVisible()) _fit_tiles();
    return;
  }
  const QRect area = _screen_area();
  if (area.isEmpty()) return;

  ensurePolished();  // style sheets and fonts decide the tiles' sizes
  // The window asks room for today's tiles; once it has its size, they fill it.
  _fit_tiles(true);
  // The scroll area's wish follows the grid, which its own layout does not notice.
  grid_scroll->updateGeometry();
  layout()->activate();
  const QSize frame = _frame_size();
  const QSize room = area.size() - frame;

  // The whole grid if it fits; else the screen's height (or width) and a scroll bar.
  QSize size = sizeHint();
  const int bar_width = grid_scroll->verticalScrollBar()->sizeHint().width();
  const int bar_height = grid_scroll->horizontalScrollBar()->sizeHint().height();
  if (size.height() > room.height()) {
    size.setHeight(room.height());
    size.rwidth() += bar_width;
  }
  if (size.width() > room.width()) {
    size.setWidth(room.width());
    size.setHeight(std::min(size.height() + bar_height, room.height()));
  }
  size = size.expandedTo(minimumSizeHint()).boundedTo(room);
  resize(size);
  fitted_grid_ = grid_scroll->sizeHint();
  if (isVisible()) _fit_tiles();

  if (isVisible()) {
    // Slide the window back onto the area if its new size sticks out.
    QRect outer(frameGeometry().topLeft(), size + frame);
    if (outer.right() > area.right()) outer.moveRight(area.right());
    if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
    if (outer.left() < area.left()) outer.moveLeft(area.left());
    if (outer.top() < area.top()) outer.moveTop(area.top());
    if (outer.topLeft() != frameGeometry().topLeft()) move(outer.topLeft());
  }
}

void MainWindow::_follow_grid() {
  const QSize wish = grid_scroll->sizeHint();
  if (!fitted_grid_.isValid() || wish == fitted_grid_) return;
  const QSize change = wish - fitted_grid_;
  fitted_grid_ = wish;
  if (isMaximized() || isFullScreen() || placed_as_kept_) return;
  const QRect area = _screen_area();
  if (area.isEmpty()) return;
  const QSize room = area.size() - _frame_size();
  // Only the change: a size the user chose stays chosen, give or take the change.
  resize((size() + change).boundedTo(room.expandedTo(size())).expandedTo(minimumSizeHint()));
}

void MainWindow::set_grid_columns(int columns) {
  columns = std::clamp(columns, AUTO_COLUMNS, MAX_GRID_COLUMNS);
  if (columns == settings_.grid_columns) return;
  settings_.grid_columns = columns;
  _save_settings();
  if (columns != AUTO_COLUMNS) _place_tiles(columns);
  _fit_to_screen();
  // A window that keeps its size (maximised, say) fills it with the new layout.
  _fit_tiles();
}

std::vector<CameraWidget*> MainWindow::_shown_tiles() const {
  if (alone_) return {alone_.data()};
  return camera_widgets;
}

void MainWindow::_place_tiles(int columns) {
  const std::vector<CameraWidget*> shown = _shown_tiles();
  columns = columns_used(columns, static_cast<int>(shown.size()));
  placed_columns_ = columns;
  for (CameraWidget* tile : camera_widgets) grid->removeWidget(tile);
  for (size_t i = 0; i < shown.size(); ++i) {
    const int slot = static_cast<int>(i);
    grid->addWidget(shown[i], slot / columns, slot % columns, Qt::AlignTop);
  }
  for (CameraWidget* tile : camera_widgets) tile->setVisible(!alone_ || tile == alone_);
}

GridChrome MainWindow::_grid_chrome() const {
  const QMargins margins = grid->contentsMargins();
  const int frame = 2 * grid_frame->frameWidth();
  return GridChrome{
      camera_widgets.front()->chrome(), QSize(grid->horizontalSpacing(), grid->verticalSpacing()),
      QSize(margins.left() + margins.right() + frame, margins.top() + margins.bottom() + frame)};
}

void MainWindow::_fit_tiles(bool preferred) {
  const std::vector<CameraWidget*> tiles = _shown_tiles();
  if (tiles.empty()) return;
  std::vector<double> aspects;
  for (const CameraWidget* tile : tiles) aspects.push_back(tile->picture_aspect());
  // No narrower than the button bar needs.
  int narrowest = MIN_PICTURE_WIDTH;
  for (const CameraWidget* tile : tiles) narrowest = std::max(narrowest, tile->narrowest_picture());
  std::vector<QSize> sizes;
  if (preferred) {
    // The columns that suit the screen the window opens on: its room less the header and the
    // control row.
    const QMargins margins = layout()->contentsMargins();
    const int rows = header_row_->sizeHint().height() + control_row_->sizeHint().height() +
                     2 * layout()->spacing();
    const QSize room =
        _screen_area().size() - _frame_size() -
        QSize(margins.left() + margins.right(), margins.top() + margins.bottom() + rows);
    const GridPlan plan =
        plan_grid(room, settings_.grid_columns, aspects, _grid_chrome(), narrowest);
    if (plan.columns != placed_columns_) _place_tiles(plan.columns);
    sizes = room.isValid() ? first_pictures(room, plan.columns, aspects, _grid_chrome())
                           : preferred_pictures(aspects);
  } else {
    // Only a window on screen has its real room; one not shown yet keeps the first size.
    if (!isVisible()) return;
    const GridPlan plan =
        plan_grid(grid_scroll->viewport()->size(), alone_ ? 1 : settings_.grid_columns, aspects,
                  _grid_chrome(), narrowest);
    if (plan.columns != placed_columns_) _place_tiles(plan.columns);
    for (const QRect& picture : plan.pictures) sizes.push_back(picture.size());
  }
  for (size_t i = 0; i < sizes.size(); ++i) tiles[i]->set_picture_size(sizes[i]);
  // The grid's new wish is the window's doing, not a tile's: nothing for _follow_grid.
  if (!preferred) fitted_grid_ = grid_scroll->sizeHint();
}

void MainWindow::set_wall_mode(bool on) {
  if (on == wall_mode_) return;
  wall_mode_ = on;
  if (on) {
    maximized_before_wall_ = isMaximized();
    margins_before_wall_ = layout()->contentsMargins();
    spacing_before_wall_ = layout()->spacing();
    hidden_for_wall_.clear();
    for (QLayout* row : {header_row_, control_row_}) {
      for (int i = 0; i < row->count(); ++i) {
        QWidget* widget = row->itemAt(i)->widget();
        if (!widget || widget->isHidden()) continue;
        widget->hide();
        hidden_for_wall_.emplace_back(widget);
      }
    }
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setSpacing(0);
    showFullScreen();
  } else {
    for (const QPointer<QWidget>& widget : hidden_for_wall_)
      if (widget) widget->show();
    hidden_for_wall_.clear();
    layout()->setContentsMargins(margins_before_wall_);
    layout()->setSpacing(spacing_before_wall_);
    if (maximized_before_wall_)
      showMaximized();
    else
      showNormal();
  }
  layout()->activate();
  _fit_tiles();
}

void MainWindow::_show_in_header(QWidget* label, bool visible) {
  if (!wall_mode_) {
    label->setVisible(visible);
    return;
  }
  // Wall mode shows the pictures alone: the header shows what it has to say once it is back.
  auto& hidden = hidden_for_wall_;
  hidden.erase(std::remove(hidden.begin(), hidden.end(), label), hidden.end());
  if (visible) hidden.emplace_back(label);
}

void MainWindow::show_alone(CameraWidget* tile) {
  if (tile == alone_) return;
  alone_ = tile;
  if (tile) select_tile(tile);
  _place_tiles(alone_ ? 1 : std::max(1, settings_.grid_columns));
  layout()->activate();
  _fit_tiles();
}

void MainWindow::select_tile(CameraWidget* tile) {
  if (selected_ == tile) return;
  if (selected_) selected_->set_selected(false);
  selected_ = tile;
  if (tile) tile->set_selected(true);
}

CameraWidget* MainWindow::_key_target() const {
  if (selected_) return selected_;
  if (alone_) return alone_;
  return camera_widgets.size() == 1 ? camera_widgets.front() : nullptr;
}

void MainWindow::_move_selection(int across, int down) {
  const std::vector<CameraWidget*> shown = _shown_tiles();
  if (shown.empty()) return;
  const auto at = std::find(shown.begin(), shown.end(), selected_.data());
  if (at == shown.end()) {
    select_tile(shown.front());
    return;
  }
  const int count = static_cast<int>(shown.size());
  const int next = static_cast<int>(at - shown.begin()) + across + down * placed_columns_;
  if (next >= 0 && next < count) select_tile(shown[static_cast<size_t>(next)]);
}

void MainWindow::_escape() {
  if (alone_)
    show_alone(nullptr);
  else if (wall_mode_)
    set_wall_mode(false);
  else
    select_tile(nullptr);
}

namespace {
// The window's keys, for the shortcuts' tooltips and Help > Keys.
struct Key {
  const char* keys;
  const char* does;
};
const Key kKeys[] = {
    {"R", "Start or stop recording"},
    {"F11", "Wall mode: the pictures alone, full screen"},
    {"Escape", "Every camera again after one alone; then leave wall mode"},
    {"1 \u2013 9", "Select camera 1 to 9"},
    {"Arrow keys", "Move the selection"},
    {"Enter", "Enlarge the selected camera in a window of its own"},
    {"S", "Save a snapshot of the selected camera"},
    {"Ctrl+,", "Settings"},
    {"Double-click", "That camera alone in the window"},
    {"Right-click", "That camera's menu"},
};
}  // namespace

void MainWindow::_add_keys() {
  const auto key = [this](const QKeySequence& sequence, auto act) {
    auto* shortcut = new QShortcut(sequence, this);
    connect(shortcut, &QShortcut::activated, this, act);
  };
  key(Qt::Key_R, [this] { btn_record->click(); });
  key(Qt::Key_F11, [this] { set_wall_mode(!wall_mode_); });
  key(Qt::Key_Escape, [this] { _escape(); });
  for (int n = 1; n <= 9; ++n) {
    key(Qt::Key_0 + n, [this, n] {
      if (static_cast<size_t>(n) > camera_widgets.size()) return;
      CameraWidget* tile = camera_widgets[static_cast<size_t>(n - 1)];
      select_tile(tile);
      // With one camera alone, the number shows another alone.
      if (alone_) show_alone(tile);
    });
  }
  for (const int enter : {Qt::Key_Return, Qt::Key_Enter}) {
    key(enter, [this] {
      if (CameraWidget* tile = _key_target()) tile->toggle_fullscreen();
    });
  }
  key(Qt::Key_S, [this] {
    if (CameraWidget* tile = _key_target()) tile->save_snapshot();
  });
  key(QKeySequence(Qt::CTRL + Qt::Key_Comma), [this] { open_settings(); });
  key(Qt::Key_Left, [this] { _move_selection(-1, 0); });
  key(Qt::Key_Right, [this] { _move_selection(1, 0); });
  key(Qt::Key_Up, [this] { _move_selection(0, -1); });
  key(Qt::Key_Down, [this] { _move_selection(0, 1); });
}

QWidget* MainWindow::open_keys() {
  if (keys_window_) {
    keys_window_->raise();
    keys_window_->activateWindow();
    return keys_window_;
  }
  auto* dialog = new QDialog(this);
  dialog->setObjectName("keys_window");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle("Keys");
  QString rows;
  for (const Key& key : kKeys) {
    rows += QString("<tr><td><b>%1</b></td><td>%2</td></tr>")
                .arg(QString::fromUtf8(key.keys).toHtmlEscaped(),
                     QString::fromUtf8(key.does).toHtmlEscaped());
  }
  auto* list = new QLabel("<table cellspacing=\"6\">" + rows + "</table>", dialog);
  list->setObjectName("keys_list");
  list->setTextFormat(Qt::RichText);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  auto* column = new QVBoxLayout(dialog);
  column->addWidget(list);
  column->addWidget(buttons);
  keys_window_ = dialog;
  dialog->show();
  return dialog;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_frame && event->type() == QEvent::LayoutRequest) _follow_grid();
  if (watched == grid_scroll->viewport() && event->type() == QEvent::Resize) _fit_tiles();
  return QWidget::eventFilter(watched, event);
}

void MainWindow::show_elapsed() {
  if (!btn_record->isChecked()) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(clock_->steady() - record_started_);
  const QString text = QString::fromStdString(elapsed_text(elapsed));
  for (CameraWidget* tile : camera_widgets) tile->show_elapsed(text);
  // A disk fills as it records: asked again every half minute.
  if (clock_->steady() - space_asked_at_ >= std::chrono::seconds(30)) _ask_free_space();
  _update_record_status();
}

void MainWindow::_ask_free_space() {
  if (space_asked_) return;
  space_asked_ = true;
  space_asked_at_ = clock_->steady();
  // The last question has been answered, so its thread is at its end.
  space_task_.reset();
  space_task_ = std::make_unique<BackgroundTask<std::optional<std::uintmax_t>>>(
      "free-space",
      [dir = settings_.save_path](const std::atomic<bool>&) -> std::optional<std::uintmax_t> {
        std::error_code ec;
        // The folder may not be made yet: its nearest existing parent is on the same disk.
        std::filesystem::path at = std::filesystem::absolute(dir, ec);
        while (!ec && !at.empty() && !std::filesystem::exists(at, ec) && at != at.root_path())
          at = at.parent_path();
        const std::filesystem::space_info space = std::filesystem::space(at, ec);
        if (ec) return std::nullopt;
        return space.available;
      },
      [this](std::optional<std::uintmax_t> bytes) { space_inbox_.post(bytes); });
}

void MainWindow::_take_free_space() {
  for (const std::optional<std::uintmax_t>& bytes : space_inbox_.take()) free_bytes_ = bytes;
  space_asked_ = false;
  _update_record_status();
}

void MainWindow::_update_record_status() {
  // The header says "Searching for cameras..." until the new tiles record.
  if (!btn_record->isChecked() || station_.searching()) return;
  QString summary = QString::fromStdString(station_.session().summary());
  if (station_.over()) {
    // Nothing records any more: one click starts the next session, not a stop first.
    btn_record->setChecked(false);
    btn_record->setText("Start Recording");
    clock_timer_->stop();
    for (CameraWidget* tile : camera_widgets) tile->show_elapsed(QString());
  } else if (station_.session().summary() == "Recording...") {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(clock_->steady() - record_started_);
    summary += " " + QString::fromStdString(elapsed_text(elapsed));
    if (free_bytes_)
      summary +=
          QString::fromUtf8(" \u00B7 ") + QString::fromStdString(free_space_text(*free_bytes_));
    if (!station_.session().together_note().empty())
      summary += QString::fromUtf8(" \u00B7 ") +
                 QString::fromStdString(station_.session().together_note());
  }
  if (summary == shown_summary_) return;
  shown_summary_ = summary;
  status_label->setText(summary);
}

void MainWindow::open_settings() {
  const bool at_login = autostart_enabled();
  SettingsDialog dialog(settings_, this, at_login);
  if (dialog.exec() != QDialog::Accepted) return;
  if (autostart_supported() && dialog.start_at_login() != at_login) {
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    if (const std::error_code ec = set_autostart(dialog.start_at_login(), program)) {
      const QString reason = ec == std::errc::file_exists
                                 ? QString("%1 was not written by Orvanta")
                                       .arg(QString::fromStdString(autostart_path().string()))
                                 : QString::fromStdString(ec.message());
      status_label->setText("Start at login not changed: " + reason);
    }
  }
  apply_settings(dialog.values());
  // A folder used before may hold what a crash left.
  _repair_folder();
}

void MainWindow::apply_settings(const AppSettings& edited) {
  const bool timestamp_changed = edited.burn_timestamp != settings_.burn_timestamp;
  // Where the file is and what it held stay the window's: the copy only edits values. So do
  // the places of the cameras, which one plugged in while the dialog was open may have moved.
  AppSettings applied = edited;
  applied.place = std::move(settings_.place);
  applied.record = std::move(settings_.record);
  applied.camera_ids = std::move(settings_.camera_ids);
  settings_ = std::move(applied);
  _save_settings();
  // At once, on screen and in a recording under way; the other values from the next start.
  if (timestamp_changed) {
    for (CameraWidget* tile : camera_widgets)
      tile->channel().route().set_timestamp(settings_.burn_timestamp);
  }
  // An empty caption is no caption: that camera shows its own name. The list holds the
  // captions typed on the tiles too, so every tile takes its place's caption from it.
  for (size_t i = 0; i < camera_widgets.size(); ++i) {
    CameraWidget* tile = camera_widgets[i];
    tile->set_label(QString::fromStdString(choose_label(
        settings_.camera_labels, static_cast<int>(tile_places[i]), tile->cam_index())));
    tile->set_snapshot_folder(snapshot_folder(settings_.save_path));
  }
}

}  // namespace orvanta

namespace orvanta {

void MainWindow::_repair_folder() { station_.repair_folder(settings_.save_path); }

void MainWindow::_take_file_news() {
  for (const StationEvent& event : station_inbox_.take()) {
    if (const auto* repaired = std::get_if<FolderRepaired>(&event))
      _repair_finished(repaired->report);
    else if (const auto* file = std::get_if<FileFinished>(&event))
      _file_finished(file->path, file->result);
    else if (const auto* kept = std::get_if<DiskKept>(&event))
      _purge_done(kept->report);
  }
}

namespace {
void log_line(const std::string& line) { std::cerr << APP_NAME << ": " << line << std::endl; }
}  // namespace

void MainWindow::_repair_finished(const RepairReport& report) {
  header_report_.repaired = report.repaired;
  header_report_.removed = report.removed;
  header_report_.unreadable = report.unreadable;
  for (const Unfinished& file : report.unfinished) {
    auto& unfinished = header_report_.unfinished;
    unfinished.erase(std::remove_if(unfinished.begin(), unfinished.end(),
                                    [&](const Unfinished& u) { return u.name == file.name; }),
                     unfinished.end());
    unfinished.push_back(file);
  }
  for (const std::string& line : repair_lines(report)) log_line(line);
  _show_repair_state();
}

void MainWindow::_file_finished(const std::string& path, const FinaliseResult& result) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::string reason = unfinished_reason(result);
  if (result.outcome != FinaliseOutcome::Finalised && reason.empty()) return;
  auto& unfinished = header_report_.unfinished;
  const auto known = std::find_if(unfinished.begin(), unfinished.end(),
                                  [&](const Unfinished& u) { return u.name == name; });
  if (result.outcome == FinaliseOutcome::Finalised) {
    if (known == unfinished.end()) return;
    unfinished.erase(known);
  } else {
    // Tried again and failed again for the same reason: nothing new to say.
    if (known != unfinished.end() && known->reason == reason) return;
    if (known != unfinished.end()) unfinished.erase(known);
    unfinished.push_back({name, reason});
    log_line("could not finish " + name + ": " + reason);
  }
  _show_repair_state();
}

void MainWindow::_purge_done(const PurgeReport& report) {
  for (const std::string& name : report.removed) log_line("deleted " + name);
  for (const std::string& line : report.failed) log_line("could not delete " + line);
  // A file that is gone needs no finishing.
  auto& unfinished = header_report_.unfinished;
  const auto before = unfinished.size();
  unfinished.erase(std::remove_if(unfinished.begin(), unfinished.end(),
                                  [&](const Unfinished& u) {
                                    return std::find(report.removed.begin(), report.removed.end(),
                                                     u.name) != report.removed.end();
                                  }),
                   unfinished.end());
  if (unfinished.size() != before) _show_repair_state();
  if (!report.text.empty()) log_line(report.text);
  QStringList failed;
  for (const std::string& line : report.failed)
    failed << "could not delete " + QString::fromStdString(line);
  purge_label->set_details(failed.join('\n'));
  purge_label->setText(QString::fromStdString(report.text));
  _show_in_header(purge_label, !report.text.empty());
}

void MainWindow::_show_repair_state() {
  const QString text = QString::fromStdString(repair_text(header_report_));
  QStringList lines;
  for (const std::string& line : repair_lines(header_report_))
    lines << QString::fromStdString(line);
  repair_label->set_details(lines.join('\n'));
  repair_label->setText(text);
  _show_in_header(repair_label, !text.isEmpty());
}

void MainWindow::open_recordings() {
  if (review_) {
    review_->raise();
    review_->activateWindow();
    return;
  }
  std::map<int, QString> captions;
  for (const CameraWidget* tile : camera_widgets) captions[tile->cam_index()] = tile->label_text();
  QStringList more_folders;
  for (const std::string& folder : settings_.review_folders)
    more_folders << QString::fromStdString(folder);
  review_ =
      new ReviewWindow(QString::fromStdString(settings_.save_path), more_folders, captions, this);
  review_->setAttribute(Qt::WA_DeleteOnClose);
  // Only Review reads these folders: the repair pass and the disk keeper keep to save_path.
  connect(review_, &ReviewWindow::folders_changed, this, [this](const QStringList& folders) {
    settings_.review_folders.clear();
    for (const QString& folder : folders) settings_.review_folders.push_back(folder.toStdString());
    _save_settings();
  });
  review_->show();
}

void MainWindow::wait_for_finalising() { station_.wait_for_finalising(); }

ReviewWindow* MainWindow::review_window() const { return review_.data(); }

}  // namespace orvanta
