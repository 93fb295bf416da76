#include "ui_main/settings_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace orvanta {

SettingsDialog::SettingsDialog(const RecordingConfig& current, QWidget* parent)
    : QDialog(parent),
      edit_labels(new QLineEdit(this)),
      edit_path(new QLineEdit(QString::fromStdString(current.save_path), this)),
      edit_chunk(new QLineEdit(QString::number(current.chunk_minutes), this)),
      edit_max(new QLineEdit(QString::number(current.max_minutes), this)),
      btn_browse(new QPushButton("Browse", this)),
      btn_ok(new QPushButton("OK", this)),
      btn_cancel(new QPushButton("Cancel", this)) {
  setWindowTitle("Settings");
  setMinimumWidth(420);

  QStringList labels;
  for (const std::string& caption : current.camera_labels) {
    labels << QString::fromStdString(caption);
  }
  edit_labels->setText(labels.join(","));

  auto* path_row = new QHBoxLayout;
  path_row->addWidget(edit_path);
  path_row->addWidget(btn_browse);

  auto* form = new QFormLayout;
  form->addRow("Camera labels (comma-separated)", edit_labels);
  form->addRow("Recording folder", path_row);
  form->addRow("Chunk minutes (5-10)", edit_chunk);
  form->addRow("Max session minutes (<=60)", edit_max);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btn_ok);
  buttons->addWidget(btn_cancel);

  auto* column = new QVBoxLayout(this);
  column->addLayout(form);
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
  return config_from_texts(edit_labels->text().toStdString(), edit_path->text().toStdString(),
                           edit_chunk->text().toStdString(), edit_max->text().toStdString());
}

}  // namespace orvanta
