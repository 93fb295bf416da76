// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/about_dialog.h"

#include <filesystem>
#include <system_error>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "theme/theme.h"

namespace orvanta {

namespace {

// Builds the About text from the settings and shows it in a small dialog with a Close button. Each
// path is made absolute, normalised and only then HTML-escaped, because the result goes into rich
// text; if the absolute path cannot be found, the path as given is used. The dialog takes its text
// once, at construction, so later changes to the settings do not appear in it.
QString absolute_text(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(path, ec);
  return QString::fromStdString((ec ? path : whole).lexically_normal().string()).toHtmlEscaped();
}

}  // namespace

QString program_version() { return QStringLiteral(ORVANTA_VERSION); }

QString about_text(const AppSettings& settings) {
  // The four values go in through one arg() call, which substitutes them in a single pass: a path
  // that itself contains "%1" stays as it is.
  return QString(
             "<p><b>%1</b> %2</p>"
             "<p>Shows the computer's cameras live and records each into a series of "
             "MP4 files.</p>"
             "<p>Licence: GNU General Public License, version 2 or (at your option) any "
             "later version (GPL-2.0-or-later). It comes with no warranty.</p>"
             "<p>Settings: %3<br>Recordings: %4</p>")
      .arg(APP_NAME, program_version().toHtmlEscaped(), absolute_text(settings.place.file),
           absolute_text(settings.save_path));
}

AboutDialog::AboutDialog(const AppSettings& settings, QWidget* parent)
    : QDialog(parent), text(new QLabel(about_text(settings), this)) {
  setWindowTitle(QString("About %1").arg(APP_NAME));
  text->setObjectName("about_text");
  text->setTextFormat(Qt::RichText);
  // The paths can be selected and copied.
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setWordWrap(true);
  text->setMinimumWidth(520);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close has the reject role in a QDialogButtonBox, so a click arrives as rejected, not accepted.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* rows = new QVBoxLayout(this);
  rows->addWidget(text);
  rows->addWidget(buttons);
}

}  // namespace orvanta
