#pragma once
// One camera in the Review window: its caption above the picture of the reviewed moment, or
// the reason there is none ("No recording", "Cannot read …"). A double-click asks for the
// camera alone, large.

#include <QSize>
#include <QString>
#include <QWidget>

#include "review/camera_decoder.h"

class QLabel;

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

 signals:
  void double_clicked(int cam);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  const int cam_;
  QLabel* caption_;
  QLabel* picture_;
  qint64 frame_ms_ = -1;
};

}  // namespace orvanta
