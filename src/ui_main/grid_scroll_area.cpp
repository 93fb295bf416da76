// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/grid_scroll_area.h"

namespace orvanta {

// Lets the grid's container ask for its content's full size, and stretches the content when the
// viewport is larger.
GridScrollArea::GridScrollArea(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
}

QSize GridScrollArea::sizeHint() const {
  const int frame = 2 * frameWidth();
  // Before a widget is set, only the frame counts.
  const QSize content =
      widget() ? widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) : QSize(0, 0);
  return content + QSize(frame, frame);
}

}  // namespace orvanta
