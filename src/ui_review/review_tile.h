// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One camera in the Review window: its caption above the picture of the reviewed moment, or
// the reason there is none ("No recording", "No signal", "Cannot read …"). A double-click asks for
// the camera alone, large; the snapshot button at the caption's end asks for the frame on show to
// be saved.

#include <QSize>
#include <QString>
#include <QWidget>

#include "review/camera_decoder.h"

class QLabel;
class QTimer;
class QToolButton;

namespace orvanta {

class ReviewTile : public QWidget {
  Q_OBJECT

 public:
  ReviewTile(int cam, const QString& caption, QWidget* parent = nullptr);
  // The smallest picture: eight cameras fit a 1366 x 768 screen with the controls below.
  static constexpr QSize MIN_PICTURE{160, 120};

  int cam() const { return cam_; }
  // Shows a decoded picture, or the text for a moment without one.
  void show_picture(const ReviewPicture& picture);
  // What the picture area says instead of a picture; "" while a picture shows.
  QString state_text() const;
  // The room for pictures, which the decoder scales them to.
  QSize picture_size() const;
  // Wall-clock time of the frame on show (ms since 1970), -1 when none.
  qint64 frame_ms() const { return frame_ms_; }
  // Says `text` in place of the caption for a while (what became of a snapshot); the whole
  // text in the caption's tooltip.
  void show_note(const QString& text);
  static constexpr int NOTE_MS = 6000;

 signals:
  void double_clicked(int cam);
  void snapshot_requested(int cam);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  const int cam_;
  QLabel* caption_;
  QLabel* note_;  // in the caption's place while it says something
  QToolButton* btn_snapshot_;
  QLabel* picture_;
  QTimer* note_timer_;
  qint64 frame_ms_ = -1;
};

}  // namespace orvanta
