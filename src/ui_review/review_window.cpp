// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_review/review_window.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "chunk_files/chunk_names.h"
#include "review/camera_decoder.h"
#include "review/recorded_timeline.h"
#include "theme/theme.h"
#include "ui_review/export_dialog.h"
#include "ui_review/review_tile.h"
#include "ui_review/session_player.h"

namespace orvanta {

namespace {

// Room kept for the window manager's frame: a title bar and thin borders.
const QSize kFrameAllowance(16, 48);

QString length_text(std::int64_t ms) {
  const std::int64_t s = (ms + 500) / 1000;
  if (s >= 3600)
    return QString("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
  return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

// How often the readings of the added folders are looked at.
constexpr int kWatchMs = 500;
// How long after the recordings folder last changed it is read again.
constexpr int kGrowMs = 1500;

// A folder as typed or chosen, made absolute without asking the file system: comparing two
// must not wait on a share that does not answer. Messages name folders so, in full.
QString plain_path(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

QString sessions_text(size_t count) {
  if (count == 0) return "no recordings";
  return QString("%1 %2").arg(count).arg(count == 1 ? "session" : "sessions");
}

QString size_text(std::uint64_t bytes) {
  if (bytes >= 1000ull * 1000 * 1000) return QString("%1 GB").arg(bytes / 1e9, 0, 'f', 1);
  if (bytes >= 1000ull * 1000) return QString("%1 MB").arg(bytes / 1e6, 0, 'f', 1);
  return QString("%1 kB").arg(bytes / 1e3, 0, 'f', 0);
}

}  // namespace

QStringList ReviewWindow::row_texts(const Session& session) {
  QStringList cams;
  // By caption where the files keep one; files that do not say keep the device number.
  for (int cam : session.cams) {
    const auto caption = session.captions.find(cam);
    cams << (caption != session.captions.end() ? QString::fromStdString(caption->second)
                                               : QString::number(cam));
  }
  return {QDateTime::fromMSecsSinceEpoch(session.start_ms).toString("yyyy-MM-dd HH:mm:ss"),
          length_text(session.length_ms()), cams.join(", "), size_text(session.bytes)};
}

ReviewWindow::ReviewWindow(QString folder, std::map<int, QString> captions, QWidget* parent)
    : ReviewWindow(std::move(folder), {}, std::move(captions), parent) {}

ReviewWindow::ReviewWindow(QString folder, QStringList more_folders,
                           std::map<int, QString> captions, QWidget* parent,
                           FolderReader::Read read)
    : QWidget(parent, Qt::Window),
      folder_(std::move(folder)),
      captions_(std::move(captions)),
      pages_(new QStackedWidget(this)),
      label_status_(new QLabel(this)),
      session_list_(new QTableWidget(0, 5, this)),
      btn_open_(new QPushButton("Open", this)),
      btn_rescan_(new QPushButton("Refresh", this)),
      btn_add_folder_(new QPushButton(QString::fromUtf8("Add Folder\u2026"), this)),
      btn_remove_folder_(new QPushButton("Remove Folder", this)),
      folder_list_(new QTableWidget(0, 2, this)),
      watch_timer_(new QTimer(this)),
      folder_watch_(new QFileSystemWatcher(this)),
      grow_timer_(new QTimer(this)),
      read_(std::move(read)) {
  setWindowTitle(QString("%1 - Recordings").arg(APP_NAME));
  setObjectName("review_window");
  label_status_->setObjectName("label_status");
  session_list_->setObjectName("session_list");
  btn_open_->setObjectName("btn_open");
  btn_rescan_->setObjectName("btn_rescan");
  btn_add_folder_->setObjectName("btn_add_folder");
  btn_remove_folder_->setObjectName("btn_remove_folder");
  folder_list_->setObjectName("folder_list");
  // The folders read, each with what it said; shown once there is more than one.
  folder_list_->setHorizontalHeaderLabels({"Folder", "State"});
  folder_list_->verticalHeader()->hide();
  folder_list_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  folder_list_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  folder_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  folder_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  folder_list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  folder_list_->hide();
  btn_remove_folder_->hide();
  session_list_->setHorizontalHeaderLabels({"Start", "Length", "Cameras", "Size", "Activity"});
  session_list_->verticalHeader()->hide();
  session_list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  session_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  session_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  session_list_->setEditTriggers(QAbstractItemView::NoEditTriggers);

  auto* list_page = new QWidget(pages_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btn_open_);
  buttons->addWidget(btn_rescan_);
  buttons->addStretch();
  buttons->addWidget(btn_add_folder_);
  buttons->addWidget(btn_remove_folder_);
  auto* list_rows = new QVBoxLayout(list_page);
  list_rows->addWidget(label_status_);
  list_rows->addWidget(session_list_, 1);
  list_rows->addWidget(folder_list_);
  list_rows->addLayout(buttons);
  pages_->addWidget(list_page);
  auto* rows = new QVBoxLayout(this);
  rows->addWidget(pages_);

  connect(btn_open_, &QPushButton::clicked, this, [this] {
    const auto selected = session_list_->selectionModel()->selectedRows();
    if (!selected.isEmpty()) open_session(_session_in_row(selected.first().row()));
  });
  // A double-click or Enter on a row.
  connect(session_list_, &QTableWidget::activated, this,
          [this](const QModelIndex& index) { open_session(_session_in_row(index.row())); });
  connect(btn_rescan_, &QPushButton::clicked, this, &ReviewWindow::rescan);
  connect(btn_add_folder_, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getExistingDirectory(this, "Add a recordings folder");
    if (!chosen.isEmpty()) add_folder(chosen);
  });
  connect(btn_remove_folder_, &QPushButton::clicked, this, [this] {
    const auto selected = folder_list_->selectionModel()->selectedRows();
    // Row 0 is the recordings folder, which stays.
    if (!selected.isEmpty() && selected.first().row() > 0)
      remove_folder(others_[static_cast<size_t>(selected.first().row() - 1)].path);
  });
  connect(folder_list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const auto selected = folder_list_->selectionModel()->selectedRows();
    btn_remove_folder_->setEnabled(!selected.isEmpty() && selected.first().row() > 0);
  });
  connect(watch_timer_, &QTimer::timeout, this, &ReviewWindow::_watch_readings);
  grow_timer_->setSingleShot(true);
  grow_timer_->setInterval(kGrowMs);
  connect(folder_watch_, &QFileSystemWatcher::directoryChanged, grow_timer_,
          QOverload<>::of(&QTimer::start));
  connect(grow_timer_, &QTimer::timeout, this, [this] {
    // Not while a reading is still out: its answer is older than the change, so read again
    // once it is in.
    if (!scanned_) {
      grow_timer_->start();
      return;
    }
    rescan();
  });
  for (const QString& path : more_folders) {
    if (plain_path(path) == plain_path(folder_) || this->more_folders().contains(path)) continue;
    OtherFolder other;
    other.path = path;
    others_.push_back(std::move(other));
  }
  // As large as it always was where the screen has room, else the screen's room; the
  // player's pictures shrink to fit, so its controls stay in view.
  const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  QSize size(1000, 700);
  if (screen) size = size.boundedTo(screen->availableGeometry().size() - kFrameAllowance);
  resize(size);
  rescan();
}

ReviewWindow::~ReviewWindow() {
  // The scan's thread must be gone before the window it reports to; the added folders'
  // readers are let go of (they may hang in a share that does not answer): none of them
  // reports once its reader is gone.
  scan_.reset();
  others_.clear();
  snapshots_.reset();
}

void ReviewWindow::rescan() {
  scanned_ = false;
  label_status_->setText(QString("Reading %1 ...").arg(plain_path(folder_)));
  btn_rescan_->setEnabled(false);
  scan_.reset();
  // A result the event loop has not shown yet is older than the scan starting now.
  scan_inbox_.clear();
  // Watched from the time it is there (the recorder may make it after Review opened).
  if (folder_watch_->directories().isEmpty() && QDir(folder_).exists())
    folder_watch_->addPath(folder_);
  scan_ = std::make_unique<FolderScan>(folder_.toStdString(), [this](std::vector<Session> found) {
    scan_inbox_.post(std::move(found));
  });
  for (OtherFolder& other : others_) {
    if (!other.reader || other.reader->finished()) _read(other);
  }
  _show_folders();
}

void ReviewWindow::_read(OtherFolder& folder) {
  folder.serial = ++next_serial_;
  folder.progress = 0;
  folder.moved_at = std::chrono::steady_clock::now();
  folder.silent = false;
  folder.reader = std::make_unique<FolderReader>(
      folder.path.toStdString(), read_,
      [this, path = folder.path, serial = folder.serial](FolderReading reading) {
        folder_inbox_.post(FolderNews{path, serial, std::move(reading)});
      });
  if (!watch_timer_->isActive()) watch_timer_->start(kWatchMs);
}

void ReviewWindow::add_folder(const QString& path) {
  const QString plain = plain_path(path);
  bool listed = plain == plain_path(folder_);
  for (const OtherFolder& other : others_) listed = listed || plain_path(other.path) == plain;
  if (listed) {
    label_status_->setText(QString("Already listed: %1").arg(plain));
    return;
  }
  OtherFolder other;
  other.path = path;
  others_.push_back(std::move(other));
  _read(others_.back());
  _show_folders();
  emit folders_changed(more_folders());
}

void ReviewWindow::remove_folder(const QString& path) {
  const auto it = std::find_if(others_.begin(), others_.end(),
                               [&](const OtherFolder& other) { return other.path == path; });
  if (it == others_.end()) return;
  // Its reader is let go of, answered or not; what it found leaves the list.
  others_.erase(it);
  _show_folders();
  if (scanned_) _show_all();
  emit folders_changed(more_folders());
}

QStringList ReviewWindow::more_folders() const {
  QStringList paths;
  for (const OtherFolder& other : others_) paths << other.path;
  return paths;
}

QString ReviewWindow::folder_state(const QString& path) const {
  if (path == folder_)
    return scanned_ ? sessions_text(main_sessions_.size()) : QString::fromUtf8("reading\u2026");
  for (const OtherFolder& other : others_) {
    if (other.path != path) continue;
    if (other.reader && !other.reader->finished()) {
      // A reading that stopped answering after an earlier one came back still says so.
      if (other.silent) return "not answering";
      return QString::fromUtf8("reading\u2026");
    }
    if (!other.answered) return QString::fromUtf8("reading\u2026");
    if (!other.reading.found) return "not found";
    return sessions_text(other.reading.sessions.size());
  }
  return QString();
}

void ReviewWindow::_scan_finished() {
  std::vector<std::vector<Session>> found = scan_inbox_.take();
  if (found.empty()) return;
  scanned_ = true;
  main_sessions_ = std::move(found.back());
  _show_folders();
  _show_all();
}

void ReviewWindow::_folder_read() {
  bool changed = false;
  for (FolderNews& news : folder_inbox_.take()) {
    for (OtherFolder& other : others_) {
      if (other.path != news.path || other.serial != news.serial) continue;
      other.answered = true;
      other.silent = false;
      other.reading = std::move(news.reading);
      changed = true;
    }
  }
  if (!changed) return;
  _show_folders();
  // Until the recordings folder is read, the list waits: it shows what answered then.
  if (scanned_) _show_all();
}

void ReviewWindow::_watch_readings() {
  const auto now = std::chrono::steady_clock::now();
  bool waiting = false, changed = false;
  for (OtherFolder& other : others_) {
    if (!other.reader || other.reader->finished()) continue;
    waiting = true;
    const std::uint64_t progress = other.reader->progress();
    if (progress != other.progress) {
      other.progress = progress;
      other.moved_at = now;
    }
    const bool silent = now - other.moved_at >= NOT_ANSWERING_AFTER;
    changed = changed || silent != other.silent;
    other.silent = silent;
  }
  if (changed) _show_folders();
  if (!waiting) watch_timer_->stop();
}

void ReviewWindow::_show_all() {
  std::vector<std::string> paths{folder_.toStdString()};
  for (const OtherFolder& other : others_) paths.push_back(other.path.toStdString());
  const std::vector<std::string> names = folder_names(paths);
  std::vector<FolderSessions> folders{{names[0], main_sessions_}};
  for (size_t i = 0; i < others_.size(); ++i) {
    // A folder not read yet, or no longer there, adds nothing; its place keeps the others'
    // tracks apart all the same.
    folders.push_back(
        {names[i + 1], others_[i].answered ? others_[i].reading.sessions : std::vector<Session>{}});
  }
  _show_sessions(merge_folders(folders));
}

void ReviewWindow::_show_folders() {
  folder_list_->setVisible(!others_.empty());
  btn_remove_folder_->setVisible(!others_.empty());
  const auto selected = folder_list_->selectionModel()->selectedRows();
  const int row_selected = selected.isEmpty() ? -1 : selected.first().row();
  folder_list_->setRowCount(static_cast<int>(others_.size()) + 1);
  const auto set_row = [this](int row, const QString& path) {
    auto* name = new QTableWidgetItem(plain_path(path));
    name->setToolTip(plain_path(path));
    folder_list_->setItem(row, 0, name);
    folder_list_->setItem(row, 1, new QTableWidgetItem(folder_state(path)));
  };
  set_row(0, folder_);
  for (size_t i = 0; i < others_.size(); ++i) set_row(static_cast<int>(i) + 1, others_[i].path);
  if (row_selected >= 0 && row_selected < folder_list_->rowCount())
    folder_list_->selectRow(row_selected);
  btn_remove_folder_->setEnabled(row_selected > 0 && row_selected < folder_list_->rowCount());
  // As tall as its rows, up to five: the sessions keep the room.
  const int rows = std::min(folder_list_->rowCount(), 5);
  folder_list_->setFixedHeight(folder_list_->horizontalHeader()->sizeHint().height() +
                               rows * folder_list_->verticalHeader()->defaultSectionSize() +
                               2 * folder_list_->frameWidth());
}

QString ReviewWindow::_status_text() const {
  if (sessions_.empty()) {
    return others_.empty() ? QString("No recordings in %1").arg(plain_path(folder_))
                           : QString("No recordings in %1 folders").arg(others_.size() + 1);
  }
  const QString count =
      QString("%1 %2").arg(sessions_.size()).arg(sessions_.size() == 1 ? "session" : "sessions");
  return others_.empty() ? QString("%1 in %2").arg(count, plain_path(folder_))
                         : QString("%1 in %2 folders").arg(count).arg(others_.size() + 1);
}

void ReviewWindow::_show_sessions(std::vector<Session> sessions) {
  // The session chosen stays chosen when a folder that answers late adds sessions.
  const auto selected = session_list_->selectionModel()->selectedRows();
  std::int64_t chosen_start = -1;
  if (!selected.isEmpty() && _session_in_row(selected.first().row()) >= 0)
    chosen_start = sessions_[static_cast<size_t>(_session_in_row(selected.first().row()))].start_ms;
  timeline_ = whole_timeline(sessions);
  sessions_ = std::move(sessions);
  // Newest first: the session just recorded is the one most often wanted.
  std::reverse(sessions_.begin(), sessions_.end());
  // Grouped by the local day each began on, a row naming the day above its sessions.
  session_list_->clearSpans();
  session_of_row_.clear();
  row_of_session_.clear();
  std::int64_t day = -1;
  for (size_t i = 0; i < sessions_.size(); ++i) {
    const std::int64_t began = local_day_start(sessions_[i].start_ms);
    if (began != day) {
      day = began;
      session_of_row_.push_back(-1);
    }
    row_of_session_.push_back(static_cast<int>(session_of_row_.size()));
    session_of_row_.push_back(static_cast<int>(i));
  }
  session_list_->setRowCount(static_cast<int>(session_of_row_.size()));
  for (int row = 0; row < static_cast<int>(session_of_row_.size()); ++row) {
    const int index = session_of_row_[static_cast<size_t>(row)];
    if (index < 0) {
      const std::int64_t start = sessions_[static_cast<size_t>(session_of_row_[row + 1])].start_ms;
      auto* header = new QTableWidgetItem(
          QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(start).date(), "dddd d MMMM yyyy"));
      header->setFlags(Qt::ItemIsEnabled);
      QFont bold = header->font();
      bold.setBold(true);
      header->setFont(bold);
      session_list_->setItem(row, 0, header);
      for (int col = 1; col < session_list_->columnCount(); ++col) {
        auto* empty = new QTableWidgetItem;
        empty->setFlags(Qt::ItemIsEnabled);
        session_list_->setItem(row, col, empty);
      }
      session_list_->setSpan(row, 0, 1, session_list_->columnCount());
      continue;
    }
    const QStringList texts = row_texts(sessions_[static_cast<size_t>(index)]);
    for (int col = 0; col < texts.size(); ++col)
      session_list_->setItem(row, col, new QTableWidgetItem(texts[col]));
    session_list_->setItem(row, 4, new QTableWidgetItem);
  }
  _show_activity_counts();
  if (!sessions_.empty()) {
    int row = row_of_session_.front();
    for (size_t i = 0; i < sessions_.size(); ++i) {
      if (sessions_[i].start_ms == chosen_start) row = row_of_session_[i];
    }
    session_list_->selectRow(row);
    session_list_->setCurrentCell(row, 0);
    // Not from under the player: a folder answering late must not take its keys.
    if (!player_) session_list_->setFocus();
  }
  label_status_->setText(_status_text());
  btn_rescan_->setEnabled(true);
  // The open timeline grows with the folder, the user left where they were.
  if (player_ && (player_->session().files.size() != timeline_.files.size() ||
                  player_->session().end_ms != timeline_.end_ms ||
                  player_->session().start_ms != timeline_.start_ms ||
                  player_->session().bytes != timeline_.bytes)) {
    if (!timeline_.parts.empty() && !player_->set_timeline(timeline_)) {
      // Other cameras: the timeline opens anew, at the same moment.
      const std::int64_t at = player_->position();
      const bool shown = pages_->currentWidget() == player_;
      open_timeline();
      if (player_) player_->seek(at);
      if (!shown) show_list();
    }
  }
  // The window opens on the latest footage, once: later readings leave the user where they are.
  if (!opened_ && !player_ && !timeline_.parts.empty()) {
    opened_ = true;
    open_timeline();
  }
  emit sessions_listed();
}

int ReviewWindow::_session_in_row(int row) const {
  if (row < 0 || row >= static_cast<int>(session_of_row_.size())) return -1;
  return session_of_row_[static_cast<size_t>(row)];
}

void ReviewWindow::_show_activity_counts() {
  // What the open timeline has read of the cameras' activity: "…" until then.
  std::vector<std::int64_t> stops;
  const bool read = player_ && player_->activity_read();
  if (player_) stops = activity_stops(player_->activity());
  for (size_t i = 0; i < sessions_.size() && i < row_of_session_.size(); ++i) {
    QTableWidgetItem* item = session_list_->item(row_of_session_[i], 4);
    if (!item) continue;
    const Session& session = sessions_[i];
    const auto first = std::lower_bound(stops.begin(), stops.end(), session.start_ms);
    const auto count = std::upper_bound(first, stops.end(), session.end_ms) - first;
    item->setText(read || count > 0 ? QString::number(count) : QString::fromUtf8("\u2026"));
  }
}

void ReviewWindow::open_timeline() {
  if (timeline_.parts.empty()) return;
  open_session(0);
}

void ReviewWindow::open_session(int index) {
  if (index < 0 || index >= static_cast<int>(sessions_.size())) return;
  const Session& chosen = sessions_[static_cast<size_t>(index)];
  int part = -1;
  for (size_t i = 0; i < timeline_.parts.size(); ++i) {
    if (timeline_.parts[i].start_ms == chosen.start_ms &&
        timeline_.parts[i].end_ms == chosen.end_ms)
      part = static_cast<int>(i);
  }
  if (part < 0) return;
  // The timeline open already (of the same reading) goes there, with what it has read.
  if (player_ && player_->session().parts.size() == timeline_.parts.size() &&
      player_->session().files.size() == timeline_.files.size()) {
    pages_->setCurrentWidget(player_);
    player_->open_part(part);
    player_->setFocus();
    return;
  }
  _close_player();
  player_ = new SessionPlayer(timeline_, captions_, pages_);
  player_->open_part(part);
  connect(player_, &SessionPlayer::activity_changed, this, &ReviewWindow::_show_activity_counts);
  player_->setObjectName("player");
  ++player_serial_;
  for (ReviewTile* tile : player_->tiles())
    connect(tile, &ReviewTile::snapshot_requested, this, &ReviewWindow::_save_snapshot);
  pages_->addWidget(player_);
  pages_->setCurrentWidget(player_);
  player_->setFocus();
  connect(player_, &SessionPlayer::back_requested, this, &ReviewWindow::show_list);
  connect(player_, &SessionPlayer::export_requested, this, &ReviewWindow::open_export);
}

ExportDialog* ReviewWindow::open_export() {
  if (!player_) return nullptr;
  const auto [start_ms, end_ms] = player_->export_range();
  // In full: the folder field, and every message that names a file, say where it is.
  const QString folder =
      plain_path(QString::fromStdString(beside_recordings(folder_.toStdString(), "exports")));
  // Its own window, so that the session can be watched while it exports; closing it
  // cancels an export still running, and so does closing Review.
  auto* dialog =
      new ExportDialog(player_->session(), start_ms, end_ms, player_->captions(), folder, this);
  dialog->setObjectName("export_dialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  return dialog;
}

void ReviewWindow::show_list() {
  // The timeline stays open behind the list, with what it has read: a row opens it again.
  pages_->setCurrentIndex(0);
  session_list_->setFocus();
}

void ReviewWindow::_close_player() {
  pages_->setCurrentIndex(0);
  if (player_) {
    pages_->removeWidget(player_);
    player_->deleteLater();
    player_ = nullptr;
  }
}

void ReviewWindow::_save_snapshot(int track) {
  if (!player_) return;
  std::int64_t t_ms = player_->position();
  for (const ReviewTile* tile : player_->tiles()) {
    if (tile->cam() == track && tile->frame_ms() >= 0) t_ms = tile->frame_ms();
  }
  const int ask = next_ask_++;
  snapshot_asks_[ask] = SnapshotAsk{player_serial_, track};
  const Track from = track_of(player_->session(), track);
  // The recordings folder's cameras as the live tiles name them; another folder's with its
  // name first. Saved beside the recordings folder: the others are only ever read.
  const std::string camera = snapshot_camera(from.cam, from.folder == 0 ? "" : from.folder_name);
  if (!snapshots_) {
    snapshots_ = std::make_unique<SnapshotWriter>(
        [this](SnapshotResult result) { snapshot_inbox_.post(std::move(result)); });
  }
  // The session of that moment alone: a copy of a month's files would be of no use.
  const int part = part_at(player_->session(), t_ms);
  Session session = part >= 0 ? part_session(player_->session(), part) : player_->session();
  const bool queued = snapshots_->save([session = std::move(session), track, t_ms, camera, ask,
                                        folder = snapshot_folder(folder_.toStdString())] {
    const ReviewPicture picture = decode_full_frame(session, track, t_ms);
    SnapshotResult result;
    if (picture.kind == ReviewPicture::Kind::NoRecording) {
      result.error = Failure{FailureKind::NoRecording, {}, {}};
    } else if (picture.kind == ReviewPicture::Kind::NoSignal) {
      // The file holds an older picture there: saved, it would pass for this moment's.
      result.error = Failure{FailureKind::NoSignal, {}, {}};
    } else if (picture.kind == ReviewPicture::Kind::Unreadable) {
      result.error = Failure{FailureKind::Unreadable, {}, picture.file_name};
    } else {
      const TimePoint when{std::chrono::milliseconds(picture.frame_ms)};
      result = save_snapshot(folder, snapshot_name(camera, when), picture.bgr);
    }
    result.from = ask;
    return result;
  });
  if (!queued) snapshot_inbox_.post(SnapshotResult{"", Failure{FailureKind::TooMany, {}, {}}, ask});
}

void ReviewWindow::_snapshot_saved() {
  for (const SnapshotResult& result : snapshot_inbox_.take()) {
    const auto ask = snapshot_asks_.find(result.from);
    if (ask == snapshot_asks_.end()) continue;
    const SnapshotAsk asked = ask->second;
    snapshot_asks_.erase(ask);
    const QString text = QString::fromStdString(snapshot_text(result));
    // On the tile that asked, while its session is open.
    if (player_ && asked.player == player_serial_) {
      for (ReviewTile* tile : player_->tiles()) {
        if (tile->cam() == asked.track) tile->show_note(text);
      }
    }
    emit snapshot_finished(text);
  }
}

}  // namespace orvanta
