// The two dialogs at 150 %.
#include "LauncherWorld.h"
#include "MessageFrm.h"
#include "RestorePointsFrm.h"

using namespace velandratest;

TEST(DialogsAt144Dpi, SingleActionChooserAndMessageSeparator) {
    LauncherWorld world;
    auto main = world.window();
    ASSERT_DOUBLE_EQ(DpiFactor, 1.5);
    velandra::TfrmRestorePoints chooser(main.get());
    chooser.m_nShowType = 2;
    QSize size;
    int okLeft = -1, okWidth = -1, panelWidth = -1;
    QImage shot;
    // The zero-delay timer fires only once ShowModal's loop is running, so the readings come from
    // the shown dialog, and closing it inside lets ShowModal return.
    QTimer::singleShot(0, &chooser, [&] {
        size = chooser.size();
        okLeft = chooser.btnOK->x();
        okWidth = chooser.btnOK->width();
        panelWidth = chooser.pnMain->width();
        shot = chooser.grab().toImage();
        chooser.btnFrmCloseClick();
    });
    EXPECT_EQ(chooser.ShowModal(), 0);
    // At 1.5, S(26) = 39, so the width is 780 + 2 × 39 = 858; S(305) = 457.5 rounds to the even
    // 458.
    EXPECT_EQ(size, QSize(780 + 78, 458)) << "pnMain width + 2 × S(26), S(305)";
    EXPECT_EQ(okLeft, (panelWidth - okWidth) / 2);
    // S(32) = 48 at 1.5, so row 48 must hold the line's colour.
    EXPECT_EQ(QColor(shot.pixel(10, 48)), QColor(211, 214, 223)) << "line at S(32)";

    velandra::TfrmMessage message(main.get());
    message.SetMsgType("T", "M", 64);
    QTimer::singleShot(0, &message, [&] {
        shot = message.grab().toImage();
        message.btnOKClick();
    });
    message.ShowModal();
    ASSERT_EQ(shot.size(), QSize(600, 285));
    EXPECT_EQ(QColor(shot.pixel(300, 48)), QColor(Qt::black)) << "separator at 1.5 × 32";
    // Row 47 not being black shows that the separator starts exactly at row 48.
    EXPECT_NE(QColor(shot.pixel(300, 47)), QColor(Qt::black));
}
