// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ui_common/picture_grid.h"

namespace orvanta {
namespace {

// Checks grid layout arithmetic against pixel sizes worked out by hand. One table drives
// fit_pictures, which sizes pictures with tile chrome around them, and another drives plan_grid,
// which also picks the column count and places each rectangle. Smaller tests cover the column
// choice and the preferred sizes. Expected values are exact, so a change to rounding, to the
// minimum size or to either chrome constant shifts many rows at once.
constexpr double kFourThree = 4.0 / 3.0;
constexpr double kWide = 16.0 / 9.0;

// Round numbers for what surrounds the pictures: a tile adds 20 across and 60 down, tiles
// are 10 apart, the grid has 10 on each side.
const GridChrome kChrome{QSize(20, 60), QSize(10, 10), QSize(20, 20)};

// One layout and its expected sizes, in camera order. `taller` gives extra height per tile by
// index; it defaults to empty, so cases with equal tiles leave it out.
struct Case {
  std::string what;
  QSize room;
  int columns;
  std::vector<double> aspects;
  std::vector<QSize> pictures;
  std::vector<int> taller = {};
};

// GoogleTest prints a parameter through this operator, so a failing case shows its description
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.what; }

class FitPictures : public ::testing::TestWithParam<Case> {};

TEST_P(FitPictures, FillTheRoomKeepingEachAspect) {
  const Case& c = GetParam();
  const std::vector<QSize> got = fit_pictures(c.room, c.columns, c.aspects, kChrome, c.taller);
  // Must stop the test on a mismatch, since the loop indexes c.pictures by positions in `got`.
  ASSERT_EQ(got.size(), c.pictures.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], c.pictures[i])
        << "camera " << i << ": " << got[i].width() << "x" << got[i].height();
  }
}

const QSize k480(480, 360);

// Width gives one limit and height the other, and the smaller picture wins. At 1530 x 1000 the
// width leaves (1530 - 20 - 10) / 2 - 20 = 730, and 730 / (4/3) = 547.5 rounds to 548. Eight
// cameras in 1030 x 1000 would get only 177 down, under the 240 minimum, so the width alone
// decides and the grid scrolls. With the 40 taller tile in 870 down, (870 - 20 - 10 - 40) / 2 - 60
// = 340, hence 453 across.
INSTANTIATE_TEST_SUITE_P(
    Table, FitPictures,
    ::testing::Values(
        // 2 x (480 + 20) + 10 + 20 across, 360 + 60 + 20 down: today's tiles exactly.
        Case{"room of the first size", QSize(1030, 440), 2, {kFourThree, kFourThree}, {k480, k480}},
        Case{"wider room, height decides",
             QSize(2000, 440),
             2,
             {kFourThree, kFourThree},
             {k480, k480}},
        Case{"larger room grows them",
             QSize(1530, 1000),
             2,
             {kFourThree, kFourThree},
             {QSize(730, 548), QSize(730, 548)}},
        Case{"narrower room shrinks them",
             QSize(830, 440),
             2,
             {kFourThree, kFourThree},
             {QSize(380, 285), QSize(380, 285)}},
        Case{"eight that cannot fit down fill the width and scroll", QSize(1030, 1000), 2,
             std::vector<double>(8, kFourThree), std::vector<QSize>(8, k480)},
        Case{"scrolling, no row taller than the room", QSize(2030, 500), 2,
             std::vector<double>(8, kFourThree), std::vector<QSize>(8, QSize(560, 420))},
        Case{"never below the minimum, even if it scrolls sideways", QSize(1346, 650), 4,
             std::vector<double>(8, kFourThree), std::vector<QSize>(8, QSize(320, 240))},
        Case{"no room at all: the minimum",
             QSize(300, 100),
             2,
             {kFourThree, kFourThree},
             {QSize(320, 240), QSize(320, 240)}},
        Case{"mixed aspects share the width, the tallest sets the row",
             QSize(1030, 440),
             2,
             {kWide, kFourThree},
             {QSize(480, 270), k480}},
        Case{"wide cameras grow until the width ends",
             QSize(1030, 1000),
             2,
             {kWide, kWide},
             {QSize(480, 270), QSize(480, 270)}},
        Case{"one camera takes one column whatever the choice",
             QSize(520, 440),
             2,
             {kFourThree},
             {k480}},
        Case{"three columns of five", QSize(1540, 1000), 3, std::vector<double>(5, kFourThree),
             std::vector<QSize>(5, k480)},
        Case{"more columns than allowed are four", QSize(2050, 440), 9,
             std::vector<double>(4, kFourThree), std::vector<QSize>(4, k480)},
        Case{"an unknown aspect counts as 4:3", QSize(1030, 440), 2, {0.0, -1.0}, {k480, k480}},
        // 2 rows: (360 + 60 + 40) + (360 + 60) + 10 + 20 = 910 down.
        Case{"a taller tile makes only its own row taller",
             QSize(1030, 910),
             2,
             std::vector<double>(4, kFourThree),
             std::vector<QSize>(4, k480),
             {0, 40, 0, 0}},
        Case{"and shrinks the pictures when the room ends",
             QSize(1030, 870),
             2,
             std::vector<double>(4, kFourThree),
             std::vector<QSize>(4, QSize(453, 340)),
             {0, 40, 0, 0}},
        Case{"no cameras, no pictures", QSize(1030, 440), 2, {}, {}}));

