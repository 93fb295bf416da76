// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The small camera button that saves a snapshot of the picture shown, on the live tiles and
// Review's: an icon as tall as the line of text it sits in, so that it costs its row no
// height and the caption row no width.

class QToolButton;
class QWidget;

namespace orvanta {

// A flat button named "btn_snapshot", `height` pixels tall, with a camera drawn in a grey
// darker than any text (the end-to-end rig tells text by its brightness: a healthy tile's
// status line shows none), light under the mouse, and the tooltip "Save a snapshot".
QToolButton* make_snapshot_button(int height, QWidget* parent);

}  // namespace orvanta
