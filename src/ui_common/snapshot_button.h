#pragma once
// The small camera button that saves a snapshot of the picture shown, on the live tiles and
// Review's: an icon as tall as the line of text it sits in, so that it costs its row no
// height and the caption row no width.

class QToolButton;
class QWidget;

namespace orvanta {

// A flat button named "btn_snapshot", `height` pixels tall, with a camera drawn in grey (a
// shade the end-to-end rig's text finder passes over) and the tooltip "Save a snapshot".
QToolButton* make_snapshot_button(int height, QWidget* parent);

}  // namespace orvanta
