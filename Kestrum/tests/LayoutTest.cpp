// The main window's layout with the installation's own pictures and language files: nothing the user must
// read is covered or cut off, and no control leaves the window, in every language the installation carries.
#include "LayoutRules.h"

TEST(Layout, CaptionsBadgesAndButtonsStayReadableAndInsideInEveryLanguage) { kestrumtest::checkLayoutInEveryLanguage(); }
