// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/controls_window.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace orvanta {

// Builds a dialog from a list of camera controls and turns the user's changes into signals.
// show_controls has _build make the rows when the control names differ from those in names_, then
// writes the current values into the editors kept in rows_. Signals are blocked during that
// writing, so control_changed tells what the user did and not what the camera read back. body_
// owns the row widgets and is replaced as a whole, while the note and the buttons stay.
ControlsWindow::ControlsWindow(const QString& title, QWidget* parent)
    : QDialog(parent),
      btn_reset(new QPushButton("Reset", this)),
      btn_close(new QPushButton("Close", this)),
      layout_(new QVBoxLayout(this)),
      frame_rate_note_(new QLabel(this)) {
  setWindowTitle(title);
  btn_reset->setObjectName("btn_reset");
  btn_close->setObjectName("btn_close");
  // A dialog's buttons take Enter by default: pressed in a list or on a slider, it would put
  // every control back to its default.
  btn_reset->setAutoDefault(false);
  btn_close->setDefault(true);
  frame_rate_note_->setObjectName("frame_rate_note");
  frame_rate_note_->setWordWrap(true);
  frame_rate_note_->hide();
  layout_->addWidget(frame_rate_note_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btn_reset);
  buttons->addWidget(btn_close);
  layout_->addLayout(buttons);
  connect(btn_reset, &QPushButton::clicked, this, &ControlsWindow::reset_requested);
  connect(btn_close, &QPushButton::clicked, this, &QDialog::close);
  // body_ is still null, so this builds the message for an empty list and the window is never
  // without a body.
  show_controls({}, {});
}

void ControlsWindow::_build(const std::vector<CameraControl>& controls) {
  // Deleting the body deletes its editors and labels and takes it out of the layout, so the
  // pointers in rows_ dangle until they are cleared. The first time body_ is null and nothing
  // happens.
  delete body_;
  rows_.clear();
  names_.clear();
  body_ = new QWidget(this);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  layout_->insertWidget(0, body_);
  if (controls.empty()) {
    column->addWidget(new QLabel("The camera has not said what controls it offers.", body_));
    return;
  }
  // Groups in the driver's order; in each, the automatic modes before the values they govern.
  std::vector<std::string> groups;
  // Order of first appearance: groups A, B, A give the boxes A and B, with the later A's control
  // in the first box.
  for (const CameraControl& control : controls)
    if (std::find(groups.begin(), groups.end(), control.group) == groups.end())
      groups.push_back(control.group);
  for (const std::string& group : groups) {
    auto* box = new QGroupBox(QString::fromStdString(group.empty() ? "Controls" : group), body_);
    auto* form = new QFormLayout(box);
    column->addWidget(box);
    for (const bool automatic : {true, false}) {
      for (const CameraControl& control : controls) {
        if (control.group != group || control.is_auto != automatic) continue;
        names_.push_back(control.name);
        const QString name = QString::fromStdString(control.name);
        Row row;
        row.note = new QLabel(box);
        row.note->setObjectName(name + "_note");
        auto* line = new QHBoxLayout;
        switch (control.type) {
          case CameraControl::Type::Integer: {
            auto* slider = new QSlider(Qt::Horizontal, box);
            // The range comes before the connections: a new slider stands at 0, so a range of 1 to
            // 255 moves it to 1, which would otherwise go out as a user's change.
            slider->setRange(control.minimum, control.maximum);
            slider->setSingleStep(std::max(1, control.step));
            // A tenth of the range: 0 to 255 pages by 25, while 0 to 5 would give 0 and is raised
            // to 1.
            slider->setPageStep(std::max(1, (control.maximum - control.minimum) / 10));
            // One value when the user lets go, not one per pixel dragged.
            slider->setTracking(false);
            slider->setMinimumWidth(200);
            row.value = new QLabel(box);
            row.value->setMinimumWidth(40);
            // With tracking off, valueChanged waits for the release of a drag; sliderMoved keeps
            // the number in step meanwhile.
            connect(slider, &QSlider::sliderMoved, row.value,
                    [label = row.value](int v) { label->setNum(v); });
            connect(slider, &QSlider::valueChanged, this,
                    [this, name](int v) { emit control_changed(name, v); });
            row.editor = slider;
            line->addWidget(slider);
            line->addWidget(row.value);
            break;
          }
          case CameraControl::Type::Boolean: {
            auto* check = new QCheckBox(box);
            connect(check, &QCheckBox::toggled, this,
                    [this, name](bool on) { emit control_changed(name, on ? 1 : 0); });
            row.editor = check;
            line->addWidget(check);
            break;
          }
          case CameraControl::Type::Menu: {
            auto* list = new QComboBox(box);
            for (const auto& [value, text] : control.menu)
              list->addItem(QString::fromStdString(text), value);
            connect(list, QOverload<int>::of(&QComboBox::activated), this,
                    [this, name, list](int i) {
                      // The entry's own value, not its index: in a menu with the values 1 and 3,
                      // the second entry sends 3.
                      emit control_changed(name, list->itemData(i).toInt());
                    });
            row.editor = list;
            line->addWidget(list);
            break;
          }
        }
        // Every case above must set the editor; a control type without one would arrive here with
        // a null pointer.
        row.editor->setObjectName(name);
        QString tip = QString("Default: %1").arg(control.default_value);
        for (const auto& [value, text] : control.menu)
          if (value == control.default_value) tip = "Default: " + QString::fromStdString(text);
        row.editor->setToolTip(tip);
        line->addWidget(row.note);
        line->addStretch();
        form->addRow(QString::fromStdString(control.label), line);
        rows_[control.name] = row;
      }
    }
  }
}