TEST(ColumnsUsed, ChoiceBroughtIntoRangeAndToTheTileCount) {
  struct Row {
    int columns, cameras, used;
  };
  // The choice is held to 1 to 4 and then to the number of cameras, but stays at least 1: 7
  // columns for 8 cameras become 4, 4 for 3 cameras become 3, and no cameras still give 1, which
  // keeps the count usable as a divisor.
  for (const Row& r : {Row{2, 8, 2}, Row{2, 1, 1}, Row{4, 3, 3}, Row{0, 5, 1}, Row{-3, 5, 1},
                       Row{7, 8, 4}, Row{3, 0, 1}}) {
    EXPECT_EQ(columns_used(r.columns, r.cameras), r.used)
        << r.columns << " columns, " << r.cameras << " cameras";
  }
}

// The Review window picks its columns: the layout that shows the pictures largest.
TEST(BestColumns, LargestPicturesThatFitTheRoom) {
  struct Row {
    QSize room;
    int cameras;
    int columns;
  };
  // In 1600 x 600, four columns give (1600 - 20 - 30) / 4 - 20 = 367 across in one row, while two
  // or three need a second row, whose 225 down allows only 300 across. In 800 x 1200, two columns
  // win with 365 against 303 for one. A room of 100 x 100 holds no picture in any layout, and the
  // answer is then 1.
  for (const Row& r :
       {Row{QSize(1600, 600), 4, 4}, Row{QSize(800, 1200), 4, 2}, Row{QSize(1346, 650), 8, 4},
        Row{QSize(1030, 440), 1, 1}, Row{QSize(1030, 440), 2, 2}, Row{QSize(100, 100), 3, 1}}) {
    EXPECT_EQ(best_columns(r.room, std::vector<double>(static_cast<size_t>(r.cameras), kFourThree),
                           kChrome),
              r.columns)
        << r.room.width() << "x" << r.room.height() << ", " << r.cameras << " cameras";
  }
  // Below the live grid's minimum when asked: a Review grid always fits.
  EXPECT_EQ(
      fit_pictures(QSize(1346, 650), 4, std::vector<double>(8, kFourThree), kChrome, {}, 1).front(),
      QSize(304, 228));
}

// The live grid: pictures edge to edge, 4 pixels apart, nothing around them.
const GridChrome kLive{QSize(0, 0), QSize(4, 4), QSize(0, 0)};

// `columns` is the request, possibly AUTO_COLUMNS, and `columns_shown` the count the plan must
// report. Rectangles are in room coordinates and may run past the bottom when the grid scrolls.
struct PlanCase {
  std::string what;
  QSize room;
  int columns;
  std::vector<double> aspects;
  int columns_shown;
  std::vector<QRect> pictures;
};

std::ostream& operator<<(std::ostream& out, const PlanCase& c) { return out << c.what; }

class PlanGrid : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanGrid, PutsEachPictureInItsPlace) {
  const PlanCase& c = GetParam();
  const GridPlan plan = plan_grid(c.room, c.columns, c.aspects, kLive);
  EXPECT_EQ(plan.columns, c.columns_shown);
  ASSERT_EQ(plan.pictures.size(), c.pictures.size());
  for (size_t i = 0; i < plan.pictures.size(); ++i) {
    const QRect& got = plan.pictures[i];
    EXPECT_EQ(got, c.pictures[i]) << "camera " << i << ": " << got.x() << "," << got.y() << " "
                                  << got.width() << "x" << got.height();
  }
}

