// Kestrum: finds missing system DLLs, DirectX files, runtimes and event-log errors, and repairs them.
#include <QApplication>
#include <QFont>

#include "AppGlobals.h"
#include "Global.h"
#include "MainFrm.h"
#include "ProcessAIChangeFrm.h"
#include "UIStructAndFunction.h"
#include "ui/Application.h"
#include "ui/TerminationSignals.h"

int main(int argc, char* argv[]) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const kestrum::RepairToolArgs parsed = kestrum::ParseRepairToolArgs(args);
    if (parsed.bClearConfig) {
        kestrum::ClearConfig(kestrum::GetKestrumConfigDir());
        return 0;
    }

    // Design pixels are scaled by the program itself; Qt must not scale them again.
    platform::ui::prepareApplicationEnvironment();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Kestrum"));
    platform::ui::closeOnTerminationSignals();
    InstallFontSubstitutes();
    // The window's own faces, under the names its layout gives them: the Hei face first, whose Latin letters
    // are about as wide as the layout expects (the wider DejaVu Sans pushed tab captions under their badges).
    for (const QString& face : {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("微软雅黑")})
        QFont::insertSubstitutions(face, {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("DejaVu Sans")});

    auto* main = new kestrum::TfrmMain(parsed);
    auto* hidden = new kestrum::TfrmProcessAIChange(main);
    main->SetHiddenWindow(hidden);
    main->show();
    const int rc = app.exec();
    // Reverse order of creation: the hidden window closes the engine tasks before the rows go.
    delete hidden;
    delete main;
    return rc;
}
