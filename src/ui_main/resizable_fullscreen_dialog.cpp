// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/resizable_fullscreen_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvanta {

ResizableFullScreenDialog::ResizableFullScreenDialog(const QString& label_text,
                                                     std::function<void()> on_resize,
                                                     QWidget* parent)
    : QDialog(parent, Qt::Window), full_label(new QLabel(this)), update_func(std::move(on_resize)) {
  setWindowTitle(label_text);
  full_label->setAlignment(Qt::AlignCenter);
  full_label->setMinimumSize(100, 100);
  // The picture follows the window, never the other way round: a large pixmap must not
  // stop the user from making the window smaller.
  full_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(full_label);
  setMinimumSize(100, 100);
  resize(800, 600);
}

void ResizableFullScreenDialog::resizeEvent(QResizeEvent* event) {
  if (update_func) update_func();
  QDialog::resizeEvent(event);
}

}  // namespace orvanta
