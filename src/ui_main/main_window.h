// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The main window: header with the program's name and a status text, the two-column grid of
// camera tiles, and the Start Recording / Refresh Cameras / Settings row. It owns the tiles,
// the station whose cameras they show (which finds, watches for and places the cameras and
// records them) and the settings for the whole run.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "camera_manager/camera_manager.h"
#include "camera_manager/capture.h"
#include "mp4/finalise.h"
#include "mp4/repair.h"
#include "notify/event_watcher.h"
#include "platform/background_task.h"
#include "platform/clock.h"
#include "retention/purge.h"
#include "session/recording_session.h"
#include "settings_manager/app_settings.h"
#include "station/station.h"
#include "ui_common/gui_inbox.h"
#include "ui_common/picture_grid.h"
#include "ui_main/camera_widget.h"

class QFrame;
class QGridLayout;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace orvanta {

class CameraWidget;
class ElidedLabel;
class GridScrollArea;
class ReviewWindow;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // The settings are read from `place`, and written back there.
  explicit MainWindow(CaptureFactory factory, std::shared_ptr<const Clock> clock = system_clock(),
                      QWidget* parent = nullptr, const SettingsPlace& place = {});
  ~MainWindow() override;

  // Releases every tile and looks for cameras on a thread of its own, the header saying
  // "Searching for cameras..." meanwhile; once it is done, lays out a tile for each camera
  // found that opens. Called while a search runs, it searches again once that one is done.
  void detect_and_build();
  // Whether a search for cameras is under way.
  bool searching() const { return station_.searching(); }
  QString get_label(int slot_idx, int cam_index) const;
  void refresh_cameras();
  // The record button: starts or stops recording on every tile.
  void on_record_toggle(bool checked);
  // Starts recording once the search under way (or the next one) has laid out its tiles, as
  // if the record button had been pressed then (the --record start). `until_stopped` (the
  // start at login) records in continuous sessions, each at most the session limit long,
  // whatever "Record continuously" says, until the button or the window stops it.
  void record_when_found(bool until_stopped = false) {
    record_when_found_ = true;
    record_until_stopped_ = until_stopped;
  }
  // The Settings button: the dialog edits a copy of the settings, which the window applies.
  void open_settings();
  // The Recordings button: the Review window of the recordings folder (one at a time).
  void open_recordings();
  // The open Review window, or null.
  ReviewWindow* review_window() const;
  // Once a second while the record button is down: the time since it was pressed in the
  // header and on the tiles, and now and then a new question for the disk's free space.
  void show_elapsed();
  // Waits until every finished chunk handed over so far is rewritten (tests).
  void wait_for_finalising();
  // Help > About.
  void open_about();
  // Keeps where the window is, its size and whether it is maximised, on which screen, in the
  // settings ("window_geometry"), when that changed; the next start opens it there. Done as
  // the window closes, and by the program as it ends.
  void keep_place();
  // Whether the window opened where it was last time (and so keeps its size as cameras come
  // and go, rather than sizing itself to them).
  bool placed_as_kept() const { return placed_as_kept_; }

  // The View menu: lays the tiles out in `columns` columns (AUTO_COLUMNS: as many as show the
  // pictures largest) and keeps the choice.
  void set_grid_columns(int columns);
  // The columns the grid shows now.
  int columns_shown() const { return placed_columns_; }
  // Wall mode (F11, the Wall button): the pictures alone, full screen; Escape leaves.
  void set_wall_mode(bool on);
  bool wall_mode() const { return wall_mode_; }
  // One camera's picture alone in the window (a double-click on it; Escape shows them all
  // again); null shows them all.
  void show_alone(CameraWidget* tile);
  CameraWidget* alone() const { return alone_.data(); }
  // The tile the keys act on (a click, 1-9, the arrow keys); null for none.
  void select_tile(CameraWidget* tile);
  CameraWidget* selected_tile() const { return selected_.data(); }
  // Help > Keys: the list of the window's keys, in a window of its own.
  QWidget* open_keys();
  // The screen area the window keeps itself inside; by default (an empty rectangle) the
  // available area of the screen it is on. Refits the window at once.
  void set_screen_area(const QRect& area);

  // The settings as the window works with them; changed by apply_settings, the tiles' own
  // choices (captions, modes, controls) and the View menu, and saved as they change.
  const AppSettings& settings() const { return settings_; }
  // Takes `edited` (the Settings dialog's copy) as the window's settings and saves them: the
  // timestamp on the tiles and the captions at once, the rest from the next start.
  void apply_settings(const AppSettings& edited);

