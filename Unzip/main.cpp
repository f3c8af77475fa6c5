// Unzip: the self-extracting archive stub. Its own file carries the archive behind the program image.
#include <QApplication>

#include "MainFrm.h"
#include "folders/UserFolders.h"
#include "ui/TerminationSignals.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    platform::ui::closeOnTerminationSignals();
    unzip::TfrmMain frmMain(platform::programFile());
    QObject::connect(&frmMain, &unzip::TfrmMain::finished, &app, &QApplication::quit, Qt::QueuedConnection);
    frmMain.FormShow();
    return app.exec();
}
