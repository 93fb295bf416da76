#include "ui_review/review_tile.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "theme/theme.h"
#include "ui_common/frame_view.h"

namespace orvanta {

ReviewTile::ReviewTile(int cam, const QString& caption, QWidget* parent)
    : QWidget(parent), cam_(cam), caption_(new QLabel(caption, this)), picture_(new QLabel(this)) {
  caption_->setObjectName("label");
  caption_->setStyleSheet(QString("color: %1; font-family: %2; font-size: %3px;")
                              .arg(FOREGROUND, label_font_family())
                              .arg(BASE_FONT_SIZE + 2));
  picture_->setObjectName("picture");
  picture_->setMinimumSize(MIN_PICTURE);
  picture_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setStyleSheet(QString("background: black; color: %1;").arg(FOREGROUND));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2, 2, 2, 2);
  column->addWidget(caption_);
  column->addWidget(picture_, 1);
}

void ReviewTile::show_picture(const ReviewPicture& picture) {
  switch (picture.kind) {
    case ReviewPicture::Kind::Frame:
      frame_ms_ = picture.frame_ms;
      show_frame(picture_, picture.bgr);
      break;
    case ReviewPicture::Kind::NoRecording:
      frame_ms_ = -1;
      picture_->setText("No recording");
      break;
    case ReviewPicture::Kind::Unreadable:
      frame_ms_ = -1;
      picture_->setText(QString("Cannot read %1").arg(QString::fromStdString(picture.file_name)));
      break;
  }
}

QString ReviewTile::state_text() const {
  return picture_->pixmap(Qt::ReturnByValue).isNull() ? picture_->text() : QString();
}

QSize ReviewTile::picture_size() const { return picture_->size(); }

void ReviewTile::mouseDoubleClickEvent(QMouseEvent* event) {
  emit double_clicked(cam_);
  event->accept();
}

}  // namespace orvanta