  QLabel* status_label;
  // grid_frame sits in grid_scroll, which scrolls it when its tiles do not fit the screen.
  GridScrollArea* grid_scroll;
  QFrame* grid_frame;
  QGridLayout* grid;
  QPushButton* btn_record;
  QPushButton* btn_refresh;
  QPushButton* btn_settings;
  QPushButton* btn_recordings;
  // Its menu chooses the grid's columns.
  QPushButton* btn_view;
  // Wall mode.
  QPushButton* btn_wall;
  // Its menu, "helpMenu", holds About and the list of keys.
  QPushButton* btn_help;
  QMenu* help_menu;
  // What the repair pass of the recordings folder did, and which finished files could not be
  // rewritten; hidden when there is nothing to say. One line, cut to the header's width; the
  // files it is about are in its tooltip, a line each.
  ElidedLabel* repair_label;
  // What keeping the disk's margin and the days did last ("Deleted recordings before ..."),
  // or why the margin cannot be kept; hidden when there is nothing to say.
  ElidedLabel* purge_label;
  // The last thing the events' destinations had to say (a command that failed, a web hook
  // that cannot be reached, or that it takes events again); hidden until they say something.
  // The lines before it are in its tooltip.
  ElidedLabel* events_label;
  // One tile per camera, in the order of their positions (see settings().camera_ids), also for a
  // camera that did not open or is unplugged; children of the window.
  std::vector<CameraWidget*> camera_widgets;
  // The position of each tile in camera_widgets: its index in the settings' lists.
  std::vector<std::size_t> tile_places;

  // How often the window looks for cameras plugged in while it runs.
  static constexpr int kWatchMs = 2000;
  // One look for cameras plugged in at the device numbers no tile holds, on the station's
  // thread for it (the 2 s timer's tick); whether one was started.
  bool watch_for_cameras() { return station_.watch(); }
  // Whether such a look is under way (its result not taken in yet).
  bool watching() const { return station_.watching(); }

 signals:
  // A search for cameras ended and the grid holds its tiles.
  void cameras_built();
  // The search that the window started with failed in the capture library: the program
  // cannot work, which is a start-up failure.
  void startup_search_failed(const QString& what);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Called on the GUI thread, through the event loop, once the station's search or look for
  // plugged-in cameras has left its result: the station takes it in and tells of it.
  Q_INVOKABLE void _take_camera_news();
  // A camera plugged in while running, opened by the station: an unplugged one back at
  // another number moves its tile there, a new one gets a tile of its own.
  void _camera_arrived(const CameraArrived& arrived);
  // Outside recording, the header counts the tiles ("Found 3 cameras").
  void _show_found();
  // Creates and places the tile of the camera the station opened, keeping the tiles in order.
  CameraWidget* _add_tile(const PlacedCamera& camera);
  // Puts the tiles in the grid in the order of their positions, two to a row.
  void _lay_out_grid();
  std::size_t _place_of(const CameraWidget* tile) const;
  // Keeps the identity of each tile's camera in the settings, before they are saved.
  void _store_ids();
  // Saves the settings with the cameras' identities in them: every save goes through here.
  void _save_settings();
  // Called on the GUI thread, through the event loop, once the station has left news of its
  // files in station_inbox_.
  Q_INVOKABLE void _take_file_news();
  // The repair pass is done: its report goes to the header (the station has handed its
  // unfinished files to the finaliser, to be tried again).
  void _repair_finished(const RepairReport& report);
  // The finaliser tried `path`: a failure is added to the header, a success clears it.
  void _file_finished(const std::string& path, const FinaliseResult& result);
  // The disk keeper removed files or found the margin cannot be kept: the header and the log
  // say so.
  void _purge_done(const PurgeReport& report);
  // Puts header_report_ in the header.
  void _show_repair_state();
  void release_tiles();
  // Lays out the tiles for the station's finished search.
  void _build_tiles(const CamerasFound& found);
  // Keeps the mode chosen on the tile at `slot` in the settings file.
  void _store_mode(std::size_t slot, const QString& mode);
  // Keeps the caption typed with the Edit button of the tile at `slot` in the settings file,
  // as the Settings dialog would.
  void _store_label(std::size_t slot, const QString& text);
  // Sizes the window to show the whole grid, or as much of it as the screen area holds with
  // the header and the control row still on it, and keeps the window inside that area.
  void _fit_to_screen();
  // Between rebuilds, a tile that grows (a status line appears, say) grows the window by as
  // much, within the screen area, so that a grid shown whole stays whole.
  void _follow_grid();
  QRect _screen_area() const;
  QSize _frame_size() const;
  // Puts every tile shown in its cell for `columns` columns; hides the others.
  void _place_tiles(int columns);
  // Sizes the pictures to fill the grid's room (the scroll area's viewport), choosing the
  // columns when the View menu leaves them to the grid; or, with `preferred`, to the size
  // the window first asks room for, in the columns that suit its screen.
  void _fit_tiles(bool preferred = false);
  // The tiles in the grid: all, or the one shown alone.
  std::vector<CameraWidget*> _shown_tiles() const;
  GridChrome _grid_chrome() const;
  // The tile Enter and S act on: the selected one, else the one alone, else the only one.
  CameraWidget* _key_target() const;
  void _move_selection(int across, int down);
  // Escape: the one camera alone goes back to all first, then wall mode ends, then the
  // selection goes.
  void _escape();
  void _add_keys();
  // Shows or hides one of the header's notes; in wall mode, once it ends.
  void _show_in_header(QWidget* label, bool visible);

