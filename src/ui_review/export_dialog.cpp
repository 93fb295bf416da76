// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_review/export_dialog.h"

#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "chunk_files/chunk_names.h"
#include "export/export_plan.h"

namespace orvanta {

namespace {
// Lets the user choose cameras, a kind of file and a folder for a fixed time range, then runs the
// export as a job and reports how it went. job_ carries the state: start_export sets it,
// _export_finished clears it, and _show_state enables the controls by it. The job hands its result
// over through result_inbox_, from which _export_finished takes it to fill the status line and
// emit exported. Closing during an export cancels the job and waits for that same result.
constexpr int kProgressSteps = 1000;
constexpr int kProgressTickMs = 100;
}  // namespace

ExportDialog::ExportDialog(Session session, std::int64_t start_ms, std::int64_t end_ms,
                           std::map<int, QString> captions, QString folder, QWidget* parent)
    : QDialog(parent),
      session_(std::move(session)),
      start_ms_(start_ms),
      end_ms_(end_ms),
      captions_(std::move(captions)) {
  setWindowTitle("Export");
  setMinimumWidth(520);
  auto* layout = new QVBoxLayout(this);
  auto* label_range = new QLabel(range_text(start_ms_, end_ms_), this);
  label_range->setObjectName("label_range");
  layout->addWidget(label_range);

  auto* cameras = new QHBoxLayout();
  // check_cams_ gets one box for each entry of session_.cams, in the same order. start_export
  // pairs the two by index, so skipping or sorting cameras here would export the wrong ones.
  for (int cam : session_.cams) {
    const auto given = captions_.find(cam);
    const auto kept = session_.captions.find(cam);
    // A caption given to the dialog wins unless it is empty, then the one the session keeps, then
    // the fallback for the camera's number.
    QString caption = given != captions_.end() && !given->second.isEmpty() ? given->second
                      : kept != session_.captions.end()
                          ? QString::fromStdString(kept->second)
                          : QString::fromStdString(fallback_caption(cam));
    auto* check = new QCheckBox(caption, this);
    check->setObjectName(QString("check_cam%1").arg(cam));
    check->setChecked(true);
    check_cams_.push_back(check);
    cameras->addWidget(check);
  }
  cameras->addStretch();
  auto* form = new QFormLayout();
  form->addRow("Cameras", cameras);

  radio_plain_ = new QRadioButton("One file per camera", this);
  radio_plain_->setObjectName("radio_plain");
  radio_plain_->setChecked(true);
  radio_plain_->setToolTip("H.264, which browsers, phones and messaging apps play");
  // The recorded bits, for whoever needs the original: the mosaic is always encoded anew.
  check_copy_ = new QCheckBox("As recorded (exact copy)", this);
  check_copy_->setObjectName("check_copy");
  check_copy_->setToolTip(
      "The frames exactly as recorded (MPEG-4 Part 2), which browsers and phones do not play");
  radio_mosaic_ = new QRadioButton("One mosaic of the cameras side by side", this);
  radio_mosaic_->setObjectName("radio_mosaic");
  auto* kinds = new QVBoxLayout();
  kinds->addWidget(radio_plain_);
  auto* copy_row = new QHBoxLayout();
  copy_row->addSpacing(24);
  copy_row->addWidget(check_copy_);
  copy_row->addStretch();
  kinds->addLayout(copy_row);
  kinds->addWidget(radio_mosaic_);
  // One connection serves both choices: the radio buttons share a parent, so picking the mosaic
  // unchecks this one and toggles it too. It is made after setChecked(true) above, because
  // _show_state uses widgets that do not exist until later in the constructor.
  connect(radio_plain_, &QRadioButton::toggled, this, [this] { _show_state(); });
  form->addRow("Files", kinds);

  edit_folder_ = new QLineEdit(folder, this);
  edit_folder_->setObjectName("edit_folder");
  btn_folder_ = new QPushButton("Choose…", this);
  btn_folder_->setObjectName("btn_folder");
  auto* folder_row = new QHBoxLayout();
  folder_row->addWidget(edit_folder_, 1);
  folder_row->addWidget(btn_folder_);
  form->addRow("Folder", folder_row);
  layout->addLayout(form);

  progress_export_ = new QProgressBar(this);
  progress_export_->setObjectName("progress_export");
  progress_export_->setRange(0, kProgressSteps);
  progress_export_->setValue(0);
  // Shown once an export starts: an empty bar before anything happens reads as one stuck.
  progress_export_->hide();
  layout->addWidget(progress_export_);
  label_status_ = new QLabel(this);
  label_status_->setObjectName("label_status");
  label_status_->setWordWrap(true);
  label_status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(label_status_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  btn_export_ = new QPushButton("Export", this);
  btn_export_->setObjectName("btn_export");
  btn_export_->setDefault(true);
  btn_cancel_ = new QPushButton("Cancel", this);
  btn_cancel_->setObjectName("btn_cancel");
  btn_close_ = new QPushButton("Close", this);
  btn_close_->setObjectName("btn_close");
  buttons->addWidget(btn_export_);
  buttons->addWidget(btn_cancel_);
  buttons->addWidget(btn_close_);
  layout->addLayout(buttons);

  timer_progress_ = new QTimer(this);
  timer_progress_->setInterval(kProgressTickMs);
  connect(timer_progress_, &QTimer::timeout, this, [this] {
    // The fraction becomes whole steps of the bar: 0.25 gives 250.
    if (job_) progress_export_->setValue(static_cast<int>(job_->progress() * kProgressSteps));
  });
  connect(btn_export_, &QPushButton::clicked, this, &ExportDialog::start_export);
  connect(btn_cancel_, &QPushButton::clicked, this, &ExportDialog::cancel_export);
  connect(btn_close_, &QPushButton::clicked, this, &ExportDialog::reject);
  connect(btn_folder_, &QPushButton::clicked, this, [this] {
    const QString chosen =
        QFileDialog::getExistingDirectory(this, "Export into", edit_folder_->text());
    if (!chosen.isEmpty()) edit_folder_->setText(chosen);
  });
  _show_state();
}

ExportDialog::~ExportDialog() = default;

QString ExportDialog::status_text() const { return label_status_->text(); }

// The length is rounded to the nearest second: 1499 ms gives "0:01" and 3725000 ms gives
// "1:02:05". A range that ends before it starts counts as "0:00".
QString ExportDialog::range_text(std::int64_t start_ms, std::int64_t end_ms) {
  const QDateTime start = QDateTime::fromMSecsSinceEpoch(start_ms);
  const QDateTime end = QDateTime::fromMSecsSinceEpoch(end_ms);
  const std::int64_t seconds = std::max<std::int64_t>(0, (end_ms - start_ms + 500) / 1000);
  const QString length =
      seconds >= 3600 ? QString("%1:%2:%3")
                            .arg(seconds / 3600)
                            .arg(seconds / 60 % 60, 2, 10, QChar('0'))
                            .arg(seconds % 60, 2, 10, QChar('0'))
                      : QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
  // The end repeats the day only when it falls on another local date than the start.
  const QString end_text =
      start.date() == end.date() ? end.toString("HH:mm:ss") : end.toString("d MMM HH:mm:ss");
  return QString("%1 – %2 (%3)").arg(start.toString("d MMM HH:mm:ss"), end_text, length);
}

// Gathers the choices into a request, checks them and starts the job. A call while a job runs does
// nothing, and a failed check changes only the status line, leaving job_ empty and the controls
// usable.
void ExportDialog::start_export() {
  if (job_) return;
  ExportRequest request;
  request.session = session_;
  request.start_ms = start_ms_;
  request.end_ms = end_ms_;
  for (size_t i = 0; i < check_cams_.size(); ++i) {
    if (check_cams_[i]->isChecked()) request.cams.push_back(session_.cams[i]);
  }
  request.mosaic = radio_mosaic_->isChecked();
  // The copy box keeps its check mark while the mosaic greys it out, so its state alone does not
  // tell what was chosen.
  request.as_recorded = !request.mosaic && check_copy_->isChecked();
  // In full, as every message that names a file made there gives it.
  request.out_dir = full_path(edit_folder_->text().trimmed().toStdString());
  // Only the captions given to the dialog go here; those the session keeps travel inside
  // request.session.
  for (const auto& [cam, caption] : captions_) request.captions[cam] = caption.toStdString();
  // The missing folder is reported only once the cameras and the range have passed.
  std::string problem = export_problem(session_, request.cams, start_ms_, end_ms_);
  if (problem.empty() && request.out_dir.empty()) problem = "Choose a folder";
  if (!problem.empty()) {
    label_status_->setText(QString::fromStdString(problem));
    return;
  }
  // Emptied before the new job exists: a result left from an earlier one would be taken for this
  // job's, and clearing later could lose a result that came quickly.
  result_inbox_.clear();
  progress_export_->setValue(0);
  progress_export_->show();
  label_status_->setText("Exporting…");
  // The callback captures the dialog, so the dialog's inbox must outlive the job. It only posts
  // and touches no widget, since the job works on its own thread.
  job_ = std::make_unique<ExportJob>(
      std::move(request), [this](ExportResult result) { result_inbox_.post(std::move(result)); });
  timer_progress_->start();
  _show_state();
}

// Only asks the job to stop. job_ stays set until its result arrives, so the choices remain
// disabled and no second export can start meanwhile.
void ExportDialog::cancel_export() {
  if (!job_) return;
  job_->cancel();
  label_status_->setText("Cancelling…");
}

// Escape and the window's own close button come here as well as btn_close_. With a job running the
// dialog stays open, and _export_finished closes it once the result is in.
void ExportDialog::reject() {
  if (!job_) return QDialog::reject();
  close_when_done_ = true;
  cancel_export();
}

// Returns early when the inbox is empty or no job is set, so a repeated call does not report
// twice.
void ExportDialog::_export_finished() {
  const std::vector<ExportResult> results = result_inbox_.take();
  if (results.empty() || !job_) return;
  // Its work is done: the thread ends as soon as it has handed the result over.
  job_.reset();
  timer_progress_->stop();
  const ExportResult& result = results.back();
  // The bar is filled only for an export that ran to its end; an error or a cancel empties it.
  progress_export_->setValue(!result.error && !result.cancelled ? kProgressSteps : 0);
  label_status_->setText(QString::fromStdString(export_result_text(result)));
  _show_state();
  adjustSize();  // a line for each file
  // Only the list of files is tested, so files named in a result are announced even if it also
  // carries an error or a cancel.
  if (!result.files.empty()) {
    QStringList files;
    for (const std::string& file : result.files) files << QString::fromStdString(file);
    emit exported(files);
  }
  // The close put off by reject() comes last, after the status and the signal. The flag is lowered
  // first, or a later export in the same dialog would close it unasked.
  if (close_when_done_) {
    close_when_done_ = false;
    QDialog::reject();
  }
}

// Works everything out from job_ and radio_plain_, so it has to run after each change of either.
// btn_close_ is left alone and can be pressed during an export.
void ExportDialog::_show_state() {
  const bool idle = job_ == nullptr;
  for (QCheckBox* check : check_cams_) check->setEnabled(idle);
  radio_plain_->setEnabled(idle);
  radio_mosaic_->setEnabled(idle);
  check_copy_->setEnabled(idle && radio_plain_->isChecked());
  edit_folder_->setEnabled(idle);
  btn_folder_->setEnabled(idle);
  btn_export_->setEnabled(idle);
  btn_cancel_->setEnabled(!idle);
}

}  // namespace orvanta
