// The layout rules of the main window hold at a factor of 1.5 too, where the double-size pictures are
// fitted to the controls and every design pixel is scaled.
#include "LayoutRules.h"

TEST(Dpi144, CaptionsBadgesAndButtonsStayReadableAndInsideInEveryLanguage) {
    kestrumtest::checkLayoutInEveryLanguage();
    EXPECT_DOUBLE_EQ(DpiFactor, 1.5);
}
