// The window and its question as the user sees them at a factor of 1, in every language the installation
// carries.
#include "LayoutRules.h"

TEST(Layout, WindowAndQuestionReadableAndInsideInEveryLanguage) {
    dravicktest::checkWindowAndQuestion();
    EXPECT_DOUBLE_EQ(DpiFactor, 1.0);
}
