// The Hand tab and its two dialogs on a 144-DPI screen: design pixels scaled by 1.5 and the links of a
// search row where the row draws them. Pictures of each are kept in the build's artifacts folder.
#include <gtest/gtest.h>

#include <QImage>

#include "RdImageButton.h"
#include "SearchWorld.h"

using namespace kestrum;
using namespace kestrumtest;

namespace {

// Counts pixels whose RGB equals `colour`; alpha is masked off on both sides. The loops include
// rect.right() and rect.bottom(), which QRect places one pixel inside its width and height.
int pixelsOf(const QImage& image, const QRect& rect, QRgb colour) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

}  // namespace

TEST(Dpi144, SearchTabDetailsAndRepairDialogsFollowTheFactor) {
    EngineWorld world;
    setUpSearchWorld(world);
    const std::filesystem::path images = std::filesystem::path(KESTRUM_SUITE_DIR) / "Images";
    ASSERT_TRUE(std::filesystem::exists(images / "btnCloseApp1_Normal@2x.png")) << "pictures not built";
    // The symlink lets the program find the "@2x" pictures; the ASSERT above stops the test before
    // linking to a folder that is not there.
    std::filesystem::create_directory_symlink(images, world.dir() / "prog/Images");
    const std::filesystem::path shots = std::filesystem::path(TOVREL_BINARY_DIR) / "artifacts/kestrum-search-dpi144";
    // Emptied first, so the folder holds only this run's pictures.
    std::filesystem::remove_all(shots);
    std::filesystem::create_directories(shots);
    const auto save = [&](const QImage& image, const char* name) {
        EXPECT_TRUE(image.save(QString::fromStdString((shots / name).string()))) << name;
    };

    TfrmMain& w = world.open();
    ASSERT_DOUBLE_EQ(DpiFactor, 1.5);
    // The scan that opening starts must end before the tab switch and search.
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    w.SelectTab(kTabHand);
    // The empty box shows the hint in its light colour.
    const QImage box = w.edSearchName->grab().toImage();
    EXPECT_EQ(w.edSearchName->size(), QSize(840, 50));
    EXPECT_GT(pixelsOf(box, box.rect(), ColorRef(0xDFD1D6).rgb()), 20) << "hint text drawn in its light colour";

    typeAndSearch(w, "msvcp");
    ASSERT_TRUE(waitUntil([&] { return !w.Searching(); }));
    // "msvcp" matches only the two msvcp140.dll rows (Win10_x64 and Common_x64) that
    // setUpSearchWorld adds.
    ASSERT_EQ(searchNames(w).size(), 2);
    const TRowList* list = w.Rows.get(kTypeSearch);
    // At factor 1.5 each search row is 60 high, so the second row starts at y 60 and spans the
    // list's width.
    EXPECT_EQ(list->at(1)->geometry(), QRect(0, 60, w.sbListSearch->width(), 60));
    save(w.grab().toImage(), "1-search-hits.png");

    QSize detailsSize;
    QRect des1, des2, close;
    // Armed before the click: the values are checked after clickRowLink returns, so the dialog is
    // expected to open and be closed by this callback within that click.
    whenModal<TfrmShowDllInfo>([&](TfrmShowDllInfo* d) {
        detailsSize = d->size();
        des1 = d->lblDLLDes1->geometry();
        des2 = d->lblDLLDes2->geometry();
        close = d->btnFrmClose->geometry();
        save(d->grab().toImage(), "2-details.png");
        click(d->btnFrmClose);
    });
    clickRowLink(list->at(0), 610);
    EXPECT_EQ(detailsSize, QSize(1020, 630));
    EXPECT_EQ(des1, QRect(30, 162, 960, 120));
    EXPECT_EQ(des2, QRect(30, 330, 960, 270));
    // QRect::right is left + width - 1, hence the extra 1 beyond the 18-pixel margin.
    EXPECT_EQ(close.right(), 1020 - 18 - 1) << "the close button keeps the corner's margin at its picture's size";
    EXPECT_EQ(close.top(), 9);

    QSize repairSize;
    QRect bar, cancel;
    int barPixels = 0;
    // This callback does not close the dialog; after the click returns the row is expected to be
    // Repaired.
    whenModal<TfrmRepairFile>([&](TfrmRepairFile* d) {
        repairSize = d->size();
        bar = d->imgpbBottom->geometry();
        cancel = d->btnCancel->geometry();
        const QImage shot = d->grab().toImage();
        // Shrinking by 4 horizontally and 2 vertically on each side leaves a (width-8) by
        // (height-4) area. More than nine tenths of it must be the empty-bar colour.
        barPixels = pixelsOf(shot, bar.adjusted(4, 2, -4, -2), qRgb(0xDF, 0xD6, 0xD3));
        save(shot, "3-repair-dialog.png");
    });
    clickRowLink(list->at(0), 700);
    EXPECT_EQ(repairSize, QSize(840, 285));
    EXPECT_GT(barPixels, (bar.width() - 8) * (bar.height() - 4) * 9 / 10) << "an empty bar: the progress stays 0";
    EXPECT_LE(cancel.right(), 840 - 15);
    EXPECT_LE(cancel.bottom(), 285 - 1);
    EXPECT_TRUE(list->at(0)->Repaired());
    save(w.grab().toImage(), "4-repaired.png");
}
