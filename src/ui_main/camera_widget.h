// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One camera's panel in the grid: the live picture, with its caption, status line, REC mark
// and the camera-unplugged notice drawn over it, and a bar of its buttons over the picture's
// top edge while the pointer is on the tile or the tile is selected (the right-click menu
// offers the same). It shows its camera's channel (capture thread, route and recorder, shared
// with the recording session) and sends it the user's clicks; it owns the 30 ms display pump
// and the enlarged view.
//
// Each frame has one road: the capture thread burns the caption in, hands the frame to its
// sinks (the recorder among them) and leaves it for the display. The window only shows: each
// tick takes the newest frame once, without waiting, and shows it in the tile and in the
// enlarged view. Everything the status line and the Disable/Enable button say is written by
// one function from the tile's state.

#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <opencv2/core/mat.hpp>

#include "camera_manager/camera_mode.h"
#include "camera_manager/capture.h"
#include "camera_manager/capture_thread.h"
#include "platform/clock.h"
#include "recorder/recorder.h"
#include "session/camera_channel.h"
#include "snapshots/snapshots.h"
#include "ui_common/gui_inbox.h"
#include "ui_main/elided_label.h"
#include "ui_main/tile_status.h"

class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;

namespace orvanta {

class ControlsWindow;
class ResizableFullScreenDialog;

class CameraWidget : public QWidget {
  Q_OBJECT

 public:
  using RecordState = orvanta::RecordState;

  // The tile of `channel`'s camera, which the recording session shares.
  CameraWidget(std::shared_ptr<CameraChannel> channel, const QString& label_text,
               QWidget* parent = nullptr);
  // A tile with a channel of its own.
  CameraWidget(int cam_index, const QString& label_text, CaptureFactory factory,
               std::shared_ptr<const Clock> clock, QWidget* parent = nullptr);
  ~CameraWidget() override;

  // Opens the device on its capture thread (preferred backend, the library's default if that
  // throws), waits for the outcome and starts the display pump. False when it does not open:
  // the status line says "Failed to open camera" and the thread tries the device again now
  // and then, as it does a camera lost while running, until the tile is closed.
  bool open();
  // What open() does after the device's open, for a channel someone else opened (the
  // station): `opened` says whether the device opened. Starts the display pump either way.
  bool show_open(bool opened);
  // Stops the display pump and the capture thread, which releases the device; the tile stays.
  // The name hides QWidget::close(), which this tile never needs: it is not a window.
  void close();
  // One tick of the display pump: shows the newest frame, if there is one, in the tile and in
  // the enlarged view; reads the recorder's news.
  void grab_frame();
  // The Disable/Enable button: checked means disabled.
  void toggle_camera(bool checked);
  // The Edit button: asks for a new caption, shows it and says so (label_edited).
  void edit_label();
  // Sets the caption shown above the picture and burned into the frames from now on.
  void set_label(const QString& text);

  // The device's own name, for the tooltips and the mode menu (until the device says).
  void set_device_name(const QString& name);
  // The mode the next open asks for; nullopt for the device's default.
  void set_wanted_mode(std::optional<CameraMode> mode) { wanted_mode_ = std::move(mode); }
  std::optional<CameraMode> wanted_mode() const { return wanted_mode_; }
  // The mode menu: reopens the camera in `mode` (nullopt: its default) on its capture thread.
  void choose_mode(std::optional<CameraMode> mode);
  // The mode the camera is in, as its capture thread last said; invalid while unknown.
  CameraMode current_mode() const { return shown_info_.mode; }

  // The picture's size in the grid (the window decides it); 480 x 360 until then.
  void set_picture_size(const QSize& size);
  QSize picture_size() const;
  // The picture on show, as the capture thread delivered it (smaller than the camera sends
  // it while the tile shows it smaller); empty before the first.
  const cv::Mat& shown_picture() const { return shown_image_; }
  // Width over height of the camera's pictures; 4:3 until the camera says its size.
  double picture_aspect() const;
  // What the tile adds around its picture (nothing: the rest is drawn over it).
  QSize chrome() const;
  // The narrowest picture that leaves the button bar's buttons their room.
  int narrowest_picture() const;