  int placed_columns_ = 0;
  bool wall_mode_ = false;
  bool maximized_before_wall_ = false;
  QMargins margins_before_wall_;
  int spacing_before_wall_ = 0;
  QLayout* header_row_ = nullptr;
  QLayout* control_row_ = nullptr;
  std::vector<QPointer<QWidget>> hidden_for_wall_;  // the rows' widgets wall mode hid
  QPointer<CameraWidget> alone_;
  QPointer<CameraWidget> selected_;
  QPointer<QWidget> keys_window_;

  // The saved place, brought inside today's screens; at the start, before the window shows.
  void _restore_place();
  // No smaller than the header's texts and the row of buttons need, measured from their size
  // hints, with room for a row of pictures.
  void _set_minimum_size();

  QRect screen_area_;
  bool placed_as_kept_ = false;
  QSize fitted_grid_;  // the grid's wish when the window last sized itself to it

  // While the record button is down: puts the session's changed summary in the header (the
  // build's own text stays until it changes) and, once the session is over, turns the button
  // back to "Start Recording".
  void _update_record_status();

  QString shown_summary_;
  QTimer* clock_timer_;          // runs show_elapsed while the record button is down
  SteadyTime record_started_{};  // when the record button was pressed
  // The free space of the recordings' disk, asked on a thread of its own (a disk may take
  // seconds to answer); the header shows the last answer. GUI thread only, but for the inbox.
  void _ask_free_space();
  Q_INVOKABLE void _take_free_space();
  GuiInbox<std::optional<std::uintmax_t>> space_inbox_{this, "_take_free_space"};
  std::unique_ptr<BackgroundTask<std::optional<std::uintmax_t>>> space_task_;
  bool space_asked_ = false;  // a question is under way
  SteadyTime space_asked_at_{};
  std::optional<std::uintmax_t> free_bytes_;

  // Mends what a crash left in the recordings folder, in the background.
  void _repair_folder();

  AppSettings settings_;
  CaptureFactory factory_;
  std::shared_ptr<const Clock> clock_;
  // The station's news of files (from the repair pass's, the finaliser's and the keeper's
  // threads) wait here, under the inbox's lock; the window takes them in _take_file_news, and
  // drops what is still there when it closes. Declared before the station, which may tell of
  // files while it ends.
  GuiInbox<StationEvent> station_inbox_{this, "_take_file_news"};
  // The search for cameras and the watch for cameras plugged in, the recording session
  // (whose channels the tiles share), the finaliser, the repair pass and the disk keeper.
  // The tiles (and their recorders) are gone before it is.
  Station station_{factory_, clock_};
  // What the events' destinations say, from their own threads, waits here for
  // _take_events_news; declared before the watcher, whose destinations may speak as they end.
  GuiInbox<std::string> events_inbox_{this, "_take_events_news"};
  Q_INVOKABLE void _take_events_news();
  QStringList events_said_;  // the last lines, for events_label's tooltip; GUI thread only
  // The events (notify): one more listener on the station, ticked by events_timer_ on the GUI
  // thread; it goes before the station.
  std::unique_ptr<EventWatcher> events_;
  QTimer* events_timer_ = nullptr;
  // What the header says about files: the last repair pass's counts, and every file not
  // finished so far, from the pass or the finaliser. GUI thread only.
  RepairReport header_report_;
  QPointer<ReviewWindow> review_;

  // The GUI thread's: the next search's tiles start recording, as if the button were pressed.
  bool record_when_found_ = false;
  bool record_until_stopped_ = false;  // the next start records until stopped; then cleared
  QTimer* watch_timer_;
};

}  // namespace orvanta
