// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where the main window opens: the place it had when it last closed, brought back inside the
// screens there are now, or a first size that shows the pictures well on its screen.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QMargins>
#include <QRect>
#include <QSize>

#include "settings_manager/settings_manager.h"
#include "ui_common/picture_grid.h"

namespace orvanta {

// A screen as the window sees it: its name and the area windows may take (without panels).
struct ScreenArea {
  std::string name;
  QRect available;
};

struct RestoredPlace {
  QRect rect;  // the window's inside, without the frame; the normal size of a maximised one
  bool maximized = false;
  std::size_t screen = 0;  // the index in the screens given
  bool operator==(const RestoredPlace& o) const {
    return rect == o.rect && maximized == o.maximized && screen == o.screen;
  }
};

// Where a window saved as `saved` opens among `screens` (the primary first), its frame
// `frame` around it: on the screen of the saved name if it is there, else on the screen that
// holds most of the saved rectangle, else on the primary one, centred there. The size is kept
// but no larger than that screen's area and no smaller than `minimum`; the window, frame and
// all, is slid wholly inside the area. nullopt (the first size) without a saved place or with
// no screen of any size.
// restored_place({-900, 50, 800, 600, false, "DP-2"}, {{"HDMI-1", 0,0 1920x1040}}, ..)
//   => {0,50 800x600} on screen 0 (DP-2 is gone; the window is slid back onto HDMI-1)
std::optional<RestoredPlace> restored_place(const std::optional<WindowGeometry>& saved,
                                            const std::vector<ScreenArea>& screens,
                                            const QSize& minimum, const QMargins& frame);

// The share of a screen's area, across and down, that a window first opening takes at most.
inline constexpr double FIRST_SCREEN_SHARE = 0.85;

// The picture sizes a window first opens with on a screen whose area, less the window's frame
// and everything around the grid (header, buttons), is `room`: the pictures as large as fit
// FIRST_SCREEN_SHARE of the screen in `columns` columns (fit_pictures), so that the window
// grows with the screen instead of opening at one size everywhere; but no smaller than
// PREFERRED_PICTURE_WIDTH where the whole room holds that (the share of a small screen is
// small) or the grid does not fit it at all and scrolls, and never smaller than
// MIN_PICTURE_WIDTH. With `columns` 0, the columns
// that make the pictures largest (best_columns).
// first_pictures(1792x968, 2, 4 x 4:3, chrome 0) => 4 x 548x411
std::vector<QSize> first_pictures(const QSize& room, int columns,
                                  const std::vector<double>& aspects, const GridChrome& chrome);

}  // namespace orvanta