  // The selected tile shows its button bar and a frame in the accent colour; the window's
  // keys (Enter, S) act on it.
  void set_selected(bool selected);
  bool selected() const { return selected_; }
  // Whether the button bar is over the picture: the pointer is on the tile, or it is selected.
  bool controls_shown() const;
  // The right-click menu, filled for the tile's state now: the mode menu, Edit, Enlarge,
  // Disable or Enable, the snapshot and Controls….
  QMenu* context_menu();
  // The camera's control values (by name) for every open; set before open().
  void set_controls(ControlValues values) { channel_->set_controls(std::move(values)); }
  // "Controls…" in the mode menu: the camera's Controls window (one at a time).
  void open_controls();
  // The open Controls window, or null.
  ControlsWindow* controls_window() const;

  // The snapshot button: saves the picture on show, captioned as it is recorded and at the
  // camera's own size, as PNG in the snapshot folder, off the GUI thread; the status line says
  // where it went, or why not (snapshot_finished).
  void save_snapshot();
  // Where snapshots go ("snapshots" until told): beside the recordings folder
  // (snapshot_folder).
  void set_snapshot_folder(const std::string& folder) { snapshot_folder_ = folder; }
  // How long a snapshot waits for a whole picture when the tile shows one decoded smaller.
  static constexpr int SNAPSHOT_WAIT_MS = 2000;
  // How long the status line tells of a snapshot.
  static constexpr int SNAPSHOT_NOTE_MS = 6000;

  // The enlarged view: the "⛶" button opens and closes it.
  void toggle_fullscreen();
  // Redraws the enlarged view's last frame at the view's current size (its resize handling).
  void _update_full();

  // Shows what the channel's recording says now, after the session started or stopped it,
  // and keeps looking while it records.
  void show_recording();
  // How long the recording has run ("00:12:31"), for the mark over the picture's corner
  // while the camera records; empty before the first reading.
  void show_elapsed(const QString& elapsed);

  int cam_index() const { return channel_->cam_index(); }
  CameraChannel& channel() const { return *channel_; }
  QString label_text() const { return label_text_; }
  // Whether the device opened and the tile has not been closed since.
  bool is_open() const;
  bool is_recording() const { return channel_->is_recording(); }
  RecordState record_state() const { return channel_->record_state(); }
  bool in_fullscreen() const { return in_fullscreen_; }
  // The recorder of the current or last session; null before the first one.
  CameraRecorder* recorder() const { return channel_->recorder(); }
  // The open enlarged window, or null.
  ResizableFullScreenDialog* full_window() const;
  // Whether the capture thread holds a frame that the display has not taken yet.
  bool frame_waiting() const;

 signals:
  // Anything the tile shows about itself changed: status line, button, recording.
  void state_changed();
  // Recording on this tile stopped working; `reason` is what the status line says.
  void recording_failed(const QString& reason);
  // The user chose a mode in the menu: its settings text ("1280x720@30 MJPG"), or an empty
  // text for the device's default.
  void mode_chosen(const QString& mode);
  // The user gave the tile a new caption with Edit.
  void label_edited(const QString& text);
  // The camera's pictures changed their width over height (a new mode, say).
  void aspect_changed();
  // The user set one of the camera's controls in its Controls window.
  void control_set(const QString& name, int value);
  // The user reset these controls to their defaults.
  void controls_reset(const QStringList& names);
  // A snapshot was saved, or failed: what the status line says of it.
  void snapshot_finished(const QString& text);
  // The user clicked the tile (it asks to be selected) or double-clicked its picture (it asks
  // to be shown alone in the window).
  void clicked();
  void double_clicked();

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Called through the event loop once the snapshot thread has saved (or not).
  Q_INVOKABLE void _snapshot_saved();
  // open() without a word on the status line: the caller says what happened.
  bool _open_stream();
  // The pump started and the camera's info taken in after the device's open.
  void _stream_opened(bool opened);
  void _set_camera_status(CameraStatus status);
  // A device that delivers again is no longer failing, whatever it said before; nor is it
  // waiting, and the bandwidth fallback has been said long enough.
  void _frames_flow();
  // Takes in what the capture thread found out about the camera, when it changed.
  void _check_camera_info();
  void _fill_mode_menu();
  void _show_mode();
  // Takes in the recorder's error, dropped frames and limit, and shows them when they changed.
  void _check_recorder();
  // Shows the channel's recording as it is now; tells of a failure not told before.
  void _recording_changed();
  // Writes the status line and the toggle button from the state; says so when it changed.
  void _show_state();
  // The mark over the picture while recording: "REC" and the time, or the failure's sign, or
  // that the recording waits for the camera.
  void _show_rec_mark();
  // Over the whole picture while the camera is unplugged: the last picture, dimmed, says so.
  void _show_gone_mark();
  void _show_full(const cv::Mat& frame);
  // Puts the caption, the status line and the button bar in their places over the picture.
  void _place_overlays();
  void _show_bar();
  // The bar's width but for the mode button; what the mode button adds to its text.
  int _bar_without_mode() const;
  int _mode_button_padding() const;
  // The mode button's text, shortened to the bar's room.
  void _fit_mode_text();
  // Whether the picture is on screen: a tile scrolled out of the grid's view or in a
  // minimised window skips the work of showing.
  bool _picture_in_view() const;
  // Tells the capture thread how large the picture is shown, if at all (`in_view`:
  // _picture_in_view, asked once per tick).
  void _tell_shown_size(bool in_view);
  // Whether `image` is the camera's whole picture, not one decoded smaller for the tile.
  bool _whole(const cv::Mat& image) const;
  // Saves the picture on show as a snapshot, off the GUI thread.
  void _save_shown();
  void _close_full_window();

