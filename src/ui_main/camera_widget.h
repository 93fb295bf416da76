#pragma once
// One camera's panel in the grid: caption row with its buttons, the live picture and a
// status line. It owns the device while open, the 30 ms frame pump, the enlarged view and,
// while recording, the recorder that its frames go to.

#include <memory>
#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <opencv2/core/mat.hpp>

#include "camera_manager/capture.h"
#include "recorder/clock.h"
#include "recorder/recorder.h"
#include "ui_main/elided_label.h"

class QLabel;
class QPushButton;
class QTimer;

namespace orvanta {

class ResizableFullScreenDialog;

class CameraWidget : public QWidget {
  Q_OBJECT

 public:
  CameraWidget(int cam_index, const QString& label_text, CaptureFactory factory,
               std::shared_ptr<const Clock> clock, QWidget* parent = nullptr);
  ~CameraWidget() override;

  // Opens the device (preferred backend, the library's default if that throws) and starts
  // the frame pump. False when the device does not open.
  bool open();
  // Stops the frame pump and releases the device; the tile stays where it is.
  void close();
  // One tick of the frame pump.
  void grab_frame();
  // The Disable/Enable button: checked means disabled.
  void toggle_camera(bool checked);
  // The Edit button: asks for a new caption.
  void edit_label();
  // Sets the caption shown above the picture and burned into the frames from now on.
  void set_label(const QString& text);

  // The enlarged view: the "⛶" button opens and closes it.
  void toggle_fullscreen();
  void _update_full();

  // Recording: frames from both pumps go to the recorder between these two calls.
  void start_recording(const std::string& save_dir, int chunk_minutes, int max_minutes);
  void stop_recording();

  const int cam_index;
  QString label_text;
  std::unique_ptr<Capture> cap;
  QTimer* timer;
  bool in_fullscreen = false;
  bool recording = false;
  std::unique_ptr<CameraRecorder> recorder;

  // The caption above the picture: elided to the tile's width, whole in its tooltip.
  ElidedLabel* label;
  QLabel* video;
  QPushButton* btn_full;
  QPushButton* btn_edit;
  QPushButton* btn_toggle;
  QLabel* debug;

  QPointer<ResizableFullScreenDialog> full_win;
  QPointer<QLabel> full_label;
  QTimer* full_timer;

 private:
  void hand_to_recorder(const cv::Mat& frame);
  void close_full_window();

  CaptureFactory factory_;
  std::shared_ptr<const Clock> clock_;
  std::string shown_record_error_;
  // Reused from tick to tick so that the frame path allocates nothing in the steady state.
  cv::Mat frame_, rgb_, full_frame_, full_rgb_;
};

}  // namespace orvanta
