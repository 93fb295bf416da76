// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "theme/theme.h"
#include "ui_main/main_window.h"

namespace orvanta {

// Shows the recording state as a tray icon and offers a menu to open the window, record and quit.
// The window's record button holds the state: the menu action clicks it, and its toggled signal
// comes back to _show_state, which renews the action's text, the picture and the tooltip. Without
// a tray the menu still exists but icon_ stays null, so code that uses it later checks it first.
QString tray_tooltip(bool recording) {
  return QString("%1: %2").arg(APP_NAME, recording ? "recording" : "not recording");
}

// Draws the same mark at five sizes, so that the icon has a picture near whatever size the tray
// asks for. The parts scale with the side: at 32 pixels the inner disc is 17.92 wide and the red
// dot 10.88.
QIcon tray_picture(bool recording) {
  QIcon icon;
  for (const int side : {16, 22, 32, 48, 64}) {
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(ACCENT));
    // The half pixel left free on each side keeps the smoothed edge from being cut off at the
    // border.
    painter.drawEllipse(QRectF(0.5, 0.5, side - 1.0, side - 1.0));
    painter.setBrush(QColor(BACKGROUND));
    const qreal lens = side * 0.56;
    painter.drawEllipse(QRectF((side - lens) / 2, (side - lens) / 2, lens, lens));
    if (recording) {
      painter.setBrush(QColor(0xFF, 0x3B, 0x30));
      const qreal dot = side * 0.34;
      painter.drawEllipse(QRectF((side - dot) / 2, (side - dot) / 2, dot, dot));
    }
    // Painting has to end before the picture is handed to the icon.
    painter.end();
    icon.addPixmap(picture);
  }
  return icon;
}

// The window's btn_record must exist by now, since it is connected and read here. The window is
// the parent of this object and of the menu, and so deletes both.
TrayIcon::TrayIcon(MainWindow* window) : QObject(window), menu(new QMenu(window)), window_(window) {
  menu->setObjectName("tray_menu");
  open_action = menu->addAction("Open Window");
  open_action->setObjectName("tray_open");
  record_action = menu->addAction("Start Recording");
  record_action->setObjectName("tray_record");
  menu->addSeparator();
  quit_action = menu->addAction("Quit");
  quit_action->setObjectName("tray_quit");

  connect(open_action, &QAction::triggered, this, &TrayIcon::open_window);
  // The window's own button, so that the tray starts and stops exactly as it does.
  connect(record_action, &QAction::triggered, window_->btn_record, &QPushButton::click);
  // The window is closed first, so that its close handling runs before the event loop is told to
  // end.
  connect(quit_action, &QAction::triggered, this, [this] {
    window_->close();
    QCoreApplication::quit();
  });
  connect(window_->btn_record, &QPushButton::toggled, this, &TrayIcon::_show_state);

  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(menu);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                open_window();
            });
  }
  // toggled reports changes only, so the state at the start is read once here, before the icon is
  // shown without a picture.
  _show_state(window_->btn_record->isChecked());
  if (icon_) icon_->show();
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::shown() const { return icon_ && icon_->isVisible(); }

void TrayIcon::open_window() {
  // show() reveals a hidden window but leaves a minimised one minimised.
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void TrayIcon::_show_state(bool recording) {
  record_action->setText(recording ? "Stop Recording" : "Start Recording");
  if (!icon_) return;
  icon_->setIcon(tray_picture(recording));
  icon_->setToolTip(tray_tooltip(recording));
}

}  // namespace orvanta
