// The kit on a 144-DPI screen (factor 1.5): the "@2x" twin is the picture shown, resized to the control,
// and caption fonts grow with the screen.
#include <QFileInfo>
#include <gtest/gtest.h>

#include "Global.h"
#include "KitTestSupport.h"
#include "RdImageButton.h"
#include "testsupport/TempDir.h"

using kittest::near;

namespace {

// Each test gets its own temporary folder as TMPDIR, the factor read from the screen, and a fresh
// work folder that LoadButtonImageForDpi writes resized pictures into.
class Dpi144 : public ::testing::Test {
protected:
    void SetUp() override {
        // TMPDIR is set before MakeTempWorkFolder runs, so the work folder is made inside the
        // test's own folder.
        qputenv("TMPDIR", QByteArray::fromStdString(dir.path().string()));
        DpiFactor = ComputeDpiFactor();
        TempWorkFolder = MakeTempWorkFolder();
        ASSERT_FALSE(TempWorkFolder.isEmpty());
    }
    void TearDown() override {
        DeleteFolderTree(TempWorkFolder);
        // Set back to 1.0 so later tests in the same process do not inherit the 1.5 factor.
        DpiFactor = 1.0;
    }
    testsupport::TempDir dir{"kit-dpi"};
};

} // namespace

TEST_F(Dpi144, FactorComesFromTheScreen) {
    EXPECT_DOUBLE_EQ(DpiFactor, 1.5);
    // Halves round to even: 20 × 1.5 = 30 exactly, but 15 × 1.5 = 22.5 becomes 22.
    EXPECT_EQ(ScaleByDpi(20), 30);
    EXPECT_EQ(ScaleByDpi(15), 22);
}

TEST_F(Dpi144, ButtonShowsTheTwinResizedToItsScaledSize) {
    const QString design = kittest::writeSolid(dir / "Images" / "btnOK_Normal.png", 20, 10, QColor(200, 0, 0));
    const QString twin = kittest::writeSolid(dir / "Images" / "btnOK_Normal@2X.png", 40, 20, QColor(0, 0, 200));
    QWidget parent;
    auto* btn = new TRdImageButton(&parent);
    btn->resize(ScaleByDpi(20), ScaleByDpi(10));
    QImage pic;
    // The design file is 20 × 10 and the twin 40 × 20; at factor 1.5 the twin is chosen, resized
    // to the button's 30 × 15 and saved under the work folder, as the checks below expect.
    LoadButtonImageForDpi(btn, pic, design, twin);
    btn->SetPicNormal(pic);
    btn->SetAutoSize(true);
    parent.show();

    EXPECT_EQ(pic.size(), QSize(30, 15));
    EXPECT_EQ(btn->size(), QSize(30, 15));
    EXPECT_TRUE(QFileInfo::exists(TempWorkFolder + "btnOK_Normal@2X.png"));
    const QImage shown = kittest::grabbed(btn);
    // Blue at the centre and at the far corner shows that the twin, not the red design picture,
    // covers the whole scaled button.
    EXPECT_TRUE(near(shown.pixelColor(15, 7), QColor(0, 0, 200)));
    EXPECT_TRUE(near(shown.pixelColor(29, 14), QColor(0, 0, 200)));
}

TEST_F(Dpi144, MissingTwinKeepsTheDesignPicture) {
    const QString design = kittest::writeSolid(dir / "Images" / "Logo32.png", 32, 32, QColor(200, 0, 0));
    TRdImageButton btn;
    btn.resize(48, 48);
    QImage pic = LoadPicture(design);
    // The twin path does not exist, so the design picture loaded just before stays as it is, 32 ×
    // 32.
    LoadButtonImageForDpi(&btn, pic, design, QString::fromStdString((dir / "Images" / "none@2x.png").string()));
    EXPECT_EQ(pic.size(), QSize(32, 32));
}

TEST_F(Dpi144, CaptionFontGrowsWithTheScreen) {
    QWidget parent;
    auto* btn = new TRdImageButton(&parent);
    btn->setGeometry(0, 0, 120, 60);
    QImage white(120, 60, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    btn->SetPicNormal(white);
    btn->SetCaption("H");
    parent.show();
    // The letter's height is taken from the first and last rows darker than 160 in the grabbed
    // button.
    const auto [top, bottom] = kittest::darkRows(kittest::grabbed(btn), 160);
    ASSERT_GE(top, 0);
    QFont drawn = btn->Font();
    drawn.setPixelSize(16); // height -11 on a 144-DPI screen
    const int expected = QFontMetrics(drawn).tightBoundingRect("H").height();
    EXPECT_NEAR(bottom - top + 1, expected, 1);
    QFont design = btn->Font();
    EXPECT_GT(bottom - top + 1, QFontMetrics(design).tightBoundingRect("H").height() + 1);
}
