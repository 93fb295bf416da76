// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The Settings button's dialog: the captions, the recordings folder, the chunk length, the
// session limit and the disk keeper's limits as text fields, and the check boxes. It edits a
// copy of the settings; the main window applies and saves it on accept. A field left as it
// was gives back the value it was built from, exactly.

#include <QDialog>

#include <string>
#include <vector>

#include "settings_manager/app_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace orvanta {

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // `at_login`: whether the program starts at login now (the autostart entry).
  SettingsDialog(const AppSettings& current, QWidget* parent, bool at_login = false);

  // The Browse button: a folder chooser that starts in the working directory.
  void browse_folder();
  // The settings it was built from, with what the fields and check boxes say now.
  AppSettings values() const;
  // Whether "Start Orvanta when I log in" is checked.
  bool start_at_login() const;
  // The four text fields read back as values, with the fallbacks and bounds of each field;
  // a field whose text was not changed gives the value it started from. A folder typed
  // without its full path is taken where the settings file's folders are (recordings_folder).
  RecordingConfig get_values() const;
  // The disk's margin and the days kept. A field that holds no whole number keeps its value;
  // numbers are brought into their range, 0 being off.
  KeepSettings keep_values() const;

  QLineEdit* edit_labels;
  QLineEdit* edit_path;
  QLineEdit* edit_chunk;
  QLineEdit* edit_max;
  QLineEdit* edit_keep_free;    // "Keep free on disk (MB)"
  QLineEdit* edit_keep_days;    // "Delete recordings older than (days)"
  QCheckBox* check_continuous;  // "Record continuously"
  QCheckBox* check_together;    // "Start every camera together"
  QCheckBox* check_timestamp;   // "Burn date and time into the picture"
  // "Start Orvanta when I log in": shown where the system has autostart entries; the window
  // writes or removes the entry on accept.
  QCheckBox* check_autostart;
  // "Video codec": MPEG-4, H.264 or the camera's own stream, with what the chosen one costs
  // in `codec_cost` below it.
  QComboBox* combo_codec;
  QLabel* codec_cost;
  // Two pages: "Recording" (the fields above) and "Events".
  QTabWidget* tabs;
  // The Events page. A URL that holds a password shows it as "***"; left so (or edited with
  // the "***" left in place) the password stays the one the file holds.
  QLineEdit* edit_station;  // "station_name": empty for the host name, shown greyed
  QLineEdit* edit_quiet;    // "event_quiet_seconds"
  QLineEdit* edit_command;  // "event_command", its words as a shell would quote them
  QLineEdit* edit_webhook;  // "event_webhook"
  QCheckBox* check_webhook_snapshots;
  QLineEdit* edit_mqtt;     // "mqtt_url"
  QLineEdit* edit_mqtt_ca;  // "mqtt_ca_file"
  // "desktop_<kind>" for each kind of DESKTOP_KINDS, in its order.
  std::vector<QCheckBox*> desktop_checks;
  // The kinds the desktop may show, in the page's order.
  static const std::vector<std::string>& desktop_kinds();
  // The Events page read back: a field left as it was gives the value it was built from.
  EventSettings event_values() const;
  QPushButton* btn_browse;
  QPushButton* btn_ok;
  QPushButton* btn_cancel;
  // Under the fields: the ranges the numbers are brought into.
  QLabel* hint;
  // Under the hint: "Settings file: {full path}".
  QLabel* file_label;

 private:
  QWidget* _events_page(const EventSettings& events);

  const AppSettings current_;
};

}  // namespace orvanta
