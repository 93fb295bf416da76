// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_review/review_tile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "theme/theme.h"
#include "ui_common/frame_view.h"
#include "ui_common/snapshot_button.h"

namespace orvanta {

// Lays out one camera's tile and switches its two changing areas. The top row holds either the
// caption or a passing note, swapped by show_note and swapped back by a single-shot timer. The
// picture label holds either a frame or a text, set by show_picture together with frame_ms_, and
// state_text reads the answer back from that label. Clicks leave as signals carrying cam_, so the
// owner decides what they do.
ReviewTile::ReviewTile(int cam, const QString& caption, QWidget* parent)
    : QWidget(parent),
      cam_(cam),
      caption_(new QLabel(caption, this)),
      note_(new QLabel(this)),
      btn_snapshot_(nullptr),
      picture_(new QLabel(this)),
      note_timer_(new QTimer(this)) {
  caption_->setObjectName("label");
  caption_->setStyleSheet(QString("color: %1; font-family: %2; font-size: %3px;")
                              .arg(FOREGROUND, label_font_family())
                              .arg(BASE_FONT_SIZE + 2));
  picture_->setObjectName("picture");
  picture_->setMinimumSize(MIN_PICTURE);
  picture_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setStyleSheet(QString("background: black; color: %1;").arg(FOREGROUND));
  note_->setObjectName("note");
  note_->setStyleSheet(caption_->styleSheet());
  // A note as long as a path gives way to the picture's width; it never widens the tile.
  note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  note_->hide();
  // Made only after the caption is styled, because its height comes from the caption's size hint,
  // which depends on the font.
  btn_snapshot_ = make_snapshot_button(caption_->sizeHint().height(), this);
  auto* top = new QHBoxLayout;
  top->addWidget(caption_, 1);
  top->addWidget(note_, 1);
  top->addWidget(btn_snapshot_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2, 2, 2, 2);
  column->addLayout(top);
  column->addWidget(picture_, 1);
  connect(btn_snapshot_, &QToolButton::clicked, this, [this] { emit snapshot_requested(cam_); });
  note_timer_->setSingleShot(true);
  connect(note_timer_, &QTimer::timeout, this, [this] {
    note_->hide();
    caption_->show();
  });
}

void ReviewTile::show_note(const QString& text) {
  note_->setText(text);
  note_->setToolTip(text);
  caption_->hide();
  note_->show();
  // Starting a running timer restarts it: a second note 4 s after the first stays until 10 s.
  note_timer_->start(NOTE_MS);
}

void ReviewTile::show_picture(const ReviewPicture& picture) {
  switch (picture.kind) {
    case ReviewPicture::Kind::Frame:
      frame_ms_ = picture.frame_ms;
      show_frame(picture_, picture.bgr);
      break;
    case ReviewPicture::Kind::NoRecording:
      // With -1 here, ReviewWindow takes the player's position as the snapshot's moment.
      frame_ms_ = -1;
      picture_->setText("No recording");
      break;
    case ReviewPicture::Kind::NoSignal:
      frame_ms_ = -1;
      picture_->setText(NO_SIGNAL_TEXT);
      break;
    case ReviewPicture::Kind::Unreadable:
      frame_ms_ = -1;
      picture_->setText(QString("Cannot read %1").arg(QString::fromStdString(picture.file_name)));
      break;
  }
}

QString ReviewTile::state_text() const {
  // QLabel drops its pixmap when given a text, so a null pixmap means the text is current. Before
  // the first show_picture both are empty, which also gives "".
  return picture_->pixmap(Qt::ReturnByValue).isNull() ? picture_->text() : QString();
}

QSize ReviewTile::picture_size() const { return picture_->size(); }

void ReviewTile::mouseDoubleClickEvent(QMouseEvent* event) {
  emit double_clicked(cam_);
  event->accept();
}

}  // namespace orvanta
