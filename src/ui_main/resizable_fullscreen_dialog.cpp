// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/resizable_fullscreen_dialog.h"

#include <algorithm>

#include <QLabel>
#include <QVBoxLayout>

#include "camera_manager/caption.h"

namespace orvanta {

ResizableFullScreenDialog::ResizableFullScreenDialog(const QString& label_text,
                                                     std::function<void()> on_resize,
                                                     QWidget* parent)
    : QDialog(parent, Qt::Window),
      full_label(new QLabel(this)),
      caption_label(new QLabel(label_text, full_label)),
      update_func(std::move(on_resize)) {
  setWindowTitle(label_text);
  full_label->setAlignment(Qt::AlignCenter);
  full_label->setMinimumSize(100, 100);
  // The picture follows the window, never the other way round: a large pixmap must not
  // stop the user from making the window smaller.
  full_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(full_label);
  caption_label->setObjectName("caption_label");
  caption_label->setTextFormat(Qt::PlainText);
  caption_label->setStyleSheet("color: white; background: rgba(0, 0, 0, 128); padding: 2px 4px;");
  caption_label->setAttribute(Qt::WA_TransparentForMouseEvents);
  setMinimumSize(100, 100);
  resize(800, 600);
  _place_caption();
}

void ResizableFullScreenDialog::_place_caption() {
  QFont font = caption_font();
  const double scale = caption_scale(full_label->height());
  font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * scale + 0.5)));
  caption_label->setFont(font);
  caption_label->adjustSize();
  const cv::Point at = caption_origin(full_label->height());
  caption_label->move(at.x, std::max(0, at.y - caption_label->fontMetrics().ascent()));
  caption_label->raise();
}

void ResizableFullScreenDialog::resizeEvent(QResizeEvent* event) {
  if (update_func) update_func();
  QDialog::resizeEvent(event);
  _place_caption();
}

}  // namespace orvanta
