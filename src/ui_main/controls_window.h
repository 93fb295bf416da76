// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A camera's Controls window: what the camera offers, grouped as its driver groups them,
// automatic modes first; integers as sliders, switches as check boxes, menus as lists, each
// with its default in its tooltip, "Reset" for all and "Close". It only shows what the camera read
// back and says what the user changed: the tile sends the values to the camera's capture
// thread and keeps them in the settings.

#include <map>
#include <string>
#include <vector>

#include <QDialog>

#include "camera_manager/camera_controls.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvanta {

class ControlsWindow : public QDialog {
  Q_OBJECT

 public:
  ControlsWindow(const QString& title, QWidget* parent);

  // Shows the controls as the camera read them back; a value that did not take says what
  // the camera kept. Built anew only when the camera offers other controls; otherwise the
  // values follow, without a signal.
  void show_controls(const std::vector<CameraControl>& controls, const ControlValues& refused);

  // "Reset" takes a deliberate click: Enter never reaches it, it goes to "Close".
  QPushButton* btn_reset;
  QPushButton* btn_close;

 signals:
  // The user set a control (its name, control_key) to `value`.
  void control_changed(const QString& name, int value);
  // "Reset": every control back to its default.
  void reset_requested();

 private:
  void _build(const std::vector<CameraControl>& controls);

  struct Row {
    QWidget* editor = nullptr;
    QLabel* value = nullptr;  // a slider's number
    QLabel* note = nullptr;   // "automatic", or what the camera kept
  };
  std::vector<std::string> names_;  // what the rows were built for
  std::map<std::string, Row> rows_;
  QWidget* body_ = nullptr;
  QVBoxLayout* layout_;
  QLabel* frame_rate_note_;
};

}  // namespace orvanta
