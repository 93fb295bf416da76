// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The icon in the desktop's tray, where it has one: whether the program records (its picture
// and tooltip), and a menu that opens the window, starts and stops recording and quits.

#include <QIcon>
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace orvanta {

class MainWindow;

// The tooltip: tray_tooltip(true) => "Orvanta: recording".
QString tray_tooltip(bool recording);
// A round mark of the accent colour, with a red dot while recording.
QIcon tray_picture(bool recording);

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // The menu and its actions are made whether or not the desktop has a tray; the icon only
  // where it has (QSystemTrayIcon::isSystemTrayAvailable).
  explicit TrayIcon(MainWindow* window);
  ~TrayIcon() override;

  // Whether the icon is in the tray.
  bool shown() const;
  // Brings the window up, restored if it was minimised or hidden.
  void open_window();

  QMenu* menu;
  QAction* open_action;
  QAction* record_action;  // "Start Recording" / "Stop Recording", as the window's button
  QAction* quit_action;

 private:
  void _show_state(bool recording);

  MainWindow* window_;
  QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace orvanta
