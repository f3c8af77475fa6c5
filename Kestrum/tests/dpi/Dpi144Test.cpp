// The main window on a 144-DPI screen: design pixels scaled by 1.5, the "@2x" pictures of the
// installation taken, and a full scan still filling the lists.
#include <gtest/gtest.h>

#include <QImage>

#include "EngineWorld.h"

using namespace kestrum;
using namespace kestrumtest;

TEST(Dpi144, WindowRowsAndTabsFollowTheFactor) {
    EngineWorld world;
    // The installed pictures beside the program, so the "@2x" files are the ones taken.
    const std::filesystem::path images = std::filesystem::path(KESTRUM_SUITE_DIR) / "Images";
    ASSERT_TRUE(std::filesystem::exists(images / "btnCloseApp1_Normal@2x.png")) << "pictures not built";
    std::filesystem::create_directory_symlink(images, world.dir() / "prog/Images");
    TfrmMain& w = world.open();
    EXPECT_DOUBLE_EQ(DpiFactor, 1.5);
    EXPECT_EQ(w.size(), QSize(1725, 1140));
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    EXPECT_EQ(w.Rows.rowHeight(), 60);
    const TRowList* dll = w.Rows.get(kTabDll);
    ASSERT_NE(dll, nullptr);
    for (int i = 0; i < dll->count(); ++i) EXPECT_EQ(dll->at(i)->y(), i * 60);
    // Tabs: a twelfth of the column, at most ScaleByDpi(40).
    EXPECT_EQ(w.Tabs[kTabAll].panel->height(), 60);
    EXPECT_EQ(w.Tabs[kTabApp].panel->y(), w.Tabs[kTabAll].panel->y() + 60);
    // The buttons take the size of their double-size pictures fitted into their scaled design size.
    EXPECT_EQ(w.btnFrmClose->size(), QSize(ScaleByDpi(24), ScaleByDpi(24)));
    EXPECT_EQ(w.btnMin->size(), QSize(ScaleByDpi(24), ScaleByDpi(24)));
    EXPECT_LE(w.btnRepair->width(), ScaleByDpi(103));
    EXPECT_LE(w.btnRepair->height(), ScaleByDpi(33));
    EXPECT_GT(w.btnRepair->height(), ScaleByDpi(33) - 2) << "fitted, not left at the design size";
}
