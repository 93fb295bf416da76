// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The Settings button's dialog: the captions, the recordings folder, the chunk length and the
// session limit as text fields. It only edits; the main window applies and saves on accept.
// A field left as it was gives back the value it was built from, exactly.

#include <QDialog>

#include "settings_manager/settings_manager.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvanta {

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(const RecordingConfig& current, QWidget* parent);

  // The Browse button: a folder chooser that starts in the working directory.
  void browse_folder();
  // The fields read back as values, with the fallbacks and bounds of each field; a field
  // whose text was not changed gives the value it started from.
  RecordingConfig get_values() const;
  // The disk's margin and the days kept: the window shows the settings' values with
  // show_keep, and reads them back on accept. A field that holds no whole number keeps its
  // value; numbers are brought into their range, 0 being off.
  void show_keep(const KeepSettings& keep);
  KeepSettings keep_values() const;

  QLineEdit* edit_labels;
  QLineEdit* edit_path;
  QLineEdit* edit_chunk;
  QLineEdit* edit_max;
  QLineEdit* edit_keep_free;  // "Keep free on disk (MB)"
  QLineEdit* edit_keep_days;  // "Delete recordings older than (days)"
  // "Record continuously": the window sets it from the settings and keeps it on accept.
  QCheckBox* check_continuous;
  // "Burn date and time into the picture": the window sets it from the settings and keeps it
  // on accept.
  QCheckBox* check_timestamp;
  // "Start Orvanta when I log in": shown where the system has autostart entries; the window
  // sets it from the entry and writes or removes the entry on accept.
  QCheckBox* check_autostart;
  QPushButton* btn_browse;
  QPushButton* btn_ok;
  QPushButton* btn_cancel;
  // Under the fields: the ranges the numbers are brought into.
  QLabel* hint;

 private:
  const RecordingConfig current_;
  KeepSettings keep_;
};

}  // namespace orvanta
