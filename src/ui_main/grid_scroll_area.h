// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The scroll area around the camera grid. It asks for room for the whole grid (a plain
// QScrollArea asks for a fixed fraction of the font's height), so that the main window can
// grow to show every tile that fits on its screen and scroll the rest.

#include <QScrollArea>

namespace orvanta {

class GridScrollArea : public QScrollArea {
  Q_OBJECT

 public:
  explicit GridScrollArea(QWidget* parent = nullptr);

  // The whole content plus the frame, with no scroll bar.
  QSize sizeHint() const override;
};

}  // namespace orvanta
