// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/settings_dialog.h"

#include "settings_manager/autostart.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "chunk_files/chunk_names.h"
#include "notify/command_sink.h"
#include "notify/notice_sinks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orvanta {

namespace {

// The command's words as one line that split_command reads back as the same words.
std::string join_command(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv) {
    if (!line.empty()) line += ' ';
    if (!word.empty() && word.find_first_of(" \t'\"\\") == std::string::npos) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

// Where the password of a URL (scheme://user:password@host...) begins and ends, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> password_place(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  const std::size_t start = scheme + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) return std::nullopt;
  const std::size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return std::nullopt;
  return std::make_pair(colon + 1, at);
}

// The URL typed in a field that showed `original` masked: the "***" left in it stands for the
// original's password, which never leaves the file.
std::string unmasked(const std::string& typed, const std::string& original) {
  const auto in_typed = password_place(typed);
  const auto in_original = password_place(original);
  if (!in_typed || !in_original) return typed;
  if (typed.substr(in_typed->first, in_typed->second - in_typed->first) != "***") return typed;
  return typed.substr(0, in_typed->first) +
         original.substr(in_original->first, in_original->second - in_original->first) +
         typed.substr(in_typed->second);
}

}  // namespace

const std::vector<std::string>& SettingsDialog::desktop_kinds() {
  static const std::vector<std::string> kinds = {
      "camera_lost",      "camera_back",        "activity_start",  "activity_end",
      "recording_failed", "recording_resumed",  "disk_margin",     "disk_margin_end",
      "picture_frozen",   "picture_frozen_end", "picture_dark",    "picture_dark_end",
      "files_deleted",    "clock_jumped",       "station_started", "station_stopping",
      "heartbeat"};
  return kinds;
}

