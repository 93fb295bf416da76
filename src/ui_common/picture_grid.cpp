// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_common/picture_grid.h"

#include <algorithm>
#include <cmath>

namespace orvanta {

namespace {

// Works out how large camera pictures can be drawn in a grid and where each one goes. All pictures
// share one width, their heights follow from the aspect ratios, and a row takes the height of its
// tallest tile. The fitting code binary-searches that width, measuring trial layouts through
// Shape; the column choosers repeat the fit for one count after another and keep the widest that
// fits whole. An aspect that is zero, negative, NaN or infinite is replaced by DEFAULT_ASPECT
// before the division.
double usable(double aspect) {
  return aspect > 0 && std::isfinite(aspect) ? aspect : DEFAULT_ASPECT;
}

// No height drops below 1: width 1 at aspect 3 gives 0.33, which rounds to 0 and is raised to 1.
std::vector<QSize> at_width(int width, const std::vector<double>& aspects) {
  std::vector<QSize> sizes;
  sizes.reserve(aspects.size());
  for (const double aspect : aspects)
    sizes.emplace_back(width, std::max(1, static_cast<int>(std::lround(width / usable(aspect)))));
  return sizes;
}

// How tall each row's tiles are beyond the common chrome: the tallest picture with what its
// tile adds.
std::vector<int> row_heights(const std::vector<QSize>& sizes, int columns,
                             const std::vector<int>& taller) {
  // Rounds up so that a part-filled last row counts: 5 tiles in 2 columns give (5 + 1) / 2 = 3
  // rows. `columns` must be at least 1.
  std::vector<int> rows((sizes.size() + columns - 1) / columns, 0);
  for (size_t i = 0; i < sizes.size(); ++i) {
    int& row = rows[i / static_cast<size_t>(columns)];
    row = std::max(row, sizes[i].height() + (i < taller.size() ? taller[i] : 0));
  }
  return rows;
}

// Measures one column count at a trial width. It keeps references, so the vectors and the chrome
// must outlive it, and it needs at least one aspect, since tallest_row dereferences the maximum.
struct Shape {
  const std::vector<double>& aspects;
  const std::vector<int>& taller;
  const GridChrome& chrome;
  int columns;

