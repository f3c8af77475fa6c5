// VelandraMain: the suite's launcher. Shows the tools as tiles under tabs and starts the chosen one.
#include <QApplication>
#include <QDebug>
#include <QFile>

#include "Global.h"
#include "LauncherGlobals.h"
#include "MainFrm.h"
#include "SuiteStarts.h"
#include "paths/SystemImage.h"
#include "ui/Application.h"
#include "ui/TerminationSignals.h"

int main(int argc, char* argv[]) {
    // The switch removes the stored language choice and ends, before any window exists.
    if (argc > 1 && QByteArray(argv[1]) == "/clearconfig") {
        const QString dir = velandra::GetLauncherConfigDir();
        if (!dir.isEmpty()) QFile::remove(dir + QStringLiteral("Lang.ini"));
        return 0;
    }

    platform::ui::prepareApplicationEnvironment();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("VelandraMain"));
    platform::ui::closeOnTerminationSignals();
    InstallFontSubstitutes();
    InitProgramFolders();

    auto* main = new velandra::TfrmMain(velandra::ReadServicedWindows());
    // The system repairs work on the image; without one the user learns it here, not from tiles that
    // seem to do nothing.
    if (auto image = platform::SystemImage::fromEnvironment(); !image) {
        qDebug().noquote() << "VelandraMain: no system image: " + QString::fromStdString(image.error());
        main->NoSystemImage = true;
    }
    main->show();
    const int rc = app.exec();
    delete main;
    return rc;
}
