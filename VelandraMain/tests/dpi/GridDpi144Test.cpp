// The tab column and the tile grid at 150 %: design pixels scaled, halves rounded to the even neighbour.
#include "GridCases.h"

using namespace velandratest;

TEST(GridAt144Dpi, TabsAndTilesStandOnTheScaledGrid) {
    app();
    ASSERT_DOUBLE_EQ(ComputeDpiFactor(), 1.5);
    // Tiles 318 × 141, gaps S(2) = 3 and S(3) = 4 (4.5 rounds to even), first cell at (18, 3).
    // The tab column is 975 - 136 - 1 = 838 high: 838 div 12 = 69, clamped to S(40) = 60, first at S(12).
    checkGrid({18, 339, 660, 981}, 145, 3, QSize(318, 141), {18, 78, 138, 198, 258, 318});
}

TEST(GridAt144Dpi, ShownTileTextsFitTheirLabels) {
    app();
    ASSERT_DOUBLE_EQ(ComputeDpiFactor(), 1.5);
    checkShownTileTextsFit();
}

#include "Screenshots.h"

TEST(Screenshots, EachTabAndBothDialogsAt144Dpi) { takeScreenshots("dpi144", 1.5); }
