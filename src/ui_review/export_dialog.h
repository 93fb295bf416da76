// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Exporting a stretch of a session: which cameras, one plain file per camera (H.264, or as
// recorded) or one mosaic of them, and into which folder. The export runs on a thread of its
// own (range_export.h); the dialog shows its progress, can cancel it and says what came of
// it: the files made, or why none were.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "export/range_export.h"
#include "review/sessions.h"
#include "ui_common/gui_inbox.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace orvanta {

class ExportDialog : public QDialog {
  Q_OBJECT

 public:
  // The stretch from `start_ms` to `end_ms` (wall-clock ms) of `session`. `captions`: each
  // camera's caption, "Cam N" where none is given; `folder`: where the files go unless the
  // user chooses another.
  ExportDialog(Session session, std::int64_t start_ms, std::int64_t end_ms,
               std::map<int, QString> captions, QString folder, QWidget* parent = nullptr);
  // Stops an export still running (its files removed) and waits for its thread, which
  // notices within a frame.
  ~ExportDialog() override;

  bool running() const { return job_ != nullptr; }
  // What the status line says.
  QString status_text() const;

  // "15 Dec 10:15:00 – 10:16:30 (1:30)"; the end with its date when the day differs.
  static QString range_text(std::int64_t start_ms, std::int64_t end_ms);

 public slots:
  // Starts the export of what the dialog shows; says what stands in its way instead.
  void start_export();
  // Cancels the export that is running.
  void cancel_export();

 signals:
  // An export made these files.
  void exported(const QStringList& files);

 protected:
  // Closing while an export runs cancels it; the dialog closes once it has ended.
  void reject() override;

 private:
  // Called on the GUI thread, through the event loop, once the export has ended.
  Q_INVOKABLE void _export_finished();
  // Buttons and fields as the state says: editable while idle, Cancel while running.
  void _show_state();

  const Session session_;
  const std::int64_t start_ms_;
  const std::int64_t end_ms_;
  const std::map<int, QString> captions_;
  std::vector<QCheckBox*> check_cams_;  // one per camera of the session, in order
  QRadioButton* radio_plain_;
  QCheckBox* check_copy_;  // plain files as recorded, not H.264
  QRadioButton* radio_mosaic_;
  QLineEdit* edit_folder_;
  QPushButton* btn_folder_;
  QProgressBar* progress_export_;
  QLabel* label_status_;
  QPushButton* btn_export_;
  QPushButton* btn_cancel_;
  QPushButton* btn_close_;
  QTimer* timer_progress_;
  bool close_when_done_ = false;
  // The export's thread touches nothing of the dialog but result_inbox_ (under its lock);
  // the event loop then calls _export_finished, which joins the thread.
  GuiInbox<ExportResult> result_inbox_{this, "_export_finished"};
  std::unique_ptr<ExportJob> job_;  // the running export, or null
};

}  // namespace orvanta
