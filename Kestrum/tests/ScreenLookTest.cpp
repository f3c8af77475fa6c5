// The main window as the user sees it at 96 DPI, judged on its pixels and the geometry of what is shown.
#include "ScreenChecks.h"

TEST(ScreenLook, ScanAndRepairShowTheirStateAndProgress) { kestrumtest::checkScanAndRepairOnScreen(); }

TEST(ScreenLook, WithoutASystemImageNothingClaimsAResult) { kestrumtest::checkWindowWithoutSystemImage(); }

TEST(ScreenLook, WaitAnimationFramesAreNeverEnlarged) { kestrumtest::checkWaitFramesStaySharp(); }

TEST(ScreenLook, AScanThatDidNotFinishSaysSoOnEveryTab) { kestrumtest::checkUnfinishedScanOnScreen(); }

TEST(ScreenLook, AStoppedRepairSaysSoAndItsWordsFit) { kestrumtest::checkStoppedRepairOnScreen(); }
