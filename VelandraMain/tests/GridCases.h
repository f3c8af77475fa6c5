#pragma once
// The tab × tile grid: which tiles each tab shows, in order, on a Windows 7 x86 and a Windows 10 x64 PC,
// and where they stand. Shared by the tests at 96 and 144 DPI.
#include <QFontMetrics>
#include <QLabel>
#include <QScrollBar>
#include <QWidget>

#include "LauncherWorld.h"
#include "TransPanel.h"

namespace velandratest {

struct GridCase {
    int tab;
    bool win10x64;
    std::vector<const char*> tiles;
};

inline std::vector<GridCase> gridCases() {
    const std::vector<const char*> all7 = {"AutoRepairSystem", "RepairApp", "RepairSys", "RepairGame", "HandRepair",
                                           "Dravick", "RepairSystemImage", "RepairFileSystem", "RepairVideo",
                                           "RepairImage", "RepairOffice", "RepairAudio", "Brevatta", "CompressImage",
                                           "Decompress", "MemoryClean", "Defrag", "CreateRestorePoint",
                                           "AIRemoveVideoWatermark", "AIVideoFaceSwap"};
    std::vector<const char*> all10 = all7;
    all10.insert(all10.begin() + 17, "Restavel");
    const std::vector<const char*> repair7 = {"AutoRepairSystem", "RepairApp", "RepairSys", "RepairGame",
                                              "HandRepair", "Dravick", "RepairSystemImage", "RepairFileSystem",
                                              "MemoryClean", "Defrag", "CreateRestorePoint"};
    std::vector<const char*> repair10 = repair7;
    repair10.insert(repair10.begin() + 10, "Restavel");
    const std::vector<const char*> media = {"RepairVideo", "RepairImage", "RepairOffice", "RepairAudio"};
    const std::vector<const char*> compress = {"Brevatta", "CompressImage", "Decompress"};
    return {{0, false, all7}, {0, true, all10}, {1, false, repair7}, {1, true, repair10},
            {2, false, media}, {2, true, media}, {3, false, compress}, {3, true, compress},
            {4, true, {}},    {5, true, {}}};
}

// The grid at the current DPI: `col` and `row` give the expected left and top of the cells in the tile
// area, `tileSize` the tile's size; `tabTops` where the six tabs stand in the tab column.
inline void checkGrid(const std::vector<int>& col, int rowStep, int firstRow, QSize tileSize, const std::vector<int>& tabTops) {
    LauncherWorld world;
    // One window per machine, every tab chosen in turn.
    auto win7 = world.window(win7x86());
    auto win10 = world.window(win10x64());
    for (const GridCase& c : gridCases()) {
        velandra::TfrmMain* main = c.win10x64 ? win10.get() : win7.get();
        if (c.tab == 0) main->pnTabAllClick();
        else main->SelectTab(c.tab);
        QApplication::processEvents();
        std::vector<std::string> shown;
        for (const velandra::TileControls& t : main->TileParts)
            if (t.panel->isVisible()) shown.push_back(t.def->name);
        std::vector<std::string> expected(c.tiles.begin(), c.tiles.end());
        const std::string label = "tab " + std::to_string(c.tab) + (c.win10x64 ? " Windows 10 x64" : " Windows 7 x86");
        // Visible tiles in grid order: sort the shown ones by their place.
        std::vector<std::pair<std::pair<int, int>, std::string>> placed;
        for (const velandra::TileControls& t : main->TileParts)
            if (t.panel->isVisible()) placed.push_back({{t.panel->y(), t.panel->x()}, t.def->name});
        std::sort(placed.begin(), placed.end());
        std::vector<std::string> order;
        for (const auto& p : placed) order.push_back(p.second);
        EXPECT_EQ(order, expected) << label;
        for (size_t i = 0; i < c.tiles.size(); ++i) {
            const velandra::TileControls* t = main->Tile(c.tiles[i]);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->panel->geometry(), QRect(QPoint(col[i % 4], firstRow + static_cast<int>(i / 4) * rowStep), tileSize))
                << label << " " << c.tiles[i];
            // Inside the visible width of the tile area: no tile is cut off on the right.
            EXPECT_LE(t->panel->x() + t->panel->width(), main->sbList->viewport()->width()) << label << " " << c.tiles[i];
        }
        EXPECT_EQ(main->sbList->verticalScrollBar()->value(), 0) << label;
        EXPECT_EQ(main->m_nConvertType, c.tab) << label;
        // Only the chosen tab shows its background.
        for (int k = 0; k < velandra::kTabCount; ++k)
            EXPECT_EQ(main->Tabs[k].bk->isVisibleTo(main->Tabs[k].panel), k == c.tab) << label << " tab " << k;
    }
    for (int k = 0; k < velandra::kTabCount; ++k) {
        EXPECT_EQ(win10->Tabs[k].panel->y(), tabTops[k]) << "tab " << k;
        EXPECT_EQ(win10->Tabs[k].panel->isVisibleTo(win10.get()), k < 4) << "tab " << k;
    }
}

// A label's text fits the label, measured with the label's own font: one line within its width, or the
// wrapped lines within its width and height; and the label lies inside its tile, so no part of it is
// clipped by the tile's edge.
inline void expectTextFitsLabel(const QLabel* label, const QWidget* tile, const std::string& what) {
    const QFontMetrics metrics(label->font());
    const QRect room = label->contentsRect();
    if (label->wordWrap()) {
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 10000),
                                                  static_cast<int>(label->alignment()) | Qt::TextWordWrap, label->text());
        EXPECT_LE(needed.width(), room.width()) << what << ": a word wider than the label";
        EXPECT_LE(needed.height(), room.height()) << what << ": more lines than the label holds";
    } else {
        EXPECT_LE(metrics.horizontalAdvance(label->text()), room.width()) << what << ": text cut off on the right";
        EXPECT_LE(metrics.height(), room.height()) << what << ": text cut off below";
    }
    EXPECT_TRUE(tile->rect().contains(label->geometry())) << what << ": label outside its tile";
}

// Every tile shown on every tab, title and description, in English and Chinese at the current DPI.
inline void checkShownTileTextsFit() {
    for (const char* lang : {"English.ini", "Chinese(Simplified).ini"}) {
        LauncherWorld world;
        world.storeChoice(lang);
        auto main = world.window(win10x64());
        ASSERT_EQ(main->m_strSelectedLang, QLatin1String(lang));
        for (int tab = 0; tab < velandra::kTabCount; ++tab) {
            if (tab == 0) main->pnTabAllClick();
            else main->SelectTab(tab);
            QApplication::processEvents();
            for (const velandra::TileControls& t : main->TileParts) {
                if (!t.panel->isVisible()) continue;
                const std::string what = std::string(lang) + " tab " + std::to_string(tab) + " " + t.def->name;
                ASSERT_FALSE(t.title->text().isEmpty()) << what;
                expectTextFitsLabel(t.title, t.panel, what + " title \"" + t.title->text().toStdString() + "\"");
                expectTextFitsLabel(t.des, t.panel, what + " description \"" + t.des->text().toStdString() + "\"");
            }
        }
    }
}

}  // namespace velandratest
