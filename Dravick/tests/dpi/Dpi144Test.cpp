// The same window and question on a 144-DPI screen: design pixels scaled by 1.5 and the double-size
// pictures fitted to the buttons.
#include "LayoutRules.h"

TEST(Dpi144, WindowAndQuestionReadableAndInsideInEveryLanguage) {
    dravicktest::checkWindowAndQuestion();
    EXPECT_DOUBLE_EQ(DpiFactor, 1.5);
}

TEST(Dpi144, ButtonsTakeTheirDoubleSizeTwins) {
    dravicktest::DiskToolWorld world("ssd");
    dravick::TfrmMain& w = world.open();
    // The twin under the exact name, fitted: the repair button's capital-X twin keeps its ".PNG".
    const QImage twin = LoadPicture(dravicktest::q(dravicktest::kSuite / "Images/btnNewReg_Normal@2X.PNG"));
    ASSERT_EQ(twin.size(), QSize(280, 80));
    EXPECT_EQ(w.btnRepair->PicNormal().size(), QSize(210, 60));
    EXPECT_EQ(w.btnTrim->PicNormal().size(), QSize(150, 48));
    EXPECT_EQ(w.btnFrmClose->PicDisabled().size(), QSize(36, 36));
    EXPECT_TRUE(w.btnRepair->AutoSize());
}