  std::vector<int> rows(int width) const {
    return row_heights(at_width(width, aspects), columns, taller);
  }
  int grid_height(int width) const {
    const std::vector<int> heights = rows(width);
    int height = chrome.margins.height();
    for (const int row : heights) height += row + chrome.tile.height();
    return height + static_cast<int>(heights.size() - 1) * chrome.spacing.height();
  }
  int tallest_row(int width) const {
    const std::vector<int> heights = rows(width);
    return *std::max_element(heights.begin(), heights.end()) + chrome.tile.height() +
           chrome.margins.height();
  }
};

// The largest width in [low, high] for which `fits` holds, given that it holds for `low` and
// that a narrower picture fits wherever a wider one does.
template <class Fits>
int widest(int low, int high, Fits fits) {
  while (low < high) {
    // Rounding up makes `low = mid` advance: for 4 and 5 mid is 5, whereas rounding down would
    // give 4 and loop for ever.
    const int mid = low + (high - low + 1) / 2;
    if (fits(mid))
      low = mid;
    else
      high = mid - 1;
  }
  return low;
}

}  // namespace

int columns_used(int columns, int cameras) {
  return std::max(1, std::min({std::clamp(columns, 1, MAX_GRID_COLUMNS), cameras}));
}

std::vector<QSize> fit_pictures(const QSize& room, int columns, const std::vector<double>& aspects,
                                const GridChrome& chrome, const std::vector<int>& taller,
                                int min_width) {
  const int narrowest = std::max(1, min_width);
  if (aspects.empty()) return {};
  const int count = static_cast<int>(aspects.size());
  const Shape grid{aspects, taller, chrome, columns_used(columns, count)};
  const int cols = grid.columns;
  const int across = room.width() - chrome.margins.width() - (cols - 1) * chrome.spacing.width();
  // In a narrow room the share of each column can be below `narrowest`, even negative; raising it
  // keeps the search range from being inverted.
  const int by_width = std::max(narrowest, across / cols - chrome.tile.width());
  const auto fits_down = [&](int width) { return grid.grid_height(width) <= room.height(); };
  const auto row_fits = [&](int width) { return grid.tallest_row(width) <= room.height(); };
  int width = narrowest;
  // Tries the whole grid first, then only its tallest row, which leaves the grid to scroll; if
  // even that is too tall at `narrowest`, that width stands. Two 4:3 pictures in one column of a
  // 1000x800 room without chrome get width 533: each is 400 high, while 534 rounds to 401 and
  // would need 802.
  if (fits_down(narrowest))
    width = widest(narrowest, by_width, fits_down);
  else if (row_fits(narrowest))
    width = widest(narrowest, by_width, row_fits);
  return at_width(width, aspects);
}

int best_columns(const QSize& room, const std::vector<double>& aspects, const GridChrome& chrome) {
  int best = 1, widest_seen = 0;
  const int count = static_cast<int>(aspects.size());
  for (int columns = 1; columns <= std::min(MAX_GRID_COLUMNS, std::max(1, count)); ++columns) {
    const std::vector<QSize> sizes = fit_pictures(room, columns, aspects, chrome, {}, 1);
    if (sizes.empty()) break;
    const std::vector<int> none;
    const Shape grid{aspects, none, chrome, columns};
    const int across = columns * (sizes[0].width() + chrome.tile.width()) +
                       (columns - 1) * chrome.spacing.width() + chrome.margins.width();
    // fit_pictures hands back its minimum width even where that overflows the room, so both
    // directions are checked again here.
    const bool fits = grid.grid_height(sizes[0].width()) <= room.height() && across <= room.width();
    if (fits && sizes[0].width() > widest_seen) {
      widest_seen = sizes[0].width();
      best = columns;
    }
  }
  return best;
}

namespace {
// The columns for the largest pictures of a grid that fits the room whole; when none does, as
// many columns as fit across at `min_width`, which shows the most of them at once.
int auto_columns(const QSize& room, const std::vector<double>& aspects, const GridChrome& chrome,
                 int min_width) {
  const int count = static_cast<int>(aspects.size());
  int best = 1, widest_seen = 0, across_most = 1;
  for (int columns = 1; columns <= std::min(MAX_GRID_COLUMNS, count); ++columns) {
    const auto across = [&](int width) {
      return columns * (width + chrome.tile.width()) + (columns - 1) * chrome.spacing.width() +
             chrome.margins.width();
    };
    // One column is exempt, so there is an answer even in a tiny room. With min_width 320, no
    // chrome and a room 1000 wide, 3 columns need 960 and pass, while 4 need 1280 and end the
    // loop.
    if (columns > 1 && across(min_width) > room.width()) break;
    across_most = columns;
    const std::vector<QSize> sizes = fit_pictures(room, columns, aspects, chrome, {}, min_width);
    const std::vector<int> none;
    const Shape grid{aspects, none, chrome, columns};
    const bool whole = grid.grid_height(sizes[0].width()) <= room.height() &&
                       across(sizes[0].width()) <= room.width();
    if (whole && sizes[0].width() > widest_seen) {
      widest_seen = sizes[0].width();
      best = columns;
    }
  }
  return widest_seen > 0 ? best : across_most;
}
}  // namespace

GridPlan plan_grid(const QSize& room, int columns, const std::vector<double>& aspects,
                   const GridChrome& chrome, int min_width) {
  GridPlan plan;
  if (aspects.empty()) return plan;
  const int count = static_cast<int>(aspects.size());
  plan.columns = columns == AUTO_COLUMNS ? auto_columns(room, aspects, chrome, min_width)
                                         : columns_used(columns, count);
  const std::vector<QSize> sizes = fit_pictures(room, plan.columns, aspects, chrome, {}, min_width);
  const std::vector<int> rows = row_heights(sizes, plan.columns, {});
  const int cell_width = sizes.front().width() + chrome.tile.width();
  const int used_columns = std::min(plan.columns, count);
  const int across = used_columns * cell_width + (used_columns - 1) * chrome.spacing.width() +
                     chrome.margins.width();
  int down = chrome.margins.height() + static_cast<int>(rows.size() - 1) * chrome.spacing.height();
  for (const int row : rows) down += row + chrome.tile.height();
  // `across` includes the margins of both sides, so half of them is added after centring: room
  // 1000, across 960 and margins 20 give 20 + 10 = 30. The max keeps a grid larger than the room
  // from starting at a negative offset.
  const int left = std::max(0, (room.width() - across) / 2) + chrome.margins.width() / 2;
  const int top = std::max(0, (room.height() - down) / 2) + chrome.margins.height() / 2;
  std::vector<int> row_tops(rows.size(), top);
  for (size_t r = 1; r < rows.size(); ++r)
    row_tops[r] = row_tops[r - 1] + rows[r - 1] + chrome.tile.height() + chrome.spacing.height();
  for (int i = 0; i < count; ++i) {
    const int column = i % plan.columns;
    // With tiles adding 10 across, spacing 6 and pictures 400 wide, a cell is 410 and column 1
    // starts at left + 416 + 5.
    const int x = left + column * (cell_width + chrome.spacing.width()) + chrome.tile.width() / 2;
    plan.pictures.emplace_back(QPoint(x, row_tops[static_cast<size_t>(i / plan.columns)]),
                               sizes[static_cast<size_t>(i)]);
  }
  return plan;
}

std::vector<QSize> preferred_pictures(const std::vector<double>& aspects) {
  return at_width(PREFERRED_PICTURE_WIDTH, aspects);
}

}  // namespace orvanta