// Fills row by row: i % 4 is the column and i / 4 the row. From (1, 67) with 334 x 251 pictures 4
// apart, index 5 lands at (1 + 338, 67 + 255) = (339, 322).
std::vector<QRect> two_rows_of_four(QPoint at, QSize picture, int apart) {
  std::vector<QRect> rects;
  for (int i = 0; i < 8; ++i)
    rects.emplace_back(
        at + QPoint((i % 4) * (picture.width() + apart), (i / 4) * (picture.height() + apart)),
        picture);
  return rects;
}

// Spare room is split evenly around the grid. Eight cameras in 1350 x 640 get (1350 - 12) / 4 =
// 334 across and 251 down, so the grid is 1348 x 506 and starts at (1, 67). A grid taller than the
// room starts at 0 instead. In 784 across, three columns would give 258, under the 320 minimum, so
// two are used. With mixed shapes the row is as tall as its tallest picture, 374, and (600 - 374)
// / 2 = 113 is the top of both.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanGrid,
    ::testing::Values(
        PlanCase{"two side by side fill a wide room",
                 QSize(1604, 600),
                 AUTO_COLUMNS,
                 {kFourThree, kFourThree},
                 2,
                 {QRect(0, 0, 800, 600), QRect(804, 0, 800, 600)}},
        PlanCase{"one camera in the middle",
                 QSize(1000, 600),
                 AUTO_COLUMNS,
                 {kFourThree},
                 1,
                 {QRect(100, 0, 800, 600)}},
        // A 1366 x 768 screen's grid: three columns would leave every picture smaller.
        PlanCase{"eight in four columns, all of them in the room", QSize(1350, 640), AUTO_COLUMNS,
                 std::vector<double>(8, kFourThree), 4,
                 two_rows_of_four(QPoint(1, 67), QSize(334, 251), 4)},
        PlanCase{"the columns the View menu fixed, scrolling down",
                 QSize(1350, 640),
                 2,
                 std::vector<double>(8, kFourThree),
                 2,
                 {QRect(0, 0, 673, 505), QRect(677, 0, 673, 505), QRect(0, 509, 673, 505),
                  QRect(677, 509, 673, 505), QRect(0, 1018, 673, 505), QRect(677, 1018, 673, 505),
                  QRect(0, 1527, 673, 505), QRect(677, 1527, 673, 505)}},
        PlanCase{"no count fits whole: as many columns as fit across",
                 QSize(784, 470),
                 AUTO_COLUMNS,
                 std::vector<double>(8, kFourThree),
                 2,
                 {QRect(0, 0, 390, 293), QRect(394, 0, 390, 293), QRect(0, 297, 390, 293),
                  QRect(394, 297, 390, 293), QRect(0, 594, 390, 293), QRect(394, 594, 390, 293),
                  QRect(0, 891, 390, 293), QRect(394, 891, 390, 293)}},
        PlanCase{"pictures of two shapes sit at the top of their row",
                 QSize(1000, 600),
                 2,
                 {kWide, kFourThree},
                 2,
                 {QRect(0, 113, 498, 280), QRect(502, 113, 498, 374)}}));

// Four 4:3 cameras in the grid of an 1800 x 1000 window (less its header and buttons) are
// at least 60 % of the window.
TEST(PlanGrid, FourCamerasTakeMostOfALargeWindow) {
  // Height is the limit here: (912 - 4) / 2 = 454 down gives about 605 across, and four such
  // pictures cover some 61 % of the window. Three columns would also need two rows, with only 591
  // across.
  const GridPlan plan =
      plan_grid(QSize(1782, 912), AUTO_COLUMNS, std::vector<double>(4, kFourThree), kLive);
  double area = 0;
  for (const QRect& picture : plan.pictures) area += double(picture.width()) * picture.height();
  EXPECT_EQ(plan.columns, 2);
  EXPECT_GE(area / (1800.0 * 1000.0), 0.60);
}

// The preferred width is 480 whatever the aspect, so 16:9 gives 270 down; the aspect 0.0 falls
// back to 4:3.
TEST(PreferredPictures, TodaysTileForEachAspect) {
  EXPECT_EQ(preferred_pictures({kFourThree, kWide, 0.0}),
            (std::vector<QSize>{k480, QSize(480, 270), k480}));
}

}  // namespace
}  // namespace orvanta
