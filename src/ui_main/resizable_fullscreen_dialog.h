// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A separate, freely resizable window showing one camera large. It owns no device: its tile
// shows each frame in it, and every resize asks the tile to show the last one again at once.
// The camera's caption lies over the picture's top left corner, in the captions' font, as
// large as a caption burned into a picture of the window's height.

#include <functional>

#include <QDialog>

class QLabel;

namespace orvanta {

class ResizableFullScreenDialog : public QDialog {
  Q_OBJECT

 public:
  ResizableFullScreenDialog(const QString& label_text, std::function<void()> on_resize,
                            QWidget* parent);

  QLabel* full_label;
  QLabel* caption_label;
  std::function<void()> update_func;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _place_caption();
};

}  // namespace orvanta
