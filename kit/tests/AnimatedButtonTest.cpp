#include <QApplication>
#include <QEnterEvent>
#include <QEventLoop>
#include <QTimer>
#include <thread>
#include <gtest/gtest.h>

#include "RdAnimationThread.h"
#include "RdVclImageButton.h"

namespace {

QImage solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

void enter(QWidget* w) {
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &e);
}

// Runs the event loop until `done` holds (each shown frame is an event), or fails after a long limit.
bool runUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll, limit;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] { if (done()) loop.quit(); });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(1);
    limit.start(20000);
    loop.exec();
    return done();
}

} // namespace

TEST(AnimatedButton, BlendFollowsTheWholeNumberRule) {
    const QImage from = solid(2, 1, QColor(200, 100, 0, 255));
    const QImage to = solid(2, 1, QColor(0, 100, 255, 55));
    struct Case {
        int a;
        QColor expected; // r, g, b, alpha
    } cases[] = {
        {0, QColor(200, 100, 0, 255)},
        {255, QColor(0, 100, 255, 55)},
        {128, QColor(127 * 200 / 255, 127 * 100 / 255 + 128 * 100 / 255, 128 * 255 / 255, 127 * 255 / 255 + 128 * 55 / 255)},
        {400, QColor(0, 100, 255, 55)}, // capped
    };
    for (const Case& c : cases) {
        const QColor got = BlendImages(from, to, c.a).pixelColor(1, 0);
        EXPECT_EQ(got, c.expected) << c.a;
    }
}

TEST(AnimatedButton, FadesOnItsThreadToTheHoverPicture) {
    QWidget parent;
    auto* btn = new TRdVclImageButton(&parent);
    btn->SetPicNormal(solid(40, 20, QColor(200, 0, 0)));
    btn->SetPicMouseOn(solid(40, 20, QColor(0, 0, 200)));
    // Not shown: a window appearing under the pointer would bring a second entry, and a fade of its own.
    EXPECT_EQ(btn->Shown().pixelColor(5, 5), QColor(200, 0, 0));
    btn->AnimationThreadStart();
    ASSERT_TRUE(btn->HasAnimationThread());

    std::vector<int> blues;
    enter(btn);
    ASSERT_TRUE(runUntil([&] {
        blues.push_back(btn->Shown().pixelColor(5, 5).blue());
        return btn->Shown().pixelColor(5, 5) == QColor(0, 0, 200);
    }));
    EXPECT_TRUE(std::is_sorted(blues.begin(), blues.end())) << testing::PrintToString(blues); // a fade, never a step back
}

TEST(AnimatedButton, FadeOnTheWindowThreadEndsOnTheComposition) {
    TRdVclImageButton btn;
    btn.SetPicNormal(solid(40, 20, QColor(200, 0, 0)));
    btn.SetPicMouseOn(solid(40, 20, QColor(0, 0, 200)));
    btn.SetCaption("Go");
    enter(&btn);
    EXPECT_EQ(btn.Shown().pixelColor(39, 19), QColor(0, 0, 200));
}

TEST(AnimatedButton, DestroyedWhileFadingStopsItsThread) {
    for (int i = 0; i < 5; ++i) {
        auto* btn = new TRdVclImageButton;
        btn->SetPicNormal(solid(400, 200, QColor(200, 0, 0)));
        btn->SetPicMouseOn(solid(400, 200, QColor(0, 0, 200)));
        btn->SetAnimationParam(1);
        btn->AnimationThreadStart();
        enter(btn);
        delete btn; // joins the thread; frames still queued find no button
        QApplication::processEvents();
    }
    SUCCEED();
}

TEST(AnimatedButton, DisabledShowsItsPictureAndTheArrow) {
    TRdVclImageButton btn;
    btn.SetPicNormal(solid(40, 20, QColor(200, 0, 0)));
    btn.SetPicDisabled(solid(40, 20, QColor(90, 90, 90)));
    btn.SetEnabled(false);
    EXPECT_EQ(btn.Shown().pixelColor(5, 5), QColor(90, 90, 90));
    enter(&btn);
    EXPECT_EQ(btn.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(btn.Shown().pixelColor(5, 5), QColor(90, 90, 90));
    btn.SetEnabled(true);
    EXPECT_EQ(btn.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(btn.Shown().pixelColor(5, 5), QColor(200, 0, 0));
}

TEST(AnimatedButton, StretchKeepsBothEndsOfThePicture) {
    QImage pic(8, 4, QImage::Format_ARGB32);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 4; ++y) pic.setPixelColor(x, y, QColor(x * 30, 0, 0));
    TRdVclImageButton btn;
    btn.SetPicNormal(pic);
    btn.resize(20, 4);
    btn.SetNeedStretch(true);
    const QImage shown = btn.Shown();
    ASSERT_EQ(shown.width(), 20);
    EXPECT_EQ(shown.pixelColor(0, 0).red(), 0);
    EXPECT_EQ(shown.pixelColor(1, 0).red(), 30);
    EXPECT_EQ(shown.pixelColor(10, 0).red(), 60); // the column at the quarter repeats
    EXPECT_EQ(shown.pixelColor(18, 0).red(), 180);
    EXPECT_EQ(shown.pixelColor(19, 0).red(), 210);
}

// A fade's frames reach the window through its event queue; once a stop has ended that fade, frames still
// waiting there belong to a picture the button no longer wants and must not be shown over the new one.
TEST(AnimatedButton, FramesOfAStoppedFadeAreNotShownAfterTheStop) {
    std::vector<QImage> shown;
    TRdAnimationThread thread([&](const QImage& frame) { shown.push_back(frame); });
    thread.Start();
    thread.StartFade(solid(40, 20, QColor(200, 0, 0)), solid(40, 20, QColor(0, 0, 200)), 0, 64, 4);
    // The whole fade is blended and handed over before this thread looks at its events.
    while (thread.Status() != TRdAnimationThread::Idle) std::this_thread::yield();
    ASSERT_TRUE(thread.StopAndWaitIdle(std::chrono::seconds(10)));
    QApplication::processEvents();
    EXPECT_TRUE(shown.empty()) << shown.size() << " frames of the stopped fade were shown";

    // A fade handed over after the stop is shown as usual.
    thread.StartFade(solid(40, 20, QColor(200, 0, 0)), solid(40, 20, QColor(0, 0, 200)), 0, 64, 4);
    ASSERT_TRUE(runUntil([&] { return !shown.empty() && shown.back().pixelColor(5, 5) == QColor(0, 0, 200); }));
}

// A click handler commonly disables the button it was pressed on while the hover fade still runs.
TEST(AnimatedButton, DisabledDuringAThreadFadeKeepsTheDisabledPicture) {
    QWidget parent;
    auto* btn = new TRdVclImageButton(&parent);
    btn->SetPicNormal(solid(400, 200, QColor(200, 0, 0)));
    btn->SetPicMouseOn(solid(400, 200, QColor(0, 0, 200)));
    btn->SetPicDisabled(solid(400, 200, QColor(90, 90, 90)));
    btn->AnimationThreadStart();
    enter(btn);
    // The fade is under way: its first frames have reached the window, more may be waiting or still coming.
    ASSERT_TRUE(runUntil([&] { return btn->Shown().pixelColor(5, 5) != QColor(200, 0, 0); }));
    btn->SetEnabled(false);
    EXPECT_EQ(btn->Shown().pixelColor(5, 5), QColor(90, 90, 90));
    for (int i = 0; i < 50; ++i) QApplication::processEvents();
    EXPECT_EQ(btn->Shown().pixelColor(5, 5), QColor(90, 90, 90));
}
