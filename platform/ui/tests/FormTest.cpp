#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "ui/Form.h"
#include "ui/Timer.h"

using namespace platform::ui;

namespace {
struct DragForm : Form {
    void mousePressEvent(QMouseEvent* e) override { StartDragMove(e); }
};
} // namespace

TEST(Form, IsBorderlessAndDragsByItsFreeArea) {
    DragForm f;
    f.SetBounds(100, 100, 300, 200);
    EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, 60000));
    EXPECT_EQ(QRect(f.Left(), f.Top(), f.Width(), f.Height()), QRect(100, 100, 300, 200));

    QTest::mousePress(f.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(f.windowHandle(), QPoint(40, 30));
    EXPECT_EQ(f.pos(), QPoint(130, 120));
    // The pointer now rests over the window's point (10, 10) again.
    QTest::mouseRelease(f.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(f.pos(), QPoint(130, 120));

    // After the release the window stays where it is.
    QTest::mouseMove(f.windowHandle(), QPoint(50, 50));
    EXPECT_EQ(f.pos(), QPoint(130, 120));
}

TEST(Form, RoundedMaskCutsTheCorners) {
    Form f;
    f.resize(120, 80);
    setRoundedMask(&f, 10);
    const QRegion m = f.mask();
    EXPECT_FALSE(m.contains(QPoint(0, 0)));
    EXPECT_FALSE(m.contains(QPoint(119, 79)));
    EXPECT_TRUE(m.contains(QPoint(5, 5)));
    EXPECT_TRUE(m.contains(QPoint(60, 0)));
    EXPECT_TRUE(m.contains(QPoint(119, 40)));
}

TEST(ModalDialog, EscapeDoesNotAnswerForTheUser) {
    ModalDialog dlg;
    dlg.m_nRet = 0;
    QTimer::singleShot(0, &dlg, [&] {
        QTest::keyClick(&dlg, Qt::Key_Escape);
        EXPECT_TRUE(dlg.isVisible());
        dlg.CloseWith(2);
    });
    EXPECT_EQ(dlg.ShowModal(), 2);
}

TEST(Timer, FiresWhileEnabledOnly) {
    Timer t;
    int ticks = 0;
    QEventLoop loop;
    t.OnTimer = [&] {
        if (++ticks == 3) {
            t.SetEnabled(false);
            loop.quit();
        }
    };
    t.SetInterval(1);
    t.SetEnabled(true);
    loop.exec();
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(t.Enabled());

    // An interval of 0 is a stopped timer: a later single shot ends the loop with no tick in between.
    t.SetInterval(0);
    t.SetEnabled(true);
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(ticks, 3);
}

// Code that switches a timer on at every mouse move or status update sets the same values again and
// again; only a real change restarts the count, so such a timer still fires.
TEST(Timer, SettingTheSameValuesAgainKeepsTheCountRunning) {
    Timer t;
    int ticks = 0;
    QEventLoop loop;
    t.OnTimer = [&] {
        ++ticks;
        loop.quit();
    };
    t.SetInterval(40);
    t.SetEnabled(true);
    QTimer again;
    QObject::connect(&again, &QTimer::timeout, [&] {
        t.SetEnabled(true);
        t.SetInterval(40);
    });
    again.start(4);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit); // only reached when the timer never fires
    loop.exec();
    EXPECT_GE(ticks, 1);
}