  // The camera's capture, route and recorder; shared with the recording session.
  const std::shared_ptr<CameraChannel> channel_;
  QString label_text_;
  std::shared_ptr<const Clock> clock_;
  QTimer* timer_;
  QTimer* record_timer_;  // asks the recorder while recording
  bool in_fullscreen_ = false;
  bool disabled_ = false;
  CameraStatus camera_status_ = CameraStatus::Quiet;
  RecordStatus shown_record_;  // the channel's recording as last shown
  std::string said_error_;     // the recording failure last told through recording_failed

  ElidedLabel* label_;  // the caption: elided to the tile's width, whole in its tooltip
  QLabel* video_;
  QWidget* bar_;         // the buttons, over the picture's top edge
  QLabel* select_mark_;  // the selected tile's frame, over the picture's edges
  QMenu* tile_menu_;     // the right-click menu
  bool selected_ = false;
  bool hovered_ = false;
  QString mode_text_;  // the mode button's whole text
  QLabel* rec_mark_;   // over the picture's corner, never in the frames
  QLabel* gone_mark_;  // over the whole picture, never in the frames
  QString elapsed_;
  QPushButton* btn_full_;
  QPushButton* btn_edit_;
  QPushButton* btn_toggle_;
  ElidedLabel* debug_;     // the status line: as wide as the tile allows, whole in its tooltip
  QPushButton* btn_mode_;  // the mode the camera is in; its menu offers the others
  QPointer<ControlsWindow> controls_win_;
  QMenu* mode_menu_;

  QString device_name_;
  std::optional<CameraMode> wanted_mode_;
  CameraInfo shown_info_;          // from the capture thread, as last taken in
  PictureNeed shown_need_;         // what the route was last told the tile shows
  bool snapshot_pending_ = false;  // a snapshot waits for the next whole picture
  SteadyTime snapshot_due_{};      // until then
  unsigned shown_info_serial_ = 0;
  SteadyTime switched_at_{};  // when the bandwidth fallback was last said
  QString unplugged_at_;      // the time of day the camera was found unplugged

  QPointer<ResizableFullScreenDialog> full_win_;
  QPointer<QLabel> full_label_;
  cv::Mat full_frame_;  // the enlarged view's last frame, uncaptioned, drawn again on a resize
  QSize full_shown_size_;

  QToolButton* btn_snapshot_;
  cv::Mat shown_image_;    // the frame on show, as recorded (nobody writes into it)
  SteadyTime shown_at_{};  // when it was captured
  std::string snapshot_folder_ = "snapshots";
  QString snapshot_note_;  // what the status line says of the last snapshot, for a while
  QTimer* note_timer_;
  // The snapshot thread touches nothing of the tile but snapshot_inbox_ (under its lock); the
  // writer, declared after it, is joined first.
  GuiInbox<SnapshotResult> snapshot_inbox_{this, "_snapshot_saved"};
  std::unique_ptr<SnapshotWriter> snapshots_;
};

}  // namespace orvanta
