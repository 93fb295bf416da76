// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_common/snapshot_button.h"

#include <algorithm>

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

namespace orvanta {

namespace {

// A camera: a body with rounded corners, a bump on top and a round lens, drawn rather than
// taken from a font, which may have no such sign.
QPixmap camera_picture(int side, const QColor& colour) {
  QPixmap pixmap(side * 2, side * 2);  // drawn at twice the size for high-density screens
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  QPainter paint(&pixmap);
  paint.setRenderHint(QPainter::Antialiasing);
  const double s = side;
  QPainterPath body;
  body.addRoundedRect(QRectF(0.5, s * 0.3, s - 1.0, s * 0.6), s * 0.1, s * 0.1);
  body.addRect(QRectF(s * 0.3, s * 0.15, s * 0.35, s * 0.2));
  paint.fillPath(body.simplified(), colour);
  // The lens, cut out of the body and filled again smaller.
  const QPointF centre(s * 0.5, s * 0.6);
  paint.setCompositionMode(QPainter::CompositionMode_Clear);
  paint.setBrush(Qt::black);
  paint.setPen(Qt::NoPen);
  paint.drawEllipse(centre, s * 0.22, s * 0.22);
  paint.setCompositionMode(QPainter::CompositionMode_SourceOver);
  paint.setBrush(colour);
  paint.drawEllipse(centre, s * 0.12, s * 0.12);
  return pixmap;
}

}  // namespace

QToolButton* make_snapshot_button(int height, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName("btn_snapshot");
  button->setToolTip("Save a snapshot");
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  const int side = std::max(8, height - 1);
  QIcon icon(camera_picture(side, QColor(0x88, 0x88, 0x88)));
  icon.addPixmap(camera_picture(side, QColor(0xED, 0xED, 0xED)), QIcon::Active);
  button->setIcon(icon);
  button->setIconSize(QSize(side, side));
  button->setStyleSheet("QToolButton { border: none; padding: 0px; }");
  button->setFixedSize(height + 4, height);
  return button;
}

}  // namespace orvanta
