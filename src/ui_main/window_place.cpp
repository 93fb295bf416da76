// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/window_place.h"

#include <algorithm>
#include <cmath>

namespace orvanta {

namespace {

long long area_of(const QRect& rect) {
  return rect.isEmpty() ? 0 : static_cast<long long>(rect.width()) * rect.height();
}

// `outer` moved the least that puts it inside `area` (its top left corner in it when it is
// larger, so that the title bar stays reachable).
QRect slid_inside(QRect outer, const QRect& area) {
  if (outer.right() > area.right()) outer.moveRight(area.right());
  if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
  if (outer.left() < area.left()) outer.moveLeft(area.left());
  if (outer.top() < area.top()) outer.moveTop(area.top());
  return outer;
}

// How tall a grid of pictures `sizes` in `columns` columns is, its chrome included.
int grid_height(const std::vector<QSize>& sizes, int columns, const GridChrome& chrome) {
  const int cols = columns_used(columns, static_cast<int>(sizes.size()));
  int height = chrome.margins.height();
  for (std::size_t row = 0; row * cols < sizes.size(); ++row) {
    int tallest = 0;
    for (std::size_t k = row * cols; k < std::min(sizes.size(), (row + 1) * cols); ++k)
      tallest = std::max(tallest, sizes[k].height());
    height += tallest + chrome.tile.height() + (row > 0 ? chrome.spacing.height() : 0);
  }
  return height;
}

}  // namespace

std::optional<RestoredPlace> restored_place(const std::optional<WindowGeometry>& saved,
                                            const std::vector<ScreenArea>& screens,
                                            const QSize& minimum, const QMargins& frame) {
  if (!saved || saved->width < 1 || saved->height < 1) return std::nullopt;
  const auto any_room = std::any_of(screens.begin(), screens.end(),
                                    [](const ScreenArea& s) { return !s.available.isEmpty(); });
  if (!any_room) return std::nullopt;

  const QRect inner(saved->x, saved->y, saved->width, saved->height);
  const QRect outer = inner.marginsAdded(frame);
  std::optional<std::size_t> chosen;
  if (!saved->screen.empty()) {
    for (std::size_t i = 0; i < screens.size() && !chosen; ++i)
      if (screens[i].name == saved->screen && !screens[i].available.isEmpty()) chosen = i;
  }
  if (!chosen) {
    long long most = 0;
    for (std::size_t i = 0; i < screens.size(); ++i) {
      const long long shared = area_of(screens[i].available & outer);
      if (shared > most) {
        most = shared;
        chosen = i;
      }
    }
  }
  // Nowhere near any screen there is now: the middle of the first with room.
  bool centre = false;
  if (!chosen) {
    centre = true;
    for (std::size_t i = 0; i < screens.size() && !chosen; ++i)
      if (!screens[i].available.isEmpty()) chosen = i;
  }
  const QRect area = screens[*chosen].available;

  const QSize room = area.marginsRemoved(frame).size().expandedTo(QSize(1, 1));
  const QSize size = inner.size().expandedTo(minimum).boundedTo(room);
  QRect placed(inner.topLeft(), size);
  if (centre) placed.moveCenter(area.center());
  placed = slid_inside(placed.marginsAdded(frame), area).marginsRemoved(frame);
  return RestoredPlace{placed, saved->maximized, *chosen};
}

std::vector<QSize> first_pictures(const QSize& room, int columns,
                                  const std::vector<double>& aspects, const GridChrome& chrome) {
  if (aspects.empty()) return {};
  const QSize share(static_cast<int>(std::floor(room.width() * FIRST_SCREEN_SHARE)),
                    static_cast<int>(std::floor(room.height() * FIRST_SCREEN_SHARE)));
  if (columns <= 0) columns = best_columns(share, aspects, chrome);
  const auto fits_down = [&](const std::vector<QSize>& sizes, int height) {
    return grid_height(sizes, columns, chrome) <= height;
  };
  std::vector<QSize> sizes = fit_pictures(share, columns, aspects, chrome);
  if (fits_down(sizes, share.height()) && sizes[0].width() >= PREFERRED_PICTURE_WIDTH) return sizes;
  // A share too small for the pictures the window has always opened with: those, if the whole
  // room holds them (or the grid scrolls anyway), else as large as it does.
  sizes = fit_pictures(room, columns, aspects, chrome);
  return sizes[0].width() > PREFERRED_PICTURE_WIDTH ? preferred_pictures(aspects) : sizes;
}

}  // namespace orvanta
