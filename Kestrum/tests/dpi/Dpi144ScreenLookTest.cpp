// The main window as the user sees it at 144 DPI (factor 1.5), where every design pixel is scaled and the
// double-size pictures are fitted to the controls.
#include "ScreenChecks.h"

TEST(Dpi144ScreenLook, ScanAndRepairShowTheirStateAndProgress) {
    kestrumtest::checkScanAndRepairOnScreen();
    EXPECT_DOUBLE_EQ(DpiFactor, 1.5);
}

TEST(Dpi144ScreenLook, WithoutASystemImageNothingClaimsAResult) { kestrumtest::checkWindowWithoutSystemImage(); }

TEST(Dpi144ScreenLook, WaitAnimationFramesAreNeverEnlarged) { kestrumtest::checkWaitFramesStaySharp(); }

TEST(Dpi144ScreenLook, AScanThatDidNotFinishSaysSoOnEveryTab) { kestrumtest::checkUnfinishedScanOnScreen(); }

TEST(Dpi144ScreenLook, AStoppedRepairSaysSoAndItsWordsFit) { kestrumtest::checkStoppedRepairOnScreen(); }
