// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/settings_dialog.h"

#include "settings_manager/autostart.h"

#include <algorithm>

#include "chunk_files/chunk_names.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta {

SettingsDialog::SettingsDialog(const AppSettings& current, QWidget* parent, bool at_login)
    : QDialog(parent),
      edit_labels(new QLineEdit(this)),
      edit_path(new QLineEdit(QString::fromStdString(full_path(current.save_path)), this)),
      edit_chunk(new QLineEdit(QString::number(current.chunk_minutes), this)),
      edit_max(new QLineEdit(QString::number(current.max_minutes), this)),
      edit_keep_free(new QLineEdit(QString::number(current.keep.keep_free_mb), this)),
      edit_keep_days(new QLineEdit(QString::number(current.keep.keep_days), this)),
      check_continuous(new QCheckBox("Record continuously", this)),
      check_timestamp(new QCheckBox("Burn date and time into the picture", this)),
      check_autostart(new QCheckBox("Start Orvanta when I log in", this)),
      combo_codec(new QComboBox(this)),
      codec_cost(new QLabel(this)),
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
       "H.264: about three times the CPU without a hardware encoder, plays everywhere"}};
  // Not offered until it is written; a file that asks for it keeps it while left as it is.
  if (current.video_codec == VideoCodec::Camera)
    offered.push_back({VideoCodec::Camera, "The camera's own stream", CAMERA_STREAM_NOT_YET});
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

  auto* column = new QVBoxLayout(this);
  column->addLayout(form);
  // Under the form, where a wrapped line gets its height (a form row cuts it to one line).
  column->addWidget(codec_cost);
  column->addWidget(hint);
  column->addWidget(file_label);
  column->addLayout(buttons);

  btn_ok->setDefault(true);
  connect(btn_browse, &QPushButton::clicked, this, &SettingsDialog::browse_folder);
  connect(btn_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SettingsDialog::browse_folder() {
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
  values.burn_timestamp = check_timestamp->isChecked();
  values.video_codec = static_cast<VideoCodec>(combo_codec->currentData().toInt());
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