void ControlsWindow::show_controls(const std::vector<CameraControl>& controls,
                                   const ControlValues& refused) {
  std::vector<std::string> names;
  for (const CameraControl& control : controls) names.push_back(control.name);
  // Sorted copies, as names_ follows the rows (automatic modes first) and not the list: a mere
  // change of order must not rebuild the rows and drop a slider being dragged.
  std::vector<std::string> built = names_;
  std::sort(names.begin(), names.end());
  std::sort(built.begin(), built.end());
  if (!body_ || names != built) _build(controls);

  frame_rate_note_->hide();
  for (const CameraControl& control : controls) {
    const auto it = rows_.find(control.name);
    if (it == rows_.end()) continue;
    Row& row = it->second;
    // Lasts to the end of this turn of the loop; without it setValue would emit control_changed
    // with a value the user never chose.
    const QSignalBlocker quiet(row.editor);
    if (auto* slider = qobject_cast<QSlider*>(row.editor)) {
      // A slider being held stays under the user's hand; the number beside it is still written.
      if (!slider->isSliderDown()) slider->setValue(control.value);
      row.value->setNum(control.value);
    } else if (auto* check = qobject_cast<QCheckBox*>(row.editor)) {
      check->setChecked(control.value != 0);
    } else if (auto* list = qobject_cast<QComboBox*>(row.editor)) {
      // findData gives -1 for a value the menu lacks, which leaves the list with no entry
      // selected.
      list->setCurrentIndex(list->findData(control.value));
    }
    // A manual value waits while its automatic mode is on.
    row.editor->setEnabled(!control.inactive);
    const auto kept = refused.find(control.name);
    // A refusal outranks "Automatic"; a later call without it replaces the note.
    if (kept != refused.end()) {
      row.note->setText(QString("Refused: the camera kept %1").arg(kept->second));
    } else {
      row.note->setText(control.inactive ? "Automatic" : "");
    }
    if (control.id == DYNAMIC_FRAMERATE_ID) {
      frame_rate_note_->setText(
          QString("In dim light this camera may lower its frame rate (\"%1\"). Orvanta keeps it "
                  "off unless you tick it, so that a recording's frame rate stays what it says.")
              .arg(QString::fromStdString(control.label)));
      frame_rate_note_->show();
    }
  }
}

}  // namespace orvanta
