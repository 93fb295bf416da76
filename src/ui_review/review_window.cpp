#include "ui_review/review_window.h"

#include <algorithm>

#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "theme/theme.h"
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
    : QWidget(parent, Qt::Window),
      folder_(std::move(folder)),
      captions_(std::move(captions)),
      pages_(new QStackedWidget(this)),
      label_status_(new QLabel(this)),
      session_list_(new QTableWidget(0, 4, this)),
      btn_open_(new QPushButton("Open", this)),
      btn_rescan_(new QPushButton("Refresh", this)) {
  setWindowTitle(QString("%1 - Recordings").arg(APP_NAME));
  setObjectName("review_window");
  label_status_->setObjectName("label_status");
  session_list_->setObjectName("session_list");
  btn_open_->setObjectName("btn_open");
  btn_rescan_->setObjectName("btn_rescan");
  session_list_->setHorizontalHeaderLabels({"Start", "Length", "Cameras", "Size"});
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
  auto* list_rows = new QVBoxLayout(list_page);
  list_rows->addWidget(label_status_);
  list_rows->addWidget(session_list_, 1);
  list_rows->addLayout(buttons);
  pages_->addWidget(list_page);
  auto* rows = new QVBoxLayout(this);
  rows->addWidget(pages_);

  connect(btn_open_, &QPushButton::clicked, this, [this] {
    const auto selected = session_list_->selectionModel()->selectedRows();
    if (!selected.isEmpty()) open_session(selected.first().row());
  });
  // A double-click or Enter on a row.
  connect(session_list_, &QTableWidget::activated, this,
          [this](const QModelIndex& index) { open_session(index.row()); });
  connect(btn_rescan_, &QPushButton::clicked, this, &ReviewWindow::rescan);
  // As large as it always was where the screen has room, else the screen's room; the
  // player's pictures shrink to fit, so its controls stay in view.
  const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  QSize size(1000, 700);
  if (screen) size = size.boundedTo(screen->availableGeometry().size() - kFrameAllowance);
  resize(size);
  rescan();
}

ReviewWindow::~ReviewWindow() {
  // The scan's thread must be gone before the window it reports to.
  scan_.reset();
}

void ReviewWindow::rescan() {
  label_status_->setText(QString("Reading %1 ...").arg(folder_));
  btn_rescan_->setEnabled(false);
  scan_.reset();
  // A result the event loop has not shown yet is older than the scan starting now.
  scan_inbox_.clear();
  scan_ = std::make_unique<FolderScan>(folder_.toStdString(), [this](std::vector<Session> found) {
    scan_inbox_.post(std::move(found));
  });
}

void ReviewWindow::_scan_finished() {
  std::vector<std::vector<Session>> found = scan_inbox_.take();
  if (!found.empty()) _show_sessions(std::move(found.back()));
}

void ReviewWindow::_show_sessions(std::vector<Session> sessions) {
  sessions_ = std::move(sessions);
  // Newest first: the session just recorded is the one most often wanted.
  std::reverse(sessions_.begin(), sessions_.end());
  session_list_->setRowCount(static_cast<int>(sessions_.size()));
  for (int row = 0; row < static_cast<int>(sessions_.size()); ++row) {
    const QStringList texts = row_texts(sessions_[static_cast<size_t>(row)]);
    for (int col = 0; col < texts.size(); ++col)
      session_list_->setItem(row, col, new QTableWidgetItem(texts[col]));
  }
  if (!sessions_.empty()) {
    session_list_->selectRow(0);
    session_list_->setCurrentCell(0, 0);
    session_list_->setFocus();
  }
  label_status_->setText(sessions_.empty()
                             ? QString("No recordings in %1").arg(folder_)
                             : QString("%1 %2 in %3")
                                   .arg(sessions_.size())
                                   .arg(sessions_.size() == 1 ? "session" : "sessions")
                                   .arg(folder_));
  btn_rescan_->setEnabled(true);
  emit sessions_listed();
}

void ReviewWindow::open_session(int row) {
  if (row < 0 || row >= static_cast<int>(sessions_.size())) return;
  show_list();
  player_ = new SessionPlayer(sessions_[static_cast<size_t>(row)], captions_, pages_);
  player_->setObjectName("player");
  pages_->addWidget(player_);
  pages_->setCurrentWidget(player_);
  player_->setFocus();
  connect(player_, &SessionPlayer::back_requested, this, &ReviewWindow::show_list);
}

void ReviewWindow::show_list() {
  pages_->setCurrentIndex(0);
  if (player_) {
    pages_->removeWidget(player_);
    player_->deleteLater();
    player_ = nullptr;
  }
}

}  // namespace orvanta
