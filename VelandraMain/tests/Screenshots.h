#pragma once
// Screenshots of the launcher on each tab and of both dialogs, kept in the build's artifacts folder, with
// checks of what they show.
#include "LauncherWorld.h"
#include "LauncherGlobals.h"
#include "MessageFrm.h"
#include "RestorePointsFrm.h"

namespace velandratest {

inline void takeScreenshots(const std::string& folderName, double scale) {
    LauncherWorld world(false);
    const fs::path shots = fs::path(TOVREL_BINARY_DIR) / "artifacts/velandra" / folderName;
    fs::create_directories(shots);
    auto main = world.window(win10x64());
    const char* names[] = {"tab0-all", "tab1-system-repair", "tab2-file-repair", "tab3-compression"};
    for (int tab = 0; tab < 4; ++tab) {
        if (tab == 0) main->pnTabAllClick();
        else main->SelectTab(tab);
        QApplication::processEvents();
        const QImage shot = main->grab().toImage();
        ASSERT_TRUE(shot.save(q(shots / (std::string(names[tab]) + ".png"))));
        EXPECT_EQ(shot.size(), QSize(qRound(1100 * scale), qRound(650 * scale)));
        // The chosen tab's background is drawn behind its caption; the others stay white there.
        for (int k = 0; k < 4; ++k) {
            const QWidget* panel = main->Tabs[k].panel;
            const QPoint p = panel->mapTo(main.get(), QPoint(panel->width() - 6, panel->height() / 2));
            EXPECT_EQ(QColor(shot.pixel(p)) == QColor(Qt::white), k != tab) << names[tab] << " tab " << k;
        }
    }
    // The chooser's buttons have one size, and the button picture covers each of them to its right edge.
    auto expectButtonsMatch = [](const QImage& shot, const std::vector<const TRdImageButton*>& buttons,
                                 const char* what) {
        for (const TRdImageButton* b : buttons) {
            const std::string name = std::string(what) + " " + b->objectName().toStdString();
            EXPECT_EQ(b->width(), buttons.front()->width()) << name << ": width";
            EXPECT_EQ(b->height(), buttons.front()->height()) << name << ": height";
            const QPoint inside = b->mapTo(b->window(), QPoint(b->width() - 3, b->height() / 2));
            EXPECT_NE(QColor(shot.pixel(inside)), QColor(241, 244, 253)) << name << ": no picture at its right edge";
        }
    };
    velandra::TfrmRestorePoints chooser(main.get());
    chooser.m_nShowType = 0;
    QTimer::singleShot(0, &chooser, [&] {
        const QImage shot = chooser.grab().toImage();
        EXPECT_TRUE(shot.save(q(shots / "chooser-restore-points.png")));
        expectButtonsMatch(shot, {chooser.btnCreate, chooser.btnRestore}, "restore points");
        for (const TRdImageButton* b : {chooser.btnCreate, chooser.btnRestore}) {
            EXPECT_EQ(b->x() + b->width(), chooser.width() - ScaleByDpi(26)) << b->objectName().toStdString()
                                                                              << ": not at the right margin";
        }
        chooser.btnFrmCloseClick();
    });
    chooser.ShowModal();
    velandra::TfrmRestorePoints single(main.get());
    single.m_nShowType = 1;
    QTimer::singleShot(0, &single, [&] {
        const QImage shot = single.grab().toImage();
        EXPECT_TRUE(shot.save(q(shots / "chooser-system-image.png")));
        // The start button has the size the two-button chooser gives its buttons.
        EXPECT_EQ(single.btnOK->width(), single.btnCreate->width());
        EXPECT_EQ(single.btnOK->height(), single.btnCreate->height());
        expectButtonsMatch(shot, {single.btnOK}, "system image");
        single.btnFrmCloseClick();
    });
    single.ShowModal();
    velandra::TfrmMessage message(main.get());
    message.SetMsgType(main->Tile("Defrag")->title->text(), velandra::Lang("frmMain", "strSSDTip"), 64);
    QTimer::singleShot(0, &message, [&] {
        EXPECT_TRUE(message.grab().toImage().save(q(shots / "message-ssd.png")));
        message.btnOKClick();
    });
    message.ShowModal();

    // The tabs once more in Chinese: other texts in the same tiles.
    {
        LauncherWorld chinese(false);
        chinese.storeChoice("Chinese(Simplified).ini");
        auto zh = chinese.window(win10x64());
        for (int tab = 0; tab < 4; ++tab) {
            if (tab == 0) zh->pnTabAllClick();
            else zh->SelectTab(tab);
            QApplication::processEvents();
            EXPECT_TRUE(zh->grab().toImage().save(q(shots / ("zh-" + std::string(names[tab]) + ".png"))));
        }
    }
}

}  // namespace velandratest
