#pragma once
// The application object of a windowed program's tests: Qt set up as the programs set it up, drawn
// offscreen unless the test runs on a real X screen, and, for a logical DPI above 0, on an offscreen
// screen that reports that DPI through the platform plugin's configuration file.
#include <string>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ui/Application.h"

namespace kittest {

inline QApplication* makeTestApplication(const char* programName, int logicalDpi, bool onX = false) {
    static std::string name;
    static int argc = 1;
    static char* argv[] = {nullptr, nullptr};
    name = programName;
    argv[0] = name.data();
    platform::ui::prepareApplicationEnvironment();
    if (logicalDpi > 0) {
        static QTemporaryDir configDir(QDir::tempPath() + QStringLiteral("/%1-qpa-XXXXXX").arg(programName));
        const QString config = configDir.filePath(QStringLiteral("screens.json"));
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write(QStringLiteral(R"({"screens":[{"name":"S","x":0,"y":0,"width":2000,"height":1300,)"
                                   R"("logicalDpi":%1,"logicalBaseDpi":96,"dpr":1}]})")
                        .arg(logicalDpi)
                        .toUtf8());
        f.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    } else if (!onX && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return new QApplication(argc, argv);
}

} // namespace kittest
