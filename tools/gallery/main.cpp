// tovrel-gallery [--lang English|Chinese(Simplified)] [--screenshot out.png [--dialog]]
// Shows every control of the window kit. With --screenshot it saves what the screen shows once the window
// is up (with --dialog: while the message dialog is open over the dimming layer) and ends.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "GalleryWindow.h"
#include "Global.h"
#include "ShadowFrm.h"
#include "ui/Application.h"

namespace {

QImage screenshot(QWidget* window) {
    // The whole screen shows separate windows (dialog, shadow) too; the offscreen platform has no screen
    // contents, so there the window draws itself.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        if (QScreen* s = window->screen()) {
            const QPixmap shot = s->grabWindow(0);
            if (!shot.isNull()) return shot.toImage();
        }
    return window->grab().toImage();
}

} // namespace

int main(int argc, char** argv) {
    platform::ui::prepareApplicationEnvironment();
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    QStringList args = app.arguments();
    QString lang = QStringLiteral("English"), shotPath;
    bool withDialog = args.contains(QStringLiteral("--dialog"));
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--lang")) lang = args[i + 1];
        if (args[i] == QLatin1String("--screenshot")) shotPath = args[i + 1];
    }

    InitProgramFolders();
    if (!QFileInfo::exists(SkinImagesFolder + "shadow.png")) { // run from the build tree
        ProgramFolder = QStringLiteral(TOVREL_SUITE_DIR "/");
        SkinImagesFolder = ProgramFolder + "Images/";
    }
    DpiFactor = ComputeDpiFactor();
    TempWorkFolder = MakeTempWorkFolder();
    const QString langFile = ProgramFolder + "Lang/" + lang + ".ini";

    GalleryWindow window(langFile);
    window.move(40, 40);
    window.show();
    window.Shadow()->show(); // only where a compositor blends it

    int rc = 0;
    if (!shotPath.isEmpty()) {
        QDir().mkpath(QFileInfo(shotPath).path());
        auto save = [&] {
            if (!screenshot(&window).save(shotPath)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(shotPath));
                rc = 1;
            }
        };
        // Let the window system map and paint the windows before the picture is taken.
        QTimer::singleShot(500, &window, [&] {
            if (withDialog) {
                window.ShowDialog([&](QWidget* dlg) {
                    QTimer::singleShot(300, dlg, [&, dlg] {
                        save();
                        static_cast<platform::ui::ModalDialog*>(dlg)->CloseWith(0);
                    });
                });
            } else {
                save();
            }
            app.quit();
        });
    }
    const int loop = app.exec();
    DeleteFolderTree(TempWorkFolder);
    return rc ? rc : loop;
}
