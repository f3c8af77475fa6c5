// The kit's tests need an application object first. KIT_TEST_DPI makes the offscreen screen report that
// logical DPI, through the platform's configuration file (written to a fresh temporary folder).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Global.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform::ui::prepareApplicationEnvironment();
    QTemporaryDir configDir(QDir::tempPath() + QStringLiteral("/kit-qpa-XXXXXX"));
#ifdef KIT_TEST_DPI
    const QString config = configDir.filePath(QStringLiteral("screens.json"));
    QFile f(config);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral(R"({"screens":[{"name":"S","x":0,"y":0,"width":1600,"height":1000,"logicalDpi":%1,"logicalBaseDpi":96,"dpr":1}]})")
                    .arg(KIT_TEST_DPI).toUtf8());
    f.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
#else
    // Pixels are compared, so the tests draw on the offscreen platform whatever display the caller has.
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    return RUN_ALL_TESTS();
}
