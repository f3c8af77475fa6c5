// Widgets need an application object before the first test; the offscreen platform lets the tests run
// without a display (also when ctest lists them).
#include <QApplication>
#include <gtest/gtest.h>

#include "ui/Application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform::ui::prepareApplicationEnvironment();
    // Pixels are compared, so the tests draw on the offscreen platform whatever display the caller has.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
