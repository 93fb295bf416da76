// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A one-line plain-text label that never asks for more width than it is given: text that
// does not fit ends in "…", and the whole text is then its tooltip. text() stays the whole
// text; only what is painted is shortened. Call setText through an ElidedLabel (QLabel's is
// not virtual) for the tooltip to follow at once; otherwise it follows at the next paint.

#include <QLabel>

namespace orvanta {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

  void setText(const QString& text);
  // A tooltip of its own, shown whether the text fits or not (a list the text sums up); an
  // empty one gives the whole text back as the tooltip of a shortened text.
  void set_details(const QString& details);

  // Room for "…" alone: the layout, not the text, decides the width. It takes the free width
  // of its row before any stretch beside it does.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The text as painted at the current width.
  QString shown_text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _sync_tooltip();

  QString details_;
};

}  // namespace orvanta
