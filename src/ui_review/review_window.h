// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The Review window: everything recorded in a recordings folder on one timeline, opened on
// the latest footage, and the list of its sessions (start, length, cameras, size) as one way
// into it. The folder is read on a thread of its own.
// Further folders (other machines' recordings on a network share, say) can be added: each is
// read on a thread of its own too, which the window never waits for, and their sessions join
// the recordings folder's on one timeline (review/sessions.h). They are only ever read.

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "review/folder_scan.h"
#include "review/sessions.h"
#include "snapshots/snapshots.h"
#include "ui_common/gui_inbox.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QFileSystemWatcher;
class QTableWidget;
class QTimer;

namespace orvanta {

class ExportDialog;
class SessionPlayer;

class ReviewWindow : public QWidget {
  Q_OBJECT

 public:
  // A folder that has not said anything for this long shows as "not answering".
  static constexpr std::chrono::milliseconds NOT_ANSWERING_AFTER{5000};

  // `captions`: the caption of each camera index, for the players.
  ReviewWindow(QString folder, std::map<int, QString> captions, QWidget* parent = nullptr);
  // The same, reading `more_folders` too, each with `read` (tests give one that hangs).
  ReviewWindow(QString folder, QStringList more_folders, std::map<int, QString> captions,
               QWidget* parent = nullptr, FolderReader::Read read = read_folder);
  ~ReviewWindow() override;

  // Reads the folders again (the session being recorded grows). A folder whose last reading
  // has not come back is not asked again.
  void rescan();
  // Adds a folder to read (Add Folder…), unless it is listed already; says so in
  // folders_changed.
  void add_folder(const QString& path);
  // Stops reading the added folder `path` (Remove Folder); says so in folders_changed.
  void remove_folder(const QString& path);
  QStringList more_folders() const;
  // What the folder list says of `path` (the recordings folder's or an added one's): "reading…",
  // "3 sessions", "no recordings", "not answering", "not found".
  QString folder_state(const QString& path) const;
  // Opens the timeline at session `index` of sessions() (newest first; the list shows them
  // so, under a row for each day).
  void open_session(int index);
  // Opens the timeline of everything recorded at its latest session (what the window does
  // once the folder is first read).
  void open_timeline();
  // Back to the list; the timeline stays open behind it.
  void show_list();

  // Opens the export of the open timeline's marked stretch (else the session at its playhead), by
  // default into "exports" beside the recordings folder; null without a player.
  ExportDialog* open_export();

  const std::vector<Session>& sessions() const { return sessions_; }
  // The open player, or null.
  SessionPlayer* player() const { return player_; }

  // One row of the list: "2026-12-15 10:15:00", "5:00", "Door, 1", "12.3 MB" (cameras by the
  // caption their files keep, else by device number).
  static QStringList row_texts(const Session& session);

 signals:
  // The list shows the folder as it is now.
  void sessions_listed();
  // The user added or removed a folder: the ones to read from now on, for the settings.
  void folders_changed(const QStringList& more_folders);
  // A snapshot of a Review camera was saved, or failed: what its tile says of it.
  void snapshot_finished(const QString& text);

 private:
  // One of the added folders.
  struct OtherFolder {
    QString path;
    std::unique_ptr<FolderReader> reader;  // the last reading, answered or not
    unsigned serial = 0;                   // which reading the inbox's news are of
    bool answered = false;
    FolderReading reading;
    std::uint64_t progress = 0;  // as last seen, and when it last moved
    std::chrono::steady_clock::time_point moved_at;
    bool silent = false;  // no news for NOT_ANSWERING_AFTER
  };
  struct FolderNews {
    QString path;
    unsigned serial = 0;
    FolderReading reading;
  };

  // Called on the GUI thread, through the event loop, once the scan has left its result.
  Q_INVOKABLE void _scan_finished();
  Q_INVOKABLE void _folder_read();
  Q_INVOKABLE void _snapshot_saved();
  // A tile's snapshot button: the frame it shows, decoded again at the size it was recorded
  // and saved beside the recordings folder, on the snapshot thread.
  void _save_snapshot(int track);
  void _read(OtherFolder& folder);
  // Looks at the readings not come back yet: a folder that said nothing for a while does not
  // answer.
  void _watch_readings();
  // The sessions of every folder that answered, on one timeline.
  void _show_all();
  void _show_sessions(std::vector<Session> sessions);
  void _show_folders();
  void _close_player();
  // The session in row `row` of the list; -1 for a day's row.
  int _session_in_row(int row) const;
  // Each row's count of activities, from what the open timeline has read.
  void _show_activity_counts();
  QString _status_text() const;

  const QString folder_;
  const std::map<int, QString> captions_;
  QStackedWidget* pages_;
  QLabel* label_status_;
  QTableWidget* session_list_;
  QPushButton* btn_open_;
  QPushButton* btn_rescan_;
  QPushButton* btn_add_folder_;
  QPushButton* btn_remove_folder_;
  QTableWidget* folder_list_;
  QTimer* watch_timer_;
  // The recordings folder's entries changing (a chunk finished): read again a moment later,
  // once, however many changed meanwhile; the open timeline grows with it.
  QFileSystemWatcher* folder_watch_;
  QTimer* grow_timer_;
  SessionPlayer* player_ = nullptr;
  std::vector<Session> sessions_;    // newest first, as listed
  Session timeline_;                 // all of them on one timeline (recorded_timeline.h)
  bool opened_ = false;              // the timeline was opened once by itself
  std::vector<int> session_of_row_;  // the list's rows: a session's index, -1 for a day
  std::vector<int> row_of_session_;
  bool scanned_ = false;                // the recordings folder's scan came back
  std::vector<Session> main_sessions_;  // and what it found
  std::vector<OtherFolder> others_;
  const FolderReader::Read read_;
  unsigned next_serial_ = 0;
  unsigned player_serial_ = 0;  // which player a snapshot was asked for
  struct SnapshotAsk {
    unsigned player = 0;
    int track = 0;
  };
  std::map<int, SnapshotAsk> snapshot_asks_;  // by SnapshotResult::from
  int next_ask_ = 0;
  // The scan's thread touches nothing of the window but scan_inbox_ (under the inbox's lock);
  // the event loop then calls _scan_finished. The window joins the thread before the next
  // scan starts and when it closes.
  GuiInbox<std::vector<Session>> scan_inbox_{this, "_scan_finished"};
  std::unique_ptr<FolderScan> scan_;
  // The added folders' readers touch nothing of the window but folder_inbox_ (under its lock),
  // and never once the window let go of them (FolderReader): it never waits for them.
  GuiInbox<FolderNews> folder_inbox_{this, "_folder_read"};
  // The snapshot thread touches nothing of the window but snapshot_inbox_; the writer,
  // declared after it, is joined first.
  GuiInbox<SnapshotResult> snapshot_inbox_{this, "_snapshot_saved"};
  std::unique_ptr<SnapshotWriter> snapshots_;
};

}  // namespace orvanta
