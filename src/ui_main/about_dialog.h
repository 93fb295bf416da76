// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Help > About: the program's version, its licence, and where its settings and recordings are.

#include <string>

#include <QDialog>
#include <QString>

#include "settings_manager/app_settings.h"

class QLabel;

namespace orvanta {

// The version the build was made from (the project's version).
QString program_version();

// The About text: the name and version, the licence, and the settings file and recordings
// folder of `settings` as absolute paths (a relative one is taken in the working directory,
// where the program reads it), as rich text with the paths escaped.
QString about_text(const AppSettings& settings);

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  AboutDialog(const AppSettings& settings, QWidget* parent);

  QLabel* text;
};

}  // namespace orvanta