SettingsDialog::SettingsDialog(const AppSettings& current, QWidget* parent, bool at_login)
    : QDialog(parent),
      edit_labels(new QLineEdit(this)),
      edit_path(new QLineEdit(QString::fromStdString(full_path(current.save_path)), this)),
      edit_chunk(new QLineEdit(QString::number(current.chunk_minutes), this)),
      edit_max(new QLineEdit(QString::number(current.max_minutes), this)),
      edit_keep_free(new QLineEdit(QString::number(current.keep.keep_free_mb), this)),
      edit_keep_days(new QLineEdit(QString::number(current.keep.keep_days), this)),
      check_continuous(new QCheckBox("Record continuously", this)),
      check_together(new QCheckBox("Start every camera together", this)),
      check_timestamp(new QCheckBox("Burn date and time into the picture", this)),
      check_autostart(new QCheckBox("Start Orvanta when I log in", this)),
      combo_codec(new QComboBox(this)),
      codec_cost(new QLabel(this)),
      tabs(new QTabWidget(this)),
      edit_station(new QLineEdit(QString::fromStdString(current.events.station_name), this)),
      edit_quiet(new QLineEdit(QString::number(current.events.quiet_seconds), this)),
      edit_command(
          new QLineEdit(QString::fromStdString(join_command(current.events.command)), this)),
      edit_webhook(
          new QLineEdit(QString::fromStdString(mask_password(current.events.webhook)), this)),
      check_webhook_snapshots(new QCheckBox("Send the snapshots too", this)),
      edit_mqtt(
          new QLineEdit(QString::fromStdString(mask_password(current.events.mqtt_url)), this)),
      edit_mqtt_ca(new QLineEdit(QString::fromStdString(current.events.mqtt_ca_file), this)),
      btn_browse(new QPushButton("Browse", this)),
      btn_ok(new QPushButton("OK", this)),
      btn_cancel(new QPushButton("Cancel", this)),
      hint(new QLabel(this)),
      file_label(new QLabel(this)),
      current_(current) {
  setWindowTitle("Settings");
  setMinimumWidth(420);

  edit_labels->setText(QString::fromStdString(join_labels(current.camera_labels)));
  edit_labels->setToolTip(
      "One caption per camera, in the grid's order, separated by commas; an empty one "
      "leaves that camera its own name");
  hint->setObjectName("hint");
  hint->setWordWrap(true);
  // What get_values and keep_values bring the numbers into.
  QString limit = QString("The session limit is 0 to %1 minutes").arg(DIALOG_MAX_SESSION);
  if (current.max_minutes > DIALOG_MAX_SESSION)
    limit += QString(" (the %1 from the settings file stays while left as it is)")
                 .arg(current.max_minutes);
  hint->setText(QString("Chunks last %1 to %2 minutes (10 years), and end with their session. "
                        "%3; 0 records nothing. While recording, the oldest recordings are "
                        "deleted to keep up to %4 MB free and after 1 to %5 days; 0 deletes "
                        "nothing.")
                    .arg(MIN_CHUNK_MINUTES)
                    .arg(MAX_LENGTH_MINUTES)
                    .arg(limit)
                    .arg(MAX_KEEP_FREE_MB)
                    .arg(MAX_KEEP_DAYS));

  // Where the folder is, in full; a folder relative to the working directory stays so in the
  // settings unless it is edited (get_values).
  edit_path->setToolTip(
      current.place.recordings_base.empty()
          ? QString("A folder typed without its full path is taken in the folder Orvanta "
                    "was started in")
          : QString("A folder typed without its full path is taken in %1")
                .arg(QString::fromStdString(current.place.recordings_base.string())));
  file_label->setObjectName("file_label");
  file_label->setWordWrap(true);
  file_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  file_label->setStyleSheet("font-size: 9pt;");
  file_label->setText("Settings file: " +
                      QString::fromStdString(full_path(current.place.file.string())));
  auto* path_row = new QHBoxLayout;
  path_row->addWidget(edit_path);
  path_row->addWidget(btn_browse);

  auto* form = new QFormLayout;
  form->setObjectName("recording_form");
  form->addRow("Camera labels (comma-separated)", edit_labels);
  form->addRow("Recording folder", path_row);
  form->addRow("Chunk minutes (>=1)", edit_chunk);
  form->addRow("Max session minutes (<=60)", edit_max);
  edit_keep_free->setObjectName("edit_keep_free");
  edit_keep_free->setToolTip(
      "Deletes the oldest recordings while recording so that this much stays free; 0: off");
  form->addRow("Keep free on disk (MB)", edit_keep_free);
  edit_keep_days->setObjectName("edit_keep_days");
  edit_keep_days->setToolTip("Deletes recordings older than this while recording; 0: never");
  form->addRow("Delete recordings older than (days)", edit_keep_days);
  check_continuous->setObjectName("check_continuous");
  check_continuous->setChecked(current.record_continuously);
  check_continuous->setToolTip("At the session limit the next session begins at once");
  form->addRow(check_continuous);
  check_together->setObjectName("check_together");
  check_together->setChecked(current.start_together);
  check_together->setToolTip(
      "Recording begins on every camera at the same frame once each has sent one (waiting at "
      "most 3 s), so that frame n of every camera's file is the same moment");
  form->addRow(check_together);
  check_timestamp->setObjectName("check_timestamp");
  check_timestamp->setChecked(current.burn_timestamp);
  check_timestamp->setToolTip(
      "Every frame, recorded and shown, carries the time it was taken at its top right");
  form->addRow(check_timestamp);
  combo_codec->setObjectName("combo_codec");
  codec_cost->setObjectName("codec_cost");
  codec_cost->setWordWrap(true);
  codec_cost->setStyleSheet("font-size: 9pt;");
  struct Offered {
    VideoCodec codec;
    const char* name;
    const char* cost;
  };
  std::vector<Offered> offered = {
      {VideoCodec::Mpeg4, "MPEG-4", "MPEG-4: least CPU, plays in desktop players"},
      {VideoCodec::H264, "H.264",
       "H.264: about three times the CPU without a hardware encoder, plays everywhere"},
      {VideoCodec::Camera, "The camera's own stream", CAMERA_STREAM_COST}};
  for (const Offered& item : offered) {
    combo_codec->addItem(item.name, static_cast<int>(item.codec));
    combo_codec->setItemData(combo_codec->count() - 1, item.cost, Qt::ToolTipRole);
  }
  const auto show_cost = [this] {
    codec_cost->setText(combo_codec->currentData(Qt::ToolTipRole).toString());
  };
  connect(combo_codec, qOverload<int>(&QComboBox::currentIndexChanged), this, show_cost);
  combo_codec->setCurrentIndex(combo_codec->findData(static_cast<int>(current.video_codec)));
  show_cost();
  form->addRow("Video codec", combo_codec);
  check_autostart->setObjectName("check_autostart");
  check_autostart->setChecked(at_login);
  check_autostart->setToolTip(
      "Starts recording at login, minimized, in the Orvanta folder of "
      "your videos folder");
  if (autostart_supported())
    form->addRow(check_autostart);
  else
    check_autostart->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btn_ok);
  buttons->addWidget(btn_cancel);

  auto* recording = new QWidget(tabs);
  auto* recording_column = new QVBoxLayout(recording);
  recording_column->addLayout(form);
  // Under the form, where a wrapped line gets its height (a form row cuts it to one line).
  recording_column->addWidget(codec_cost);
  recording_column->addWidget(hint);
  recording_column->addStretch();
  tabs->addTab(recording, "Recording");
  tabs->addTab(_events_page(current.events), "Events");
  tabs->setObjectName("tabs");

  auto* column = new QVBoxLayout(this);
  column->addWidget(tabs);
  column->addWidget(file_label);
  column->addLayout(buttons);

  btn_ok->setDefault(true);
  connect(btn_browse, &QPushButton::clicked, this, &SettingsDialog::browse_folder);
  connect(btn_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SettingsDialog::browse_folder() {
  // The chooser returns an empty string when it is cancelled, and the field then keeps its text.
  const QString folder =
      QFileDialog::getExistingDirectory(this, "Select folder", QDir::currentPath());
  if (!folder.isEmpty()) edit_path->setText(folder);
}

RecordingConfig SettingsDialog::get_values() const {
  RecordingConfig values =
      config_from_texts(edit_labels->text().toStdString(), edit_path->text().toStdString(),
                        edit_chunk->text().toStdString(), edit_max->text().toStdString());
  // Reading an untouched text back may not give its value again (a caption with a comma, a
  // limit above the dialog's 60 from the file): what the user did not change stays as it was.
  const auto unchanged = [](const QLineEdit* field, const std::string& shown) {
    return field->text() == QString::fromStdString(shown);
  };
  if (unchanged(edit_labels, join_labels(current_.camera_labels)))
    values.camera_labels = current_.camera_labels;
  if (unchanged(edit_path, full_path(current_.save_path)))
    values.save_path = current_.save_path;
  else
    values.save_path = recordings_folder(current_.place, values.save_path);
  if (unchanged(edit_chunk, std::to_string(current_.chunk_minutes)))
    values.chunk_minutes = current_.chunk_minutes;
  if (unchanged(edit_max, std::to_string(current_.max_minutes)))
    values.max_minutes = current_.max_minutes;
  return values;
}

AppSettings SettingsDialog::values() const {
  AppSettings values = current_;
  values.set_recording(get_values());
  values.keep = keep_values();
  values.record_continuously = check_continuous->isChecked();
  values.start_together = check_together->isChecked();
  values.burn_timestamp = check_timestamp->isChecked();
  values.video_codec = static_cast<VideoCodec>(combo_codec->currentData().toInt());
  values.events = event_values();
  return values;
}

QWidget* SettingsDialog::_events_page(const EventSettings& events) {
  auto* page = new QWidget(tabs);
  auto* form = new QFormLayout;
  form->setObjectName("events_form");
  const struct {
    QLineEdit* field;
    const char* name;
    const char* label;
    const char* tip;
  } rows[] = {
      {edit_station, "edit_station", "Station name",
       "Names this computer in every event; empty: its host name"},
      {edit_quiet, "edit_quiet", "Quiet seconds",
       "Per kind of event and camera at most one event in this many seconds"},
      {edit_command, "edit_command", "Command",
       "Run for each event, without a shell: the event is in ORVANTA_ variables and on its "
       "standard input as JSON"},
      {edit_webhook, "edit_webhook", "Web hook URL",
       "An http:// or https:// URL that gets each event as a JSON POST"},
      {edit_mqtt, "edit_mqtt", "MQTT URL", "mqtt://[user:password@]host[:port] or mqtts://…"},
      {edit_mqtt_ca, "edit_mqtt_ca", "MQTT CA file",
       "The certificate of the CA that signs the broker's (mqtts://); empty: the system's"}};
  for (const auto& row : rows) {
    row.field->setObjectName(row.name);
    row.field->setToolTip(row.tip);
    form->addRow(row.label, row.field);
    if (row.field == edit_webhook) form->addRow(QString(), check_webhook_snapshots);
  }
  edit_station->setPlaceholderText(QString::fromStdString(host_name()));
  check_webhook_snapshots->setObjectName("check_webhook_snapshots");
  check_webhook_snapshots->setChecked(events.webhook_snapshots);
  for (QLineEdit* url : {edit_webhook, edit_mqtt}) {
    if (url->text().contains(":***@"))
      url->setToolTip(url->toolTip() + "\nA password is set: leave the *** to keep it");
  }

  auto* shown = new QGridLayout;
  const std::vector<std::string>& kinds = desktop_kinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    auto* check = new QCheckBox(QString::fromStdString(kinds[i]), page);
    check->setObjectName(QString::fromStdString("desktop_" + kinds[i]));
    check->setChecked(std::find(events.desktop_events.begin(), events.desktop_events.end(),
                                kinds[i]) != events.desktop_events.end());
    desktop_checks.push_back(check);
    shown->addWidget(check, static_cast<int>(i / 2), static_cast<int>(i % 2));
  }

  auto* note = new QLabel("Events settings take effect at the next start", page);
  note->setObjectName("events_note");
  note->setWordWrap(true);
  auto* column = new QVBoxLayout(page);
  column->addLayout(form);
  column->addWidget(new QLabel("Shown on the desktop:", page));
  column->addLayout(shown);
  column->addStretch();
  column->addWidget(note);
  return page;
}

