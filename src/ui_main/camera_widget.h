#pragma once
// One camera's panel in the grid: caption row with its buttons, the live picture and a
// status line. It owns the camera's capture thread while open, the 30 ms display pump, the
// enlarged view and, while recording, the recorder that its frames go to.
//
// Each frame has one road: the capture thread burns the caption in, hands the frame to the
// recorder and leaves it for the display (FrameRoute says how; the tile sets it). The window
// only shows: each tick takes the newest frame once, without waiting, and shows it in the
// tile and in the enlarged view. Everything the status line and the Disable/Enable button say
// is written by one function from the tile's state.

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
#include "camera_manager/frame_route.h"
#include "camera_manager/frame_slot.h"
#include "platform/clock.h"
#include "recorder/recorder.h"
#include "ui_main/elided_label.h"
#include "ui_main/tile_status.h"

class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace orvanta {

class CaptureThread;
class ResizableFullScreenDialog;

class CameraWidget : public QWidget {
  Q_OBJECT

 public:
  // What the tile's recording amounts to, for the window's header. Ended: the session limit
  // ended the last session, and the tile records no more until the next start.
  enum class RecordState { Off, Recording, Failed, Ended };

  CameraWidget(int cam_index, const QString& label_text, CaptureFactory factory,
               std::shared_ptr<const Clock> clock, QWidget* parent = nullptr);
  ~CameraWidget() override;

  // Opens the device on its capture thread (preferred backend, the library's default if that
  // throws), waits for the outcome and starts the display pump. False when it does not open:
  // the status line says "Failed to open camera" and the thread tries the device again now
  // and then, as it does a camera lost while running, until the tile is closed.
  bool open();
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

  // The enlarged view: the "⛶" button opens and closes it.
  void toggle_fullscreen();
  // Redraws the enlarged view's last frame at the view's current size (its resize handling).
  void _update_full();

  // Recording: every frame the capture thread reads goes to the recorder between these two
  // calls, or until the session limit ends the session. `on_finished` is told of each chunk
  // file finished cleanly (on the encoder's thread).
  void start_recording(const std::string& save_dir, int chunk_minutes, int max_minutes,
                       ChunkFinished on_finished = nullptr);
  // Ends the recording session at this moment, without waiting for the recorder to finish
  // its file; stop_recording() then waits. Stopping many tiles, end every session first so
  // that every camera's file ends at the same moment.
  void end_recording_session();
  void stop_recording();

  int cam_index() const { return cam_index_; }
  QString label_text() const { return label_text_; }
  // Whether the device opened and the tile has not been closed since.
  bool is_open() const;
  bool is_recording() const { return recording_; }
  RecordState record_state() const;
  bool in_fullscreen() const { return in_fullscreen_; }
  // The recorder of the current or last session; null before the first one.
  CameraRecorder* recorder() const { return recorder_.get(); }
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

 private:
  // open() without a word on the status line: the caller says what happened.
  bool _open_stream();
  void _set_camera_status(CameraStatus status);
  // A device that delivers again is no longer failing, whatever it said before; nor is it
  // waiting, and the bandwidth fallback has been said long enough.
  void _frames_flow();
  // Takes in what the capture thread found out about the camera, when it changed.
  void _check_camera_info();
  void _fill_mode_menu();
  void _show_mode();
  // Reads the recorder's error, dropped frames and limit, and shows them when they changed.
  void _check_recorder();
  // Writes the status line and the toggle button from the state; says so when it changed.
  void _show_state();
  void _show_full(const cv::Mat& frame);
  // Whether the picture is on screen: a tile scrolled out of the grid's view or in a
  // minimised window skips the work of showing.
  bool _picture_in_view() const;
  void _close_full_window();

  const int cam_index_;
  QString label_text_;
  CaptureFactory factory_;
  std::shared_ptr<const Clock> clock_;
  // Shared with the capture thread: caption, recorder, uncaptioned copies for the enlarged view.
  const std::shared_ptr<FrameRoute> route_;
  std::unique_ptr<CaptureThread> stream_;
  QTimer* timer_;
  // Asks the recorder while recording, also while the camera is disabled and its pump stands:
  // a silent camera's session ends at its limit too.
  QTimer* record_timer_;
  bool in_fullscreen_ = false;
  bool disabled_ = false;
  bool recording_ = false;
  bool limit_ended_ = false;  // the session limit ended the last session
  int session_limit_ = 0;     // the last session's limit in minutes
  // Shared with the capture thread while recording (through route_): whichever lets go last
  // destroys it, never while the other still calls it.
  std::shared_ptr<CameraRecorder> recorder_;
  CameraStatus camera_status_ = CameraStatus::Quiet;
  QString folder_error_;              // the last start could not create its folder
  QString record_error_;              // the recorder's error as last seen, "" while it works
  std::uint64_t record_dropped_ = 0;  // frames the recorder dropped, as last seen

  ElidedLabel* label_;  // the caption: elided to the tile's width, whole in its tooltip
  QLabel* video_;
  QPushButton* btn_full_;
  QPushButton* btn_edit_;
  QPushButton* btn_toggle_;
  ElidedLabel* debug_;     // the status line: as wide as the tile allows, whole in its tooltip
  QPushButton* btn_mode_;  // the mode the camera is in; its menu offers the others
  QMenu* mode_menu_;

  QString device_name_;
  std::optional<CameraMode> wanted_mode_;
  CameraInfo shown_info_;  // from the capture thread, as last taken in
  unsigned shown_info_serial_ = 0;
  SteadyTime switched_at_{};  // when the bandwidth fallback was last said

  QPointer<ResizableFullScreenDialog> full_win_;
  QPointer<QLabel> full_label_;
  cv::Mat full_frame_;  // the enlarged view's last frame, uncaptioned, drawn again on a resize
  QSize full_shown_size_;
};

}  // namespace orvanta
