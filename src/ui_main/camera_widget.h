#pragma once
// One camera's panel in the grid: caption row with its buttons, the live picture and a
// status line. It owns the camera's capture thread while open, the 30 ms frame pump, the
// enlarged view and, while recording, the recorder that its frames go to.
//
// The pumps never wait for the device: each tick takes the newest frame the capture thread
// has (or finds nothing new, or a failed device). Everything the status line and the
// Disable/Enable button say is written by one function from the tile's state.

#include <memory>
#include <string>

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <opencv2/core/mat.hpp>

#include "camera_manager/capture.h"
#include "camera_manager/frame_slot.h"
#include "recorder/clock.h"
#include "recorder/recorder.h"
#include "ui_main/elided_label.h"
#include "ui_main/tile_status.h"

class QLabel;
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
  // throws), waits for the outcome and starts the frame pump. False when it does not open.
  bool open();
  // Stops the frame pump and the capture thread, which releases the device; the tile stays.
  // The name hides QWidget::close(), which this tile never needs: it is not a window.
  void close();
  // One tick of the frame pump: shows and records the newest frame, if there is one.
  void grab_frame();
  // The Disable/Enable button: checked means disabled.
  void toggle_camera(bool checked);
  // The Edit button: asks for a new caption.
  void edit_label();
  // Sets the caption shown above the picture and burned into the frames from now on.
  void set_label(const QString& text);

  // The enlarged view: the "⛶" button opens and closes it.
  void toggle_fullscreen();
  // One tick of the enlarged view's pump (and its resize handling).
  void _update_full();

  // Recording: frames from both pumps go to the recorder between these two calls, or until
  // the session limit ends the session. `on_finished` is told of each chunk file finished
  // cleanly (on the encoder's thread).
  void start_recording(const std::string& save_dir, int chunk_minutes, int max_minutes,
                       ChunkFinished on_finished = nullptr);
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
  // Whether the capture thread holds a frame that no pump has taken yet.
  bool frame_waiting() const;

 signals:
  // Anything the tile shows about itself changed: status line, button, recording.
  void state_changed();
  // Recording on this tile stopped working; `reason` is what the status line says.
  void recording_failed(const QString& reason);

 private:
  void _set_camera_status(CameraStatus status);
  // A device that delivers again is no longer failing, whatever it said before.
  void _frames_flow();
  // Reads the recorder's error, dropped frames and limit, and shows them when they changed.
  void _check_recorder();
  // Writes the status line and the toggle button from the state; says so when it changed.
  void _show_state();
  void _hand_to_recorder(const cv::Mat& frame, SteadyTime captured_at);
  void _show_full(const cv::Mat& frame);
  void _close_full_window();

  const int cam_index_;
  QString label_text_;
  CaptureFactory factory_;
  std::shared_ptr<const Clock> clock_;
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
  std::unique_ptr<CameraRecorder> recorder_;
  CameraStatus camera_status_ = CameraStatus::Quiet;
  QString folder_error_;              // the last start could not create its folder
  QString record_error_;              // the recorder's error as last seen, "" while it works
  std::uint64_t record_dropped_ = 0;  // frames the recorder dropped, as last seen

  ElidedLabel* label_;  // the caption: elided to the tile's width, whole in its tooltip
  QLabel* video_;
  QPushButton* btn_full_;
  QPushButton* btn_edit_;
  QPushButton* btn_toggle_;
  ElidedLabel* debug_;  // the status line: as wide as the tile allows, whole in its tooltip

  QPointer<ResizableFullScreenDialog> full_win_;
  QPointer<QLabel> full_label_;
  QTimer* full_timer_;
  cv::Mat full_frame_;  // the enlarged view's last frame, shown again when it is resized
  QSize full_shown_size_;
};

}  // namespace orvanta
