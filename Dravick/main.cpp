// Dravick: the disk tool. Lists the serviced PC's drives and tells for the chosen one whether it is a
// solid-state drive, whether its volume is flagged dirty and whether TRIM is on; checks the disk and
// switches TRIM through the tool runner.
#include <QApplication>

#include "Global.h"
#include "MainFrm.h"
#include "ui/Application.h"
#include "ui/TerminationSignals.h"

int main(int argc, char* argv[]) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    platform::ui::prepareApplicationEnvironment();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Dravick"));
    platform::ui::closeOnTerminationSignals();
    InstallFontSubstitutes();

    auto image = platform::SystemImage::fromEnvironment();
    if (!image) dravick::OutputDebugString(QStringLiteral("Dravick: no system image: ") + QString::fromStdString(image.error()));
    int rc = 0;
    {
        dravick::TfrmMain main(args, platform::DiskInventory::fromSettings(),
                               image ? std::optional<platform::SystemImage>(std::move(*image)) : std::nullopt);
        main.show();
        rc = app.exec();
    }
    // Only the work folder this run made goes; the kit refuses any other path.
    DeleteFolderTree(TempWorkFolder);
    return rc;
}
