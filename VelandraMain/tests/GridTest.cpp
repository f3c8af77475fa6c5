// The tab column and the tile grid at 96 DPI.
#include "GridCases.h"

using namespace velandratest;

TEST(Grid, TabsAndTilesStandOnTheDesignGrid) {
    app();
    // Tiles 212 × 94 two pixels apart in a row and three between rows, from (12, 2). The tab column is
    // 650 - 91 - 1 = 558 high: h = 46 is clamped to 40, tabs from 12.
    checkGrid({12, 226, 440, 654}, 97, 2, QSize(212, 94), {12, 52, 92, 132, 172, 212});
}

TEST(Grid, ShownTileTextsFitTheirLabels) { checkShownTileTextsFit(); }

TEST(Grid, ClickingTabsRunsTheLayoutAsTheTabRulesSay) {
    LauncherWorld world;
    auto main = world.window();
    // A scrolled list: choosing a tab scrolls back to the top; the same tab again does nothing, except tab 0.
    main->SelectTab(2);
    main->Tile("RepairVideo")->panel->move(500, 500);   // a layout run would put it back
    main->SelectTab(2);
    EXPECT_EQ(main->Tile("RepairVideo")->panel->pos(), QPoint(500, 500));
    main->pnTabAllClick();
    main->sbList->widget()->resize(main->sbList->widget()->width(), 2000);
    main->sbList->verticalScrollBar()->setValue(200);
    main->pnTabAllClick();
    EXPECT_EQ(main->sbList->verticalScrollBar()->value(), 0);
    EXPECT_EQ(main->Tile("AutoRepairSystem")->panel->pos(), QPoint(12, 2));
}

TEST(Grid, HoverHighlightsTabsAndTiles) {
    LauncherWorld world;
    auto main = world.window();
    main->SelectTab(1);
    main->pnTabAllMouseEnter(main->Tabs[3].caption);
    EXPECT_TRUE(main->Tabs[3].bk->isVisibleTo(main->Tabs[3].panel));
    main->pnTabAllMouseLeave(main->Tabs[3].icon);
    EXPECT_FALSE(main->Tabs[3].bk->isVisibleTo(main->Tabs[3].panel));
    main->pnTabAllMouseLeave(main->Tabs[1].panel);   // the current tab keeps its background
    EXPECT_TRUE(main->Tabs[1].bk->isVisibleTo(main->Tabs[1].panel));

    // A tile's background changes picture under the pointer: its middle is lighter when not hovered.
    velandra::TileControls* tile = main->Tile("Dravick");
    const QImage normal = tile->bk->pixmap().toImage();
    main->TileMouseEnter(static_cast<int>(tile - main->TileParts.data()));
    const QImage on = tile->bk->pixmap().toImage();
    main->TileMouseLeave(static_cast<int>(tile - main->TileParts.data()));
    EXPECT_NE(normal.pixel(normal.width() / 2, normal.height() / 2), on.pixel(on.width() / 2, on.height() / 2));
    EXPECT_EQ(tile->bk->pixmap().toImage().pixel(normal.width() / 2, normal.height() / 2),
              normal.pixel(normal.width() / 2, normal.height() / 2));
}

TEST(Grid, TilesShowOnScreenWhereTheyAre) {
    LauncherWorld world;
    auto main = world.window(win10x64());
    const QImage shot = main->grab().toImage();
    // A tile is white inside its frame; the gap between two tiles has the tile area's colour.
    const QPoint area = main->sbList->pos();
    const velandra::TileControls* first = main->Tile("AutoRepairSystem");
    const QPoint inside = area + first->panel->pos() + QPoint(first->panel->width() - 8, 8);
    EXPECT_EQ(QColor(shot.pixel(inside)), QColor(Qt::white)) << "tile body";
    const QPoint gap = area + first->panel->pos() + QPoint(first->panel->width() + 1, first->panel->height() / 2);
    EXPECT_EQ(QColor(shot.pixel(gap)), QColor(241, 244, 253)) << "gap between tiles";
    // Under the last row (six rows on Windows 10 x64) nothing but the tile area's colour.
    const velandra::TileControls* last = main->Tile("AIVideoFaceSwap");
    EXPECT_EQ(last->panel->y(), 2 + 5 * 97);
    EXPECT_EQ(QColor(shot.pixel(area + QPoint(20, last->panel->y() + last->panel->height() + 1))), QColor(241, 244, 253));
}

#include "Screenshots.h"

TEST(Screenshots, EachTabAndBothDialogsAt96Dpi) { takeScreenshots("dpi96", 1.0); }
