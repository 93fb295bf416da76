// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace orvanta {

// Paints a label's text cut to the present width and keeps the tooltip in step with it. shown_text
// works out the cut text for both. The tooltip depends on the text, the details and the width, so
// _sync_tooltip runs after a change of each.
ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // A caption is never markup: "<b>" is shown as typed.
  setTextFormat(Qt::PlainText);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHorizontalStretch(1);
  setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text) {
  QLabel::setText(text);
  _sync_tooltip();
}

void ElidedLabel::set_details(const QString& details) {
  details_ = details;
  _sync_tooltip();
}

QSize ElidedLabel::minimumSizeHint() const {
  // The style sheet's font must be in place before it is measured.
  ensurePolished();
  const QMargins margins = contentsMargins();
  const int width = fontMetrics().horizontalAdvance(QChar(0x2026)) + 2 * margin();
  const int height = fontMetrics().height() + 2 * margin();
  return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

QSize ElidedLabel::sizeHint() const { return minimumSizeHint(); }

QString ElidedLabel::shown_text() const {
  // One line: a caption from the settings file may hold line breaks.
  QString line = text();
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  // Margins count on both sides: 100 pixels with a margin of 4 leave 92.
  const int room = contentsRect().width() - 2 * margin();
  return fontMetrics().elidedText(line, Qt::ElideRight, room);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  _sync_tooltip();
  QPainter painter(this);
  drawFrame(&painter);
  const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()),
                        palette(), isEnabled(), shown_text(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  _sync_tooltip();
}

void ElidedLabel::_sync_tooltip() {
  // Details win over the text. A line break alone also makes the shown text differ, so the tooltip
  // then gives the original.
  const QString tip = !details_.isEmpty() ? details_ : shown_text() == text() ? QString() : text();
  // This runs in every paint, so an unchanged tooltip is not set again.
  if (toolTip() != tip) setToolTip(tip);
}

}  // namespace orvanta
