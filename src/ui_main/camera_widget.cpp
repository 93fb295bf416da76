#include "ui_main/camera_widget.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "camera_manager/caption.h"
#include "theme/theme.h"
#include "ui_main/elided_label.h"
#include "ui_main/frame_view.h"
#include "ui_main/resizable_fullscreen_dialog.h"

namespace orvanta {

namespace {
constexpr int kPumpMs = 30;
}

CameraWidget::CameraWidget(int cam_index, const QString& label_text, CaptureFactory factory,
                           std::shared_ptr<const Clock> clock, QWidget* parent)
    : QWidget(parent),
      cam_index(cam_index),
      label_text(label_text),
      timer(new QTimer(this)),
      label(new ElidedLabel(label_text, this)),
      video(new QLabel(this)),
      btn_full(new QPushButton(QString::fromUtf8("\u26F6"), this)),
      btn_edit(new QPushButton("Edit", this)),
      btn_toggle(new QPushButton("Disable", this)),
      debug(new QLabel(this)),
      full_timer(new QTimer(this)),
      factory_(std::move(factory)),
      clock_(std::move(clock)) {
  label->setObjectName("label");
  label->setStyleSheet(QString("color: %1; font-family: %2; font-size: %3px;")
                           .arg(FOREGROUND, label_font_family())
                           .arg(BASE_FONT_SIZE + 2));
  video->setFixedSize(480, 360);
  video->setStyleSheet("background: black;");
  btn_full->setFixedWidth(34);
  btn_edit->setFixedWidth(44);
  btn_toggle->setFixedWidth(70);
  btn_toggle->setCheckable(true);
  debug->setStyleSheet(QString("color:%1; font-size:8pt;").arg(FOREGROUND));

  auto* top = new QHBoxLayout;
  top->addWidget(label);
  top->addStretch();
  top->addWidget(btn_edit);
  top->addWidget(btn_full);
  top->addWidget(btn_toggle);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  column->addWidget(video);
  column->addWidget(debug);

  connect(timer, &QTimer::timeout, this, &CameraWidget::grab_frame);
  connect(full_timer, &QTimer::timeout, this, &CameraWidget::_update_full);
  connect(btn_toggle, &QPushButton::clicked, this, &CameraWidget::toggle_camera);
  connect(btn_edit, &QPushButton::clicked, this, &CameraWidget::edit_label);
  connect(btn_full, &QPushButton::clicked, this, &CameraWidget::toggle_fullscreen);
}

CameraWidget::~CameraWidget() {
  // The enlarged window reads through this tile: it goes first, while the tile is whole.
  close_full_window();
  close();
  // The recorder member finishes its file as it is destroyed.
}

bool CameraWidget::open() {
  try {
    cap = factory_(cam_index, CaptureBackend::Preferred);
  } catch (...) {
    try {
      cap = factory_(cam_index, CaptureBackend::LibraryDefault);
    } catch (...) {
      // Neither backend could even be asked: to the user, a camera that does not open.
      cap.reset();
    }
  }
  if (!cap || !cap->isOpened()) return false;
  timer->start(kPumpMs);
  return true;
}

void CameraWidget::close() {
  timer->stop();
  if (cap) {
    try {
      cap->release();
    } catch (...) {
      // A device that will not let go must not stop the program.
    }
    cap.reset();
  }
}

void CameraWidget::grab_frame() {
  if (!cap || !cap->isOpened()) {
    debug->setText("No feed");
    return;
  }
  if (!cap->read(frame_) || frame_.type() != CV_8UC3 || frame_.empty()) {
    debug->setText("Frame grab failed");
    return;
  }
  overlay_text(frame_, caption_text(label_text.toStdString(), frame_.cols, frame_.rows, cap->fps()),
               8, 18);
  show_frame(video, frame_, rgb_);
  hand_to_recorder(frame_);
}

void CameraWidget::toggle_camera(bool checked) {
  if (checked) {
    btn_toggle->setText("Enable");
    close();
    video->clear();
    debug->setText("Camera disabled");
  } else {
    btn_toggle->setText("Disable");
    debug->setText(open() ? "Camera enabled" : "Failed to open camera");
  }
}

void CameraWidget::edit_label() {
  bool ok = false;
  const QString text = QInputDialog::getText(this, "Edit Camera Label", "Label:", QLineEdit::Normal,
                                             label_text, &ok);
  if (ok && !text.isEmpty()) set_label(text);
}

void CameraWidget::set_label(const QString& text) {
  label_text = text;
  label->setText(text);
}

void CameraWidget::toggle_fullscreen() {
  if (in_fullscreen) {
    close_full_window();
    return;
  }
  full_win = new ResizableFullScreenDialog(
      label_text, [this] { _update_full(); }, this);
  full_label = full_win->full_label;
  connect(full_win, &QDialog::finished, this, [this] { close_full_window(); });
  in_fullscreen = true;
  full_win->show();
  full_timer->start(kPumpMs);
}

void CameraWidget::close_full_window() {
  full_timer->stop();
  in_fullscreen = false;
  full_label = nullptr;
  if (ResizableFullScreenDialog* win = full_win) {
    full_win = nullptr;
    win->disconnect(this);
    win->update_func = nullptr;
    win->close();
    win->deleteLater();
  }
}

void CameraWidget::_update_full() {
  if (!cap || !full_label) return;
  if (!cap->read(full_frame_) || full_frame_.type() != CV_8UC3 || full_frame_.empty()) return;
  show_frame(full_label, full_frame_, full_rgb_);
  hand_to_recorder(full_frame_);
}

void CameraWidget::start_recording(const std::string& save_dir, int chunk_minutes,
                                   int max_minutes) {
  if (recording) return;
  try {
    recorder = std::make_unique<CameraRecorder>(save_dir, cam_index, chunk_minutes, max_minutes,
                                                "mp4v", 20.0, clock_);
  } catch (const std::exception&) {
    recorder.reset();
    debug->setText(QString("Cannot record: folder \"%1\" could not be created")
                       .arg(QString::fromStdString(save_dir)));
    return;
  }
  shown_record_error_.clear();
  recorder->start();
  recording = true;
}

void CameraWidget::stop_recording() {
  if (!recording) return;
  if (recorder) recorder->stop();
  recording = false;
}

void CameraWidget::hand_to_recorder(const cv::Mat& frame) {
  if (!recording || !recorder) return;
  recorder->write_frame(frame);
  // Files are written on the recorder's own thread: its failures, its recovery and the frames
  // it had to drop show here, at the next frame. A refused frame past the session limit is
  // normal and says nothing.
  const std::string error = recorder->error();
  const std::uint64_t dropped = recorder->dropped_frames();
  std::string status;
  if (!error.empty())
    status = "Recording failed: " + error;
  else if (dropped > 0)
    status = "Recording: " + std::to_string(dropped) + " frames dropped";
  if (status == shown_record_error_) return;
  shown_record_error_ = status;
  debug->setText(QString::fromStdString(status));
}

}  // namespace orvanta