EventSettings SettingsDialog::event_values() const {
  const EventSettings& was = current_.events;
  EventSettings values = was;
  values.station_name = edit_station->text().toStdString();
  if (const auto quiet = parse_whole_number(edit_quiet->text().toStdString()))
    values.quiet_seconds = std::max(*quiet, 0);
  if (edit_command->text().toStdString() != join_command(was.command))
    values.command = split_command(edit_command->text().toStdString());
  // A URL left as shown keeps the file's, password and all; one edited around its "***"
  // keeps the password.
  const auto url = [](const QLineEdit* field, const std::string& original) {
    const std::string typed = field->text().toStdString();
    return typed == mask_password(original) ? original : unmasked(typed, original);
  };
  values.webhook = url(edit_webhook, was.webhook);
  values.webhook_snapshots = check_webhook_snapshots->isChecked();
  values.mqtt_url = url(edit_mqtt, was.mqtt_url);
  values.mqtt_ca_file = edit_mqtt_ca->text().toStdString();
  // The kinds ticked: those of the file that the page does not offer stay, in their order.
  std::vector<std::string>& shown = values.desktop_events;
  const std::vector<std::string>& kinds = desktop_kinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto at = std::find(shown.begin(), shown.end(), kinds[i]);
    if (desktop_checks[i]->isChecked() && at == shown.end()) shown.push_back(kinds[i]);
    if (!desktop_checks[i]->isChecked() && at != shown.end()) shown.erase(at);
  }
  return values;
}

bool SettingsDialog::start_at_login() const { return check_autostart->isChecked(); }

KeepSettings SettingsDialog::keep_values() const {
  KeepSettings values = current_.keep;
  if (const auto mb = parse_whole_number(edit_keep_free->text().toStdString()))
    values.keep_free_mb = std::clamp(*mb, 0, MAX_KEEP_FREE_MB);
  if (const auto days = parse_whole_number(edit_keep_days->text().toStdString()))
    values.keep_days = std::clamp(*days, 0, MAX_KEEP_DAYS);
  return values;
}

}  // namespace orvanta
