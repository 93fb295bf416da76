// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How large the pictures of a grid of camera tiles are drawn: the main window's live grid and
// the Review window's both fill the room they have, keeping each camera's aspect ratio.

#include <vector>

#include <QRect>
#include <QSize>

namespace orvanta {

// A picture's width at the window's first size: 480 x 360 for a 4:3 camera.
inline constexpr int PREFERRED_PICTURE_WIDTH = 480;
// No picture narrower: the caption row's buttons above it stay usable.
inline constexpr int MIN_PICTURE_WIDTH = 320;
inline constexpr int MAX_GRID_COLUMNS = 4;
// Width over height of a picture whose camera has not said its size yet.
inline constexpr double DEFAULT_ASPECT = 4.0 / 3.0;

// What surrounds the pictures in the grid.
struct GridChrome {
  QSize tile;     // what each tile adds to its picture: caption row, status line, margins
  QSize spacing;  // between neighbouring tiles, across and down
  QSize margins;  // around the whole grid, both sides together
};

// The columns a grid of `cameras` tiles uses: `columns` brought into 1..MAX_GRID_COLUMNS, and
// no more than there are tiles. columns_used(2, 1) => 1.
int columns_used(int columns, int cameras);

// The picture size of each camera (`aspects`, width over height, in grid order, filled row by
// row in `columns` columns) that fills `room`: every picture as wide as the others, as tall as
// its aspect makes it, and the whole grid as large as fits the room across and down. When not
// even MIN_PICTURE_WIDTH fits down, the pictures fill the width and the grid scrolls, each row
// still no taller than the room. Never narrower than MIN_PICTURE_WIDTH.
// `taller`, when given, holds what each tile adds down beyond chrome.tile (a status line of
// two rows, say); a row is as tall as its tallest tile.
// fit_pictures(1000x800, 2, {4:3, 4:3}, chrome 0) => {500x375, 500x375}
// `min_width` replaces MIN_PICTURE_WIDTH for a grid whose tiles have no buttons to keep.
std::vector<QSize> fit_pictures(const QSize& room, int columns, const std::vector<double>& aspects,
                                const GridChrome& chrome, const std::vector<int>& taller = {},
                                int min_width = MIN_PICTURE_WIDTH);

// The columns, 1 to MAX_GRID_COLUMNS, in which fit_pictures makes the pictures widest while
// every tile fits the room; the fewest of equals. best_columns(1600x600, 4 x 4:3, 0) => 4.
int best_columns(const QSize& room, const std::vector<double>& aspects, const GridChrome& chrome);

// "grid_columns" 0: the grid picks its columns (best_columns) for the room it has.
inline constexpr int AUTO_COLUMNS = 0;

// Where the live grid puts its pictures.
struct GridPlan {
  int columns = 1;
  std::vector<QRect> pictures;  // in grid order, in the room's coordinates
};

// The live grid in `room`: `columns` of them (AUTO_COLUMNS: the count that shows the pictures
// largest with every one of them in the room; when no count does, as many as fit across at
// `min_width`, so that the grid scrolls down only), each picture sized by fit_pictures, each tile's
// picture at its top left corner (chrome.tile.width() / 2 in), rows as tall as their tallest tile,
// the whole grid centred in the room while it fits and at its top while it scrolls.
// plan_grid(1600x600, AUTO_COLUMNS, {4:3, 4:3}, chrome 0) => 2 columns, {0,0 800x600},
// {800,0 800x600}.
GridPlan plan_grid(const QSize& room, int columns, const std::vector<double>& aspects,
                   const GridChrome& chrome, int min_width = MIN_PICTURE_WIDTH);

// The picture sizes of the grid at PREFERRED_PICTURE_WIDTH, which a window asks room for.
std::vector<QSize> preferred_pictures(const std::vector<double>& aspects);

}  // namespace orvanta
