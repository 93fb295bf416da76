#pragma once
// The Review window: the sessions recorded in a recordings folder (start, length, cameras,
// size), and the player of the one opened. The folder is read on a thread of its own.

#include <map>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

#include "review/folder_scan.h"
#include "review/sessions.h"
#include "ui_common/gui_inbox.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace orvanta {

class SessionPlayer;

class ReviewWindow : public QWidget {
  Q_OBJECT

 public:
  // `captions`: the caption of each camera index, for the players.
  ReviewWindow(QString folder, std::map<int, QString> captions, QWidget* parent = nullptr);
  ~ReviewWindow() override;

  // Reads the folder again (the session being recorded grows).
  void rescan();
  // Opens the session in row `row` of the list in the player.
  void open_session(int row);
  // Back to the list.
  void show_list();

  const std::vector<Session>& sessions() const { return sessions_; }
  // The open player, or null.
  SessionPlayer* player() const { return player_; }

  // One row of the list: "2026-12-15 10:15:00", "5:00", "Door, 1", "12.3 MB" (cameras by the
  // caption their files keep, else by device number).
  static QStringList row_texts(const Session& session);

 signals:
  // The list shows the folder as it is now.
  void sessions_listed();

 private:
  // Called on the GUI thread, through the event loop, once the scan has left its result.
  Q_INVOKABLE void _scan_finished();
  void _show_sessions(std::vector<Session> sessions);

  const QString folder_;
  const std::map<int, QString> captions_;
  QStackedWidget* pages_;
  QLabel* label_status_;
  QTableWidget* session_list_;
  QPushButton* btn_open_;
  QPushButton* btn_rescan_;
  SessionPlayer* player_ = nullptr;
  std::vector<Session> sessions_;
  // The scan's thread touches nothing of the window but scan_inbox_ (under the inbox's lock);
  // the event loop then calls _scan_finished. The window joins the thread before the next
  // scan starts and when it closes.
  GuiInbox<std::vector<Session>> scan_inbox_{this, "_scan_finished"};
  std::unique_ptr<FolderScan> scan_;
};

}  // namespace orvanta
